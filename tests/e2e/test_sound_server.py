"""test_sound_server.py -- through a real PulseAudio server: notes sound, the server dies and comes
back, and notes sound again without restarting Tolvane."""

import os
import shutil
import unittest

from harness import E2ETest, PulseServer, loudest, wait_until

RED = (255, 0, 0)
DOT = (0, 200, 255)


@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("parec"),
                     "PulseAudio is not installed")
class SoundServerTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.pulse = PulseServer()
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
        app = self.started(audio=False, extra_env={"SDL_AUDIODRIVER": "pulseaudio",
                                                   "PULSE_SERVER": self.pulse.env["PULSE_SERVER"]})
        self.clicked_note_is_heard(app, os.path.join(self.pulse.tmp, "before.raw"), RED)
        self.pulse.kill()
        self.pulse.start()
        wait_until("Tolvane to play into the new server", self.pulse.playing_clients)
        self.clicked_note_is_heard(app, os.path.join(self.pulse.tmp, "after.raw"), DOT)
        self.assertEqual("", app.stderr_text(), "nothing to say: the sound came back by itself")
        app.key("Escape")
        self.assertEqual(0, app.wait_exit())


if __name__ == "__main__":
    unittest.main()
