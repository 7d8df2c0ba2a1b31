"""web.py -- the page's figures: what it fetches (gzipped where a server would gzip), how soon
after navigation the first grid frame is on the canvas and the notes can sound, what holds the
page's thread after that and whether anything shifts (median of cold loads in headless Chromium,
a fresh profile each, as a window and as a phone), and press to the note's scheduled start,
measured in the page, with the audio context's base and output latency.

Usage: /usr/bin/python3 bench/web.py [LOADS [CLICKS]]
"""

import gzip
import os
import statistics
import sys

from harness.browser import PAGE, Chromium, PageServer, wait_until

# Kinds a web server compresses; FLAC and PNG are compressed already.
GZIPPED = (".html", ".js", ".webmanifest", ".json", ".svg")

# Run in the page before its own scripts: notes when the first grid frame is put on the canvas
# (its grey background at a point only the grid paints), when the loading line goes (every note
# has arrived), and when each press arrives and each note is handed to Web Audio, on the page's
# own clock.
WATCH = """
window.tolvaneBench = {grid: null, loaded: null, presses: [], starts: [], long: [], shifts: []};
new MutationObserver(() => {
    const b = window.tolvaneBench, line = document.getElementById('loading');
    if (line) b.seen = true;
    else if (b.seen && b.loaded === null) b.loaded = performance.now();
}).observe(document, {childList: true, subtree: true});
const put = CanvasRenderingContext2D.prototype.putImageData;
CanvasRenderingContext2D.prototype.putImageData = function () {
    put.apply(this, arguments);
    const b = window.tolvaneBench;
    if (b.grid === null && window.tolvaneFrame) {
        const f = window.tolvaneFrame(), at = (200 * f.width + 600) * 4;
        if (f.bytes[at] === 200 && f.bytes[at + 1] === 200 && f.bytes[at + 2] === 200)
            b.grid = performance.now();
    }
};
addEventListener('pointerdown', (e) => window.tolvaneBench.presses.push(e.timeStamp), true);
const start = AudioBufferSourceNode.prototype.start;
AudioBufferSourceNode.prototype.start = function () {
    window.tolvaneBench.starts.push(performance.now());
    return start.apply(this, arguments);
};
new PerformanceObserver((list) => { for (const e of list.getEntries())
    window.tolvaneBench.long.push([e.startTime, e.duration]); }).observe({type: 'longtask', buffered: true});
new PerformanceObserver((list) => { for (const e of list.getEntries())
    window.tolvaneBench.shifts.push(e.value); }).observe({type: 'layout-shift', buffered: true});
"""


def sizes():
    rows = []
    for folder, _, files in os.walk(PAGE):
        for name in sorted(files):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            sent = len(gzip.compress(data, 9)) if name.endswith(GZIPPED) else len(data)
            rows.append((os.path.relpath(path, PAGE), len(data), sent))
    return rows


def cold_load(server, mbits=0, phone=False):
    """One navigation in a fresh browser, in ms after it began: the first grid frame; every note
    arrived; a press made then, to its note sounding in a running context (the context is made on
    the first press); the main thread's long tasks (over 50 ms) from the first grid frame until a
    second after the notes arrived, and their blocking time (what each holds past 50 ms); the
    layout shift; the canvas's share of the page's width. A phone is 390 x 844 CSS pixels at 3
    device pixels to one, with touch, on a CPU made 4 times slower, as Lighthouse's mobile preset
    assumes."""
    browser = Chromium(800, 700)
    try:
        page = browser.page
        page.call("Page.addScriptToEvaluateOnNewDocument", source=WATCH)
        if phone:
            page.set_ratio(3, 390, 844, phone=True)
            page.call("Emulation.setCPUThrottlingRate", rate=4)
        if mbits:
            page.call("Network.enable")
            page.call("Network.emulateNetworkConditions", offline=False, latency=20,
                      downloadThroughput=mbits * 1e6 / 8, uploadThroughput=mbits * 1e6 / 8)
        page.navigate(server.url)
        grid = wait_until("the grid", lambda: page.evaluate("window.tolvaneBench.grid"), 30)
        loaded = wait_until("the notes", lambda: page.evaluate("window.tolvaneBench.loaded"), 60)
        page.evaluate("new Promise(r => setTimeout(r, 1000))", awaited=True)
        long = [d for t, d in page.evaluate("window.tolvaneBench.long") if t + d > grid]
        shift = sum(page.evaluate("window.tolvaneBench.shifts"))
        width = page.canvas_box()[2] / page.evaluate("innerWidth")
        x, y = page.evaluate("(() => { const l = window.tolvaneLayout; return"
                             " [(l.left + l.width * 72.5 / 640) / l.ratio,"
                             " (l.top + l.height * 72.5 / 480) / l.ratio]; })()")
        (page.tap_at if phone else page.click_at)(x, y)
        wait_until("the note", lambda: page.evaluate("window.tolvaneBench.starts.length"))
        running = page.evaluate("(async () => { const c = window.tolvaneSound.context;"
                                " while (c.state !== 'running') await new Promise("
                                "r => setTimeout(r, 1)); return performance.now(); })()",
                                awaited=True)
        press = page.evaluate("window.tolvaneBench.presses[0]")
        return {"grid": grid, "loaded": loaded, "sound": running - press, "long": len(long),
                "longest": max(long, default=0), "blocking": sum(d - 50 for d in long),
                "shift": shift, "width": width}
    finally:
        browser.close()


