"""lighthouse.py -- the page's Lighthouse scores: Lighthouse 12.2.3 from the npm registry (kept in
a cache folder of its own, never in the tree or the test command) run against the built page in
Debian's Chromium, on its mobile preset (a mid-range phone: 4x slower CPU, a slow 4G network,
simulated) and on its desktop preset, each a fresh browser profile; medians of the runs,
interleaved.

Usage: python3 bench/lighthouse.py [RUNS]
"""

import json
import os
import statistics
import subprocess
import sys

from harness.browser import CHROMIUM, PAGE, PageServer

VERSION = "12.2.3"
CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
                     "tolvane", "lighthouse-" + VERSION)
CATEGORIES = ("performance", "accessibility", "best-practices", "seo")
# Audits shown beside the scores: id, label, unit.
AUDITS = (("total-blocking-time", "total blocking time", "ms"),
          ("cumulative-layout-shift", "cumulative layout shift", ""),
          ("max-potential-fid", "max potential input delay", "ms"),
          ("first-contentful-paint", "first contentful paint", "ms"),
          ("largest-contentful-paint", "largest contentful paint", "ms"),
          ("speed-index", "speed index", "ms"))


def lighthouse():
    tool = os.path.join(CACHE, "node_modules", ".bin", "lighthouse")
    if not os.path.exists(tool):
        os.makedirs(CACHE, exist_ok=True)
        subprocess.run(["npm", "install", "--prefix", CACHE, "--no-audit", "--no-fund", "-E",
                        "lighthouse@" + VERSION], check=True, stdout=subprocess.DEVNULL)
    return tool


def run(tool, url, preset):
    command = [tool, url, "--output=json", "--output-path=stdout", "--quiet",
               "--only-categories=" + ",".join(CATEGORIES),
               "--chrome-flags=--headless=new --no-sandbox --disable-gpu --no-first-run "
               "--disable-background-networking --disable-component-update --mute-audio"]
    if preset == "desktop":
        command.append("--preset=desktop")
    out = subprocess.run(command, check=True, capture_output=True, text=True, timeout=300,
                         env=dict(os.environ, CHROME_PATH=CHROMIUM)).stdout
    report = json.loads(out)
    row = {c: report["categories"][c]["score"] for c in CATEGORIES}
    for audit, _, _ in AUDITS:
        row[audit] = report["audits"][audit].get("numericValue")
    return row


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    if not os.path.exists(os.path.join(PAGE, "tolvane.js")):
        sys.exit("the page is not built: scripts/web.sh")
    tool = lighthouse()
    server = PageServer()
    results = {"mobile": [], "desktop": []}
    try:
        for _ in range(runs):
            for preset in results:
                results[preset].append(run(tool, server.url, preset))
    finally:
        server.stop()
    print("## Lighthouse %s, Debian's Chromium (%d runs each, medians)\n" % (VERSION, runs))
    print("| figure | mobile preset | desktop preset |")
    print("|---|---|---|")
    for c in CATEGORIES:
        print("| %s | %s | %s |" % (c, *("%.2f (%.2f-%.2f)" % (
            statistics.median(v), min(v), max(v)) for v in (
            [r[c] for r in results[p]] for p in results))))
    for audit, label, unit in AUDITS:
        cells = []
        for p in results:
            v = [r[audit] for r in results[p] if r[audit] is not None]
            cells.append("%.3g%s (%.3g-%.3g)" % (statistics.median(v), unit and " " + unit,
                                                  min(v), max(v)) if v else "-")
        print("| %s | %s | %s |" % (label, *cells))


if __name__ == "__main__":
    main()
