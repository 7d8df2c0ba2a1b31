"""screenshot.py -- makes the README's picture: a small pattern in the real window, playing.
Usage: python3 tests/e2e/screenshot.py OUT.png"""

import sys

from harness.desktop import Tolvane, XServer, wait_until

RED = (255, 0, 0)
PATTERN = [(5, 0), (3, 1), (2, 2), (1, 3), (5, 4), (0, 5), (2, 6), (1, 7)]


def main(out):
    x = XServer()
    app = Tolvane(x, audio=False)
    try:
        app.wait_for_first_frame()
        for r, c in PATTERN:
            app.click(60 + 48 * c, 60 + 48 * r)
            wait_until("a marker", lambda: app.pixel(72 + 48 * c, 72 + 48 * r) == RED)
        app.key("space")
        wait_until("the head over step 3", lambda: app.pixel(48 + 48 * 3 + 24, 24) == RED,
                   timeout=30, every=0.01)
        app.shot().save_png(out)
    finally:
        app.close()
        x.stop()


if __name__ == "__main__":
    main(sys.argv[1])