def clicks(server, count):
    """Press to the note's start call, ms, over `count` clicks; and the context's latencies."""
    browser = Chromium(800, 700)
    try:
        page = browser.page
        page.call("Page.addScriptToEvaluateOnNewDocument", source=WATCH)
        page.navigate(server.url)
        page.wait_for_grid()
        page.wait_for_notes_loaded()
        page.key("a")  # wakes the sound
        wait_until("the sound", lambda: page.evaluate(
            "!!window.tolvaneSound && window.tolvaneSound.context.state === 'running'"))
        for i in range(count):
            page.click_frame(72 + 48 * (i % 8), 72 + 48 * (i // 8 % 6))
            page.next_frames(3)
        b = page.evaluate("window.tolvaneBench")
        ctx = page.evaluate("[window.tolvaneSound.context.baseLatency,"
                            " window.tolvaneSound.context.outputLatency,"
                            " window.tolvaneSound.context.sampleRate]")
        return [s - p for p, s in zip(b["presses"], b["starts"])], ctx
    finally:
        browser.close()


def main():
    loads = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    if not os.path.exists(os.path.join(PAGE, "tolvane.js")):
        sys.exit("the page is not built: scripts/web.sh")

    rows = sizes()
    samples = [r for r in rows if r[0].startswith("OCT3")]
    others = [r for r in rows if not r[0].startswith("OCT3")]
    print("## The page in the browser\n")
    print("| what the page fetches | bytes | sent (gzipped where a server would) |")
    print("|---|---|---|")
    for name, raw, sent in others:
        print("| %s | %d | %d |" % (name, raw, sent))
    print("| OCT3/ (the bank in %d FLAC parts, and its table) | %d | %d |" % (
        len(samples) - 1, sum(r[1] for r in samples), sum(r[2] for r in samples)))
    total = sum(r[2] for r in rows)
    print("| **all** | %d | **%d (%.2f MB; goal 2.5 MB)** |\n" % (
        sum(r[1] for r in rows), total, total / 1e6))

    server = PageServer()
    try:
        runs, phones = [], []
        for _ in range(loads):  # interleaved
            runs.append(cold_load(server))
            phones.append(cold_load(server, phone=True))
        slow = [cold_load(server, 50) for _ in range(3)]
        print("| cold loads (%d, fresh profile each), ms | median | min | max |" % loads)
        print("|---|---|---|---|")
        for what, values in (
                ("first grid frame after navigation (goal 500)", [r["grid"] for r in runs]),
                ("every note arrived, after navigation", [r["loaded"] for r in runs]),
                ("usable: notes arrived, after the first grid frame (goal 1500)",
                 [r["loaded"] - r["grid"] for r in runs]),
                ("first press to a running audio context", [r["sound"] for r in runs]),
                ("main-thread tasks over 50 ms after the first grid frame (count)",
                 [r["long"] for r in runs]),
                ("the longest of them", [r["longest"] for r in runs]),
                ("layout shift (goal 0)", [r["shift"] for r in runs]),
                ("phone, CPU 4x slower: first grid frame", [r["grid"] for r in phones]),
                ("phone: every note arrived", [r["loaded"] for r in phones]),
                ("phone: first tap to a running audio context", [r["sound"] for r in phones]),
                ("phone: tasks over 50 ms after the first grid frame (count)",
                 [r["long"] for r in phones]),
                ("phone: the longest of them", [r["longest"] for r in phones]),
                ("phone: their blocking time", [r["blocking"] for r in phones]),
                ("phone: layout shift (goal 0)", [r["shift"] for r in phones]),
                ("phone: canvas width, % of the page's (goal 95)",
                 [100 * r["width"] for r in phones]),
                ("at 50 Mbit/s and 20 ms (3 loads): first grid frame", [r["grid"] for r in slow]),
                ("at 50 Mbit/s and 20 ms (3 loads): every note arrived",
                 [r["loaded"] for r in slow])):
            print("| %s | %.3g | %.3g | %.3g |" % (what, statistics.median(values), min(values),
                                                  max(values)))
        print()
        latencies, ctx = clicks(server, count)
    finally:
        server.stop()
    print("| press to the note's scheduled start, in the page (%d clicks) | median | max |"
          % len(latencies))
    print("|---|---|---|")
    print("| ms (goal 2) | %.2f | %.2f |\n" % (statistics.median(latencies), max(latencies)))
    print("Audio context: %d Hz, base latency %.1f ms, output latency %.1f ms "
          "(latencyHint 'interactive')." % (ctx[2], ctx[0] * 1000, ctx[1] * 1000))


if __name__ == "__main__":
    main()
