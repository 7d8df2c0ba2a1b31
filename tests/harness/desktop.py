"""harness.py -- runs the real program on its own X server and looks and listens like a person.

Every wait polls for a condition until a deadline; nothing relies on a bare sleep, because the
machine that runs these tests may be busy.
"""

import atexit
import contextlib
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

BUILD = os.environ.get("TOLVANE_BUILD", os.path.join(os.path.dirname(__file__), "../../build"))
BUILD = os.path.abspath(BUILD)
PROGRAM = os.path.join(BUILD, "tolvane")
PROBE = os.path.join(BUILD, "tests", "audio_probe")
WM_CLOSE = os.path.join(BUILD, "tests", "wm_close")
SCREEN_W, SCREEN_H = 1024, 768
RATE = 44100
FRAME_BYTES = 4  # disk audio: 16-bit stereo
# Some images put a stand-in `convert` first on the PATH; ImageMagick's own is in /usr/bin.
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"

# Each test process has a runtime folder of its own, made private as a login's is, for everything
# it starts: the program keeps its one-per-display lock there, so a test beside this one (another
# suite, the sanitized build's copy of this suite, another user of the machine) that names the
# same display, or a display no server has, never finds that lock taken; nor do their sound
# servers or buses meet in one folder.
RUNTIME = tempfile.mkdtemp(prefix="tolvane-run-")
os.environ["XDG_RUNTIME_DIR"] = RUNTIME
atexit.register(shutil.rmtree, RUNTIME, True)


