"""test_sound_server.py -- through a real PulseAudio server: notes sound, the server dies and comes
back, and notes sound again without restarting Tolvane; the stream asks for a short queue unless
the user chose one."""

import os
import shutil
import tempfile
import unittest

from harness import E2ETest, PulseServer, loudest, wait_until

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
        self.clicked_note_is_heard(app, os.path.join(self.pulse.tmp, "after.raw"), DOT)
        self.assertEqual("", app.stderr_text(), "nothing to say: the sound came back by itself")
        app.key("Escape")
        self.assertEqual(0, app.wait_exit())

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


if __name__ == "__main__":
    unittest.main()
