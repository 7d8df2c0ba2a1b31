"""steady.py -- does the loop keep the tempo it shows, each step on its exact frame, with nothing
dropping out? Tolvane plays through a private sound server with a null sink, which runs on the
system clock, so a recording of the sink's monitor is the sound's own timeline in real time. A
diagonal pattern (column c on string c mod 6, so neighbouring steps are different notes) loops at
a tempo; each step's onset is found by fitting its own sample; the steps' lengths are compared with
the step length the tempo shows, and stretches of exact silence are counted as dropouts. Each run
first plays for ten seconds, whose dropouts are counted apart: on a busy machine that is when the
stream moves to its longer queue.
Then click-to-sound on the same server, beside a bare SDL2 program that plays on the click event
(the latency benchmark's own measure).
Usage: python3 bench/steady.py [SECONDS [CLICKS]] [--pipewire] [--tempos=120,512]   (default 60 s
a run and 40 clicks; --pipewire: through a private PipeWire with its PulseAudio server instead of
PulseAudio; --tempos: the tempos to loop at, even numbers from 10 to 512)"""

import os
import random
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(__file__))
from harness import (BUILD, MISSED_FIT, PipeWireServer, PulseServer, Recorder, Tolvane,  # noqa: E402
                     XServer, busy_cores, follow_loop, loudest, silent_gaps, wait_until)
from latency import CLICK_REF, PROGRAM, SAMPLE, measure, summary  # noqa: E402

RATE = 44100
WARM_UP = 10.0  # seconds of playing before the measured run
OPEN_STRINGS = [16, 11, 7, 2, 9, 4]  # pitch index of each string, top first
TRANSPOSITION = 12


def sample_of_column(c):
    pitch = OPEN_STRINGS[c % 6] + TRANSPOSITION
    return os.path.join(BUILD, "OCT3", "%03d.wav" % (pitch + 1))


