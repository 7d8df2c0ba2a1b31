"""latency.py -- click-to-sound through a real sound server. A private PulseAudio daemon with a
null sink; a recorder of the sink's monitor that stamps what it reads on the monotonic clock;
XTest clicks on the top-left cell at random phases of the frame, each stamped just before it is
sent; and the onset of each note found in the recording by fitting the sample itself. The same for
a bare SDL2 program that plays on the click event, for scale. Underruns are counted from the
server's own log while all 48 cells play, with no recorder attached.
Usage: python3 bench/latency.py [CLICKS] [--load]   (--load: two busy loops keep both cores busy)"""

import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import BUILD, PROGRAM, PulseServer, Tolvane, XServer, wait_until  # noqa: E402

RATE = 44100
SAMPLE = os.path.join(BUILD, "OCT3", "029.wav")  # E4, the top-left cell's note
XCLICK = os.path.join(BUILD, "bench", "xclick")
ONSETS = os.path.join(BUILD, "bench", "onsets")
CLICK_REF = os.path.join(BUILD, "bench", "click_ref")
RECORDER_MS = int(os.environ.get("TOLVANE_RECORDER_MS", "1"))


class Recorder:
    """parec on the sink's monitor; every read is stamped with the monotonic clock."""

    def __init__(self, pulse, path):
        self.path, self.stamps, self.frames = path, [], 0
        self.proc = subprocess.Popen(
            ["parec", "-d", "tolvane_test.monitor", "--format=s16le", "--rate=44100",
             "--channels=1", "--raw", "--latency-msec=%d" % RECORDER_MS], env=pulse.env,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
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
        self.proc.terminate()
        self.proc.wait()
        self.thread.join(5)

    def arrival_ns(self, frame):
        """When `frame` reached the recorder: the stamp of the first read that held it."""
        return next(t for t, f in self.stamps if f > frame)

    def frame_at(self, ns):
        """About which frame was arriving at `ns`: the onset search starts a little before it."""
        return next((f for t, f in self.stamps if t >= ns), self.frames)


def measure(x, pulse, command, title, point, clicks, rng):
    """Latencies in ms of `clicks` clicks at `point` in the window of `command`."""
    env = dict(x.env, SDL_AUDIODRIVER="pulseaudio", PULSE_SERVER=pulse.env["PULSE_SERVER"])
    app = subprocess.Popen(command, env=env, cwd=BUILD, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    tmp = tempfile.mkdtemp(prefix="tolvane-latency-")
    recorder = clicker = None
    try:
        _, origin = x.window_of(app.pid, title)
        wait_until("the program's sound stream", pulse.playing_clients)
        time.sleep(1.0)  # let the window map and the stream settle before the first click
        recorder = Recorder(pulse, os.path.join(tmp, "rec.raw"))
        wait_until("the recorder", lambda: recorder.frames > RATE // 2)
        clicker = subprocess.Popen([XCLICK], env=x.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        sent = []
        for _ in range(clicks):
            time.sleep(rng.uniform(0.25, 0.45))  # spacing at random phases of the frame
            clicker.stdin.write("%d %d\n" % (origin[0] + point[0], origin[1] + point[1]))
            clicker.stdin.flush()
            sent.append(int(clicker.stdout.readline()))
        time.sleep(0.5)
    finally:
        if clicker:
            clicker.stdin.close()
            clicker.wait()
        if recorder:
            recorder.stop()
        app.kill()
        app.wait()
    approx = "".join("%d\n" % recorder.frame_at(t) for t in sent)
    found = subprocess.run([ONSETS, recorder.path, SAMPLE], input=approx, capture_output=True,
                           text=True, check=True).stdout.split()
    return [(recorder.arrival_ns(int(f)) - t) / 1e6 for f, t in zip(found, sent)]


def underruns_while_playing(x, pulse, log, seconds=20.0):
    """Underruns of Tolvane's stream while all 48 cells play, with nothing recording the sink (a
    recorder asking for millisecond latency makes the null sink itself run short)."""
    app = Tolvane(x, audio=False, extra_env={"SDL_AUDIODRIVER": "pulseaudio",
                                             "PULSE_SERVER": pulse.env["PULSE_SERVER"]})
    try:
        app.wait_for_first_frame()
        wait_until("the program's sound stream", pulse.playing_clients)
        for r in range(6):
            for c in range(8):
                app.click(60 + 48 * c, 60 + 48 * r)
        app.key("space")
        with open(log) as f:
            before = sum("underrun" in line.lower() for line in f)
        time.sleep(seconds)  # a measuring window, not a wait for a condition
        with open(log) as f:
            return sum("underrun" in line.lower() for line in f) - before
    finally:
        app.close()


def summary(name, ms):
    q = statistics.quantiles(ms, n=10)
    return "| %s | %d | %.1f ms | %.1f ms | %.1f ms |" % (
        name, len(ms), statistics.median(ms), q[0], q[-1])


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    clicks = int(args[0]) if args else 60
    load = [subprocess.Popen(["nice", "-n", "0", "sh", "-c", "while :; do :; done"])
            for _ in range(2 if "--load" in sys.argv else 0)]
    rng = random.Random(2026)
    x = XServer()
    log = os.environ.get("TOLVANE_PULSE_LOG") or tempfile.NamedTemporaryFile(
        prefix="tolvane-pulse-log-", delete=False).name
    pulse = PulseServer(log_path=log)
    try:
        underruns = underruns_while_playing(x, pulse, log)
        ours = measure(x, pulse, [PROGRAM], "Tolvane", (60, 60), clicks, rng)
        ref = measure(x, pulse, [CLICK_REF, SAMPLE], "Tolvane click reference", (300, 200),
                      clicks, rng)
    finally:
        pulse.stop()
        x.stop()
        for p in load:
            p.kill()
        if not os.environ.get("TOLVANE_PULSE_LOG"):
            os.unlink(log)
    print("| program | n | median | p10 | p90 |\n|---|---|---|---|---|")
    print(summary("Tolvane", ours))
    print(summary("bare SDL2 program, plays on the click event", ref))
    print("Underruns in the server's log while all 48 cells play for 20 s: %d%s" % (
        underruns, " (both cores kept busy)" if load else ""))


if __name__ == "__main__":
    main()
