"""test_web.py -- Tolvane in the browser: the page built by scripts/web.sh, served on 127.0.0.1 and
opened in headless Chromium, looked at and listened to through the DevTools protocol; the same
page in Firefox ESR, which has no such protocol, by its own screenshot."""

import base64
import contextlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from harness.browser import (FRAME_RGB, PAGE, ROOT, TAP_FIRST, Chromium, Firefox, PageServer,
                             wait_until)

import harness.desktop as harness  # the desktop's own end-to-end tools

RED = (255, 0, 0)
RATE = 44100
# The third status line shows the clock's raw ticks, which differ between any two runs.
TICKING_ROWS = range(440, 456)
TOP_STRING_E4 = os.path.join(harness.BUILD, "OCT3", "029.wav")
SECOND_STRING_B3 = os.path.join(harness.BUILD, "OCT3", "024.wav")
# A loop whose first step after Play (the second column) is B3 on the second string, and every
# other step E4 on the top string: each step's note a step apart, and the first one told apart.
FIRST_B3 = "#v1/t120/s12/x-xxxxxx/-x------/" + "/".join(["--------"] * 4)
FIRST_B3_NOTES = [SECOND_STRING_B3] + [TOP_STRING_E4] * 7
# Whether the program's grey background is drawn.
GRID = ("(() => { if (!window.tolvaneFrame) return false; const f ="
        " window.tolvaneFrame(), at = (200 * f.width + 600) * 4;"
        " return f.bytes[at] === 200 && f.bytes[at + 1] === 200; })()")


# Run in the page before its own scripts: every layout shift it records.
SHIFTS = """window.layoutShifts = [];
new PerformanceObserver((list) => { for (const e of list.getEntries())
    window.layoutShifts.push([e.startTime, e.value]); }).observe({type: 'layout-shift', buffered: true});"""


