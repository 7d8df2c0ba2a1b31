"""test_playback.py -- Space plays the pattern in the real window: the screen and the sound."""

import os
import random
import threading
import time
import unittest

from harness.desktop import (FRAME_BYTES, RATE, E2ETest, covered, holds, loudest_next_to,
                             wait_until)

RED = (255, 0, 0)
AMBER = (255, 200, 0)


def play_head_column(img):
    for t in range(8):
        if img.pixel(48 + 48 * t + 24, 24) == RED:
            return t
    return None


class FileGrowth:
    """When each part of SDL's disk file was written, by the monotonic clock: a thread looks at
    its size every few milliseconds until stopped."""

    def __init__(self, path):
        self.path, self.stamps, self.running = path, [], True
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while self.running:
            try:
                self.stamps.append((time.monotonic(), os.path.getsize(self.path)))
            except OSError:
                pass
            time.sleep(0.002)

    def stop(self):
        self.running = False
        self.thread.join(5)

    def written_at(self, seconds):
        """When the file first held `seconds` of sound."""
        want = int(seconds * RATE) * FRAME_BYTES
        return next(t for t, size in self.stamps if size > want)


class PlaybackTest(E2ETest):
    def test_space_loops_the_pattern_and_stops_it(self):
        app = self.started()
        self.assertEqual(0, play_head_column(app.shot()))
        app.click(55 + 48 * 3, 55 + 48 * 1)  # B3 on the fourth step
        wait_until("the marker", lambda: app.pixel(72 + 48 * 3, 72 + 48) == RED)
        app.wait_for_notes(1)

        before = app.audio_seconds()
        growth = FileGrowth(app.audio_path)
        self.addCleanup(growth.stop)
        app.key("space")
        wait_until("the prompt to turn red", lambda: app.pixel(300 + 4, 400 + 8) == RED
                   or app.shot().count(RED, 300, 400, 250, 16) > 50)
        # Each look is a screenshot, which a busy machine can make take as long as a step: looks
        # at a steady pace could then keep to the same few steps of the 2 s loop. At random
        # moments each look finds any column one time in eight.
        seen = set()
        rng = random.Random(8)
        wait_until("the play head to visit every column",
                   lambda: seen.add(play_head_column(app.shot())) or
                   time.sleep(rng.uniform(0, 0.25)) or len(seen - {None}) == 8,
                   timeout=60, every=0.0)

        notes = app.wait_for_notes(3, after=before, timeout=30)
        growth.stop()
        for n in notes:
            self.assertPitch("B3", n[1])
        # One note a loop of eight steps: not two (a loop of half the length), not one in two
        # loops. The steps follow the wall clock, and each is written a little ahead of the part
        # of the file being written as it comes; the disk driver writes at its own pace, not the
        # wall clock's (on an overloaded machine a loop in the file was seen to be 4 s), so the
        # notes are timed by when the file came to hold them. The exact spacing of the steps is
        # judged through the sound server, whose clock keeps time.
        periods = [growth.written_at(b[0]) - growth.written_at(a[0])
                   for a, b in zip(notes, notes[1:])]
        for p in periods:
            self.assertGreater(p, 0.6 * 8 * 0.250, periods)
            self.assertLess(p, 1.9 * 8 * 0.250, periods)

        app.key("space")
        wait_until("the prompt to turn back", lambda: app.shot().count(RED, 300, 400, 250, 16) == 0)
        stopped_at = app.audio_seconds()
        wait_until("three more seconds of sound", lambda: app.audio_seconds() > stopped_at + 3.0,
                   timeout=20)
        later = [n for n in app.notes() if n[0] > stopped_at + 0.05]
        self.assertEqual([], later, "no note after stopping")
        column = play_head_column(app.shot())
        self.assertIsNotNone(column)
        self.assertEqual(column, play_head_column(app.shot()), "the head stands still")


class HoldTest(E2ETest):
    def test_a_hold_fades_out_and_in_without_a_click(self):
        """In the background the loop's sound fades out over a few milliseconds and comes back
        the same way: the samples next to the silence are small, with a loud note ringing."""
        app = self.started()
        for c in range(8):  # the top string: E4 on every step
            app.click(60 + 48 * c, 60)
        wait_until("the pattern", lambda: all(app.pixel(72 + 48 * c, 72) == RED for c in range(8)))

        def tail():
            return app.left_channel(max(0.0, app.audio_seconds() - 0.1))
        # The clicks' own notes die away first: on a busy machine the loop can start after they
        # have, and the silence between would be counted as a hold's.
        wait_until("the clicks' notes to die away",
                   lambda: len(tail()) > RATE // 20 and not any(tail()), timeout=20)
        quiet = len(app.left_channel())
        app.key("space")
        wait_until("the loop", lambda: max(map(abs, tail()), default=0) > 1500, timeout=20)
        for _ in range(2):
            with covered(app):
                wait_until("a tenth of a second of silence",
                           lambda: len(tail()) > RATE // 20 and not any(tail()), timeout=20)
            wait_until("the sound again", lambda: max(map(abs, tail()), default=0) > 1500,
                       timeout=20)
        app.key("space")
        values = app.left_channel()
        found = [h for h in holds(values, RATE // 20) if h[0] >= quiet]
        self.assertEqual(2, len(found), "one silence for each hold")
        self.assertLessEqual(loudest_next_to(values, [e for h in found for e in h]), 300,
                             "no click where the sound stops or comes back")


if __name__ == "__main__":
    unittest.main()
