"""test_window.py -- the real window: its frame, its pixels, and every way the program ends."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness.desktop import (E2ETest, PROGRAM, WM_CLOSE, end_process, read_sample,
                             start_window_manager, wait_until)

FADE = 220  # frames a pause fades out over, and a resume fades in

BACKGROUND = (200, 200, 200)
GRID = (120, 120, 120)
RED = (255, 0, 0)
DOT = (0, 200, 255)
WHITE = (255, 255, 255)
AMBER = (255, 200, 0)
GREEN = (0, 200, 0)
NOTE = (0, 25, 0)


def bounds(img, colour, x, y, w, h):
    """The box (x1, y1, x2, y2) around the pixels of `colour` in a region, or None."""
    xs, ys = [], []
    for j in range(h):
        for i in range(w):
            if img.pixel(x + i, y + j) == colour:
                xs.append(x + i)
                ys.append(y + j)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


class WindowTest(E2ETest):
    def test_window_title_size_and_place(self):
        app = self.started()
        self.assertEqual("Tolvane", self.x.xdotool("getwindowname", app.window).strip())
        self.assertEqual((640, 480), app.size)
        self.assertEqual(((1024 - 640) // 2, (768 - 480) // 2), app.origin, "centred")
        hints = self.x.run("xprop", "-id", app.window, "WM_NORMAL_HINTS").stdout
        self.assertIn("minimum size: 640 by 480", hints)
        self.assertIn("maximum size: 640 by 480", hints, "fixed size: nothing to maximise")

    def test_initial_frame_pixels(self):
        app = self.started()
        img = app.shot()
        # Background and grid: 1-pixel outer lines, 2-pixel inner ones, nothing past the edge.
        self.assertEqual(BACKGROUND, img.pixel(600, 200))
        for x, y in [(50, 200), (97, 200), (98, 200), (433, 200), (200, 50), (200, 97),
                     (200, 98), (200, 337), (145, 300), (146, 300)]:
            self.assertEqual(GRID, img.pixel(x, y), (x, y))
        for x, y in [(434, 200), (200, 338), (49, 200), (200, 49), (99, 200), (200, 99)]:
            self.assertEqual(BACKGROUND, img.pixel(x, y), (x, y))
        # A dot in every cell, 8 x 8 at 20 pixels in, and no marker.
        for r in range(6):
            for c in range(8):
                x, y = 70 + 48 * c, 70 + 48 * r
                self.assertEqual((x, y, x + 8, y + 8), bounds(img, DOT, x - 4, y - 4, 16, 16))
        self.assertIsNone(bounds(img, RED, 60, 60, 370, 270), "no markers while all is off")
        # The play head over step 0.
        self.assertEqual((48, 0, 96, 48), bounds(img, RED, 0, 0, 640, 49))
        # Every text in its colour, inside its own 8 x 16 character cells.
        texts = [
            (RED, 50, 50 + 48 * 4, 1), (RED, 50, 50, 1),
            (WHITE, 500, 20, 1), (WHITE, 500, 40, 9), (WHITE, 500, 60, 1),
            (AMBER, 300, 400, 31), (AMBER, 300, 420, 24),
            (GREEN, 50, 350, 18), (GREEN, 50, 370, 47),
        ]
        for colour, x, y, chars in texts:
            box = bounds(img, colour, x - 2, y - 2, chars * 8 + 4, 20)
            self.assertIsNotNone(box, (colour, x, y))
            self.assertGreaterEqual(box[0], x, (colour, x, y, box))
            self.assertGreaterEqual(box[1], y, (colour, x, y, box))
            self.assertLessEqual(box[2], x + 8 * chars, (colour, x, y, box))
            self.assertLessEqual(box[3], y + 16, (colour, x, y, box))
        # The raw tick figures of the third status line.
        self.assertIsNotNone(bounds(img, AMBER, 300, 440, 300, 16))
        # Crisp: no colour on screen that the program did not ask for, so no smoothing anywhere.
        allowed = {BACKGROUND, GRID, RED, DOT, WHITE, AMBER, GREEN, NOTE}
        seen = {img.pixel(x, y) for y in range(480) for x in range(640)}
        self.assertEqual(set(), seen - allowed)

    def test_escape_ends_with_status_zero(self):
        app = self.started()
        app.key("Escape")
        self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])

    def test_close_box_ends_with_status_zero(self):
        app = self.started()
        subprocess.run([WM_CLOSE, app.window], env=self.x.env, check=True, timeout=10)
        self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])

    def test_second_copy_ends_at_once_and_first_runs_on(self):
        first = self.started()
        began = time.monotonic()
        second = self.start()
        self.assertEqual(255, second.wait_exit())
        self.assertLess(time.monotonic() - began, 5.0)
        self.assertIn("already running", second.stderr_text())
        self.assertIsNone(first.proc.poll())
        first.click(55 + 48, 55)  # and it still answers
        wait_until("the first copy to draw a marker", lambda: first.pixel(118, 70) == RED)

    def test_killed_copy_does_not_block_the_next(self):
        first = self.started()
        first.close()  # SIGKILL: no chance to clean anything up
        self.started()

    def test_without_samples_it_runs_silent_and_says_where_it_looked(self):
        # A copy of the program with no bank beside it, started in an empty folder.
        with tempfile.TemporaryDirectory() as empty, tempfile.TemporaryDirectory() as bare:
            program = os.path.join(bare, "bin", "tolvane")
            os.makedirs(os.path.dirname(program))
            shutil.copy(PROGRAM, program)
            app = self.started(cwd=empty, program=program)
            app.click(55, 55)
            wait_until("a marker", lambda: app.pixel(72, 72) == RED)
            text = app.stderr_text()
            self.assertIn("41 of 41 samples could not be loaded", text)
            looked = [os.path.join(os.path.realpath(empty), "OCT3"),
                      os.path.join(os.path.realpath(bare), "bin", "OCT3"),
                      os.path.join(os.path.realpath(bare), "bin", "..", "share", "tolvane", "OCT3")]
            self.assertIn(", then ".join(looked), text, "every folder, in order")
            app.key("Escape")
            self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])


    def test_inactive_window_stands_still_with_its_sound_paused(self):
        app = self.started()
        other = subprocess.Popen(["xmessage", "-geometry", "+0+0", "another program"],
                                 env=self.x.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        note = read_sample(17)  # E3, the bottom string's default note
        try:
            found = wait_until("the other window", lambda: self.x.run(
                "xdotool", "search", "--onlyvisible", "--class", "xmessage",
                check=False).stdout.split())
            app.click(55, 55 + 48 * 5)
            wait_until("the marker", lambda: app.pixel(72, 72 + 48 * 5) == (255, 0, 0))
            self.x.xdotool("windowfocus", found[0])

            def status():
                return app.shot().crop(300, 440, 300, 16).rgb
            # The raw tick figures change every frame while the loop runs.
            wait_until("the frame to stand still",
                       lambda: status() == status() and (time.sleep(0.3) or True)
                       and status() == status())
            held_at, cpu = app.audio_seconds(), app.cpu_seconds()
            wait_until("a second of recording", lambda: app.audio_seconds() > held_at + 1.0)
            self.assertLess(app.level(held_at + 0.1, held_at + 1.0), 1e-4, "sound paused")
            self.assertLess(app.cpu_seconds() - cpu, 0.3, "no busy loop while held")

            self.x.xdotool("windowfocus", app.window)
            wait_until("the frame to move again", lambda: status() != status(), every=0.2)
            back_at = app.audio_seconds()
            wait_until("more recording", lambda: app.audio_seconds() > back_at + 0.5)
        finally:
            other.kill()
            other.wait()

        # Judged from the recording alone, however slowly the machine switched: the note is the
        # sample's own frames, then a silence while the window was away, then the rest of the
        # same frames from where they stopped; a restarted note would begin again from its top.
        rec = app.left_channel()  # the recording's only note
        onset = next(i for i, v in enumerate(rec) if v != 0)
        lead = next(i for i, v in enumerate(note) if v != 0)
        start = onset - lead
        gap = 4410  # a tenth of a second of exact silence: the pause, not a zero crossing
        paused = next((i for i in range(onset, len(rec) - gap)
                       if not any(rec[i:i + gap])), None)
        self.assertIsNotNone(paused, "no pause in the recording")
        # The pause fades the note out over its last FADE frames, and the resume fades the same
        # frames back in: what is left of the note then follows as the sample holds it.
        played = paused - FADE - start
        self.assertLess(played, len(note) - 2000,
                        "the note had ended before the window was left; nothing to resume")
        self.assertEqual(note[:played], rec[start:start + played], "the note as the sample holds it")
        resumed = next(i for i in range(paused + gap, len(rec)) if rec[i] != 0)
        after = rec[resumed + FADE:resumed + FADE + 2000]
        # Zero samples at the pause's edge blur where it began by a frame or two.
        self.assertTrue(any(note[played + FADE + k:played + FADE + k + 2000] == after
                            for k in range(-16, 16)),
                        "resumed from where it stopped, not restarted")


@unittest.skipUnless(shutil.which("openbox"), "openbox is not installed")
class WindowManagerTest(E2ETest):
    """Under a window manager, as on a desktop."""

    def setUp(self):
        super().setUp()
        self.addCleanup(end_process, start_window_manager(self.x))

    def visible(self, window):
        return window in self.x.run("xdotool", "search", "--onlyvisible", "--name", "^Tolvane$",
                                    check=False).stdout.split()

    def test_a_second_start_brings_the_minimised_first_window_forward(self):
        first = self.started()
        self.x.xdotool("windowminimize", first.window)
        wait_until("the window minimised", lambda: not self.visible(first.window))
        second = self.start()
        self.assertEqual(255, second.wait_exit())
        self.assertIn("already running", second.stderr_text())
        self.assertIsNone(second.window, "the second showed nothing")
        wait_until("the first window shown again", lambda: self.visible(first.window))
        wait_until("and active", lambda: self.x.xdotool("getactivewindow").split() == [first.window])
        # Drawn again where the window manager puts it back (it may move it once more while it
        # restores it), before it is clicked.
        places = []

        def settled():
            first.locate()
            places.append(first.origin)
            return places[-3:] == [first.origin] * 3 and first.pixel(600, 200) == BACKGROUND
        wait_until("the window settled in its place", settled)
        first.click(55, 55)
        wait_until("it runs on", lambda: first.pixel(72, 72) == RED)


class NoDisplayTest(unittest.TestCase):
    def test_no_display_fails_at_once_with_a_reason(self):
        for display in ("", ":4711"):
            env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
            env.pop("SDL_VIDEODRIVER", None)
            if not display:
                env.pop("DISPLAY")
            began = time.monotonic()
            done = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=20)
            self.assertEqual(255, done.returncode, display)
            # At once to a person: a slow sanitizer build on a busy machine takes over a second.
            self.assertLess(time.monotonic() - began, 5.0)
            self.assertIn("cannot open a window", done.stderr)
            self.assertEqual(1, len(done.stderr.strip().splitlines()), done.stderr)


if __name__ == "__main__":
    unittest.main()