def shown(size, frame_size):
    """The frame pixel each of `size` device pixels shows: the one under its middle, the lower
    one where the middle falls on a boundary."""
    return [((2 * d + 1) * frame_size - 1) // (2 * size) for d in range(size)]


def rows_off(screenshot, frame, layout):
    """The device rows of the canvas on screen that differ from the frame scaled as `shown`
    says, but for the ticking status line: at most a dozen."""
    sw, sh, shot = screenshot
    x0, y0, w, h = layout["left"], layout["top"], layout["width"], layout["height"]
    columns, bad = shown(w, 640), []
    for dy, fy in enumerate(shown(h, 480)):
        if fy in TICKING_ROWS or y0 + dy >= sh:
            continue
        line = shot[((y0 + dy) * sw + x0) * 3:((y0 + dy) * sw + x0 + w) * 3]
        if line != b"".join(frame[(fy * 640 + fx) * 3:(fy * 640 + fx) * 3 + 3] for fx in columns):
            bad.append(dy)
            if len(bad) > 10:
                break
    return bad


def cell(column, row):
    """The middle of a grid cell, in frame pixels."""
    return 72 + 48 * column, 72 + 48 * row


def pixel(rgb, x, y, width=640):
    i = (y * width + x) * 3
    return tuple(rgb[i:i + 3])


def differing(a, b, width=640, height=480, skip=()):
    return [(x, y) for y in range(height) if y not in skip for x in range(width)
            if a[(y * width + x) * 3:(y * width + x) * 3 + 3] !=
            b[(y * width + x) * 3:(y * width + x) * 3 + 3]]


def first_play(browser, url, woken, by_button, tmp):
    """Opens `url` (a loop of FIRST_B3) afresh in `browser`, its mix tapped from the start; wakes
    the sound first with a key that does nothing, or not; then presses Play, by the button or by
    Space. The onsets of the first eight steps."""
    browser.navigate("about:blank")
    browser.navigate(url)
    wait_until("the grid", lambda: browser.evaluate(GRID), 30)
    wait_until("the notes to arrive",
               lambda: browser.evaluate("!document.getElementById('loading')"), 30)
    start = 0
    if woken:
        browser.key("a")
        wait_until("a little of the woken sound", lambda: browser.tap_seconds() >= 0.3)
        start = round(browser.tap_seconds() * RATE)
    if by_button:
        browser.press_button("Play")
    else:
        browser.key("space")
    wait_until("the loop's first steps", lambda: browser.tap_seconds() >= start / RATE + 2.5,
               timeout=30, every=0.1)
    rate, pcm = browser.tapped()
    assert rate == RATE, "the context runs at the bank's rate"
    path = os.path.join(tmp, "first-play.raw")
    with open(path, "wb") as f:
        f.write(pcm)
    return harness.follow_loop(path, start, RATE // 4, FIRST_B3_NOTES)[:8]


class LoopChecks:
    """What both browsers' tests judge a loop's onsets by."""

    # How the first Play comes: the sound woken before it or by it; by the button or by Space.
    FIRST_PLAYS = ((False, False), (False, True), (True, False), (True, True))

    def assertStepApart(self, steps):
        self.assertEqual([], [round(s, 2) for s in steps if abs(s - 250) > 1.0],
                         "steps 250 ms apart within 1 ms")

    def assertOneNoteAStep(self, onsets, count):
        """`count` notes found, one a step (not two at once, none missing), a step apart."""
        self.assertEqual(count, len(onsets), onsets)
        self.assertEqual([], [o for o in onsets if o[1] > harness.MISSED_FIT], "steps with no note")
        self.assertStepApart([(b - a) * 1000 / RATE for (a, _), (b, _) in zip(onsets, onsets[1:])])


class HeldAudio:
    """Stops the browser's audio service for 20 ms of every 100 ms, from a thread, while the
    `with` block runs."""

    def __init__(self, browser):
        self.browser, self.done = browser, threading.Event()
        self.thread = threading.Thread(target=self.hold, daemon=True)

    def service(self):
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    line = f.read()
            except OSError:
                continue
            if (b"--utility-sub-type=audio.mojom.AudioService" in line and
                    self.browser.profile.encode() in line):
                return int(pid)
        return None

    def hold(self):
        while not self.done.is_set():
            os.kill(self.pid, signal.SIGSTOP)
            time.sleep(0.02)
            os.kill(self.pid, signal.SIGCONT)
            self.done.wait(0.08)

    CLOCKS = "[performance.now(), window.tolvaneSound.context.currentTime * 1000]"

    def __enter__(self):
        self.pid = wait_until("the browser's audio service", self.service)
        self.began = self.browser.page.evaluate(self.CLOCKS)
        self.thread.start()

    def __exit__(self, *_):
        self.done.set()
        self.thread.join()
        os.kill(self.pid, signal.SIGCONT)
        ended = self.browser.page.evaluate(self.CLOCKS)
        # The share of the page's time the audio clock kept.
        self.kept = (ended[1] - self.began[1]) / (ended[0] - self.began[0])


AXE = os.path.join(ROOT, "build", "npm", "node_modules", "axe-core", "axe.min.js")
# What the axe audit holds the page to: WCAG 2.0, 2.1 and 2.2, levels A and AA.
WCAG_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22a", "wcag22aa"]
CELL_NAME = re.compile(r"^string ([1-6]), [A-G][0-9]( sharp)?, step ([1-8]), (on|off)$")
# A page that has not been touched, and one with the top string's first step and the bottom
# string's last step on, tempo 200, two semitones up.
EMPTY = "#v1/t120/s12/" + "/".join(["--------"] * 6)
TWO = "#v1/t200/s14/x-------/--------/--------/--------/--------/-------x"


class EveryVisitor:
    """The page without a mouse, for the keyboard and a screen reader, the same in each browser.
    A browser's test class drives it: `open`, `js`, `press` (keys by name), `mouse` (steps at
    CSS pixels), `toggles` (the grid's cells as the accessibility tree has them), `go_to` (an
    address typed into the open tab) and `through_history`. What the program holds is judged by
    its own output: the address it writes, its frame, and what it puts on the page."""

    def frames(self, count):
        """Returns after `count` display refreshes of the page."""
        self.js("new Promise(r => { let n = %d; const f = () => --n > 0 ?"
                " requestAnimationFrame(f) : r(0); requestAnimationFrame(f); })" % count,
                awaited=True)

    def address(self):
        return self.js("location.hash")

    def said(self):
        return self.js("document.getElementById('said').textContent").rstrip("\u00a0")

    def focused(self):
        return self.js("(() => { const a = document.activeElement;"
                       " return a.getAttribute('aria-label') || a.id || a.tagName; })()")

    def on_in_frame(self):
        frame = base64.b64decode(self.js(FRAME_RGB))
        return [(c, r) for r in range(6) for c in range(8) if pixel(frame, *cell(c, r)) == RED]

    def frame_point(self, x, y):
        """The middle of frame pixel (x, y) in the page's CSS pixels."""
        layout = self.js("window.tolvaneLayout")
        r, w, h = layout["ratio"], layout["width"], layout["height"]
        return ((layout["left"] + (x + 0.5) * w / 640) / r,
                (layout["top"] + (y + 0.5) * h / 480) / r)

    def middle_of(self, selector):
        left, top, w, h = self.js("(() => { const r = document.querySelector(%r)"
                                  ".getBoundingClientRect(); return [r.left, r.top, r.width,"
                                  " r.height]; })()" % selector)
        return left + w / 2, top + h / 2

    def wait_for_address(self, wanted, what):
        wait_until(what + " (the address %s)" % wanted, lambda: self.address() == wanted)

    def assertToggles(self, on, names):
        """The accessibility tree holds the 48 cells in order, named by string, note and step,
        pressed where the frame has a marker: `on` the cells (column, row) that are on, `names`
        some cells' whole names by (column, row)."""
        cells = self.toggles()
        self.assertEqual(48, len(cells), cells)
        for i, (name, pressed) in enumerate(cells):
            m = CELL_NAME.match(name or "")
            self.assertTrue(m, name)
            self.assertEqual((i // 8 + 1, i % 8 + 1), (int(m.group(1)), int(m.group(3))), name)
            self.assertEqual((i % 8, i // 8) in on, pressed, name)
            self.assertEqual(pressed, m.group(4) == "on", name)
        for (c, r), name in names.items():
            self.assertEqual(name, cells[8 * r + c][0])
        self.assertEqual(sorted(on, key=lambda p: (p[1], p[0])), self.on_in_frame(),
                         "the frame's markers")

    def test_the_accessibility_tree_has_the_48_cells_with_their_states_as_they_change(self):
        self.open(TWO)
        self.assertToggles({(0, 0), (7, 5)}, {(0, 0): "string 1, F4 sharp, step 1, on",
                                              (1, 0): "string 1, F4 sharp, step 2, off",
                                              (7, 5): "string 6, F3 sharp, step 8, on"})
        # A cell clicked with the mouse, and a semitone down by the program's keys: the names
        # follow the transposition.
        x, y = self.frame_point(*cell(3, 2))
        self.mouse(("move", x, y), ("down",), ("up",))
        self.press("Shift+ArrowDown")
        self.wait_for_address("#v1/t198/s13/x-------/--------/---x----/--------/--------/-------x",
                              "the click and the key")
        self.frames(2)
        self.assertToggles({(0, 0), (3, 2), (7, 5)}, {(0, 0): "string 1, F4, step 1, on",
                                                      (3, 2): "string 3, G3 sharp, step 4, on",
                                                      (4, 2): "string 3, G3 sharp, step 5, off"})

    def test_a_visit_by_keyboard_alone_places_a_pattern_plays_it_and_changes_the_tempo(self):
        self.open()
        self.press("Tab")
        self.assertEqual("string 1, E4, step 1, off", self.focused(), "one tab stop: the grid")
        # Enter and Space on a cell switch it; the arrows move, and stop at the grid's edge.
        self.press("Enter", "ArrowRight", "ArrowRight", "ArrowRight", "ArrowRight", "Space",
                   "ArrowDown", "ArrowLeft", "Enter", "ArrowUp", "ArrowUp", "ArrowUp")
        self.wait_for_address("#v1/t120/s12/x---x---/---x----/" + "/".join(["--------"] * 4),
                              "three cells on")
        self.assertEqual("string 1, E4, step 4, off", self.focused())
        self.assertEqual([(0, 0), (4, 0), (3, 1)], self.on_in_frame())
        # Home and End go to the string's ends, with Control to the grid's.
        for key, name in (("End", "string 1, E4, step 8, off"),
                          ("Home", "string 1, E4, step 1, on"),
                          ("Control+End", "string 6, E3, step 8, off"),
                          ("Home", "string 6, E3, step 1, off"),
                          ("End", "string 6, E3, step 8, off"),
                          ("Control+Home", "string 1, E4, step 1, on")):
            self.press(key)
            self.assertEqual(name, self.focused(), key)
        self.press("ArrowRight", "ArrowRight", "ArrowRight")
        # Tab leaves the grid for the buttons: Play, then Tempo - and Tempo +.
        self.press("Tab")
        self.assertEqual("play", self.focused())
        self.press("Enter")
        wait_until("the loop to play", lambda: self.js(
            "document.getElementById('play').textContent") == "Stop")
        frame = base64.b64decode(self.js(FRAME_RGB))
        prompt = {pixel(frame, x, y) for y in range(400, 416) for x in range(300, 548)}
        self.assertIn(RED, prompt, "the prompt red: the loop plays")
        wait_until("the live region to say so", lambda: self.said() == "Playing")
        self.press("Tab", "Tab")
        self.assertEqual("tempo-up", self.focused())
        self.press("Space", "Space", "Enter")
        self.wait_for_address("#v1/t126/s12/x---x---/---x----/" + "/".join(["--------"] * 4),
                              "three tempo steps up")
        wait_until("the live region to say the tempo once it has settled",
                   lambda: self.said() == "Tempo 126")
        self.assertEqual("Stop", self.js("document.getElementById('play').textContent"),
                         "Space pressed the button only: the loop still plays")
        self.press("Shift+Tab", "Shift+Tab", "Enter")
        wait_until("the live region to say the stop", lambda: self.said() == "Stopped")
        # Back into the grid, where the keyboard left it.
        self.press("Shift+Tab")
        self.assertEqual("string 1, E4, step 4, off", self.focused())

    def test_space_and_enter_on_a_focused_button_press_that_button_only(self):
        self.open()
        for selector, key, address, playing in (
                ("#tempo-up", "Space", "#v1/t122/s12/", "Play"),
                ("#tempo-up", "Enter", "#v1/t124/s12/", "Play"),
                ("#transpose-down", "Space", "#v1/t122/s11/", "Play"),
                ("#play", "Space", "#v1/t122/s11/", "Stop"),
                ("#play", "Enter", "#v1/t122/s11/", "Play")):
            with self.subTest(button=selector, key=key):
                self.js("document.querySelector(%r).focus()" % selector)
                self.press(key)
                wanted = address + "/".join(["--------"] * 6)
                self.wait_for_address(wanted, "the button pressed")
                wait_until("the Play button to say " + playing, lambda: self.js(
                    "document.getElementById('play').textContent") == playing)
                self.frames(3)
                self.assertEqual(wanted, self.address(), "one press")
        self.assertEqual([], self.on_in_frame(), "no cell switched")

    def test_a_held_button_stops_repeating_when_the_pointer_slides_off_it(self):
        self.open()
        x, y = self.middle_of("#tempo-up")
        self.mouse(("move", x, y), ("down",))
        tempo = lambda: int(self.address().split("/")[1][1:])  # noqa: E731
        wait_until("the held button to repeat", lambda: tempo() >= 126)
        self.mouse(("move", x, y - 200))  # off the button, still held
        self.frames(3)
        slid = tempo()
        self.frames(60)  # a second: a dozen repeats, had it gone on
        self.assertEqual(slid, tempo(), "no repeat once the pointer left the button")
        self.mouse(("up",))

    def test_a_new_address_in_the_open_tab_opens_its_pattern(self):
        self.open(TWO)
        other = "#v1/t300/s0/xxxxxxxx/--------/--------/--------/--------/--------"
        self.go_to(other)
        wait_until("the new pattern", lambda: self.on_in_frame() == [(c, 0) for c in range(8)])
        self.assertEqual(other, self.address())
        wait_until("the live region to say the new tempo",
                   lambda: self.said() == "Tempo 300, transposition 0")
        self.through_history(-1)
        wait_until("Back to open the first pattern", lambda: self.on_in_frame() == [(0, 0), (7, 5)])
        self.assertEqual(TWO, self.address())
        self.through_history(1)
        wait_until("Forward to open the other", lambda: self.on_in_frame() == [
            (c, 0) for c in range(8)])
        # A bad address leaves the pattern and says why; a click then writes the pattern's own.
        for bad, why in (("#v1/t301/s0/--------/--------/--------/--------/--------/--------",
                          "tempo is not an even number"),
                         ("#v1/t300/s0/xxxxxxxx/--------/--------/--o-----/--------/--------",
                          "string 4 is not 8 steps"),
                         ("#v1/t300/s0/" + "-" * 80000, "too long")):
            with self.subTest(why=why):
                self.go_to(bad)
                wait_until("the reason", lambda: why in self.said())
                self.assertTrue(self.said().startswith("The address's pattern is not used"))
                self.assertEqual([(c, 0) for c in range(8)], self.on_in_frame())
        # The same reason twice running is said twice: the live region's text still changes.
        said = "document.getElementById('said').textContent"
        for tempo in (303, 305):
            before = self.js(said)
            self.go_to("#v1/t%d/s0/--------/--------/--------/--------/--------/--------" % tempo)
            wait_until("the reason said for t%d" % tempo, lambda: self.js(said) != before)
            self.assertIn("tempo is not an even number", self.said())
        x, y = self.frame_point(*cell(0, 5))
        self.mouse(("move", x, y), ("down",), ("up",))
        self.wait_for_address(other.replace("/--------/--------/--------/--------/--------",
                                            "/--------/--------/--------/--------/x-------"),
                              "the click on the pattern that stayed")

    def test_axe_finds_no_wcag_2_2_a_or_aa_violation(self):
        self.assertTrue(os.path.exists(AXE), "axe-core is not installed: scripts/setup.sh --tests")
        self.open(TWO)
        with open(AXE) as f:
            self.js(f.read())
        audit = ("axe.run(document, {runOnly: {type: 'tag', values: %s}}).then(r =>"
                 " r.violations.map(v => v.id + ': ' + v.nodes.map(n => n.target.join(' '))"
                 ".join(', ')))" % json.dumps(WCAG_TAGS))
        # As opened; with a cell focused and the loop playing; with the keys' help open.
        for what, steps in (("opened", ()), ("playing", ("Tab", "Enter", "Tab", "Space",
                                                         "Shift+Tab")),
                            ("help", ())):
            with self.subTest(page=what):
                if steps:
                    self.press(*steps)
                if what == "help":
                    self.js("document.getElementById('keys-open').click()")
                self.frames(2)
                self.assertEqual([], self.js(audit, awaited=True))


class WebTest(EveryVisitor, LoopChecks, unittest.TestCase):
    """One page server for the suite; one fresh browser profile per test."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(PAGE, "tolvane.js")):
            raise unittest.SkipTest("the page is not built: scripts/web.sh")
        cls.server = PageServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.browser = Chromium(800, 700)
        self.page = self.browser.page
        self.tmp = tempfile.mkdtemp(prefix="tolvane-web-")

    def tearDown(self):
        try:
            problems = self.page.console_problems()
        finally:
            self.browser.close()
            shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual([], problems, "the console shows no error")

    def open(self, fragment=""):
        self.page.navigate(self.server.url + fragment)
        self.page.wait_for_grid()
        return self.page

    # ---- what EveryVisitor drives

    def js(self, expression, awaited=False):
        return self.page.evaluate(expression, awaited)

    def press(self, *keys):
        self.page.keys(*keys)

    def mouse(self, *steps):
        for step in steps:
            if step[0] == "move":
                self.at = step[1:]
                pressed = getattr(self, "pressed", False)
                self.page.call("Input.dispatchMouseEvent", type="mouseMoved", x=step[1],
                               y=step[2], button="left" if pressed else "none",
                               buttons=1 if pressed else 0)
            else:
                self.pressed = step[0] == "down"
                self.page.call("Input.dispatchMouseEvent",
                               type="mousePressed" if self.pressed else "mouseReleased",
                               x=self.at[0], y=self.at[1], button="left", clickCount=1)

    def toggles(self):
        return [b for b in self.page.accessible_buttons() if b[0].startswith("string ")]

    def go_to(self, fragment):
        # As typed into the address bar: the same page, so no load follows.
        self.page.call("Page.navigate", url=self.server.url + fragment)

    def through_history(self, delta):
        history = self.page.call("Page.getNavigationHistory")
        entry = history["entries"][history["currentIndex"] + delta]
        self.page.call("Page.navigateToHistoryEntry", entryId=entry["id"])

    def listen(self):
        """Wakes the page's sound with a key that does nothing, and taps its mix."""
        self.page.key("a")
        self.page.start_tap()

    def tap_for(self, seconds):
        """Waits until the tap holds `seconds` seconds more than now."""
        wanted = self.page.tap_seconds() + seconds
        wait_until("%.1f s of tapped sound" % seconds,
                   lambda: self.page.tap_seconds() >= wanted, timeout=30, every=0.1)

    def recording(self, seconds_after):
        """Waits until the tap holds `seconds_after` seconds more than now; the recording as
        16-bit mono, and its path."""
        self.tap_for(seconds_after)
        rate, pcm = self.page.tapped()
        self.assertEqual(RATE, rate, "the context runs at the bank's rate")
        path = os.path.join(self.tmp, "tap.raw")
        with open(path, "wb") as f:
            f.write(pcm)
        return pcm, path

    def notes(self, pcm):
        """The notes in a mono recording, through the desktop tests' probe (which reads stereo)."""
        samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm)
        stereo = os.path.join(self.tmp, "tap-stereo.raw")
        with open(stereo, "wb") as f:
            f.write(struct.pack("<%dh" % (2 * len(samples)),
                                *[v for s in samples for v in (s, s)]))
        out = subprocess.run([harness.PROBE, stereo], check=True, capture_output=True,
                             text=True).stdout
        return [tuple(float(v) for v in line.split()) for line in out.splitlines()]

    def assertPitch(self, name, hz):
        self.assertGreater(hz, 0.0, "no pitch where %s should sound" % name)
        self.assertLess(abs(harness.cents(harness.NOTE_HZ[name], hz)), 25,
                        "heard %.2f Hz, want %s" % (hz, name))

    # ---- the picture

    def test_the_canvas_equals_the_desktop_window_after_the_same_input(self):
        actions = [("click", cell(0, 0)), ("click", cell(3, 1)), ("click", cell(7, 5)),
                   ("click", cell(3, 1)), ("key", "Up"), ("key", "Up"), ("shift", "Up"),
                   ("click", cell(5, 2))]
        x = harness.XServer()
        try:
            app = harness.Tolvane(x, audio=False)
            try:
                app.wait_for_first_frame()
                for kind, what in actions:
                    if kind == "click":
                        app.click(*what)
                    elif kind == "key":
                        app.key(what)
                    else:
                        app.key("shift+" + what)
                    time.sleep(0.15)  # one input a frame or more, as a person gives them
                marker = cell(5, 2)
                wait_until("the last marker", lambda: app.pixel(*marker) == RED)
                desktop = app.shot().rgb
            finally:
                app.close()
        finally:
            x.stop()

        page = self.open()
        # Whether the page also acted on Space and the arrows (it would scroll).
        page.evaluate("window.scrolling = []; addEventListener('keydown', (e) =>"
                      " window.scrolling.push([e.code, e.defaultPrevented]))")
        for kind, what in actions:
            if kind == "click":
                page.click_frame(*what)
            elif kind == "key":
                page.key(what)
            else:
                page.key_down("Shift", page.SHIFT)
                page.key(what, page.SHIFT)
                page.key_up("Shift")
            page.next_frames()
        wait_until("the last marker", lambda: pixel(page.frame_rgb(), *cell(5, 2)) == RED)
        web = page.frame_rgb()
        bad = differing(desktop, web, skip=TICKING_ROWS)
        if bad:  # kept for a look
            keep = os.environ.get("TOLVANE_WEB_FAILED", "/tmp")
            harness.Image(640, 480, desktop).save_png(os.path.join(keep, "desktop.png"))
            harness.Image(640, 480, web).save_png(os.path.join(keep, "web.png"))
        self.assertEqual([], bad[:20], "pixels that differ from the desktop's window")
        self.assertEqual([["ArrowUp", True]] * 3, [
            k for k in page.evaluate("window.scrolling") if k[0] != "ShiftLeft"],
            "the arrows' own action (scrolling) stopped")

    # Windows and phones: the ratio, the page's size in CSS pixels, whether it is a phone (touch,
    # the page's viewport), and the scale the canvas should have (0: by a fraction, filling the
    # width).
    PAGES = ((1, 800, 700, False, 1), (1.5, 1000, 800, False, 2), (2, 1000, 800, False, 3),
             (1.25, 800, 600, False, 0), (1, 500, 700, False, 0), (3, 390, 844, True, 0))

    def test_the_canvas_fills_every_page_and_every_device_pixel_maps_back(self):
        self.page.call("Page.addScriptToEvaluateOnNewDocument", source=SHIFTS)
        for ratio, width, height, phone, scale in self.PAGES:
            with self.subTest(ratio=ratio, width=width, phone=phone):
                self.page.set_ratio(ratio, width, height, phone)
                page = self.open()
                page.click_frame(*cell(2, 3))
                wait_until("the marker", lambda: pixel(page.frame_rgb(), *cell(2, 3)) == RED)
                frame = page.frame_rgb()
                layout = page.evaluate("window.tolvaneLayout")
                x0, y0, w, h = layout["left"], layout["top"], layout["width"], layout["height"]
                left, top, css_w, css_h = page.canvas_box()
                self.assertEqual([x0, y0, w, h], [round(v * ratio, 3) for v in
                                                  (left, top, css_w, css_h)], "device pixels")
                self.assertEqual([w, h], page.evaluate("(() => { const c = document."
                                                       "getElementById('screen');"
                                                       " return [c.width, c.height]; })()"),
                                 "one canvas pixel a device pixel")
                if scale:
                    self.assertEqual((640 * scale, 480 * scale), (w, h))
                elif width <= 500:
                    self.assertGreaterEqual(css_w, 0.95 * width, "the grid fills the width")
                else:
                    self.assertGreater(w, 640 * int(w / 640) * 1.2, "much larger than whole")
                self.assertLessEqual(left + css_w, width + 0.01, "nothing cut off")
                self.assertLessEqual(top + css_h, height + 0.01, "nothing cut off")
                for b in page.evaluate("[...document.querySelectorAll('#controls button')]"
                                       ".map(b => { const r = b.getBoundingClientRect();"
                                       " return [r.left, r.top, r.width, r.height]; })"):
                    self.assertGreaterEqual(min(b[2], b[3]), 44, "a button a thumb can hit")
                    self.assertTrue(b[0] >= left + css_w or b[1] >= top + css_h,
                                    "a button over the canvas")
                    self.assertLessEqual(b[0] + b[2], width + 0.01, "a button cut off")
                    self.assertLessEqual(b[1] + b[3], height + 0.01, "a button cut off")

                # Every device pixel shows the frame pixel under its middle, which is where a
                # press on it lands: judged on the screen itself, once the loading line over the
                # canvas's corner has gone.
                columns, rows = shown(w, 640), shown(h, 480)
                page.wait_for_notes_loaded()
                self.assertEqual([], rows_off(page.screenshot(), frame, layout),
                                 "device rows off their frame pixels' colours")

                # The last device pixel that shows the hit area of cell (4, 1) toggles it; the
                # next one, past the hit area, does not.
                last_x, last_y = 92 + 48 * 4, 92 + 48 * 1
                dx = max(d for d, f in enumerate(columns) if f <= last_x)
                dy = max(d for d, f in enumerate(rows) if f <= last_y)
                self.assertGreater(columns[dx], last_x - 38, "a pixel of the hit area shown")
                press = page.tap_at if phone else page.click_at
                for ddx, ddy, on in ((1, 0, False), (0, 1, False), (0, 0, True)):
                    press((x0 + dx + ddx + 0.5) / ratio, (y0 + dy + ddy + 0.5) / ratio)
                    page.next_frames(3)
                    self.assertEqual(on, pixel(page.frame_rgb(), *cell(4, 1)) == RED,
                                     "a press at %s" % ((ddx, ddy),))
                frame = page.frame_rgb()
                self.assertEqual([(4, 1), (2, 3)], [(c, r) for r in range(6) for c in range(8)
                                                    if pixel(frame, *cell(c, r)) == RED],
                                 "a press toggles its cell once and no other")
                page.wait_for_notes_loaded()
                self.assertEqual([], page.evaluate("window.layoutShifts"), "nothing moved")

                # The grid's toggles lie exactly on their cells: each from the first device pixel
                # that shows its cell to the first that shows the next.
                first = lambda shown_at, f: next(  # noqa: E731
                    (d for d, v in enumerate(shown_at) if v >= f), len(shown_at))
                boxes = page.evaluate("[...document.querySelectorAll('#grid button')].map(b =>"
                                      " { const r = b.getBoundingClientRect(); return [r.left,"
                                      " r.top, r.right, r.bottom]; })")
                self.assertEqual(48, len(boxes))
                for i, box in enumerate(boxes):
                    x, y = 50 + 48 * (i % 8), 50 + 48 * (i // 8)
                    wanted = [x0 + first(columns, x), y0 + first(rows, y),
                              x0 + first(columns, x + 48), y0 + first(rows, y + 48)]
                    self.assertEqual(wanted, [round(v * ratio, 1) for v in box], "cell %d" % i)

    def test_the_buttons_press_what_the_keys_press(self):
        # The same changes by keys and by buttons: the same state (the address says it) and
        # the same picture.
        changes = (("Up", 0, "Tempo +"), ("Up", 0, "Tempo +"), ("Down", 0, "Tempo \u2212"),
                   ("Up", 1, "Transpose +"), ("Up", 1, "Transpose +"),
                   ("Down", 1, "Transpose \u2212"))
        results = []
        for by_button in (False, True):
            page = self.open()
            for key, shifted, button in changes:
                if by_button:
                    page.press_button(button)
                elif shifted:
                    page.key_down("Shift", page.SHIFT)
                    page.key(key, page.SHIFT)
                    page.key_up("Shift")
                else:
                    page.key(key)
                page.next_frames()
            results.append((page.evaluate("location.hash"), page.frame_rgb()))
        # Shift+Up and Shift+Down move the tempo too, as the keys do.
        self.assertEqual("#v1/t124/s13/" + "/".join(["--------"] * 6), results[1][0])
        self.assertEqual(results[0][0], results[1][0])
        self.assertEqual([], differing(results[0][1], results[1][1], skip=TICKING_ROWS)[:20])

        # A button held repeats as a held key does, and stops when let go.
        tempo = lambda: page.frame_rgb()[40 * 640 * 3:56 * 640 * 3]  # noqa: E731 the tempo's rows
        shown = tempo()

        def repeats():
            wait_until("the tempo to change", lambda: tempo() != shown)
            first = tempo()
            wait_until("the tempo to repeat", lambda: tempo() != first)
        page.press_button("Tempo +", hold=repeats)
        page.next_frames(3)
        let_go = tempo()
        time.sleep(0.6)  # long enough for several repeats, were it still held
        page.next_frames(3)
        self.assertEqual(let_go, tempo(), "no repeat after the button is let go")

        # Reached by Tab and pressed by Enter, as any button is.
        page.evaluate("document.getElementById('tempo-up').focus()")
        for kind in ("keyDown", "keyUp"):
            page.call("Input.dispatchKeyEvent", type=kind, key="Enter", code="Enter",
                      windowsVirtualKeyCode=13, text="\r" if kind == "keyDown" else "")
        wait_until("Enter to press the button", lambda: tempo() != let_go)

    def test_a_finger_sliding_off_a_held_button_stops_it(self):
        self.page.set_ratio(3, 390, 844, phone=True)
        page = self.open()
        x, y = page.button_middle("Tempo +")
        tempo = lambda: int(page.evaluate("location.hash").split("/")[1][1:])  # noqa: E731
        page.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
        wait_until("the held button to repeat", lambda: tempo() >= 126)
        for step in range(1, 9):  # a slide up and off it
            page.call("Input.dispatchTouchEvent", type="touchMove",
                      touchPoints=[{"x": x, "y": y - 20 * step}])
        page.next_frames(3)
        slid = tempo()
        page.next_frames(60)  # a second: a dozen repeats, had it gone on
        self.assertEqual(slid, tempo(), "no repeat once the finger left the button")
        page.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def test_enter_on_a_cell_sounds_its_note_as_a_click_does(self):
        self.open()
        self.page.keys("Tab")
        self.page.start_tap()  # the Tab woke the sound
        self.page.keys("ArrowDown", "Enter")  # B3: the second string, open
        pcm, _ = self.recording(1.0)
        heard = self.notes(pcm)
        self.assertEqual(1, len(heard), heard)
        self.assertPitch("B3", heard[0][1])
        self.assertEqual([(0, 1)], self.on_in_frame())

    def test_a_held_key_is_let_go_when_the_page_loses_the_keyboard(self):
        """The page loses the keyboard, or the keyboard moves onto one of the page's controls
        (as Tab or a screen reader moves it) and the key is let go there: no repeat after."""
        page = self.open()
        tempo = lambda: page.frame_rgb()[40 * 640 * 3:56 * 640 * 3]  # noqa: E731 the tempo's rows
        for lost in ("to a control", "by the page"):
            with self.subTest(lost=lost):
                page.evaluate("document.activeElement.blur()")  # the program's keys again
                shown = tempo()
                page.key_down("Up")  # held: the tempo repeats after half a second
                wait_until("the tempo to change", lambda: tempo() != shown)
                first = tempo()
                wait_until("the tempo to repeat", lambda: tempo() != first)
                if lost == "to a control":
                    page.evaluate("document.getElementById('play').focus()")
                    page.key_up("Up")
                else:
                    page.evaluate("window.dispatchEvent(new FocusEvent('blur'))")
                page.next_frames(3)
                let_go = tempo()
                time.sleep(0.6)  # long enough for several repeats, were the key still held
                page.next_frames(3)
                self.assertEqual(let_go, tempo(), "no repeat after the key was lost")

    # ---- the sound

    def test_a_click_sounds_its_note_and_shift_up_transposes(self):
        page = self.open()
        self.listen()
        page.click_frame(*cell(0, 1))  # B3: the second string, open
        pcm, _ = self.recording(1.0)
        heard = self.notes(pcm)
        self.assertEqual(1, len(heard), heard)
        self.assertPitch("B3", heard[0][1])

        page.key_down("Shift", page.SHIFT)
        page.key("Up", page.SHIFT)
        page.key_up("Shift")
        page.next_frames()
        page.click_frame(*cell(1, 1))
        pcm, _ = self.recording(1.0)
        heard = self.notes(pcm)
        self.assertEqual(2, len(heard), heard)
        self.assertLess(abs(harness.cents(261.63, heard[1][1])), 25, "C4, a semitone up")

    def test_notes_of_different_samples_keep_to_their_own_voices(self):
        page = self.open()
        self.listen()
        # Every source started, and every one cut off by a new play on its voice, in order.
        page.evaluate("""(() => {
            const log = window.voiceLog = [], p = AudioBufferSourceNode.prototype;
            const start = p.start, stop = p.stop;
            const note = new WeakMap(); // a note is a stretch of a part of the bank
            p.start = function (...a) { note.set(this, a[1] + '@' + this.buffer.length);
                                        log.push(['start', note.get(this)]); return start.apply(this, a); };
            p.stop = function (...a) { log.push(['stop', note.get(this)]); return stop.apply(this, a); };
        })()""")
        page.click_frame(*cell(0, 0))  # E4 on its first voice
        page.next_frames(3)
        page.click_frame(*cell(0, 0))  # and on its second
        page.next_frames(3)
        page.key_down("Shift", page.SHIFT)
        page.key("Up", page.SHIFT)
        page.key_up("Shift")
        page.next_frames(3)
        page.click_frame(*cell(0, 0))  # F4, the next sample, on its first voice
        page.next_frames(3)
        starts, cuts = page.evaluate("""(() => {
            const l = window.voiceLog;
            let cuts = 0;
            for (let i = 0; i + 1 < l.length; i++)
                if (l[i][0] === 'stop' && l[i + 1][0] === 'start' && l[i][1] !== l[i + 1][1]) cuts++;
            return [l.filter(e => e[0] === 'start').length, cuts];
        })()""")
        self.assertEqual(3, starts)
        self.assertEqual(0, cuts, "a note cut off by another sample's play")

    # Every source the page starts, with where it sounds on the audio clock: from its start to its
    # own end, or to the last stop given before it ended (a stop given again replaces the one
    # before). `stoppedAt`: the audio clock at the last key pressed.
    SOURCES = """(() => {
        const log = window.sources = [], p = AudioBufferSourceNode.prototype;
        const start = p.start, stop = p.stop;
        p.start = function (when, offset, duration) {
            const from = Math.max(when, this.context.currentTime);
            this.logged = {note: offset + '@' + this.buffer.length, from: from,
                           end: from + duration, to: from + duration};
            log.push(this.logged);
            return start.apply(this, arguments);
        };
        p.stop = function (when) {
            const now = this.context.currentTime, l = this.logged;
            if (l && now < l.to) l.to = Math.min(l.end, Math.max(when || 0, now));
            return stop.apply(this, arguments);
        };
        addEventListener('keydown', () => {
            window.stoppedAt = window.tolvaneSound.context.currentTime; }, true);
    })()"""

    def test_a_stopped_loop_takes_back_its_next_step_and_each_voice_plays_one_note(self):
        page = self.open(FIRST_B3)
        self.listen()
        page.evaluate(self.SOURCES)
        page.key("space")
        self.tap_for(2.1)  # E4 on more than one turn of its three voices
        page.key("space")
        self.tap_for(0.5)
        stopped, sources = page.evaluate("[window.stoppedAt, window.sources]")
        heard = [s for s in sources if s["to"] > s["from"]]
        self.assertGreater(len(heard), 6, sources)
        # Nothing starts after Stop: the step handed over ahead is taken back.
        self.assertEqual([], [s for s in heard if s["from"] > stopped])
        # A note cut short is cut where the next on its voice starts; one whose cut was taken
        # back with its play rings on.
        self.assertEqual([], [s for s in heard if s["to"] < s["end"] and not any(
            n["note"] == s["note"] and abs(n["from"] - s["to"]) < 1e-6 for n in heard)])
        # A sample's three voices: at most three of its notes at once.
        for s in heard:
            at_once = [n for n in heard
                       if n["note"] == s["note"] and n["from"] <= s["from"] < n["to"]]
            self.assertLessEqual(len(at_once), 3, at_once)

    def test_a_phone_plays_and_stops_the_loop_with_its_button(self):
        self.page.set_ratio(3, 390, 844, phone=True)
        page = self.open()
        page.wait_for_notes_loaded()

        def tap(name):
            page.tap_at(*page.button_middle(name))

        for column in (0, 4):  # E4 twice a loop: a note every second at 120
            page.tap_at(*self.frame_to_page(*cell(column, 0)))
            page.next_frames()
        wait_until("the page's sound", lambda: page.evaluate(
            "!!(window.tolvaneSound && window.tolvaneSound.context.state === 'running')"))
        page.start_tap()
        self.tap_for(1.5)  # the taps' notes die away
        played = round(page.tap_seconds() * RATE)
        tap("Play")
        wait_until("the button to say Stop", lambda: page.evaluate(
            "document.getElementById('play').textContent") == "Stop")
        self.tap_for(2.2)
        stopped = round(page.tap_seconds() * RATE)
        tap("Stop")
        wait_until("the button to say Play", lambda: page.evaluate(
            "document.getElementById('play').textContent") == "Play")
        pcm, _ = self.recording(1.5)
        onsets = [t for t, _ in self.notes(pcm)]
        looped = [t for t in onsets if played / RATE <= t]
        self.assertGreaterEqual(len(looped), 2, onsets)
        # A step handed over before the stop is taken back with it: nothing starts after it
        # (allowing for the frame the tap waits for).
        self.assertEqual([], [t for t in looped if t > stopped / RATE + 0.1], onsets)

    def test_a_first_tap_on_the_canvas_wakes_the_sound_and_sounds_its_note(self):
        self.page.set_ratio(3, 390, 844, phone=True)
        self.page.tap_from_start()
        page = self.open()
        page.wait_for_notes_loaded()
        # E4, the first touch the page has had, held a few frames: a finger only lets the sound
        # start as it lifts.
        x, y = self.frame_to_page(*cell(0, 0))
        page.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
        page.next_frames(4)
        page.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
        wait_until("the page's sound", lambda: page.evaluate(
            "!!(window.tolvaneSound && window.tolvaneSound.context.state === 'running')"))
        pcm, _ = self.recording(1.0)
        heard = self.notes(pcm)
        self.assertEqual(1, len(heard), heard)
        self.assertPitch("E4", heard[0][1])

    frame_to_page = EveryVisitor.frame_point

    def loop_steps(self, during=contextlib.nullcontext()):
        """Eight E4s looped with Space: the spacing of the first sixteen onsets in the sound, in
        milliseconds; the sound is woken, then `during` entered for the rest."""
        page = self.open()
        self.listen()
        with during:
            for c in range(8):
                page.click_frame(*cell(c, 0))  # E4 on every step of the top string
                page.next_frames()
            wait_until("the pattern", lambda: all(
                pixel(page.frame_rgb(), *cell(c, 0)) == RED for c in range(8)))
            self.tap_for(1.5)  # the clicks' notes die away
            # Where the loop starts in the recording: taken just before Space, so nothing slow
            # comes between.
            start = round(page.tap_seconds() * RATE)
            page.key("space")
            _, path = self.recording(5.0)
            page.key("space")
            onsets = harness.follow_loop(path, start, RATE // 4, [TOP_STRING_E4])
            onsets = [o for o in onsets if o[1] <= harness.MISSED_FIT][:16]
            self.assertGreaterEqual(len(onsets), 16, onsets)
            steps = [(b - a) * 1000 / RATE for (a, _), (b, _) in zip(onsets, onsets[1:])]
            if any(abs(s - 250) > 1.0 for s in steps):  # kept for a look
                shutil.copy(path, os.path.join(os.environ.get("TOLVANE_WEB_FAILED", "/tmp"),
                                               "loop.raw"))
            return steps


    def test_space_loops_with_onsets_a_step_apart(self):
        self.assertStepApart(self.loop_steps())

    def test_steps_stay_a_step_apart_in_the_sound_when_the_browser_drops_renders(self):
        # A busy machine now and then keeps the browser's audio service from running: its clock
        # loses the time of every render it misses. Here it is held a fifth of the time.
        held = HeldAudio(self.browser)
        steps = self.loop_steps(held)
        self.assertLess(held.kept, 0.9, "the audio clock lost time")
        self.assertStepApart(steps)

    def test_the_first_play_is_one_note_a_step(self):
        self.page.tap_from_start()
        for woken, by_button in self.FIRST_PLAYS:
            with self.subTest(woken=woken, by_button=by_button):
                onsets = first_play(self.page, self.server.url + FIRST_B3, woken, by_button,
                                    self.tmp)
                self.assertOneNoteAStep(onsets, 8)

    # ---- the address

    def test_a_link_opens_its_pattern_and_the_address_follows_each_change(self):
        link = "#v1/t200/s14/x-------/--------/--------/--------/--------/-------x"
        page = self.open(link)
        on = lambda: [(c, r) for r in range(6) for c in range(8)  # noqa: E731
                      if pixel(page.frame_rgb(), *cell(c, r)) == RED]
        self.assertEqual([(0, 0), (7, 5)], on())
        self.assertEqual(link, page.evaluate("location.hash"), "untouched, the address stays")
        entries = page.evaluate("history.length")
        page.click_frame(*cell(1, 0))
        changed = link.replace("x-------", "xx------")
        wait_until("the address to follow", lambda: page.evaluate("location.hash") == changed)
        self.assertEqual(entries, page.evaluate("history.length"), "no history entry a click")
        # The tab closed and the link opened again.
        page.navigate("about:blank")
        page = self.open(changed)
        self.assertEqual([(0, 0), (1, 0), (7, 5)], on())
        self.assertEqual([], self.warnings())

    def test_a_bad_link_opens_the_default_and_says_why(self):
        for link, why in (("#v1/t121/s0/--------/--------/--------/--------/--------/--------",
                           "tempo"), ("#v7/whatever", "newer version"),
                          ("#v1/t120/s0/x%ZZ", "8 steps"), ("#%F0%9F%8E%B8", "start"),
                          ("#v1/t120/s0/x-------" + "-" * 80000, "too long")):
            with self.subTest(link=link):
                since = len(self.page.events)
                page = self.open(link)
                page.click_frame(*cell(5, 5))  # it still works
                wait_until("the marker", lambda: pixel(page.frame_rgb(), *cell(5, 5)) == RED)
                frame = page.frame_rgb()
                self.assertEqual([(5, 5)], [(c, r) for r in range(6) for c in range(8)
                                            if pixel(frame, *cell(c, r)) == RED])
                said = self.warnings(since)
                self.assertEqual(1, len(said), said)
                self.assertIn("not used", said[0])
                self.assertIn(why, said[0])
                page.navigate("about:blank")

    # ---- the loop as files, Clear and the link

    def grid_on(self, page):
        frame = page.frame_rgb()
        return [(c, r) for r in range(6) for c in range(8) if pixel(frame, *cell(c, r)) == RED]

    def test_the_download_buttons_give_the_desktops_own_files(self):
        # A tempo whose step is not a whole number of frames, and every string in use.
        link = "v1/t122/s5/x---x---/--x---x-/-x------/-----x--/---x----/-------x"
        page = self.open("#" + link)
        folder = os.path.join(self.tmp, "downloads")
        os.makedirs(folder)
        page.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=folder)
        # WAV first, while the notes may still arrive: its file waits for them.
        page.press_button("WAV")
        page.press_button("MIDI")
        for kind, name in (("wav", "tolvane-t122-s5.wav"), ("midi", "tolvane-t122-s5.mid")):
            path = os.path.join(folder, name)
            wait_until("the download " + name, lambda: os.path.exists(path), timeout=30)
            with open(path, "rb") as f:
                got = f.read()
            native = os.path.join(self.tmp, "native-" + name)
            env = dict(os.environ)
            env.pop("DISPLAY", None)
            subprocess.run([harness.PROGRAM, "--export-" + kind, native, "--pattern", link],
                           check=True, env=env, timeout=60)
            with open(native, "rb") as f:
                want = f.read()
            self.assertEqual(len(want), len(got), name)
            self.assertTrue(want == got, "%s: the page's bytes are the desktop's" % name)
        self.assertEqual(link, page.evaluate("location.hash.slice(1)"), "nothing changed")

    def test_clear_switches_every_cell_off_and_back_brings_the_pattern_back(self):
        link = "#v1/t200/s14/x-------/--------/--x-----/--------/--------/-------x"
        page = self.open(link)
        self.assertEqual([(0, 0), (2, 2), (7, 5)], self.grid_on(page))
        entries = page.evaluate("history.length")
        # Reached and pressed by the keyboard, as the other buttons are.
        page.evaluate("document.getElementById('clear').focus()")
        for kind in ("keyDown", "keyUp"):
            page.call("Input.dispatchKeyEvent", type=kind, key="Enter", code="Enter",
                      windowsVirtualKeyCode=13, text="\r" if kind == "keyDown" else "")
        cleared = "#v1/t200/s14/" + "/".join(["--------"] * 6)
        wait_until("the grid to clear", lambda: self.grid_on(page) == [])
        self.assertEqual(cleared, page.evaluate("location.hash"))
        self.assertEqual(entries + 1, page.evaluate("history.length"), "a history entry")
        page.evaluate("history.back()")
        wait_until("Back to bring the pattern back",
                   lambda: self.grid_on(page) == [(0, 0), (2, 2), (7, 5)])
        self.assertEqual(link, page.evaluate("location.hash"))
        page.evaluate("history.forward()")
        wait_until("Forward to clear it again", lambda: self.grid_on(page) == [])
        # A clear grid cleared again makes no entry.
        page.press_button("Clear")
        page.next_frames()
        self.assertEqual(entries + 1, page.evaluate("history.length"))
        self.assertEqual([], self.warnings())

    def test_copy_link_puts_the_address_on_the_clipboard(self):
        link = "#v1/t96/s3/--------/-x------/--------/--------/--------/--------"
        page = self.open(link)
        page.call("Browser.grantPermissions", origin=self.server.url.rstrip("/"),
                  permissions=["clipboardReadWrite", "clipboardSanitizedWrite"])
        page.press_button("Copy link")
        wait_until("the clipboard to hold the address", lambda: page.evaluate(
            "navigator.clipboard.readText().catch(() => '')", awaited=True) ==
            self.server.url + link)
        names = page.evaluate("[...document.querySelectorAll('#controls button')].map("
                              "b => [b.textContent, b.type, b.tabIndex, !!b.title])")
        for name in ("WAV", "MIDI", "Clear", "Copy link"):
            self.assertIn([name, "button", 0, True], names, "a button as the others are")

    def warnings(self, since=0):
        self.page.pump()
        return [" ".join(str(a.get("value")) for a in e["params"]["args"])
                for e in self.page.events[since:]
                if e["method"] == "Runtime.consoleAPICalled" and e["params"]["type"] == "warning"]

    # ---- the page's life

    def test_a_hidden_tab_stands_still_and_its_sound_pauses_and_resumes(self):
        page = self.open(FIRST_B3)
        self.listen()
        start = round(page.tap_seconds() * RATE)
        page.key("space")
        _, path = self.recording(1.2)
        first = harness.follow_loop(path, start, RATE // 4, FIRST_B3_NOTES)[0][0]
        # Hidden half way between two steps: the step after the hold is then one not yet begun.
        # (One begun just before a hold rings on after it, as it stood.)
        grid = (first + page.evaluate(TAP_FIRST)) / RATE
        wait_until("half way to a step", lambda: 0.1 < (page.evaluate(
            "window.tolvaneSound.context.currentTime") - grid) % 0.25 < 0.13, every=0.002)
        state = "window.tolvaneSound.context.state"
        other = self.browser.new_page()
        try:
            wait_until("the first tab hidden", lambda: page.evaluate("document.hidden"))
            wait_until("its sound suspended", lambda: page.evaluate(state) == "suspended")
            before = page.evaluate("window.tolvaneSound.context.currentTime")
            # Where the sound stands, in the recording: what it played up to the pause, and
            # from there on after the resume.
            seam = round(before * RATE) - page.evaluate(TAP_FIRST)
            still = page.frame_rgb()
            time.sleep(0.5)  # long enough for two steps, had the loop gone on
            self.assertEqual(before, page.evaluate("window.tolvaneSound.context.currentTime"))
            self.assertEqual(still, page.frame_rgb(), "no frame while hidden")
        finally:
            other.call("Page.close")
            other.close()
        page.call("Page.bringToFront")
        wait_until("the tab shown", lambda: not page.evaluate("document.hidden"))
        wait_until("its sound running", lambda: page.evaluate(state) == "running")
        page.next_frames()
        moved = page.frame_rgb()
        wait_until("the play head moving again", lambda: page.frame_rgb() != moved)

        pcm, path = self.recording(2.0)
        samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm)
        # The sound fades out before it stands and in as it goes on: no step in it there.
        self.assertLessEqual(max(abs(v) for v in samples[seam - 4:seam + 4]), 300,
                             "the largest sample next to the pause and the resume")
        self.assertGreater(max(abs(v) for v in samples[seam - RATE // 20:seam]), 1000,
                           "the loop was ringing when the tab was hidden")
        # The loop up to the pause, then one step at once after the resume and a step apart
        # from it: the step handed over before the pause neither twice nor lost.
        onsets = harness.follow_loop(path, start, RATE // 4, FIRST_B3_NOTES, hold=seam)
        held = [o for o in onsets if o[0] < seam]
        self.assertOneNoteAStep(held, len(held))
        after = [o for o in onsets if o[0] >= seam][:6]
        self.assertOneNoteAStep(after, 6)
        self.assertLess(after[0][0] - seam, RATE // 8, "the first step comes at once")

    def test_the_page_is_installable(self):
        page = self.open()
        wait_until("the service worker in control", lambda: page.evaluate(
            "!!navigator.serviceWorker.controller"), timeout=20)
        errors = page.call("Page.getInstallabilityErrors")["installabilityErrors"]
        self.assertEqual([], errors, "what keeps the browser from offering to install it")
        manifest = page.call("Page.getAppManifest")
        self.assertEqual([], manifest.get("errors", []))

    def visit_until_kept(self, server):
        """Opens the page from `server` and waits until its service worker is in control."""
        self.page.navigate(server.url)
        self.page.wait_for_grid()
        wait_until("the service worker in control", lambda: self.page.evaluate(
            "!!navigator.serviceWorker.controller"), timeout=20)

    def test_a_reload_with_the_network_off_works_after_one_visit(self):
        server = PageServer()
        try:
            page = self.page
            self.visit_until_kept(server)
        finally:
            server.stop()
        page.reload(ignoreCache=True)
        page.wait_for_grid()
        self.listen()
        page.click_frame(*cell(0, 0))
        pcm, _ = self.recording(1.0)
        self.assertEqual(1, len(self.notes(pcm)), "a note from the kept samples")

    def test_a_rebuilt_page_reaches_a_returning_visitor(self):
        # A copy of the page, visited once, then built again with one file changed: the build's
        # own step writes the service worker anew.
        copy = os.path.join(self.tmp, "page")
        shutil.copytree(PAGE, copy)
        server = PageServer(copy)
        try:
            page = self.page
            self.visit_until_kept(server)
            kept = page.evaluate("caches.keys()", awaited=True)
            with open(os.path.join(copy, "index.html"), "a") as f:
                f.write("<!-- rebuilt -->\n")
            with open(os.path.join(copy, "sw.js")) as f:
                listed = re.search(r"const FILES = \[(.*)\];", f.read()).group(1)
            files = [n.strip().strip("'") for n in listed.split(",")][1:]  # without './'
            web = os.path.join(ROOT, "platform", "web")
            subprocess.run(["cmake", "-DPAGE=" + copy, "-DFILES=" + ";".join(files),
                            "-DTEMPLATE=" + os.path.join(web, "page", "sw.js.in"), "-P",
                            os.path.join(web, "service_worker.cmake")], check=True)

            # The visitor comes back: the new worker takes over and drops what the old one kept.
            # Chromium looks for a new worker a while after a page has loaded, so each visit
            # waits a little before the next.
            def new_cache_alone():
                keys = page.evaluate("caches.keys()", awaited=True)
                return keys if len(keys) == 1 and keys != kept else None

            def visit():
                page.reload()
                page.wait_for_grid()
                try:
                    return wait_until("the new worker", new_cache_alone, timeout=5, every=0.25)
                except AssertionError:
                    return None
            wait_until("the new cache alone", visit, timeout=90, every=0)
            served = page.evaluate("fetch('index.html').then(r => r.text())", awaited=True)
            self.assertIn("<!-- rebuilt -->", served, "the changed file, not the kept one")
        finally:
            server.stop()


class FirefoxVisitorTest(EveryVisitor, unittest.TestCase):
    """The page for every visitor in Firefox ESR, through WebDriver BiDi: one browser for the
    class, the page opened afresh for each test."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("firefox-esr"):
            raise unittest.SkipTest("firefox-esr is not installed")
        if not os.path.exists(os.path.join(PAGE, "tolvane.js")):
            raise unittest.SkipTest("the page is not built: scripts/web.sh")
        cls.server = PageServer()
        try:
            cls.firefox = Firefox(800, 600)
        except BaseException:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.firefox.close()
        cls.server.stop()

    def tearDown(self):
        # Whatever a test left held is let go.
        self.firefox.call("input.releaseActions", context=self.firefox.context)

    def open(self, fragment=""):
        # A page of its own: from one address of the page to another would be the same page.
        self.firefox.navigate("about:blank")
        self.firefox.navigate(self.server.url + fragment)
        grid = ("(() => { if (!window.tolvaneFrame || !document.querySelector('#grid button'))"
                " return false; const f = window.tolvaneFrame(), at = (200 * f.width + 600) * 4;"
                " return f.bytes[at] === 200 && f.bytes[at + 1] === 200; })()")
        wait_until("the grid in Firefox", lambda: self.firefox.evaluate(grid), 30)

    def js(self, expression, awaited=False):
        return self.firefox.evaluate(expression, awaited)

    def press(self, *keys):
        self.firefox.keys(*keys)

    def mouse(self, *steps):
        self.firefox.pointer(*steps)

    def toggles(self):
        # The tree's buttons, each also found again by its whole name as the tree computes it.
        found = []
        for node in self.firefox.accessible(role="button"):
            attributes = node["value"]["attributes"]
            name = attributes.get("aria-label", "")
            if not name.startswith("string "):
                continue
            self.assertEqual(1, len(self.firefox.accessible(role="button", name=name)), name)
            found.append((name, attributes.get("aria-pressed") == "true"))
        return found

    def go_to(self, fragment):
        # As typed into the address bar: the same page, so no load follows.
        self.firefox.call("browsingContext.navigate", context=self.firefox.context,
                          url=self.server.url + fragment, wait="none")

    def through_history(self, delta):
        self.firefox.call("browsingContext.traverseHistory", context=self.firefox.context,
                          delta=delta)


class FirefoxTest(LoopChecks, unittest.TestCase):
    def setUp(self):
        if not shutil.which("firefox-esr"):
            self.skipTest("firefox-esr is not installed")
        if not os.path.exists(os.path.join(PAGE, "tolvane.js")):
            self.skipTest("the page is not built: scripts/web.sh")

    def test_the_page_draws_and_shows_its_frame_in_firefox_esr(self):
        server = PageServer()
        firefox = Firefox(800, 600)
        try:
            firefox.navigate(server.url)
            wait_until("the grid in Firefox", lambda: firefox.evaluate(GRID), 30)
            layout = firefox.evaluate("window.tolvaneLayout")
            self.assertEqual([1, 640, 480], [layout[k] for k in ("ratio", "width", "height")])
            # On screen where the page placed it, one canvas pixel to one screen pixel.
            wait_until("the frame on Firefox's screen", lambda: not rows_off(
                firefox.screenshot(), base64.b64decode(firefox.evaluate(FRAME_RGB)), layout), 30)

            # Firefox decodes the bank its own way: the WAV button's file is still the
            # desktop's, byte for byte (made here by the calls the button makes).
            link = "v1/t122/s5/x---x---/--x---x-/-x------/-----x--/---x----/-------x"
            firefox.navigate("about:blank")  # a fresh page, not a new fragment of this one
            firefox.navigate(server.url + "#" + link)
            wait_until("the notes in Firefox", lambda: firefox.evaluate(
                "!!window.tolvaneFrame && !document.getElementById('loading')"), 30)
            got = base64.b64decode(firefox.evaluate("""(() => {
                const total = _web_file_start(0), bytes = new Uint8Array(total);
                for (let at = 0; at < total;) {
                    const n = _web_file_next(), chunk = _web_file_chunk();
                    bytes.set(HEAPU8.subarray(chunk, chunk + n), at);
                    at += n;
                }
                let s = '';
                for (let i = 0; i < bytes.length; i += 0x8000)
                    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
                return btoa(s); })()"""))
            with tempfile.TemporaryDirectory() as tmp:
                native = os.path.join(tmp, "native.wav")
                subprocess.run([harness.PROGRAM, "--export-wav", native, "--pattern", link],
                               check=True, timeout=60)
                with open(native, "rb") as f:
                    want = f.read()
            self.assertEqual(len(want), len(got))
            self.assertTrue(want == got, "Firefox's recording is the desktop's")
        finally:
            firefox.close()
            server.stop()

    def test_the_first_play_is_one_note_a_step_in_firefox_esr(self):
        # Firefox plays only into a sound server: a private one, with a sink that goes nowhere.
        pulse = harness.PulseServer()
        server = PageServer()
        firefox = Firefox(800, 600, env=dict(os.environ, PULSE_SERVER=pulse.env["PULSE_SERVER"]))
        tmp = tempfile.mkdtemp(prefix="tolvane-web-")
        try:
            firefox.tap_from_start()
            for woken, by_button in self.FIRST_PLAYS:
                with self.subTest(woken=woken, by_button=by_button):
                    onsets = first_play(firefox, server.url + FIRST_B3, woken, by_button, tmp)
                    self.assertOneNoteAStep(onsets, 8)
        finally:
            firefox.close()
            server.stop()
            pulse.stop()
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
