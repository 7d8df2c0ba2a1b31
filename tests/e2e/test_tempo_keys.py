"""test_tempo_keys.py -- the arrow keys in the real window: tempo, transposition, what is heard."""

import unittest

from harness.desktop import E2ETest, wait_until

RED = (255, 0, 0)
NOTE = (0, 25, 0)
GREEN = (0, 200, 0)
WHITE = (255, 255, 255)


def mask(img, colour, x, y, w=8, h=16):
    """The pixels of one colour in a box, as a set of offsets: a glyph's shape."""
    return frozenset((i, j) for j in range(h) for i in range(w)
                     if img.pixel(x + i, y + j) == colour)


def tempo_digits(img):
    """The shapes of the three digits after "TEMPO:"."""
    return tuple(mask(img, WHITE, 500 + 8 * (6 + k), 40) for k in range(3))


class TempoKeysTest(E2ETest):
    def test_shift_up_transposes_names_and_later_notes(self):
        app = self.started(args=["--verbose"])
        app.click(55, 55)
        wait_until("the marker", lambda: app.pixel(72, 72) == RED)
        shot = app.shot()
        e_label = mask(shot, RED, 51, 50 + 48 * 5, 7)  # the "E" of the bottom string
        self.assertEqual(e_label, mask(shot, NOTE, 83, 82, 7), "the name starts with E")
        octave = mask(shot, NOTE, 90, 82)
        tempo_before = tempo_digits(shot)
        transpose_before = mask(shot, GREEN, 50, 350, 8 * 18)

        app.key("shift+Up")
        wait_until("the transposition line to change",
                   lambda: mask(app.shot(), GREEN, 50, 350, 8 * 18) != transpose_before)
        shot = app.shot()
        self.assertLess(mask(shot, NOTE, 83, 82, 7), e_label, "E lost its bottom bar: F")
        self.assertEqual(octave, mask(shot, NOTE, 90, 82), "still octave 4")
        # Shift does not keep the tempo from changing; the block shows it a frame later.
        wait_until("the tempo to change too", lambda: tempo_digits(app.shot()) != tempo_before)

        app.click(55 + 48 * 5, 55)
        notes = app.wait_for_placed_note(1)  # the first click's play was number 0
        self.assertPitch("F4", notes[0][1])

    def test_up_and_down_with_key_repeat_stop_at_the_limit(self):
        app = self.started()
        one, two, zero = tempo_digits(app.shot())  # "120"
        app.key("Up")
        wait_until("122", lambda: tempo_digits(app.shot()) == (one, two, two))
        app.key("Down")
        wait_until("120", lambda: tempo_digits(app.shot()) == (one, two, zero))
        # Held, the key repeats until the tempo reaches 10 and stays there.
        app.key_down("Down")
        try:
            wait_until("010", lambda: tempo_digits(app.shot()) == (zero, one, zero), timeout=30,
                       every=0.2)
        finally:
            app.key_up("Down")
        app.key("Down")
        # Down and Up new in the same frame would give 12 - 2 = 10 at the limit: let the status
        # line's clock change twice, so at least one frame has run with Down alone.
        clock = app.shot().crop(300, 440, 340, 16).rgb
        for _ in range(2):
            wait_until("a frame", lambda: app.shot().crop(300, 440, 340, 16).rgb != clock)
            clock = app.shot().crop(300, 440, 340, 16).rgb
        app.key("Up")
        wait_until("012, so Down at 10 stayed at 10",
                   lambda: tempo_digits(app.shot()) == (zero, one, two))


if __name__ == "__main__":
    unittest.main()
