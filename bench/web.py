"""web.py -- the page's figures: what it fetches (gzipped where a server would gzip), how soon
after navigation the first grid frame is on the canvas and the notes can sound (median of cold
loads in headless Chromium, a fresh profile each), and press to the note's scheduled start,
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
window.tolvaneBench = {grid: null, loaded: null, presses: [], starts: []};
new MutationObserver(() => {
    if (window.tolvaneBench.loaded === null && document.body && !document.getElementById('loading'))
        window.tolvaneBench.loaded = performance.now();
}).observe(document, {childList: true, subtree: true});
const put = CanvasRenderingContext2D.prototype.putImageData;
CanvasRenderingContext2D.prototype.putImageData = function (img, x, y) {
    put.apply(this, arguments);
    const b = window.tolvaneBench, at = ((200 - y) * img.width + 600) * 4;
    if (b.grid === null && y <= 200 && 200 < y + img.height && img.data[at] === 200 &&
        img.data[at + 1] === 200 && img.data[at + 2] === 200)
        b.grid = performance.now();
};
addEventListener('mousedown', (e) => window.tolvaneBench.presses.push(e.timeStamp), true);
const start = AudioBufferSourceNode.prototype.start;
AudioBufferSourceNode.prototype.start = function () {
    window.tolvaneBench.starts.push(performance.now());
    return start.apply(this, arguments);
};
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


def cold_load(server, mbits=0):
    """One navigation in a fresh browser, in ms after it began: the first grid frame; every note
    arrived; and a press made then, to its note sounding in a running context (the context is
    made on the first press)."""
    browser = Chromium(800, 700)
    try:
        page = browser.page
        page.call("Page.addScriptToEvaluateOnNewDocument", source=WATCH)
        if mbits:
            page.call("Network.enable")
            page.call("Network.emulateNetworkConditions", offline=False, latency=20,
                      downloadThroughput=mbits * 1e6 / 8, uploadThroughput=mbits * 1e6 / 8)
        page.navigate(server.url)
        grid = wait_until("the grid", lambda: page.evaluate("window.tolvaneBench.grid"), 30)
        loaded = wait_until("the notes", lambda: page.evaluate("window.tolvaneBench.loaded"), 30)
        page.click_frame(72, 72)
        wait_until("the note", lambda: page.evaluate("window.tolvaneBench.starts.length"))
        running = page.evaluate("(async () => { const c = window.tolvaneSound.context;"
                                " while (c.state !== 'running') await new Promise("
                                "r => setTimeout(r, 1)); return performance.now(); })()",
                                awaited=True)
        press = page.evaluate("window.tolvaneBench.presses[0]")
        return grid, loaded, running - press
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
        runs = [cold_load(server) for _ in range(loads)]
        slow = [cold_load(server, 50) for _ in range(3)]
        print("| cold loads (%d, fresh profile each), ms | median | min | max |" % loads)
        print("|---|---|---|---|")
        for what, values in (
                ("first grid frame after navigation (goal 500)", [r[0] for r in runs]),
                ("every note arrived, after navigation", [r[1] for r in runs]),
                ("usable: notes arrived, after the first grid frame (goal 1500)",
                 [r[1] - r[0] for r in runs]),
                ("first press to a running audio context", [r[2] for r in runs]),
                ("at 50 Mbit/s and 20 ms (3 loads): first grid frame", [r[0] for r in slow]),
                ("at 50 Mbit/s and 20 ms (3 loads): every note arrived", [r[1] for r in slow])):
            print("| %s | %.0f | %.0f | %.0f |" % (what, statistics.median(values), min(values),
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
