"""steady.py -- does the sound never break, and does the loop keep the tempo it shows, each step on
its exact frame? Tolvane plays through a private sound server with a null sink, which runs on the
system clock, so a recording of the sink's monitor is the sound's own timeline in real time. Each
run is a fresh start on a fresh server, as a new user's: a diagonal pattern clicked in (column c on
string c mod 6, so neighbouring steps are different notes) and Space pressed at once; the run is
recorded from the loop's first note, nothing left out. Each step's onset is found by fitting its
own sample; the steps' lengths are compared with the step length the tempo shows, and stretches of
exact silence are counted as dropouts. Idle; with every core kept busy by loops started here; and
by loops in sessions of their own, as a build in another terminal is. The line --verbose gives
says how the feeding thread is scheduled.
Then click-to-sound on the same server, beside a bare SDL2 program that plays on the click event
(the latency benchmark's own measure).
Usage: python3 bench/steady.py [SECONDS [CLICKS]] [--pipewire] [--tempos=120,512]   (default 60 s
a run and 40 clicks, tempo 120; --pipewire: through a private PipeWire with its PulseAudio server
instead of PulseAudio; --tempos: the tempos to loop at, even numbers from 10 to 512)"""

import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from harness.desktop import (BUILD, MISSED_FIT, PipeWireServer, PulseServer, Recorder, Tolvane,
                     XServer, busy_cores, follow_loop, loudest, silent_gaps, wait_until)
from latency import CLICK_REF, PROGRAM, SAMPLE, measure, summary

RATE = 44100
# Idle; every core kept busy by loops started here (one a core); and by loops in sessions of their
# own.
LOADS = ("idle", "every core busy", "every core busy, other sessions")
FRESH = 15.0  # seconds of a fresh start's loop, from its first note
OPEN_STRINGS = [16, 11, 7, 2, 9, 4]  # pitch index of each string, top first
TRANSPOSITION = 12


def sample_of_column(c):
    pitch = OPEN_STRINGS[c % 6] + TRANSPOSITION
    return os.path.join(BUILD, "OCT3", "%03d.wav" % (pitch + 1))


