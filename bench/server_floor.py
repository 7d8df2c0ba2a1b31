"""server_floor.py -- how much of the loop's unevenness through a sound server is the server's: a
bare libpulse client (bench/pulse_train) writes one note exactly every step, end to end, with no
clock and no rewrites of its own, and is recorded from the same private server as Tolvane's loop
(bench/steady.py's fresh start), interleaved, idle and with one busy loop per core in sessions of
their own. Steps whose length moves for the bare client too are moved by the server.
Usage: python3 bench/server_floor.py [SECONDS [RUNS]] [--pipewire]   (default 30 s, 2 runs each;
the cores are those the benchmark may run on: `taskset -c 0,1` stands for a 2-core machine)"""

import os
import statistics
import subprocess
import sys
import tempfile

from harness.desktop import (BUILD, MISSED_FIT, PipeWireServer, PulseServer, Recorder, XServer,
                             busy_cores, follow_loop, wait_until)
from steady import LOADS, analyse, fresh_start, gaps_within, sink_rate

RATE = 44100
TRAIN = os.path.join(BUILD, "bench", "pulse_train")
E4 = os.path.join(BUILD, "OCT3", "029.wav")
CORES = len(os.sched_getaffinity(0))


def bare_run(server, seconds, loaded):
    tmp = tempfile.mkdtemp(prefix="tolvane-floor-")
    path = os.path.join(tmp, "train.raw")
    with busy_cores(CORES if loaded else 0, own_sessions=True):
        recorder = Recorder(server, path, latency_ms=20)
        try:
            wait_until("the recorder", lambda: recorder.frames > 0)
            start = recorder.frames
            subprocess.run([TRAIN, E4, str(RATE // 4), str(seconds + 1)], env=server.env,
                           check=True, timeout=seconds + 60, capture_output=True)
        finally:
            recorder.stop()
    rate = sink_rate(recorder.stamps)
    onsets = follow_loop(path, start, RATE // 4, [E4])
    steps = [(b - a) * 1000.0 / rate for (a, fa), (b, fb) in zip(onsets, onsets[1:])
             if fa <= MISSED_FIT and fb <= MISSED_FIT]
    found = [at for at, fit in onsets if fit <= MISSED_FIT]  # the train's notes, not what follows
    gaps = gaps_within(path, found[0], found[-1])
    os.unlink(path)
    return steps, len(gaps)


def line(label, steps, gaps):
    if not steps:
        return "| %s | no steps | | | %d |" % (label, gaps)
    return "| %s | %.2f ms | %.2f ms | %.1f to %.1f ms | %d |" % (
        label, statistics.fmean(steps), statistics.pstdev(steps), min(steps), max(steps), gaps)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    seconds = float(args[0]) if args else 30.0
    runs = int(args[1]) if len(args) > 1 else 2
    make_server = PipeWireServer if "--pipewire" in sys.argv else (
        lambda: PulseServer(shared_memory=True))
    x = XServer()
    rows = {}
    try:
        for _ in range(runs):
            for loaded in (False, True):
                load = LOADS[2] if loaded else LOADS[0]
                server = make_server()
                try:
                    steps, gaps = bare_run(server, seconds, loaded)
                finally:
                    server.stop()
                rows.setdefault(("bare libpulse client", load), ([], [0]))
                rows[("bare libpulse client", load)][0].extend(steps)
                rows[("bare libpulse client", load)][1][0] += gaps
                server = make_server()
                try:
                    path, fresh, loop, column, rate, _ = fresh_start(x, server, 120, seconds, load)
                finally:
                    server.stop()
                _, steps, _, gaps, _ = analyse(path, loop[0], loop[1], column, 120, rate)
                os.unlink(path)
                rows.setdefault(("Tolvane", load), ([], [0]))
                rows[("Tolvane", load)][0].extend(steps)
                rows[("Tolvane", load)][1][0] += len(gaps)
    finally:
        x.stop()
    print("| who, load | step (mean) | sd | min to max | gaps |\n|---|---|---|---|---|")
    for (who, load), (steps, gaps) in rows.items():
        print(line("%s, %s" % (who, load), steps, gaps[0]))


if __name__ == "__main__":
    main()
