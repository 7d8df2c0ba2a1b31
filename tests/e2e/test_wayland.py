"""test_wayland.py -- Tolvane on a Wayland desktop (weston, shown on our own X server), through
SDL's Wayland driver, which gives no software frame: the same picture as on X, at the same
scale, its clicks heard, and one copy per Wayland display."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness.desktop import E2ETest, Tolvane, XServer, end_process, wait_until

GREY = (200, 200, 200)
RED = (255, 0, 0)
WIDTH, HEIGHT = 640, 480


class Weston:
    """weston on `xserver`, its output a window at the screen's top left, its socket in a
    runtime folder of its own."""

    def __init__(self, xserver, width, height):
        self.runtime = tempfile.mkdtemp(prefix="tolvane-wayland-")
        env = dict(xserver.env, XDG_RUNTIME_DIR=self.runtime)
        self.log = open(os.path.join(self.runtime, "weston.log"), "w")
        self.proc = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--shell=desktop-shell.so",
             "--socket=wayland-tolvane", "--width=%d" % width, "--height=%d" % height,
             "--idle-time=0"], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.x = xserver
        try:
            wait_until("weston's socket",
                       lambda: os.path.exists(os.path.join(self.runtime, "wayland-tolvane")))
            self.window = wait_until("weston's window", lambda: xserver.run(
                "xdotool", "search", "--classname", "^weston", check=False).stdout.split())[0]
        except BaseException:
            self.stop()  # not left running (and spinning) once its X server is gone
            raise
        self.client_env = dict(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY="wayland-tolvane",
                               SDL_VIDEODRIVER="wayland")

    def focus(self):
        """Keys reach weston's window only while it holds the X focus, which no window manager
        gives it here (and a window closed on the X server takes away)."""
        self.x.xdotool("windowfocus", "--sync", self.window)

    def stop(self):
        end_process(self.proc)
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def find_client_area(img, scale):
    """The top-left corner of Tolvane's picture on the screen: the lowest row with a run of grey
    exactly the picture's width (its bottom rows are background alone), followed up the picture's
    left column, which is background from top to bottom."""
    grey, run = bytes(GREY), bytes(GREY) * (WIDTH * scale)
    row_bytes = 3 * img.width
    for y in range(img.height - 1, -1, -1):
        row = img.rgb[y * row_bytes:(y + 1) * row_bytes]
        at = row.find(run)
        while at >= 0 and at % 3:
            at = row.find(run, at + 1)
        if at < 0:
            continue
        end = at + len(run)
        if row[end:end + 3] == grey or (at >= 3 and row[at - 3:at] == grey):
            continue  # wider than the picture: not it
        x, top = at // 3, y
        while top > 0 and img.pixel(x, top - 1) == GREY:
            top -= 1
        return x, top
    return None


@unittest.skipUnless(shutil.which("weston"), "weston is not installed")
class WaylandTest(E2ETest):
    SCREEN = (1600, 1200)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.x.stop()
        cls.x = XServer(*cls.SCREEN)

    def setUp(self):
        super().setUp()
        self.weston = Weston(self.x, self.SCREEN[0] - 40, self.SCREEN[1] - 40)
        self.addCleanup(self.weston.stop)

    def start_on_wayland(self, scale=1, **kwargs):
        self.weston.focus()
        env = dict(self.weston.client_env, GDK_SCALE=str(scale))
        app = Tolvane(self.x, extra_env=env, **kwargs)
        self.apps.append(app)
        app.size = (WIDTH * scale, HEIGHT * scale)

        def shown():
            if app.proc.poll() is not None:
                raise AssertionError("the program ended early with %s: %s"
                                     % (app.proc.returncode, app.stderr_text()))
            return find_client_area(self.x.screenshot(), scale)
        app.origin = wait_until("Tolvane's first frame on weston", shown, timeout=60)
        return app

    def test_the_same_picture_as_on_x_and_a_click_is_heard(self):
        on_x = self.started()

        def grid():  # the grid and the tempo block, once drawn
            rgb = on_x.shot().crop(0, 0, 440, 400).rgb
            return rgb if len(set(rgb)) > 1 else None
        # The first frame's grey can show before its grid does (seen on a busy machine: the
        # whole block still grey), so the picture is waited for, not taken at once.
        x_picture = wait_until("the grid on X", grid)
        on_x.key("Escape")
        self.assertEqual(0, on_x.wait_exit())
        # Weston paints where that window was only when it next draws; until then the X copy's
        # last picture stays on the screen (seen on a busy machine) and would be taken for the
        # Wayland copy's.
        wait_until("weston drawn over the X copy's picture",
                   lambda: find_client_area(self.x.screenshot(), 1) is None, timeout=30)

        app = self.start_on_wayland(args=["--verbose"])
        self.assertEqual(x_picture, app.shot().crop(0, 0, 440, 400).rgb, "the same pixels")
        app.click(55, 55)
        wait_until("the marker", lambda: app.pixel(72, 72) == RED)
        self.assertPitch("E4", app.wait_for_placed_note(0)[0][1])
        self.assertNotIn("Compose", app.stderr_text(), "nothing said about the keyboard")
        app.key("Escape")
        self.assertEqual(0, app.wait_exit(), app.stderr_text())

    def test_scale_two_widens_every_pixel(self):
        app = self.start_on_wayland(scale=2)
        img = app.shot()
        # The top string's red label "E" at (51, 50): every pixel a 2 x 2 block.
        label = [(x, y) for y in range(100, 132) for x in range(100, 116) if img.pixel(x, y) == RED]
        self.assertTrue(label, "the top string's label")
        for x, y in label:
            bx, by = x - x % 2, y - y % 2
            self.assertEqual({RED}, {img.pixel(bx + i, by + j) for i in (0, 1) for j in (0, 1)})

    def test_a_second_copy_on_the_same_display_ends_at_once(self):
        first = self.start_on_wayland()
        second = Tolvane(self.x, audio=False, extra_env=self.weston.client_env)
        self.apps.append(second)
        self.assertEqual(255, second.wait_exit(timeout=30))
        self.assertIn("already running", second.stderr_text())
        self.assertEqual(GREY, first.pixel(600, 200), "the first runs on")


if __name__ == "__main__":
    unittest.main()
