"""measure.py -- Tolvane's figures: frame costs (Google Benchmark) and, for the whole process under
Xvfb, time to the first frame, CPU use idle and playing beside a floor program, peak memory, and
the time to generate the samples. Start-up is measured in one batch of interleaved runs beside
xmessage (20 by default), the rest in three runs; medians throughout.
Usage: python3 bench/measure.py [RUNS] [START-UP RUNS]"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from harness.desktop import BUILD, Tolvane, XServer, cpu_seconds, peak_rss_mib

XWAIT = os.path.join(BUILD, "bench", "xwait")
FLOOR = os.path.join(BUILD, "bench", "floor")
CPU_SECONDS = 10.0


def cpu_percent(pid, seconds=CPU_SECONDS):
    """CPU use of a process over `seconds`, as a percentage of one core."""
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)  # a measuring window, not a wait for a condition
    return 100.0 * (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def xwait(x, mode, title, since_ns):
    out = x.run(XWAIT, mode, title, str(since_ns)).stdout
    return float(out.strip())


def xmessage_map_ms(x):
    since = time.monotonic_ns()
    proc = subprocess.Popen(["xmessage", "hello"], env=x.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        return xwait(x, "map", "xmessage", since)
    finally:
        proc.kill()
        proc.wait()


def floor_idle(x):
    since = time.monotonic_ns()
    proc = subprocess.Popen([FLOOR], env=dict(x.env, SDL_AUDIODRIVER="dummy"))
    try:
        xwait(x, "map", "Tolvane floor", since)
        time.sleep(1.0)  # let start-up settle before the measuring window
        return cpu_percent(proc.pid)
    finally:
        proc.kill()
        proc.wait()


def tolvane_first_frame_ms(x):
    since = time.monotonic_ns()
    app = Tolvane(x, audio=False)
    try:
        return xwait(x, "frame", "Tolvane", since)
    finally:
        app.close()


def tolvane_run(x):
    app = Tolvane(x, audio=False)
    try:
        app.wait_for_window()
        app.move(600, 300)
        time.sleep(1.0)
        idle = cpu_percent(app.proc.pid)
        app.play_every_cell_at_top_speed()
        time.sleep(1.0)
        playing = cpu_percent(app.proc.pid)
        return idle, playing, peak_rss_mib(app.proc.pid)
    finally:
        app.close()


def tolvane_idle(x, scale):
    """CPU use of Tolvane standing idle with the desktop scale factor `scale`."""
    app = Tolvane(x, audio=False, extra_env={"GDK_SCALE": str(scale)})
    try:
        app.wait_for_first_frame()
        time.sleep(1.0)
        return cpu_percent(app.proc.pid)
    finally:
        app.close()


def sample_generation_s():
    with tempfile.TemporaryDirectory() as d:
        t0 = time.monotonic()
        subprocess.run([os.path.join(BUILD, "make_samples"), d], check=True)
        return time.monotonic() - t0


def google_benchmark(x, name):
    out = x.run(os.path.join(BUILD, "bench", name), "--benchmark_format=json",
                "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true").stdout
    return {b["run_name"]: b["real_time"] / 1000.0 for b in json.loads(out)["benchmarks"]
            if b.get("aggregate_name") == "median"}


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    startup_runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    x = XServer(1600, 1200)  # room for the window at scale 2
    rows = []
    try:
        micro = google_benchmark(x, "bench_logic")
        micro.update(google_benchmark(x, "bench_compose"))
        exports = google_benchmark(x, "bench_export")
        starts = []
        for i in range(startup_runs):
            xm = xmessage_map_ms(x)
            first = tolvane_first_frame_ms(x)
            starts.append(dict(xmessage=xm, first=first, ratio=first / xm))
            print("start-up %d: %s" % (i + 1, {k: round(v, 2) for k, v in starts[-1].items()}),
                  flush=True)
        results = []
        for i in range(runs):
            fl = floor_idle(x)
            idle, playing, rss = tolvane_run(x)
            idle2 = tolvane_idle(x, 2)
            gen = sample_generation_s()
            results.append(dict(floor=fl, idle=idle, idle2=idle2, playing=playing, rss=rss,
                                gen=gen))
            print("run %d: %s" % (i + 1, {k: round(v, 2) for k, v in results[-1].items()}),
                  flush=True)
    finally:
        x.stop()

    def med(key, of=results):
        return statistics.median(r[key] for r in of)

    floor = med("floor")
    rows = [
        ("Launch to first complete frame (%d runs)" % startup_runs, "%.0f ms" % med("first", starts), ""),
        ("xmessage: launch to mapped window (%d runs)" % startup_runs, "%.0f ms" % med("xmessage", starts), ""),
        ("First frame ÷ xmessage map, interleaved", "%.2f×" % med("ratio", starts), "≤ 1.0×"),
        ("CPU, floor program (60 updates/s)", "%.1f %%" % floor, ""),
        ("CPU, idle", "%.1f %% (%.2f× floor)" % (med("idle"), med("idle") / floor), "≤ 1.5× floor"),
        ("CPU, idle at scale 2 (GDK_SCALE=2)", "%.1f %% (%.2f× scale 1)" % (
            med("idle2"), med("idle2") / med("idle")), "≤ 1.5× scale 1"),
        ("CPU, all 48 cells playing at 512", "%.1f %% (%.2f× floor)" % (
            med("playing"), med("playing") / floor), "≤ 2× floor"),
        ("Peak resident memory", "%.1f MiB" % med("rss"), "≤ 25 MiB"),
        ("Generating the 41 samples", "%.1f s" % med("gen"), ""),
    ]
    for name, us in sorted(exports.items()):
        goal = "≤ 0.2 s" if name.startswith("BM_ExportWave") else ""
        rows.append((name, "%.1f ms" % (us / 1000.0) if us > 1000 else "%.1f µs" % us, goal))
    for name, us in sorted(micro.items()):
        goal = "≤ 10 µs" if name.startswith("BM_Logic") else "≤ 200 µs" if "48" in name else ""
        rows.append((name, "%.1f µs" % us, goal))
    print("\n| Figure (median of %d runs unless said) | Measured | Goal |\n|---|---|---|" % runs)
    for r in rows:
        print("| %s | %s | %s |" % r)


if __name__ == "__main__":
    main()