def wait_until(what, condition, timeout=15.0, every=0.05):
    """Polls `condition` until it returns something true; fails the test at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        got = condition()
        if got:
            return got
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(every)


def end_process(proc, grace=10):
    """Asks a process to end, and kills it if it has not within `grace` seconds."""
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def cpu_seconds(pid):
    """User and system time a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_mib(pid):
    """The most resident memory a process has used so far, in MiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class XServer:
    """An Xvfb of our own on a display number the server picks itself (no race for a number)."""

    def __init__(self, width=SCREEN_W, height=SCREEN_H):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             "%dx%dx24" % (width, height), "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        # The desktop's scale factor is chosen per test, never inherited from the caller.
        self.env.pop("GDK_SCALE", None)

    def run(self, *args, check=True):
        return subprocess.run(list(args), env=self.env, check=check, capture_output=True,
                              text=True, timeout=30)

    def xdotool(self, *args):
        return self.run("xdotool", *[str(a) for a in args]).stdout

    def window_of(self, pid, title, timeout=20):
        """Waits for the visible window titled `title` of process `pid`: its id and the top-left
        corner of its client area."""
        def found():
            windows = self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                               "^%s$" % title, check=False).stdout.split()
            # A window can go between the search and the question (a toolkit's own short-lived
            # one while it starts): then look again.
            geometry = windows and self.run("xdotool", "getwindowgeometry", "--shell",
                                            windows[0], check=False)
            if not geometry or geometry.returncode != 0:
                return None
            fields = dict(line.split("=") for line in geometry.stdout.split())
            return windows[0], (int(fields["X"]), int(fields["Y"]))
        return wait_until(title, found, timeout)

    def screenshot(self):
        """The whole screen as an Image."""
        data = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                              check=True, capture_output=True, timeout=30).stdout
        return Image.from_ppm(data)

    def stop(self):
        end_process(self.proc)


def start_window_manager(x, timeout=60):
    """openbox on `x`, once it manages new windows: it names itself on the root window early in its
    start, and a window mapped before it has settled can stay unmapped for good, so a probe window
    must come up framed first (a probe that does not within a few seconds is such a window, and
    another is tried)."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=x.env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    try:
        wait_until("the window manager", lambda: "window id" in x.run(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False).stdout, timeout)
        deadline = time.monotonic() + timeout
        while True:
            probe = subprocess.Popen(["xmessage", "-name", "tolvane-wm-probe", "probe"],
                                     env=x.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            try:
                wait_until("the window manager to frame a window", lambda: "=" in x.run(
                    "xprop", "-name", "tolvane-wm-probe", "_NET_FRAME_EXTENTS",
                    check=False).stdout, 5)
                return wm
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
            finally:
                end_process(probe)
    except BaseException:
        end_process(wm)
        raise


class PulseServer:
    """A private PulseAudio daemon with one null sink, on a socket of its own: the program plays
    into it as into a desktop's sound server, and `record` listens to the sink's monitor."""

    CONFIG = ("load-module module-native-protocol-unix auth-anonymous=1 socket={socket}\n"
              "load-module module-null-sink sink_name=tolvane_test rate=44100 channels=2\n"
              "set-default-sink tolvane_test\n")

    def __init__(self, log_path=None, shared_memory=False):
        self.log_path = log_path  # where the server's debug log goes, underruns and all
        # With shared memory, as on a desktop, clients and the sink's thread trade data directly
        # instead of through the server's main thread.
        self.shared_memory = shared_memory
        self.tmp = tempfile.mkdtemp(prefix="tolvane-pulse-")
        self.socket = os.path.join(self.tmp, "native")
        with open(os.path.join(self.tmp, "config.pa"), "w") as f:
            f.write(self.CONFIG.format(socket=self.socket))
        self.env = dict(os.environ, HOME=self.tmp, XDG_RUNTIME_DIR=self.tmp,
                        PULSE_SERVER="unix:" + self.socket)
        self.proc = None
        self.recorders = []
        self.start()

    def start(self):
        log = (["--log-level=debug", "--log-time=1", "--log-target=file:" + self.log_path]
               if self.log_path else [])
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "-F", os.path.join(self.tmp, "config.pa"), "--daemonize=no",
             "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
             "--disable-shm=" + ("no" if self.shared_memory else "yes")] + log,
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("the sound server", lambda: subprocess.run(
            ["pactl", "info"], env=self.env, capture_output=True).returncode == 0)

    def kill(self):
        """Ends the server as a crash would, without a word to its clients."""
        self.proc.kill()
        self.proc.wait()
        for r in self.recorders:
            r.kill()
            r.wait()
        if os.path.exists(self.socket):
            os.unlink(self.socket)

    def playing_clients(self):
        """The streams playing into the server now."""
        return subprocess.run(["pactl", "list", "short", "sink-inputs"], env=self.env,
                              capture_output=True, text=True).stdout.strip()

    def client_env(self, **more):
        """What a program's environment needs to play into this server through SDL."""
        return dict(SDL_AUDIODRIVER="pulseaudio", PULSE_SERVER=self.env["PULSE_SERVER"], **more)

    def recorder(self, latency_ms, out):
        """parec on the sink's monitor, writing raw 16-bit mono at 44.1 kHz to `out`."""
        return subprocess.Popen(["parec", "-d", "tolvane_test.monitor", "--format=s16le",
                                 "--rate=44100", "--channels=1", "--raw",
                                 "--latency-msec=%d" % latency_ms], env=self.env, stdout=out,
                                stderr=subprocess.DEVNULL)

    def record(self, path):
        """Records the sink's monitor into `path`."""
        with open(path, "wb") as out:
            r = self.recorder(5, out)
        self.recorders.append(r)
        return r

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.kill()
        for r in self.recorders:
            if r.poll() is None:
                r.kill()
                r.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


