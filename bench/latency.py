"""latency.py -- click-to-sound through a real sound server. A private PulseAudio daemon with a
null sink, run with shared memory as on a desktop; a recorder of the sink's monitor that stamps
what it reads on the monotonic clock; XTest clicks on the top-left cell at random phases of the
frame, each stamped just before it is sent; and the onset of each note found in the recording by
fitting the sample itself. The same for a bare SDL2 program that plays on the click event with
SDL's plain 256-frame device, for scale. Underruns are counted in the server's own log while two busy loops keep both
cores busy: Tolvane's stream while all 48 cells play, and the bare program's 256-frame stream.
Through PipeWire's PulseAudio server (--pipewire) there is no server log of underruns: the clicks
alone, in two interleaved halves (bench/steady.py --pipewire counts the gaps).
Usage: python3 bench/latency.py [CLICKS] [--load] [--pipewire] [--raw]   (--load: the clicks too run
beside two busy loops; --raw: every click's latency too)"""

import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from harness.desktop import (BUILD, PROGRAM, PipeWireServer, PulseServer, Recorder, Tolvane,
                             XServer, busy_cores, wait_until)

RATE = 44100
SAMPLE = os.path.join(BUILD, "OCT3", "029.wav")  # E4, the top-left cell's note
XCLICK = os.path.join(BUILD, "bench", "xclick")
ONSETS = os.path.join(BUILD, "bench", "onsets")
CLICK_REF = os.path.join(BUILD, "bench", "click_ref")
RECORDER_MS = int(os.environ.get("TOLVANE_RECORDER_MS", "1"))
# Through PipeWire every stream's latency sets the graph's cycle (the least of them): a 1 ms recorder
# would run it at 256 frames whatever the program asks for. Its recorder asks for more than any
# program does, and a note's time is when the sink played it, by the recorder's earliest reads.
PIPEWIRE_RECORDER_MS = int(os.environ.get("TOLVANE_RECORDER_MS", "30"))


