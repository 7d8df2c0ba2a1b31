"""test_transitions.py -- what happens as the window goes away and comes back, under a window
manager and through a real PulseAudio server: after each restore the loop plays one step at once
and then a step apart, the sound fades out and in instead of clicking, and the click that brings
the window forward counts. The server's null sink runs on the system clock, so its recording is the
sound's own timeline."""

import os
import shutil
import subprocess
import time
import unittest

from harness.desktop import (BUILD, RATE, E2ETest, PulseServer, Recorder, end_process, loudest,
                             wait_until)

RED = (255, 0, 0)
DOT = (0, 200, 255)
ONSETS = os.path.join(BUILD, "bench", "onsets")
E4 = os.path.join(BUILD, "OCT3", "029.wav")
STEP = RATE // 4  # tempo 120
FOUND = 0.3  # what a fit of a fresh note leaves, at most, over the note's energy
FADE_MOST = 300  # the largest sample next to a pause or a resume: no click


def onsets(path, lines, before_ms, after_ms):
    """For each approximate frame, where a fresh E4 fits best near it, and how well."""
    out = subprocess.run([ONSETS, path, E4, str(before_ms), str(after_ms)],
                         input="".join("%d\n" % f for f in lines), capture_output=True, text=True,
                         check=True, timeout=120).stdout
    return [(int(f), float(fit)) for f, fit in (line.split() for line in out.splitlines())]


def samples(path, start, end):
    with open(path, "rb") as f:
        f.seek(2 * start)
        data = f.read(2 * (end - start))
    return [int.from_bytes(data[i:i + 2], "little", signed=True) for i in range(0, len(data), 2)]


def silences(path, start, end, min_frames):
    """The runs of exact silence of `min_frames` or more in [start, end), as (first, past)."""
    values = samples(path, start, end)
    runs, first = [], None
    for i, v in enumerate(values + [1]):
        if v == 0 and first is None:
            first = i
        elif v != 0 and first is not None:
            if i - first >= min_frames:
                runs.append((start + first, start + i))
            first = None
    return runs


@unittest.skipUnless(shutil.which("openbox") and shutil.which("pulseaudio"),
                     "openbox or PulseAudio is not installed")
class TransitionTest(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.wm = subprocess.Popen(["openbox", "--sm-disable"], env=cls.x.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("the window manager", lambda: "window id" in cls.x.run(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False).stdout)

    @classmethod
    def tearDownClass(cls):
        end_process(cls.wm)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.pulse = PulseServer()
        self.addCleanup(self.pulse.stop)

    def viewable(self, app):
        state = self.x.run("xwininfo", "-id", app.window, check=False).stdout
        return "IsViewable" in state

    def test_each_restore_plays_one_step_at_once_then_a_step_apart_without_a_click(self):
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        wait_until("the program's sound stream", self.pulse.playing_clients)
        for c in range(8):  # the top string: E4 on every step
            app.click(60 + 48 * c, 60)
        wait_until("the pattern", lambda: all(app.pixel(72 + 48 * c, 72) == RED for c in range(8)))
        path = os.path.join(self.pulse.tmp, "holds.raw")
        recorder = Recorder(self.pulse, path, 5)
        self.addCleanup(recorder.stop)
        wait_until("silence", lambda: recorder.frames > RATE // 2 and loudest(
            path, 2 * (recorder.frames - RATE // 10)) == 0, timeout=20)
        app.key("space")
        restores = []
        for cycle in range(3):
            # A second and a bit of the loop, so the hold falls somewhere inside a step.
            playing = recorder.frames
            wait_until("the loop to play", lambda: recorder.frames > playing + RATE * (1.1 + 0.07 * cycle),
                       timeout=30)
            self.x.xdotool("windowminimize", app.window)
            wait_until("the window to go", lambda: not self.viewable(app))
            # Paused: the sink's recording falls silent and stays so.
            wait_until("the sound to pause", lambda: recorder.frames > RATE // 5 and loudest(
                path, 2 * (recorder.frames - RATE // 5)) == 0, timeout=20)
            restores.append(recorder.frames)
            self.x.xdotool("windowactivate", app.window)
            wait_until("the window back", lambda: self.viewable(app))
            app.locate()
            back = recorder.frames
            wait_until("seven steps after it", lambda: recorder.frames > back + 8 * STEP, timeout=30)
        app.key("space")
        recorder.stop()

        for cycle, quiet in enumerate(restores):
            # The first fresh note after the hold: the step played at once.
            candidates = onsets(path, [quiet + k * 441 for k in range(200)], 0, 10)
            first = next((f for f, fit in candidates if fit < FOUND), None)
            self.assertIsNotNone(first, "restore %d: no step after it" % cycle)
            steps = onsets(path, [first + k * STEP for k in range(1, 7)], 10, 10)
            at = [first] + [f for f, _ in steps]
            self.assertEqual([], [(k + 1, round(fit, 2)) for k, (_, fit) in enumerate(steps)
                                  if fit >= FOUND], "restore %d: every step sounds" % cycle)
            lengths = [round((b - a) * 1000 / RATE, 2) for a, b in zip(at, at[1:])]
            self.assertEqual([], [ms for ms in lengths if abs(ms - 250) > 2.0],
                             "restore %d: the steps after the one at once, a step apart: %s"
                             % (cycle, lengths))

        # Where the sound stopped for each hold and came back, it faded: no step in the signal.
        ends = [end for end in restores]
        for cycle, quiet in enumerate(ends):
            gap = [run for run in silences(path, quiet - 10 * RATE, quiet + 5 * RATE, RATE // 10)
                   if run[0] < quiet < run[1]]
            self.assertEqual(1, len(gap), "restore %d: one silence for the hold" % cycle)
            went, came = gap[0]
            before = samples(path, went - 44, went)
            after = samples(path, came, came + 44)
            self.assertLessEqual(max(abs(v) for v in before), FADE_MOST,
                                 "restore %d: the pause clicks" % cycle)
            self.assertLessEqual(max(abs(v) for v in after), FADE_MOST,
                                 "restore %d: the resume clicks" % cycle)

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