class PipeWireServer(PulseServer):
    """A private PipeWire with its session manager and PulseAudio server, on a bus and a runtime
    folder of their own, with one null sink as PulseServer has: the sound path of a Debian 12
    desktop. The graph runs at 44.1 kHz, so nothing is resampled on the way to the recording."""

    def __init__(self):
        self.procs, self.bus_pid = [], None
        super().__init__()

    GRAPH_RATE = "context.properties = { default.clock.rate = 44100 default.clock.allowed-rates = [ 44100 ] }\n"

    def start(self):
        # A server that does not come up in time is stopped here: the test that asked for it
        # never gets it, so nothing else would end its daemons and bus.
        try:
            self.start_daemons()
        except BaseException:
            self.kill()
            shutil.rmtree(self.tmp, ignore_errors=True)
            raise

    def start_daemons(self):
        run = os.path.join(self.tmp, "run")
        os.makedirs(run, mode=0o700, exist_ok=True)
        config = os.path.join(self.tmp, "config", "pipewire", "pipewire.conf.d")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "44100.conf"), "w") as f:
            f.write(self.GRAPH_RATE)
        self.env.update(XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
                        PULSE_SERVER="unix:" + os.path.join(run, "pulse", "native"))
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], env=self.env, capture_output=True, text=True,
                             check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = bus[0], int(bus[1])
        # The session manager and the PulseAudio server are started once PipeWire listens: the
        # session manager, started first on a busy machine, ended at once ("Failed to connect to
        # PipeWire"), and without it the sink never became the default.
        self.launch("pipewire")
        wait_until("PipeWire listening", lambda: self.listening(os.path.join(run, "pipewire-0")),
                   timeout=60)
        self.launch("wireplumber")
        self.launch("pipewire-pulse")
        # Three daemons and a session bus start here: on a busy machine that takes its time.
        wait_until("the PulseAudio server of PipeWire",
                   lambda: self.check_running() or subprocess.run(
                       ["pactl", "info"], env=self.env, capture_output=True).returncode == 0,
                   timeout=60)
        self.proc = self.procs[-1]
        loaded = [0.0]

        def sink_ready():
            self.check_running()
            if subprocess.run(["pactl", "set-default-sink", "tolvane_test"], env=self.env,
                              capture_output=True).returncode == 0:
                return True
            # The sink takes a moment to join PipeWire's graph; on a busy machine one asked for
            # while the session manager was still starting was seen never to come: asked again.
            listed = subprocess.run(["pactl", "list", "short", "sinks"], env=self.env,
                                    capture_output=True, text=True).stdout
            if "tolvane_test" not in listed and time.monotonic() - loaded[0] > 10:
                self.pactl("load-module", "module-null-sink", "sink_name=tolvane_test",
                           "rate=44100", "channels=2")
                loaded[0] = time.monotonic()
            return False
        wait_until("the null sink", sink_ready, timeout=60, every=0.2)

    def recorder(self, latency_ms, out):
        """The left channel alone: PipeWire mixes stereo down to mono 3 dB louder, not as is."""
        return subprocess.Popen(["parec", "-d", "tolvane_test.monitor", "--format=s16le",
                                 "--rate=44100", "--channels=1", "--channel-map=front-left",
                                 "--raw", "--latency-msec=%d" % latency_ms], env=self.env,
                                stdout=out, stderr=subprocess.DEVNULL)

    def pactl(self, *args):
        subprocess.run(["pactl"] + list(args), env=self.env, capture_output=True, check=True)

    def launch(self, program):
        self.procs.append(subprocess.Popen([program], env=self.env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))

    @staticmethod
    def listening(path):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(path)
                return True
            except OSError:
                return False

    def check_running(self):
        """A daemon that has ended is said at once, not waited for until the deadline."""
        ended = ["%s (%d)" % (p.args[0], p.returncode) for p in self.procs if p.poll() is not None]
        if ended:
            raise AssertionError("PipeWire's daemons ended as they started: " + ", ".join(ended))

    def kill(self):
        for p in reversed(self.procs):
            p.kill()
            p.wait()
        self.procs = []
        if self.bus_pid:
            os.kill(self.bus_pid, signal.SIGTERM)
            self.bus_pid = None
        for r in self.recorders:
            r.kill()
            r.wait()


def loudest(path, start_byte=0):
    """The largest magnitude (0..1) in a raw 16-bit mono recording from `start_byte` on."""
    with open(path, "rb") as f:
        f.seek(start_byte)
        data = f.read()
    values = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
    return max((abs(v) for v in values), default=0) / 32768.0


