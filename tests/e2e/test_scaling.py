"""test_scaling.py -- the window at the desktop's scale factor: twice the size, every pixel a 2 x 2
block, and the pointer read back in the frame's own pixels."""

import unittest

from harness.desktop import E2ETest, XServer, wait_until

BACKGROUND = (200, 200, 200)
GRID = (120, 120, 120)
RED = (255, 0, 0)
DOT = (0, 200, 255)
# The third status line shows the clock's raw ticks, which change every frame.
TICKING_ROWS = range(440, 456)


def doubled_row(img, y):
    """Row y of a frame with every pixel widened to two."""
    row = img.rgb[y * img.width * 3:(y + 1) * img.width * 3]
    return b"".join(row[i:i + 3] * 2 for i in range(0, len(row), 3))


class ScalingTest(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.x.stop()
        cls.x = XServer(1600, 1200)

    def test_gdk_scale_2_doubles_every_pixel_and_halves_the_pointer(self):
        plain = self.started()
        self.assertEqual((640, 480), plain.size)
        reference = plain.shot()
        plain.close()
        self.apps.remove(plain)

        app = self.started(extra_env={"GDK_SCALE": "2"})
        self.assertEqual((1280, 960), app.size)
        self.assertEqual(((1600 - 1280) // 2, (1200 - 960) // 2), app.origin, "centred")
        hints = self.x.run("xprop", "-id", app.window, "WM_NORMAL_HINTS").stdout
        self.assertIn("maximum size: 1280 by 960", hints)
        img = app.shot()
        # Every frame item at twice its place, each pixel a 2 x 2 block: all but the ticking line.
        for y in range(480):
            if y in TICKING_ROWS:
                continue
            want = doubled_row(reference, y)
            for k in (0, 1):
                got = img.rgb[(2 * y + k) * 1280 * 3:(2 * y + k + 1) * 1280 * 3]
                self.assertTrue(want == got, "row %d of the frame, window row %d" % (y, 2 * y + k))
        # Spot checks of the three kinds of item, for a readable failure: a grid line two window
        # pixels wide per frame pixel, a dot at twice its box, a text glyph's pixels in blocks.
        self.assertEqual([GRID, GRID, BACKGROUND],
                         [img.pixel(x, 660) for x in (100, 101, 102)])
        self.assertEqual(BACKGROUND, img.pixel(99, 660))
        self.assertEqual(DOT, img.pixel(140, 140))
        self.assertEqual(DOT, img.pixel(155, 155))
        self.assertEqual(BACKGROUND, img.pixel(156, 156))
        label = [(x, y) for y in range(100, 132) for x in range(100, 116)
                 if img.pixel(x, y) == RED]
        self.assertTrue(label, "the top string's label")
        for x, y in label:
            bx, by = x - x % 2, y - y % 2
            self.assertEqual({RED}, {img.pixel(bx + i, by + j) for i in (0, 1) for j in (0, 1)})

        # A click at twice a point hits the cell that point hits at scale 1; the bands still
        # do nothing.
        for x, y in [(54, 55), (93, 55), (55, 93)]:
            app.click(2 * x, 2 * y)
        app.click(2 * 92, 2 * 92)
        wait_until("the marker of the top-left cell", lambda: app.pixel(144, 144) == RED)
        img = app.shot()
        self.assertEqual((RED, RED), (img.pixel(140, 140), img.pixel(155, 155)))
        self.assertEqual(DOT, img.pixel(140 + 96, 140), "the band clicks changed nothing")
        self.assertEqual(DOT, img.pixel(140, 140 + 96), "the band clicks changed nothing")
        notes = app.wait_for_notes(1)
        self.assertEqual(1, len(notes), "only the click inside the cell sounds")
        self.assertPitch("E4", notes[0][1])

    def test_xft_dpi_192_gives_the_same_size(self):
        self.x.run("sh", "-c", "echo 'Xft.dpi: 192' | xrdb -nocpp -merge")
        try:
            app = self.started()
            self.assertEqual((1280, 960), app.size)
            self.assertEqual(RED, app.pixel(2 * 48, 0), "the play head at twice its place")
        finally:
            self.x.run("xrdb", "-remove")


if __name__ == "__main__":
    unittest.main()


class ScaleThatFitsTest(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.x.stop()
        cls.x = XServer(1280, 1024)

    def test_a_scale_too_large_for_the_screen_takes_the_largest_that_fits(self):
        # Three times would be 1920 x 1440, off a 1280 x 1024 screen; twice fits.
        app = self.started(extra_env={"GDK_SCALE": "3"})
        self.assertEqual((1280, 960), app.size)
        self.assertEqual(BACKGROUND, app.pixel(1200, 400))
