"""soak.py -- plays all 48 cells at tempo 512 for a long time under Xvfb and reports crashes,
resident memory at 1 minute and at the end, and CPU use. Not part of CI: it takes half an hour.
Usage: python3 bench/soak.py [MINUTES]   (30 by default)"""

import os
import sys
import time

from harness.desktop import Tolvane, XServer


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    minutes = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    x = XServer()
    app = Tolvane(x, audio=False)
    try:
        app.wait_for_first_frame()
        app.play_every_cell_at_top_speed()
        start, cpu0 = time.monotonic(), app.cpu_seconds()
        samples = []
        while time.monotonic() - start < minutes * 60:
            time.sleep(min(60.0, minutes * 60 - (time.monotonic() - start)))
            if app.proc.poll() is not None:
                break
            samples.append((time.monotonic() - start, rss_kib(app.proc.pid), app.cpu_seconds()))
            print("%6.1f min  RSS %d KiB" % (samples[-1][0] / 60, samples[-1][1]), flush=True)
        crashed = app.proc.poll() is not None
        elapsed = time.monotonic() - start
        cpu = 100.0 * (app.cpu_seconds() - cpu0) / elapsed if not crashed else float("nan")
        print("\ncrashes: %d" % (1 if crashed else 0))
        print("minutes played: %.1f" % (elapsed / 60))
        if crashed:
            print("exit status %s; standard error:\n%s" % (app.proc.returncode, app.stderr_text()))
        if not samples:  # it died before the first reading
            return 1
        first, last = samples[0][1], samples[-1][1]
        print("RSS at 1 minute: %d KiB; at the end: %d KiB; growth: %d KiB"
              % (first, last, last - first))
        print("CPU while playing: %.1f %% of one core" % cpu)
        return 1 if crashed or last - first >= 1024 else 0
    finally:
        app.close()
        x.stop()


if __name__ == "__main__":
    sys.exit(main())