class Recorder:
    """parec on the sink's monitor; every read is stamped with the monotonic clock."""

    def __init__(self, pulse, path, latency_ms):
        self.path, self.stamps, self.frames = path, [], 0
        self.proc = pulse.recorder(latency_ms, subprocess.PIPE)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        with open(self.path, "wb") as out:
            while True:
                data = os.read(self.proc.stdout.fileno(), 4096)
                now = time.monotonic_ns()
                if not data:
                    return
                out.write(data)
                self.frames += len(data) // 2
                self.stamps.append((now, self.frames))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()
        self.thread.join(5)
        self.proc.stdout.close()

    def arrival_ns(self, frame):
        """When `frame` reached the recorder: the stamp of the first read that held it."""
        return next(t for t, f in self.stamps if f > frame)

    def frame_at(self, ns):
        """About which frame was arriving at `ns`: the onset search starts a little before it."""
        return next((f for t, f in self.stamps if t >= ns), self.frames)


@contextlib.contextmanager
def busy_cores(count=2, own_sessions=False):
    """Busy loops at normal priority, one per core: the loaded machine. With `own_sessions`, each
    in a session of its own, as a build in another terminal is: the kernel then shares the cores
    between sessions, not between threads, whatever their nice levels."""
    loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"], start_new_session=own_sessions)
             for _ in range(count)]
    try:
        yield
    finally:
        for p in loops:
            p.kill()
            p.wait()


def silent_gaps(path, start_frame=0, min_frames=64):
    """Runs of exact silence of at least `min_frames` frames in a raw 16-bit mono recording, from
    `start_frame` on, as (frame, length): a ringing note never holds still that long, so each is a
    stretch where the sound server had nothing to play."""
    with open(path, "rb") as f:
        f.seek(2 * start_frame)
        data = f.read()
    gaps = []
    for m in re.finditer(rb"(?:\x00\x00){%d,}" % min_frames, data):
        first = (m.start() + 1) // 2  # whole frames only
        length = m.end() // 2 - first
        if length >= min_frames:
            gaps.append((start_frame + first, length))
    return gaps


ONSETS = os.path.join(BUILD, "bench", "onsets")
FRESH_FIT = 0.3  # what a fit of a fresh note leaves, at most, over the note's energy


def fit_onsets(path, sample, approx, before_ms, after_ms):
    """For each approximate frame in `approx`, the frame within [approx - before_ms, approx +
    after_ms] where `sample` begins afresh in a raw 16-bit mono recording, and how well it fits
    (FRESH_FIT or less for a note found; what else still rings adds a little)."""
    out = subprocess.run([ONSETS, path, sample, str(before_ms), str(after_ms)],
                         input="".join("%d\n" % f for f in approx), capture_output=True,
                         text=True, check=True, timeout=300).stdout
    return [(int(f), float(fit)) for f, fit in (line.split() for line in out.splitlines())]


def first_fresh_onset(path, sample, start, within_frames):
    """The first frame from `start` on, within `within_frames`, where `sample` begins afresh; None
    where it does not. Notes that go on ringing (a resume) are no fresh start."""
    found = fit_onsets(path, sample, range(start, start + within_frames, 441), 0, 10)
    return next((f for f, fit in found if fit <= FRESH_FIT), None)


def frames_of(path, start, end):
    """The recording's frames [start, end) as integers: raw 16-bit mono."""
    with open(path, "rb") as f:
        f.seek(2 * start)
        data = f.read(2 * (end - start))
    return list(struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2]))


def top_string_on_every_step(app):
    """Switches the top string's eight cells on (E4 on every step: a loud note always ringing)
    and waits for their markers."""
    for c in range(8):
        app.click(60 + 48 * c, 60)
    wait_until("the pattern", lambda: all(app.pixel(72 + 48 * c, 72) == (255, 0, 0)
                                          for c in range(8)))


