"""test_editing.py -- clicking cells in the real window: what is seen and what is heard."""

import unittest

from harness.desktop import E2ETest, wait_until

RED = (255, 0, 0)
DOT = (0, 200, 255)
NOTE = (0, 25, 0)


def name_pixels(img, row, col):
    x, y = 82 + 48 * col, 82 + 48 * row
    return img.count(NOTE, x, y, 16, 16)


class EditingTest(E2ETest):
    def test_click_on_off_sounds_each_time_and_bands_do_nothing(self):
        app = self.started(args=["--verbose"])
        app.click(55, 55)  # the inner corner of the top-left cell
        wait_until("the marker", lambda: app.pixel(72, 72) == RED)
        self.assertGreater(name_pixels(app.shot(), 0, 0), 10, "the note name is shown")
        notes = app.wait_for_placed_note(0)
        self.assertEqual(1, len(notes))
        self.assertPitch("E4", notes[0][1])

        app.click(92, 92)  # the opposite inner corner: the same cell, now off
        wait_until("the dot again", lambda: app.pixel(72, 72) == DOT)
        self.assertEqual(0, name_pixels(app.shot(), 0, 0))
        notes = app.wait_for_placed_note(1)
        self.assertPitch("E4", notes[0][1])

        shot_before = app.shot()
        for x, y in [(54, 55), (93, 55), (55, 93), (20, 20), (500, 200)]:
            app.click(x, y)
        app.click(55 + 48 * 7, 55 + 48 * 5)  # a real click last, to know the others are done
        wait_until("the last marker", lambda: app.pixel(72 + 48 * 7, 72 + 48 * 5) == RED)
        notes = app.wait_for_placed_note(2)
        self.assertEqual(1, len(notes), "only the last click sounded: %s" % notes)
        self.assertEqual(3, len(app.placed_frames()), "only the last click was played")
        self.assertPitch("E3", notes[0][1])
        shot = app.shot()
        for r in range(6):
            for c in range(8):
                if (r, c) != (5, 7):
                    self.assertEqual(shot_before.pixel(72 + 48 * c, 72 + 48 * r),
                                     shot.pixel(72 + 48 * c, 72 + 48 * r), (r, c))

    def test_drag_changes_only_the_cell_under_the_press(self):
        app = self.started()
        self.x.xdotool("mousemove", app.origin[0] + 60, app.origin[1] + 110, "mousedown", "1")
        wait_until("the marker", lambda: app.pixel(72, 120) == RED)
        for x in range(60, 430, 30):
            self.x.xdotool("mousemove", app.origin[0] + x, app.origin[1] + 110)
        self.x.xdotool("mouseup", "1")
        app.click(55, 55)  # a later click proves the drag's frames have all been drawn
        wait_until("the second marker", lambda: app.pixel(72, 72) == RED)
        shot = app.shot()
        markers = [(r, c) for r in range(6) for c in range(8)
                   if shot.pixel(72 + 48 * c, 72 + 48 * r) == RED]
        self.assertEqual([(0, 0), (1, 0)], markers)


if __name__ == "__main__":
    unittest.main()