def measure(x, pulse, command, title, point, clicks, rng, extra_env=None, recorder_ms=RECORDER_MS,
            played=False):
    """Latencies in ms of `clicks` clicks at `point` in the window of `command`: to the note's
    arrival at the recorder, or with `played` to when the sink played it."""
    env = dict(x.env, **pulse.client_env(**(extra_env or {})))
    app = subprocess.Popen(command, env=env, cwd=BUILD, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    tmp = tempfile.mkdtemp(prefix="tolvane-latency-")
    recorder = clicker = None
    try:
        _, origin = x.window_of(app.pid, title)
        wait_until("the program's sound stream", pulse.playing_clients)
        time.sleep(1.0)  # let the window map and the stream settle before the first click
        recorder = Recorder(pulse, os.path.join(tmp, "rec.raw"), recorder_ms)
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
    if played:
        # The search starts from the frame the sink was playing at the click, not from the last
        # read's end: a long read ends up to its length past it, and a note placed sooner than
        # that fell before the search and was found on a later stretch of its own ringing.
        soonest, ns_per_frame = sink_line(recorder)
        approx = "".join("%d\n" % max(0, int((t - soonest) / ns_per_frame) - 1) for t in sent)
    else:
        approx = "".join("%d\n" % recorder.frame_at(t) for t in sent)
    found = [line.split()[0] for line in subprocess.run(
        [ONSETS, recorder.path, SAMPLE], input=approx, capture_output=True, text=True,
        check=True).stdout.splitlines()]
    heard = played_ns(recorder) if played else recorder.arrival_ns
    return [(heard(int(f)) - t) / 1e6 for f, t in zip(found, sent)]


def sink_line(recorder):
    """The sink's play of the recording as a line: when its frame 0 was played, on the monotonic
    clock, and the ns a frame, drawn through the reads that came soonest after their last frame
    was played (a recorder that takes the sound in long parts still has one read just after each
    part)."""
    t = [ns for ns, _ in recorder.stamps]
    f = [frames for _, frames in recorder.stamps]
    mt, mf = statistics.fmean(t), statistics.fmean(f)
    ns_per_frame = (sum((a - mt) * (b - mf) for a, b in zip(t, f)) /
                    sum((b - mf) ** 2 for b in f))
    return min(ns - frames * ns_per_frame for ns, frames in recorder.stamps), ns_per_frame


def played_ns(recorder):
    """When the sink played a frame of the recording: its place on the sink's line."""
    soonest, ns_per_frame = sink_line(recorder)
    return lambda frame: soonest + (frame + 1) * ns_per_frame


def underruns(log, seconds):
    """Underruns the server logs in the next `seconds`: each time a stream had nothing ready when
    the sink came for it."""
    def count():
        with open(log) as f:
            return sum(" underrun of " in line for line in f)
    before = count()
    time.sleep(seconds)  # a measuring window, not a wait for a condition
    return count() - before


def underruns_of_tolvane(x, pulse, log, seconds):
    """Underruns of Tolvane's stream while all 48 cells play. Nothing records the sink: a recorder
    asking for millisecond latency makes the null sink itself run short."""
    app = Tolvane(x, audio=False, extra_env=pulse.client_env())
    try:
        app.wait_for_first_frame()
        wait_until("the program's sound stream", pulse.playing_clients)
        for r in range(6):
            for c in range(8):
                app.click(60 + 48 * c, 60 + 48 * r)
        app.key("space")
        with busy_cores():
            return underruns(log, seconds)
    finally:
        app.close()


def underruns_of_reference(x, pulse, log, seconds):
    """Underruns of the bare program's plain 256-frame stream, for scale."""
    app = subprocess.Popen([CLICK_REF, SAMPLE], env=dict(x.env, **pulse.client_env()), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        wait_until("the program's sound stream", pulse.playing_clients)
        with busy_cores():
            return underruns(log, seconds)
    finally:
        app.kill()
        app.wait()


def summary(name, ms):
    q = statistics.quantiles(ms, n=10)
    return "| %s | %d | %.1f ms | %.1f ms | %.1f ms |" % (
        name, len(ms), statistics.median(ms), q[0], q[-1])


def pipewire_clicks(x, clicks, rng):
    """Click to sound through PipeWire's PulseAudio server: Tolvane and the bare program in turn,
    two halves each, on one server."""
    ours, ref = [], []
    server = PipeWireServer()
    try:
        with busy_cores(2 if "--load" in sys.argv else 0):
            for _ in range(2):
                ours += measure(x, server, [PROGRAM], "Tolvane", (60, 60), clicks // 2, rng,
                                recorder_ms=PIPEWIRE_RECORDER_MS, played=True)
                ref += measure(x, server, [CLICK_REF, SAMPLE], "Tolvane click reference",
                               (300, 200), clicks // 2, rng, recorder_ms=PIPEWIRE_RECORDER_MS,
                               played=True)
    finally:
        server.stop()
    return ours, ref


def raw(ours, ref):
    """Every click's latency in ms, in the order clicked, with --raw."""
    if "--raw" in sys.argv:
        print("Tolvane, each click: " + " ".join("%.1f" % ms for ms in ours))
        print("bare program, each click: " + " ".join("%.1f" % ms for ms in ref))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    clicks = int(args[0]) if args else 60
    rng = random.Random(2026)
    x = XServer()
    if "--pipewire" in sys.argv:
        try:
            ours, ref = pipewire_clicks(x, clicks, rng)
        finally:
            x.stop()
        print("Through PipeWire's PulseAudio server, recorder at %d ms, to when the sink played "
              "the note:\n" % PIPEWIRE_RECORDER_MS)
        print("| program | n | median | p10 | p90 |\n|---|---|---|---|---|")
        print(summary("Tolvane", ours))
        print(summary("bare SDL2 program, plays on the click event (256-frame device)", ref))
        print("Tolvane / bare program, medians: %.2f" % (statistics.median(ours) /
                                                        statistics.median(ref)))
        raw(ours, ref)
        return
    log = tempfile.NamedTemporaryFile(prefix="tolvane-pulse-log-", delete=False).name
    pulse = PulseServer(log_path=log, shared_memory=True)
    try:
        ours_under = underruns_of_tolvane(x, pulse, log, 20.0)
        ref_under = underruns_of_reference(x, pulse, log, 20.0)
        with busy_cores(2 if "--load" in sys.argv else 0):
            ours = measure(x, pulse, [PROGRAM], "Tolvane", (60, 60), clicks, rng)
            ref = measure(x, pulse, [CLICK_REF, SAMPLE], "Tolvane click reference", (300, 200),
                          clicks, rng)
    finally:
        pulse.stop()
        x.stop()
        os.unlink(log)
    print("| program | n | median | p10 | p90 |\n|---|---|---|---|---|")
    print(summary("Tolvane", ours))
    print(summary("bare SDL2 program, plays on the click event (256-frame device)", ref))
    print("Underruns in the server's log in 20 s with both cores kept busy: Tolvane, all 48 cells "
          "playing: %d; bare SDL2 program, 256-frame device: %d" % (ours_under, ref_under))
    raw(ours, ref)


if __name__ == "__main__":
    main()