def clicked_note_is_heard(app, pulse, recording, colour):
    """Clicks the top-left cell of `app`, waits for its marker in `colour`, and until `pulse`'s
    sink carries a loud note, recorded into `recording`."""
    pulse.record(recording)
    wait_until("the recorder", lambda: os.path.getsize(recording) > 0)
    quiet = os.path.getsize(recording)
    app.click(55, 55)
    wait_until("the cell to switch", lambda: app.pixel(72, 72) == colour)
    wait_until("the note in the sound server", lambda: loudest(recording, quiet) > 0.05)


def recording_in_silence(pulse, name, test, latency_ms=5):
    """A recorder of `pulse`'s sink into its folder's `name` (reading `latency_ms` at a time),
    stopped when `test` ends, once what rang has died away: the recording's path and the
    recorder."""
    path = os.path.join(pulse.tmp, name)
    recorder = Recorder(pulse, path, latency_ms)
    test.addCleanup(recorder.stop)
    wait_until("silence", lambda: recorder.frames > RATE // 2 and loudest(
        path, 2 * (recorder.frames - RATE // 10)) == 0, timeout=20)
    return path, recorder


def hold_cycles(app, recorder, path, cycles, playing_s=1.1, spread_s=0.07):
    """With the loop playing: the window minimised through the window manager and, once the sound
    has stood silent for a fifth of a second, brought back; `cycles` times, each after a little
    more of the loop (so the holds fall at different points of a step), and seven steps of the
    loop after each. Returns a frame of the recording within each hold's silence."""
    def viewable():
        return "IsViewable" in app.x.run("xwininfo", "-id", app.window, check=False).stdout
    restores = []
    for cycle in range(cycles):
        playing = recorder.frames
        wait_until("the loop to play", lambda: recorder.frames > playing + RATE * (
            playing_s + spread_s * cycle), timeout=30)
        app.x.xdotool("windowminimize", app.window)
        wait_until("the window to go", lambda: not viewable())
        wait_until("the sound to pause", lambda: recorder.frames > RATE // 5 and loudest(
            path, 2 * (recorder.frames - RATE // 5)) == 0, timeout=20)
        restores.append(recorder.frames)
        app.x.xdotool("windowactivate", app.window)
        wait_until("the window back", viewable)

        def placed():  # where openbox puts it back, on the screen and no longer moving
            before = app.origin
            app.locate()
            return app.origin == before and 0 <= app.origin[0] < SCREEN_W and \
                0 <= app.origin[1] < SCREEN_H
        wait_until("the window in its place", placed)
        back = recorder.frames
        wait_until("seven steps after it", lambda: recorder.frames > back + 2 * RATE, timeout=30)
    return restores


def after_holds(path, sample, step_frames, restores, steps=6):
    """For a loop of `sample` on every step, held in the background and brought back at each of
    `restores` (frames of the recording within the hold's silence): for each, the lengths in ms of
    the steps after the one played at once (empty where none came), the fits of those not found
    (the step number and its fit), and the largest of the three samples on either side of the
    hold's silence (the pause, then the resume): a step into or out of silence is a click."""
    out = []
    for quiet in restores:
        gap = next(((g, g + n) for g, n in silent_gaps(path, max(0, quiet - 10 * RATE),
                                                       min_frames=RATE // 10)
                    if g <= quiet < g + n), None)
        edges = (None, None)
        if gap:
            edges = (max(abs(v) for v in frames_of(path, gap[0] - 3, gap[0])),
                     max(abs(v) for v in frames_of(path, gap[1], gap[1] + 3)))
        # What rang at the pause goes on from the hold's end, an attack itself where the hold came
        # just after a step: the step played at once is looked for from 2 ms on.
        first = first_fresh_onset(path, sample, gap[1] + 88 if gap else quiet, 2 * RATE)
        if first is None:
            out.append(([], [], edges))
            continue
        later = fit_onsets(path, sample, [first + k * step_frames for k in range(1, steps + 1)],
                           10, 10)
        at = [first] + [f for f, _ in later]
        lengths = [round((b - a) * 1000.0 / RATE, 2) for a, b in zip(at, at[1:])]
        missed = [(k + 1, round(fit, 2)) for k, (_, fit) in enumerate(later) if fit > FRESH_FIT]
        out.append((lengths, missed, edges))
    return out


def read_raw(path, start_frame=0):
    """A raw 16-bit mono recording from `start_frame` on, as integers."""
    with open(path, "rb") as f:
        f.seek(2 * start_frame)
        data = f.read()
    return list(struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2]))


def holds(values, min_frames=RATE // 10):
    """The stretches of exact silence of at least `min_frames` in `values` that have sound on both
    sides (a pause and its resume), as (first silent frame, frame after the last)."""
    out, run = [], 0
    for i, v in enumerate(values):
        if v == 0:
            run += 1
            continue
        if run >= min_frames and i - run > 0:
            out.append((i - run, i))
        run = 0
    return out


def loudest_next_to(values, edges, frames=3):
    """The largest magnitude among the `frames` sounding frames on either side of each edge (the
    frame where silence begins or ends): a step into or out of silence is a click."""
    return max((abs(v) for e in edges for v in values[max(0, e - frames):e + frames]), default=0)


@contextlib.contextmanager
def covered(app):
    """Another window on top of Tolvane's, holding the focus: Tolvane is in the background, its
    sound held, until the block ends and its own window is focused again."""
    cover = subprocess.Popen(["xmessage", "-geometry", "300x200+%d+%d" % (app.origin[0] + 300,
                                                                          app.origin[1] + 250),
                              "a window on top"], env=app.x.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        found = wait_until("the covering window", lambda: app.x.run(
            "xdotool", "search", "--onlyvisible", "--class", "xmessage",
            check=False).stdout.split())
        app.x.xdotool("windowfocus", found[0])
        yield
    finally:
        cover.kill()
        cover.wait()
        app.x.xdotool("windowfocus", app.window)
        app.move(600, 300)


STEPS = os.path.join(BUILD, "bench", "steps")
MISSED_FIT = 0.5  # what a fit leaves of a note's energy where there was no note


def follow_loop(path, start_frame, step_frames, samples, hold=None):
    """The onsets of a looping pattern in a raw 16-bit mono recording of Tolvane's sound, to the
    frame: from `start_frame` (silent, before the loop's first note), one a step, each fit by its
    own sample (cycling through `samples`); across the frame `hold`, where the sound stood still,
    the next step anywhere in the 300 ms after it. Returns (frame, fit) a step: fit near 0 where
    the note was found, over MISSED_FIT for a step with no note."""
    held = [] if hold is None else ["--hold", str(hold)]
    out = subprocess.run([STEPS] + held + [path, str(start_frame), str(step_frames)] + samples,
                         capture_output=True, text=True, check=True).stdout
    return [(int(f), float(fit)) for f, fit in (line.split() for line in out.splitlines())]


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def from_ppm(data):
        # P6, then width, height and maximum value, separated by white space.
        fields, pos = [], 2
        while len(fields) < 3:
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(int(data[start:pos]))
        return Image(fields[0], fields[1], data[pos + 1:])

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, x, y, w, h):
        rows = [self.rgb[((y + j) * self.width + x) * 3:((y + j) * self.width + x + w) * 3]
                for j in range(h)]
        return Image(w, h, b"".join(rows))

    def count(self, colour, x, y, w, h):
        return sum(1 for j in range(h) for i in range(w) if self.pixel(x + i, y + j) == colour)

    def save_png(self, path):
        ppm = b"P6 %d %d 255\n" % (self.width, self.height) + self.rgb
        subprocess.run([CONVERT, "ppm:-", path], input=ppm, check=True, timeout=30)


class Tolvane:
    """The real program on `xserver`, its sound written to a file by SDL's disk audio driver."""

    def __init__(self, xserver, cwd=BUILD, audio=True, extra_env=None, program=PROGRAM, args=()):
        self.x = xserver
        self.cwd = cwd
        self.tmp = tempfile.mkdtemp(prefix="tolvane-e2e-")
        self.audio_path = os.path.join(self.tmp, "audio.raw")
        env = dict(xserver.env)
        if audio:
            env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=self.audio_path)
        else:
            env.update(SDL_AUDIODRIVER="dummy")
        env.update(extra_env or {})
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")
        self.stderr = open(self.stderr_path, "w")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([program] + list(args), cwd=cwd, env=env,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.window = None
        self.origin = (0, 0)
        self.size = (640, 480)

    def wait_for_window(self, timeout=20):
        def find():
            if self.proc.poll() is not None:
                raise AssertionError("the program ended early with %s: %s"
                                     % (self.proc.returncode, self.stderr_text()))
            out = self.x.run("xdotool", "search", "--onlyvisible", "--name", "^Tolvane$",
                             check=False).stdout.split()
            return out[0] if out else None
        self.window = wait_until("the Tolvane window", find, timeout)
        self.locate()
        return self.window

    def locate(self):
        """Where the client area is on the screen now: a window manager's frame moves it."""
        info = self.x.run("xwininfo", "-id", self.window).stdout
        values = dict(line.strip().split(": ", 1) for line in info.splitlines()
                      if ": " in line)
        self.origin = (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]))
        self.size = (int(values["Width"]), int(values["Height"]))

    def wait_for_first_frame(self, timeout=20):
        """Waits until the grey background is on screen: the samples are loaded by then."""
        if not self.window:
            self.wait_for_window(timeout)
        wait_until("the first frame", lambda: self.pixel(600, 200) == (200, 200, 200), timeout)
        # Keys go to the window under the pointer on a bare X server; keep it inside.
        self.move(600, 300)

    def shot(self):
        """The window's client area as an Image."""
        full = self.x.screenshot()
        return full.crop(self.origin[0], self.origin[1], self.size[0], self.size[1])

    def pixel(self, x, y):
        return self.shot().pixel(x, y)

    def move(self, x, y):
        self.x.xdotool("mousemove", self.origin[0] + x, self.origin[1] + y)

    def click(self, x, y):
        """A press and release microseconds apart, as automation and touchpad taps make."""
        self.x.xdotool("mousemove", self.origin[0] + x, self.origin[1] + y, "click", "1")

    def key(self, *names):
        self.x.xdotool("key", *names)

    def key_down(self, name):
        self.x.xdotool("keydown", name)

    def key_up(self, name):
        self.x.xdotool("keyup", name)

    def play_every_cell_at_top_speed(self):
        """Switches all 48 cells on, holds Up until the tempo stops at 512, and starts playback:
        the heaviest load a person can make."""
        for r in range(6):
            for c in range(8):
                self.click(60 + 48 * c, 60 + 48 * r)
        wait_until("every marker", lambda: all(
            self.pixel(72 + 48 * c, 72 + 48 * r) == (255, 0, 0)
            for r in range(6) for c in range(8)))
        # From 120 that is 196 steps: the first at once, then 12 a second.
        self.key_down("Up")
        time.sleep(19.0)  # the key is held for this long; nothing to poll
        self.key_up("Up")
        self.key("space")

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within %s s" % timeout)

    def placed_frames(self):
        """With --verbose: the frame of the sound stream each play was written at, in order."""
        return [play[0] for play in self.placed_plays()]

    def placed_plays(self):
        """With --verbose: each play's frame of the sound stream, the frame the server (or SDL's
        device) was reading as it was placed and the microseconds a write took to reach it, in
        order."""
        return [tuple(int(v) for v in play) for play in re.findall(
            r"sound: play \d+ at frame (\d+), read at (\d+), (\d+) us away", self.stderr_text())]

    def wait_for_placed_note(self, known, timeout=15):
        """With --verbose: waits for the program's play number `known` (from 0) to be placed, then
        for its note in the recording; returns every note heard from its frame on. The disk
        driver's file holds the stream's frames from its start, so the frame the program placed
        the play at is where its note begins; the file's length, read before a click, is no guide:
        the file runs ahead of real time and is written in bursts."""
        placed = wait_until("play %d to be placed" % (known + 1),
                            lambda: self.placed_frames()[known:], timeout)
        # The onset search may put a note's start a few milliseconds before its first frame.
        return self.wait_for_notes(1, after=placed[0] / RATE - 0.02, timeout=timeout)

    def stderr_text(self):
        self.stderr.flush()
        with open(self.stderr_path) as f:
            return f.read()

    # ---- sound ----

    def audio_seconds(self):
        try:
            return os.path.getsize(self.audio_path) / (RATE * FRAME_BYTES)
        except OSError:
            return 0.0

    def level(self, start, end):
        """Root-mean-square level (0..1) of the recording between two file times in seconds."""
        with open(self.audio_path, "rb") as f:
            f.seek(int(start * RATE) * FRAME_BYTES)
            data = f.read(int((end - start) * RATE) * FRAME_BYTES)
        values = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
        if not values:
            return 0.0
        return (sum(v * v for v in values) / len(values)) ** 0.5 / 32768.0

    def left_channel(self, start=0.0):
        """The recording's left channel from `start` seconds on, as integers."""
        with open(self.audio_path, "rb") as f:
            f.seek(int(start * RATE) * FRAME_BYTES)
            data = f.read()
        frames = len(data) // FRAME_BYTES
        return list(struct.unpack("<%dh" % (2 * frames), data[:frames * FRAME_BYTES])[0::2])

    def cpu_seconds(self):
        return cpu_seconds(self.proc.pid)

    def notes(self):
        """The notes heard so far: a list of (seconds into the recording, hertz)."""
        out = subprocess.run([PROBE, self.audio_path], check=True, capture_output=True,
                             text=True, timeout=60).stdout
        return [tuple(float(v) for v in line.split()) for line in out.splitlines()]

    def wait_for_notes(self, count, after=0.0, timeout=15):
        """Waits until `count` notes have begun after `after` seconds and have sounded for
        long enough to be measured; returns every note heard that far (a note that has only
        just begun is left for a later look)."""
        def enough():
            recorded = self.audio_seconds()
            heard = [n for n in self.notes() if after <= n[0] <= recorded - 0.3]
            return heard if len(heard) >= count else None
        return wait_until("%d notes in the recording" % count, enough, timeout, every=0.2)

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def read_sample(index):
    """The frames of sample file `index` (1 to 41) of the build's bank: 16-bit mono."""
    with open(os.path.join(BUILD, "OCT3", "%03d.wav" % index), "rb") as f:
        data = f.read()[44:]
    return list(struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2]))


def cents(want, got):
    import math
    return 1200.0 * math.log2(got / want)


NOTE_HZ = {"E4": 329.63, "F4": 349.23, "B3": 246.94, "A3": 220.0, "E3": 164.81, "D3": 146.83}


class E2ETest(unittest.TestCase):
    """One X server per test case class; one program per test, killed if it is left running."""

    @classmethod
    def setUpClass(cls):
        for tool in ("Xvfb", "xdotool", "import", CONVERT):
            if not shutil.which(tool):
                raise unittest.SkipTest(tool + " is not installed")
        cls.x = XServer()

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def setUp(self):
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.close()

    def start(self, **kwargs):
        app = Tolvane(self.x, **kwargs)
        self.apps.append(app)
        return app

    def started(self, **kwargs):
        app = self.start(**kwargs)
        app.wait_for_first_frame()
        return app

    def assertPitch(self, note, hz, tolerance_cents=25):
        self.assertGreater(hz, 0.0, "no pitch found where %s should sound" % note)
        self.assertLess(abs(cents(NOTE_HZ[note], hz)), tolerance_cents,
                        "heard %.2f Hz, want %s (%.2f Hz)" % (hz, note, NOTE_HZ[note]))