def set_up_loop(app, tempo):
    """The diagonal pattern, and the tempo from 120 by single presses of Up or Down."""
    for c in range(8):
        app.click(60 + 48 * c, 60 + 48 * (c % 6))
    wait_until("the pattern", lambda: all(
        app.pixel(72 + 48 * c, 72 + 48 * (c % 6)) == (255, 0, 0) for c in range(8)))
    if tempo != 120:
        app.x.xdotool("key", "--repeat", str(abs(tempo - 120) // 2), "--delay", "40",
                      "Up" if tempo > 120 else "Down")


def play_head(app):
    """The step the play head stands on: the red block above the grid."""
    shot = app.shot()
    return next(t for t in range(8) if shot.pixel(72 + 48 * t, 24) == (255, 0, 0))


def play_and_record(app, pulse, path, seconds):
    """From silence, starts the loop, records it for `seconds` and stops it: where the loop started
    in the recording, the sink's real rate and the column of the first step."""
    recorder = Recorder(pulse, path, latency_ms=20)
    try:
        # What sounded before dies away first: the loop starts from silence.
        wait_until("silence", lambda: recorder.frames > RATE // 2 and loudest(
            path, 2 * (recorder.frames - RATE // 10)) == 0, timeout=20)
        start = recorder.frames
        head = play_head(app)
        app.key("space")
        time.sleep(seconds)  # the measuring window, not a wait for a condition
        app.key("space")
    finally:
        recorder.stop()
    return start, sink_rate(recorder.stamps), (head + 1) % 8


def record_loop(x, pulse, tempo, seconds, load):
    """Plays the loop for WARM_UP seconds, then again for `seconds`: the second recording's path,
    where the loop started in it and the sink's rate, and the gaps of the first."""
    app = Tolvane(x, audio=False, extra_env=pulse.client_env())
    tmp = tempfile.mkdtemp(prefix="tolvane-steady-")
    path = os.path.join(tmp, "loop.raw")
    try:
        app.wait_for_first_frame()
        wait_until("the program's sound stream", pulse.playing_clients)
        set_up_loop(app, tempo)
        with busy_cores(2 if load else 0):
            # The first seconds of a busy machine are when the stream moves to its longer queue.
            start, _, _ = play_and_record(app, pulse, path, WARM_UP)
            warm_gaps = silent_gaps(path, first_sound(path, start))
            start, rate, column = play_and_record(app, pulse, path, seconds)
        return path, start, rate, column, warm_gaps
    finally:
        app.close()


def first_sound(path, start):
    """The first frame after `start` that is not silent: where the loop's first note begins."""
    with open(path, "rb") as f:
        f.seek(2 * start)
        data = f.read()
    return start + next((i for i in range(len(data) // 2) if data[2 * i:2 * i + 2] != b"\0\0"),
                        len(data) // 2)


def sink_rate(stamps):
    """Frames a second the sink really played: a least-squares line through the recorder's
    (time, frames) stamps. A null sink runs on the system clock but gains a little with every
    rewind, so the recording's own count of frames is not quite real time."""
    t = [ns / 1e9 for ns, _ in stamps]
    f = [frames for _, frames in stamps]
    mt, mf = statistics.fmean(t), statistics.fmean(f)
    return (sum((a - mt) * (b - mf) for a, b in zip(t, f)) /
            sum((a - mt) ** 2 for a in t))


def analyse(path, space_frame, column, tempo, rate):
    """Step lengths (ms) of the clean steps, missed steps, dropouts and the intervals they cut,
    for a recording made at `rate` frames a second."""
    wait = 30000 // tempo
    step = wait * rate / 1000.0
    samples = [sample_of_column((column + k) % 8) for k in range(8)]
    onsets = follow_loop(path, space_frame, round(step), samples)
    gaps = silent_gaps(path, onsets[0][0])
    # Where the server played the rest later after a dropout, the notes after it no longer match
    # the recording: those are counted apart from steps that did not sound.
    first_gap = gaps[0][0] if gaps else float("inf")
    missed = sum(fit > MISSED_FIT for at, fit in onsets if at < first_gap)
    lost = sum(fit > MISSED_FIT for at, fit in onsets if at >= first_gap)
    steps, cut = [], 0
    for (a, fa), (b, fb) in zip(onsets, onsets[1:]):
        if fa > MISSED_FIT or fb > MISSED_FIT:
            continue
        if any(a <= g < b for g, _ in gaps):
            cut += 1  # a dropout, not a late step
            continue
        steps.append((b - a) * 1000.0 / rate)
    return wait, steps, (missed, lost), [(g, n * 1000.0 / rate) for g, n in gaps], cut


def report(label, tempo, result, warm_gaps):
    wait, steps, (missed, lost), gaps, cut = result
    mean = statistics.fmean(steps)
    print("| %s | %d | %d ms | %.2f ms (%+.3f %%) | %.2f ms | %.1f to %.1f ms | %d%s | %d (%.0f ms) "
          "| %d (%.0f ms) |"
          % (label, tempo, wait, mean, 100.0 * (mean - wait) / wait, statistics.pstdev(steps),
             min(steps), max(steps), missed, " (%d not followed after a dropout)" % lost
             if lost else "", len(gaps), sum(ms for _, ms in gaps),
             len(warm_gaps), sum(n for _, n in warm_gaps) * 1000.0 / RATE))
    sys.stdout.flush()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    seconds = float(args[0]) if args else 60.0
    clicks = int(args[1]) if len(args) > 1 else 40
    pipewire = "--pipewire" in sys.argv
    tempos = next((tuple(int(t) for t in a.split("=", 1)[1].split(","))
                   for a in sys.argv[1:] if a.startswith("--tempos=")), (120, 512))
    x = XServer()
    make_server = PipeWireServer if pipewire else lambda: PulseServer(shared_memory=True)
    try:
        # Clicks first, interleaved in two halves, each run on a server that nothing has run on
        # before.
        rng = random.Random(2026)
        ours, ref = [], []
        for _ in range(2):
            for command, title, point, into in (
                    ([PROGRAM], "Tolvane", (60, 60), ours),
                    ([CLICK_REF, SAMPLE], "Tolvane click reference", (300, 200), ref)):
                server = make_server()
                try:
                    into += measure(x, server, command, title, point, clicks // 2, rng)
                finally:
                    server.stop()
        print("Through %s:\n" % ("PipeWire's PulseAudio server" if pipewire else "PulseAudio"))
        print("| load | tempo | step shown | step played (mean) | sd | min to max | missed steps "
              "| gaps of exact silence | gaps in the %.0f s before |\n"
              "|---|---|---|---|---|---|---|---|---|" % WARM_UP)
        server = make_server()
        try:
            for load in (False, True):
                for tempo in tempos:
                    path, space, rate, column, warm_gaps = record_loop(x, server, tempo,
                                                                       seconds, load)
                    report("both cores busy" if load else "idle", tempo,
                           analyse(path, space, column, tempo, rate), warm_gaps)
                    os.unlink(path)
        finally:
            server.stop()
    finally:
        x.stop()
    print("\n| click to sound, idle | n | median | p10 | p90 |\n|---|---|---|---|---|")
    print(summary("Tolvane", ours))
    print(summary("bare SDL2 program, plays on the click event (256-frame device)", ref))
    print("Tolvane / bare program, medians: %.2f" % (statistics.median(ours) /
                                                    statistics.median(ref)))


if __name__ == "__main__":
    main()
