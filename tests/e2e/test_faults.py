"""test_faults.py -- the real program under faults: broken sample files in its bank, no sound
device, two copies started at once, and ending it while it plays."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness.desktop import BUILD, E2ETest, wait_until

RED = (255, 0, 0)
FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures", "make_bad_wavs.py")
# Files the loader must refuse; the others it may decode honestly, and then they play.
REFUSED = {"empty.wav", "header_cut_short.wav", "zero_length_data.wav", "png_renamed.wav",
           "folder_named_like.wav"}


class BrokenBankTest(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tmp = tempfile.mkdtemp(prefix="tolvane-bank-")
        cls.bad = os.path.join(cls.tmp, "bad")
        subprocess.run([sys.executable, FIXTURES, cls.bad], check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["chmod", "-R", "u+rwx", cls.tmp], check=False)
        shutil.rmtree(cls.tmp, ignore_errors=True)
        super().tearDownClass()

    def test_a_broken_sample_silences_only_its_own_notes(self):
        for name in sorted(os.listdir(self.bad)):
            with self.subTest(file=name):
                bank = os.path.join(self.tmp, "run")
                shutil.rmtree(bank, ignore_errors=True)
                shutil.copytree(os.path.join(BUILD, "OCT3"), os.path.join(bank, "OCT3"))
                target = os.path.join(bank, "OCT3", "029.wav")  # E4: the top row
                os.remove(target)
                source = os.path.join(self.bad, name)
                if os.path.isdir(source):
                    os.mkdir(target)
                else:
                    shutil.copyfile(source, target)
                app = self.started(cwd=bank)
                try:
                    app.click(55, 55)           # the broken note
                    wait_until("its marker", lambda: app.pixel(72, 72) == RED)
                    app.click(55, 55 + 48)      # B3, untouched
                    heard = app.wait_for_notes(1)
                    wait_until("half a second more",
                               lambda: app.audio_seconds() > heard[-1][0] + 0.5)
                    heard = app.notes()
                    self.assertPitch("B3", heard[-1][1])
                    if name in REFUSED:
                        self.assertEqual(1, len(heard), heard)
                        self.assertIn("1 of 41 samples could not be loaded", app.stderr_text())
                    app.key("Escape")
                    self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])
                finally:
                    # Whatever failed, this copy ends here and does not hold up the next.
                    app.close()
                    self.apps.remove(app)


class FaultTest(E2ETest):
    def test_no_sound_device_runs_silent(self):
        app = self.started(audio=False, extra_env={"SDL_AUDIODRIVER": "no_such_driver"})
        app.click(55, 55)
        wait_until("the marker", lambda: app.pixel(72, 72) == RED)
        self.assertIn("no sound", app.stderr_text())
        app.key("Escape")
        self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])

    def test_two_copies_started_together_one_runs(self):
        first, second = self.start(audio=False), self.start(audio=False)
        deadline_hit = wait_until("one of them to give up",
                                  lambda: first.proc.poll() is not None
                                  or second.proc.poll() is not None)
        self.assertTrue(deadline_hit)
        loser, winner = (first, second) if first.proc.poll() is not None else (second, first)
        self.assertEqual(255, loser.wait_exit())
        self.assertIn("already running", loser.stderr_text())
        winner.wait_for_first_frame()
        self.assertIsNone(winner.proc.poll())

    def test_escape_and_close_while_playing_end_with_status_zero(self):
        from harness.desktop import WM_CLOSE
        for how in ("escape", "close"):
            with self.subTest(how=how):
                app = self.started()
                app.click(55, 55)
                app.key("space")
                wait_until("playing", lambda: app.shot().count(RED, 300, 400, 250, 16) > 50)
                if how == "escape":
                    app.key("Escape")
                else:
                    subprocess.run([WM_CLOSE, app.window], env=self.x.env, check=True,
                                   timeout=10)
                self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])
                app.close()
                self.apps.remove(app)


if __name__ == "__main__":
    unittest.main()
