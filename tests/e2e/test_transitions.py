"""test_transitions.py -- what happens as the window goes away and comes back, under a window
manager and through a real PulseAudio server: after each restore the loop plays one step at once
and then a step apart, the sound fades out and in instead of clicking, and the click that brings
the window forward counts. The server's null sink runs on the system clock, so its recording is the
sound's own timeline."""

import os
import shutil
import subprocess
import unittest

from harness.desktop import (BUILD, RATE, E2ETest, PulseServer, after_holds, end_process,
                             hold_cycles, recording_in_silence, start_window_manager,
                             top_string_on_every_step, wait_until)

RED = (255, 0, 0)
E4 = os.path.join(BUILD, "OCT3", "029.wav")
STEP = RATE // 4  # tempo 120
FADE_MOST = 300  # the largest sample next to a pause or a resume: no click


@unittest.skipUnless(shutil.which("openbox") and shutil.which("pulseaudio"),
                     "openbox or PulseAudio is not installed")
class TransitionTest(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wm = start_window_manager(cls.x)

    @classmethod
    def tearDownClass(cls):
        end_process(cls.wm)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.pulse = PulseServer()
        self.addCleanup(self.pulse.stop)

    def test_each_restore_plays_one_step_at_once_then_a_step_apart_without_a_click(self):
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        wait_until("the program's sound stream", self.pulse.playing_clients)
        top_string_on_every_step(app)
        path, recorder = recording_in_silence(self.pulse, "holds.raw", self)
        app.key("space")
        restores = hold_cycles(app, recorder, path, 3)
        app.key("space")
        recorder.stop()

        for cycle, (lengths, missed, (pause, resume)) in enumerate(
                after_holds(path, E4, STEP, restores)):
            self.assertTrue(lengths, "restore %d: no step after it" % cycle)
            self.assertEqual([], missed, "restore %d: every step sounds" % cycle)
            self.assertEqual([], [ms for ms in lengths if abs(ms - 250) > 2.0],
                             "restore %d: the steps after the one at once, a step apart: %s"
                             % (cycle, lengths))
            self.assertIsNotNone(pause, "restore %d: one silence for the hold" % cycle)
            self.assertLessEqual(pause, FADE_MOST, "restore %d: the pause clicks" % cycle)
            self.assertLessEqual(resume, FADE_MOST, "restore %d: the resume clicks" % cycle)

    def test_the_click_that_activates_the_window_counts(self):
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        other = subprocess.Popen(["xmessage", "-geometry", "+700+500", "another window"],
                                 env=self.x.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, other)
        found = wait_until("the other window", lambda: self.x.run(
            "xdotool", "search", "--onlyvisible", "--name", "^xmessage$", check=False).stdout.split())
        self.x.xdotool("windowactivate", found[0])
        wait_until("the other window to have the focus",
                   lambda: self.x.xdotool("getactivewindow").strip() == found[0])
        app.click(55, 55)
        wait_until("the cell to switch on with the first click", lambda: app.pixel(72, 72) == RED)


if __name__ == "__main__":
    unittest.main()
