"""test_web.py -- Tolvane in the browser: the page built by scripts/web.sh, served on 127.0.0.1 and
opened in headless Chromium, looked at and listened to through the DevTools protocol; the same
page in Firefox ESR, which has no such protocol, by its own screenshot."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from harness.browser import PAGE, ROOT, Chromium, PageServer, wait_until

import harness.desktop as harness  # the desktop's own end-to-end tools

RED = (255, 0, 0)
RATE = 44100
# The third status line shows the clock's raw ticks, which differ between any two runs.
TICKING_ROWS = range(440, 456)
TOP_STRING_E4 = os.path.join(harness.BUILD, "OCT3", "029.wav")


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


class WebTest(unittest.TestCase):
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

    def open(self, ratio=None, width=800, height=700):
        if ratio:
            self.page.set_ratio(ratio, width, height)
        self.page.navigate(self.server.url)
        self.page.wait_for_grid()
        return self.page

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

    def test_every_frame_pixel_is_an_exact_block_and_a_click_lands_on_its_cell(self):
        for ratio, scale in ((1, 1), (1.25, 1), (1.5, 2), (2, 2)):
            with self.subTest(ratio=ratio):
                page = self.open(ratio, 1000, 800)  # room for the canvas at twice
                page.click_frame(*cell(2, 3))
                wait_until("the marker", lambda: pixel(page.frame_rgb(), *cell(2, 3)) == RED)
                frame = page.frame_rgb()
                width, height, shot = page.screenshot()
                left, top, w, h = page.canvas_box()
                x0, y0 = round(left * ratio), round(top * ratio)
                self.assertEqual((640 * scale, 480 * scale), (round(w * ratio), round(h * ratio)))
                # Layout counts in 1/64 of a CSS pixel; the screenshot below shows where the
                # canvas really lands.
                self.assertLess(abs(left * ratio - x0), 0.05, "on a whole device pixel")
                self.assertLess(abs(top * ratio - y0), 0.05, "on a whole device pixel")
                bad = []
                for y in range(480 * scale):
                    if y // scale in TICKING_ROWS or y0 + y >= height:
                        continue
                    for x in range(640 * scale):
                        i = ((y0 + y) * width + x0 + x) * 3
                        if shot[i:i + 3] != bytes(pixel(frame, x // scale, y // scale)):
                            bad.append((x, y))
                            if len(bad) > 10:
                                break
                    if len(bad) > 10:
                        break
                self.assertEqual([], bad, "device pixels off their frame pixel's colour")
                # The last device pixel of a cell's last frame pixel is still that cell.
                last = (92 + 48 * 4, 92 + 48 * 1)
                page.click_frame(*last, within=0.99)
                wait_until("the marker", lambda: pixel(page.frame_rgb(), *cell(4, 1)) == RED)

    def test_a_held_key_is_let_go_when_the_page_loses_the_keyboard(self):
        page = self.open()
        tempo = lambda: page.frame_rgb()[40 * 640 * 3:56 * 640 * 3]  # noqa: E731 the tempo's rows
        shown = tempo()
        page.key_down("Up")  # held: the tempo repeats after half a second
        wait_until("the tempo to change", lambda: tempo() != shown)
        first = tempo()
        wait_until("the tempo to repeat", lambda: tempo() != first)
        page.evaluate("window.dispatchEvent(new FocusEvent('blur'))")
        page.next_frames(3)
        let_go = tempo()
        time.sleep(0.6)  # long enough for several repeats, were the key still held
        page.next_frames(3)
        self.assertEqual(let_go, tempo(), "no repeat after the page lost the keyboard")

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
            p.start = function (...a) { log.push(['start', this.buffer]); return start.apply(this, a); };
            p.stop = function (...a) { log.push(['stop', this.buffer]); return stop.apply(this, a); };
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

    def test_space_loops_with_onsets_a_step_apart(self):
        page = self.open()
        self.listen()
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
        self.assertEqual([], [round(s, 2) for s in steps if abs(s - 250) > 1.0],
                         "steps 250 ms apart within 1 ms")

    # ---- the page's life

    def test_a_hidden_tab_stands_still_and_its_sound_pauses_and_resumes(self):
        page = self.open()
        self.listen()
        page.click_frame(*cell(0, 0))
        page.key("space")
        state = "window.tolvaneSound.context.state"
        other = self.browser.new_page()
        try:
            wait_until("the first tab hidden", lambda: page.evaluate("document.hidden"))
            wait_until("its sound suspended", lambda: page.evaluate(state) == "suspended")
            before = page.evaluate("window.tolvaneSound.context.currentTime")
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


class FirefoxTest(unittest.TestCase):
    def test_the_page_renders_in_firefox_esr(self):
        firefox = shutil.which("firefox-esr")
        if not firefox:
            self.skipTest("firefox-esr is not installed")
        if not os.path.exists(os.path.join(PAGE, "tolvane.js")):
            self.skipTest("the page is not built: scripts/web.sh")
        server = PageServer()
        tmp = tempfile.mkdtemp(prefix="tolvane-firefox-")
        try:
            shot = os.path.join(tmp, "shot.png")
            subprocess.run([firefox, "--headless", "--no-remote", "--profile", tmp,
                            "--window-size=800,600", "--screenshot", shot, server.url],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120,
                           env=dict(os.environ, MOZ_HEADLESS="1"))
            ppm = subprocess.run(["/usr/bin/convert", shot, "ppm:-"], capture_output=True,
                                 check=True).stdout
            img = harness.Image.from_ppm(ppm)
            # The canvas is centred on black, with the loading message or already the grid.
            left, top = (img.width - 640) // 2, (img.height - 480) // 2
            text = img.count((255, 255, 255), left, top, 100, 16)
            grid = img.pixel(left + 600, top + 200) == (200, 200, 200)
            self.assertTrue(text > 20 or grid, "neither the loading message nor the grid")
        finally:
            server.stop()
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
