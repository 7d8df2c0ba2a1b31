"""transitions.py -- the loop's changes of state, through a private PulseAudio server under a window
manager (openbox), judged on the sink's recording: after each of ten restores from the minimised
window, the steps after the one played at once; the largest sample next to each pause and resume;
and for twenty presses of Stop at random moments, how long after the press the last note began,
beside click-to-sound on the same server (a note that begins later than a click would be heard
began after the frame that stopped the loop).
Usage: python3 bench/transitions.py [CYCLES [STOPS]] [--loaded]   (default 10 and 20; --loaded:
one busy loop per core, each in a session of its own)"""

import os
import random
import statistics
import sys
import time

from harness.desktop import (BUILD, RATE, PulseServer, Recorder, Tolvane, XServer, after_holds,
                             busy_cores, end_process, fit_onsets, hold_cycles, loudest,
                             start_window_manager, wait_until, FRESH_FIT)

E4 = os.path.join(BUILD, "OCT3", "029.wav")
E3 = os.path.join(BUILD, "OCT3", "017.wav")


def fresh_onsets(path, start, end, sample=E4):
    """Every fresh start of `sample` in [start, end): the first fit of each 10 ms window that finds
    one, at least 100 ms after the one before."""
    found = []
    for f, fit in fit_onsets(path, sample, range(start, end, 441), 0, 10):
        if fit <= FRESH_FIT and (not found or f - found[-1] > RATE // 10):
            found.append(f)
    return found


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    cycles = int(args[0]) if args else 10
    stops = int(args[1]) if len(args) > 1 else 20
    x = XServer()
    wm = start_window_manager(x)
    pulse = PulseServer(shared_memory=True)
    rng = random.Random(35)
    try:
        cores = len(os.sched_getaffinity(0)) if "--loaded" in sys.argv else 0
        with busy_cores(cores, own_sessions=True):
            app = Tolvane(x, audio=False, extra_env=pulse.client_env())
            try:
                app.wait_for_first_frame()
                wait_until("the program's sound stream", pulse.playing_clients)
                for c in range(8):
                    app.click(60 + 48 * c, 60)
                path = os.path.join(pulse.tmp, "transitions.raw")
                recorder = Recorder(pulse, path, 5)
                wait_until("silence", lambda: recorder.frames > RATE // 2 and loudest(
                    path, 2 * (recorder.frames - RATE // 10)) == 0, timeout=20)
                app.key("space")
                restores = hold_cycles(app, recorder, path, cycles)
                app.key("space")
                # Stop at random moments; each time the loop starts again from silence.
                sent = []
                for _ in range(stops):
                    wait_until("silence", lambda: loudest(
                        path, 2 * (recorder.frames - RATE // 10)) == 0, timeout=30)
                    app.key("space")
                    time.sleep(rng.uniform(0.6, 1.6))  # a random moment of the loop to stop at
                    sent.append(time.monotonic_ns())
                    app.key("space")
                # Clicks with the loop stopped: when a note given at a frame is heard.
                clicks = []
                for _ in range(10):
                    wait_until("silence", lambda: loudest(
                        path, 2 * (recorder.frames - RATE // 10)) == 0, timeout=30)
                    quiet = recorder.frames
                    t = time.monotonic_ns()
                    app.click(60, 60 + 48 * 5)
                    wait_until("the note", lambda: recorder.frames > quiet + RATE // 2)
                    onset = fresh_onsets(path, quiet, quiet + RATE // 2, E3)
                    if onset:
                        clicks.append((recorder.arrival_ns(onset[0]) - t) / 1e6)
                wait_until("the last second", lambda: recorder.frames > quiet + RATE)
                recorder.stop()
            finally:
                app.close()
        print("| restore | steps after the one at once (ms) | missed | largest sample at pause "
              "/ resume |\n|---|---|---|---|")
        for k, (lengths, missed, edges) in enumerate(after_holds(path, E4, RATE // 4, restores)):
            print("| %d | %s | %s | %s / %s |" % (k + 1, " ".join("%.1f" % ms for ms in lengths),
                                                  missed or "none", edges[0], edges[1]))
        late = []
        for t in sent:
            at = recorder.frame_at(t)
            after = [f for f in fresh_onsets(path, max(0, at - RATE // 3), at + RATE // 3)
                     if recorder.arrival_ns(f) > t]
            late.append((recorder.arrival_ns(after[-1]) - t) / 1e6 if after else None)
        began = [ms for ms in late if ms is not None]
        print("\nStop at %d random moments: a note began after the press %d times; those after "
              "the press by %s ms. Click to sound on the same server: median %.1f ms (p90 %.1f)."
              % (len(sent), len(began), ", ".join("%.1f" % ms for ms in sorted(began)) or "-",
                 statistics.median(clicks), sorted(clicks)[int(0.9 * (len(clicks) - 1))]))
    finally:
        pulse.stop()
        end_process(wm)
        x.stop()


if __name__ == "__main__":
    main()
