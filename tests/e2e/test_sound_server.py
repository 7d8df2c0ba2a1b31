"""test_sound_server.py -- through a real PulseAudio server: notes sound, the server dies and comes
back, and notes sound again without restarting Tolvane; the stream asks for a short queue unless
the user chose one; the loop keeps its tempo to the millisecond while a click still sounds at once.
The server's null sink runs on the system clock, so its recording is the sound's own timeline."""

import os
import shutil
import statistics
import tempfile
import time
import unittest

from harness import (BUILD, MISSED_FIT, RATE, E2ETest, PulseServer, Recorder, follow_loop, loudest,
                     silent_gaps, wait_until)

RED = (255, 0, 0)
DOT = (0, 200, 255)


@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("parec"),
                     "PulseAudio is not installed")
class SoundServerTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.log = tempfile.NamedTemporaryFile(prefix="tolvane-pulse-log-", delete=False).name
        self.addCleanup(os.unlink, self.log)
        self.pulse = PulseServer(log_path=self.log)
        self.addCleanup(self.pulse.stop)

    def clicked_note_is_heard(self, app, recording, colour):
        """Clicks the top-left cell and waits until the sink carries a loud note."""
        self.pulse.record(recording)
        wait_until("the recorder", lambda: os.path.getsize(recording) > 0)
        quiet = os.path.getsize(recording)
        app.click(55, 55)
        wait_until("the cell to switch", lambda: app.pixel(72, 72) == colour)
        wait_until("the note in the sound server", lambda: loudest(recording, quiet) > 0.05)

    def test_notes_sound_again_after_the_server_restarts(self):
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        self.clicked_note_is_heard(app, os.path.join(self.pulse.tmp, "before.raw"), RED)
        self.pulse.kill()
        self.pulse.start()
        wait_until("Tolvane to play into the new server", self.pulse.playing_clients)
        self.one_stream_stays()
        self.clicked_note_is_heard(app, os.path.join(self.pulse.tmp, "after.raw"), DOT)
        self.assertEqual("", app.stderr_text(), "nothing to say: the sound came back by itself")
        app.key("Escape")
        self.assertEqual(0, app.wait_exit())

    def test_a_server_that_starts_after_tolvane_is_used(self):
        self.pulse.kill()  # not up yet, as at login
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        self.assertIn("no sound", app.stderr_text())
        said = app.stderr_text()
        self.pulse.start()
        wait_until("Tolvane to find the server", self.pulse.playing_clients)
        self.one_stream_stays()
        self.clicked_note_is_heard(app, os.path.join(self.pulse.tmp, "late.raw"), RED)
        self.assertEqual(said, app.stderr_text(), "one line for the missing server, no more")

    def one_stream_stays(self):
        """Exactly one stream of Tolvane's plays into the server, and goes on doing so: a reopen
        that lost count would add one every half second."""
        for _ in range(15):
            streams = self.pulse.playing_clients().splitlines()
            self.assertEqual(1, len(streams), streams)
            time.sleep(0.1)  # a second and a half of watching; nothing to wait for

    def test_stream_asks_for_a_short_queue_unless_the_user_chose_one(self):
        for env, asked_ms in [({}, 7), ({"PULSE_LATENCY_MSEC": "40"}, 40)]:
            with self.subTest(env=env):
                app = self.started(audio=False, extra_env=self.pulse.client_env(**env))
                wait_until("the program's sound stream", self.pulse.playing_clients)
                app.key("Escape")
                self.assertEqual(0, app.wait_exit())
                with open(self.log) as f:
                    requests = [float(line.split("Requested tlength=")[1].split(" ms")[0])
                                for line in f if "Requested tlength=" in line]
                # Whole frames: 7 ms is asked for as 6.98.
                self.assertAlmostEqual(asked_ms, requests[-1], delta=0.05)

    def test_loop_keeps_its_tempo_and_a_click_sounds_at_once(self):
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        wait_until("the program's sound stream", self.pulse.playing_clients)
        for c in range(8):  # the top string: E4 on every step
            app.click(60 + 48 * c, 60)
        wait_until("the pattern", lambda: all(app.pixel(72 + 48 * c, 72) == RED for c in range(8)))
        path = os.path.join(self.pulse.tmp, "loop.raw")
        recorder = Recorder(self.pulse, path, 5)
        self.addCleanup(recorder.stop)
        # On a busy machine the sound server may run dry: that is a dropout, reported as such, and
        # the steps after it cannot be followed in the recording. The loop plays again, up to
        # three times, until enough whole steps have been judged.
        results = []
        while len(results) < 3 and sum(clean for _, clean, _ in results) < 16:
            results.append(self.loop_once(app, recorder, path))
        late = [ms for steps, _, _ in results for ms in steps]
        dropouts = [d for _, _, drops in results for d in drops]
        self.assertEqual([], late, "steps 250 ms apart within 1 ms (dropouts: %s)" % dropouts)
        self.assertGreaterEqual(sum(clean for _, clean, _ in results), 16,
                                "enough whole steps to judge: %s" % results)
        clicks = self.clicks_to_sound(app, recorder, path)
        # A click comes about a server queue after it: 7 ms, or 20 ms once a busy machine has
        # made the stream move. A scheduled note would come the look-ahead (25 ms) later still.
        with open(self.log) as f:
            queue = [float(line.split("Requested tlength=")[1].split(" ms")[0])
                     for line in f if "Requested tlength=" in line][-1]
        self.assertLess(statistics.median(clicks), queue + 15.0,
                        "click to sound, ms, with a %.0f ms queue: %s" % (queue, clicks))

    def loop_once(self, app, recorder, path):
        """Plays the loop from silence for 24 steps and stops it: the steps that were not 250 ms
        within 1 ms, how many whole steps were judged, and the dropouts."""
        # What sounded before dies away first, so the loop starts from silence.
        wait_until("silence", lambda: recorder.frames > RATE // 2 and loudest(
            path, 2 * (recorder.frames - RATE // 10)) == 0, timeout=20)
        start = recorder.frames
        app.key("space")
        wait_until("24 steps", lambda: recorder.frames > start + 25 * RATE // 4, timeout=60)
        app.key("space")
        e4 = os.path.join(BUILD, "OCT3", "029.wav")
        onsets = follow_loop(path, start, RATE // 4, [e4])[:24]
        gaps = silent_gaps(path, onsets[0][0] + 1024, min_frames=16)  # past its quiet start
        # A dropout too short to leave silence can still make the server play the rest later:
        # then no step after it fits where it was due. A step that did not sound leaves the
        # ones after it to fit as before.
        followed = len(onsets)
        while followed > 0 and onsets[followed - 1][1] > MISSED_FIT:
            followed -= 1
        ends = [g for g, _ in gaps[:1]] + [at for at, _ in onsets[followed:followed + 1]]
        first_gap = min(ends) if ends else float("inf")
        self.assertEqual([], [i for i, (at, fit) in enumerate(onsets)
                              if fit > MISSED_FIT and at < first_gap], "every step sounds")
        late, clean, dropouts = [], 0, []
        for (a, fa), (b, fb) in zip(onsets, onsets[1:]):
            cut = [(g, n) for g, n in gaps if a <= g < b]
            if cut:  # the sound server ran dry: a dropout, not a late step
                dropouts.append("%.1f ms of silence %.0f ms into a step" % (
                    sum(n for _, n in cut) * 1000 / RATE, (cut[0][0] - a) * 1000 / RATE))
            elif b >= first_gap:
                continue  # after a dropout the rest may come later: not followed
            elif abs((b - a) * 1000 / RATE - 250) > 1.0:
                late.append(round((b - a) * 1000 / RATE, 2))
            else:
                clean += 1
        return late, clean, dropouts

    def clicks_to_sound(self, app, recorder, path):
        """Clicks the bottom-left cell five times with the loop stopped: for each, the ms from
        just before the click was sent to the arrival of its note in the recording."""
        e3 = os.path.join(BUILD, "OCT3", "017.wav")
        latencies = []
        for _ in range(5):
            wait_until("silence", lambda: loudest(path, 2 * (recorder.frames - RATE // 10)) == 0,
                       timeout=20)
            quiet = recorder.frames
            sent = time.monotonic_ns()
            app.click(60, 60 + 48 * 5)
            wait_until("the note", lambda: recorder.frames > quiet + RATE // 2)
            onset = follow_loop(path, quiet, RATE, [e3])[0][0]
            latencies.append(round((recorder.arrival_ns(onset) - sent) / 1e6, 1))
        return latencies


if __name__ == "__main__":
    unittest.main()