def set_up_loop(app, tempo, wait=True):
    """The diagonal pattern, and the tempo from 120 by single presses of Up or Down."""
    for c in range(8):
        app.click(60 + 48 * c, 60 + 48 * (c % 6))
    if wait:
        wait_until("the pattern", lambda: all(
            app.pixel(72 + 48 * c, 72 + 48 * (c % 6)) == (255, 0, 0) for c in range(8)))
    if tempo != 120:
        app.x.xdotool("key", "--repeat", str(abs(tempo - 120) // 2), "--delay", "40",
                      "Up" if tempo > 120 else "Down")


def play_head(app):
    """The step the play head stands on: the red block above the grid."""
    shot = app.shot()
    return next(t for t in range(8) if shot.pixel(72 + 48 * t, 24) == (255, 0, 0))


def fresh_start(x, pulse, tempo, seconds, load):
    """A fresh Tolvane: the pattern clicked in and Space pressed at once, as a new user does; the
    loop recorded from its first note for FRESH seconds and stopped; then, once what rang has died
    away, played again from silence for `seconds`. The recording's path, the two stretches played
    (from the first note, and from the silence before the second start, to where each stopped),
    the column the second starts from, the sink's rate and the line saying how the feeding thread
    is scheduled."""
    tmp = tempfile.mkdtemp(prefix="tolvane-steady-")
    path = os.path.join(tmp, "loop.raw")
    cores = len(os.sched_getaffinity(0))
    with busy_cores(0 if load == LOADS[0] else cores, own_sessions=load == LOADS[2]):
        app = Tolvane(x, audio=False, extra_env=pulse.client_env(), args=["--verbose"])
        recorder = None
        try:
            app.wait_for_first_frame()
            wait_until("the program's sound stream", pulse.playing_clients)
            recorder = Recorder(pulse, path, latency_ms=20)
            wait_until("the recorder", lambda: recorder.frames > 0)
            set_up_loop(app, tempo, wait=False)
            app.key("space")
            first = wait_until("the first note",
                               lambda: first_sound(path, 0) < recorder.frames and
                               first_sound(path, 0), timeout=30)
            wait_until("the first %.0f s" % FRESH, lambda: recorder.frames > first + FRESH * RATE,
                       timeout=FRESH + 60)
            app.key("space")
            stopped = recorder.frames
            wait_until("silence", lambda: loudest(path, 2 * (recorder.frames - RATE // 10)) == 0,
                       timeout=30)
            column = (play_head(app) + 1) % 8  # the loop goes on from the next step
            start = recorder.frames
            app.key("space")
            again = wait_until("the loop again", lambda: first_sound(path, start) <
                               recorder.frames and first_sound(path, start), timeout=30)
            cycles = graph_cycles(pulse)
            wait_until("%.0f s of the loop" % seconds,
                       lambda: recorder.frames > again + (seconds + 0.5) * RATE,
                       timeout=seconds + 60)
            app.key("space")
            said = app.stderr_text()
        finally:
            if recorder:
                recorder.stop()
            app.close()
    thread = next((line.split("sound thread: ", 1)[1] for line in said.splitlines()
                   if "sound thread: " in line), "SDL's own thread")
    return path, (first, stopped), (start, again + int(seconds * RATE)), column, \
        sink_rate(recorder.stamps), thread, cycles


def graph_cycles(server, seconds=2.0):
    """The graph cycles (frames) PipeWire ran in the next `seconds`, from its profiler: the
    driver's period of each cycle, at the graph's rate. None through PulseAudio."""
    if not isinstance(server, PipeWireServer):
        return None
    tmp = tempfile.mkdtemp(prefix="tolvane-profile-")
    log = os.path.join(tmp, "profiler.log")
    profiler = subprocess.Popen(["pw-profiler", "-o", log], env=server.env, cwd=tmp,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)  # a sampling window, not a wait for a condition
    profiler.terminate()
    profiler.wait()
    with open(log) as f:
        periods_us = [int(line.split("\t")[3]) for line in f if line.count("\t") > 4]
    return [round(us * RATE / 1e6) for us in periods_us]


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


def gaps_within(path, first, end):
    """The gaps of exact silence from `first` to `end`, as (frame, ms)."""
    return [(g, n * 1000.0 / RATE) for g, n in silent_gaps(path, first) if g < end]


def analyse(path, start, end, column, tempo, rate):
    """Step lengths (ms) of the clean steps, missed steps, dropouts and the intervals they cut,
    for a loop that starts from silence at `start` in a recording made at `rate` frames a second
    and is stopped at `end`."""
    wait = 30000 // tempo
    step = wait * rate / 1000.0
    samples = [sample_of_column((column + k) % 8) for k in range(8)]
    onsets = [o for o in follow_loop(path, start, round(step), samples) if o[0] < end]
    gaps = [(g, round(ms * RATE / 1000.0)) for g, ms in gaps_within(path, onsets[0][0], end)]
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


def cycle_text(cycles):
    """The graph cycles seen: each length and how many times."""
    if cycles is None:
        return "-"
    if not cycles:
        return "none seen"
    return ", ".join("%d (%d x)" % (n, cycles.count(n)) for n in sorted(set(cycles)))


def report(label, tempo, result, fresh_gaps, thread, cycles):
    wait, steps, (missed, lost), gaps, cut = result
    if steps:
        mean = statistics.fmean(steps)
        timing = "%.2f ms (%+.3f %%) | %.2f ms | %.1f to %.1f ms" % (
            mean, 100.0 * (mean - wait) / wait, statistics.pstdev(steps), min(steps), max(steps))
    else:  # every step cut by a dropout or missed: nothing to time
        timing = "no two clean steps in a row | |"
    print("| %s | %d | %d ms | %s | %d%s | %d (%.0f ms) | %d (%.0f ms) | %s | %s |"
          % (label, tempo, wait, timing, missed, " (%d not followed after a dropout)" % lost
             if lost else "", len(gaps), sum(ms for _, ms in gaps), len(fresh_gaps),
             sum(ms for _, ms in fresh_gaps), thread, cycle_text(cycles)))
    sys.stdout.flush()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    seconds = float(args[0]) if args else 60.0
    clicks = int(args[1]) if len(args) > 1 else 40
    pipewire = "--pipewire" in sys.argv
    tempos = next((tuple(int(t) for t in a.split("=", 1)[1].split(","))
                   for a in sys.argv[1:] if a.startswith("--tempos=")), (120,))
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
        print("Through %s, %.0f s from the first note of a fresh start:\n"
              % ("PipeWire's PulseAudio server" if pipewire else "PulseAudio", seconds))
        print("| load | tempo | step shown | step played (mean) | sd | min to max | missed steps "
              "| gaps of exact silence | gaps in the fresh start's first %.0f s | feeding thread "
              "| graph cycles, frames (2 s) |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|" % FRESH)
        for load in LOADS:
            for tempo in tempos:
                server = make_server()  # a fresh start on a fresh server
                try:
                    path, fresh, loop, column, rate, thread, cycles = fresh_start(
                        x, server, tempo, seconds, load)
                finally:
                    server.stop()
                result = analyse(path, loop[0], loop[1], column, tempo, rate)
                report(load, tempo, result, gaps_within(path, *fresh), thread, cycles)
                os.unlink(path)
    finally:
        x.stop()
    print("\n| click to sound, idle | n | median | p10 | p90 |\n|---|---|---|---|---|")
    print(summary("Tolvane", ours))
    print(summary("bare SDL2 program, plays on the click event (256-frame device)", ref))
    print("Tolvane / bare program, medians: %.2f" % (statistics.median(ours) /
                                                    statistics.median(ref)))


if __name__ == "__main__":
    main()
