"""test_export.py -- the loop out of Tolvane and a pattern into it: the WAVE and MIDI files the
command line writes with no display and no sound, read back by other programs (Debian's mido,
fluidsynth); --pattern; and Ctrl+C and Ctrl+V in the real window, through the X clipboard."""

import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave

from harness.desktop import (BUILD, MISSED_FIT, PROGRAM, E2ETest, end_process, follow_loop,
                             read_sample, wait_until)

RED = (255, 0, 0)
SOUNDFONT = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"
# Debian's own Python, which has Debian's mido.
DEBIAN_PYTHON = "/usr/bin/python3"
OPEN_STRINGS = (16, 11, 7, 2, 9, 4)  # each string's open note counted from the bank's C2

# Reads a MIDI file with mido and prints what it holds as JSON.
READ_MIDI = r"""
import json, sys, mido
f = mido.MidiFile(sys.argv[1])
out = {"type": f.type, "ticks": f.ticks_per_beat, "tempo": [], "program": [], "notes": [],
       "ends": []}
for track in f.tracks:
    tick, sounding = 0, {}
    for m in track:
        tick += m.time
        if m.type == "set_tempo":
            out["tempo"].append([tick, m.tempo])
        elif m.type == "program_change":
            out["program"].append([tick, m.channel, m.program])
        elif m.type == "note_on" and m.velocity > 0:
            sounding[m.note] = tick
        elif m.type in ("note_off", "note_on"):
            out["notes"].append([sounding.pop(m.note), tick, m.note])
        elif m.type == "end_of_track":
            out["ends"].append(tick)
    out["notes"].extend([t, None, n] for n, t in sounding.items())
out["notes"].sort()
print(json.dumps(out))
"""


def cells(link):
    """The cells that are on in a link, as (row, column)."""
    strings = link.split("/")[3:]
    return [(r, c) for r in range(6) for c in range(8) if strings[r][c] == "x"]


def no_display_env():
    """An environment with no display and no sound server to reach."""
    env = dict(os.environ, PULSE_SERVER="unix:/nonexistent", SDL_AUDIODRIVER="pulseaudio")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


class ExportTest(unittest.TestCase):
    """The files, with no X server at all."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvane-export-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def tolvane(self, *args):
        return subprocess.run([PROGRAM] + list(args), cwd=self.tmp, env=no_display_env(),
                              capture_output=True, text=True, timeout=60)

    def test_the_wave_file_has_its_onsets_a_step_apart_and_rings_out(self):
        # The top string on every step: each of its plays found by its own sample, to the frame,
        # the fourth cutting off the first.
        link = "v1/t120/s12/xxxxxxxx/--------/--------/--------/--------/--------"
        path = os.path.join(self.tmp, "loop.wav")
        done = self.tolvane("--export-wav", path, "--pattern", link, "--loops", "2")
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual("", done.stderr, "nothing to say: no window, no sound")
        with wave.open(path) as w:
            self.assertEqual((2, 2, 44100), (w.getnchannels(), w.getsampwidth(),
                                             w.getframerate()))
            frames = w.getnframes()
            data = w.readframes(frames)
        # Two loops of 2 s, and the last note (at 3.75 s) rings on to its sample's last sound.
        e4 = read_sample(29)
        audible = max(i for i, v in enumerate(e4) if v != 0) + 1
        self.assertEqual(15 * 11025 + audible, frames)
        left = struct.unpack("<%dh" % (2 * frames), data)[0::2]
        self.assertEqual(left, struct.unpack("<%dh" % (2 * frames), data)[1::2], "centred")
        lead = 1000  # silence before the loop, for the onset finder to start from
        raw = os.path.join(self.tmp, "loop.raw")
        with open(raw, "wb") as f:
            f.write(b"\0\0" * lead + struct.pack("<%dh" % frames, *left))
        onsets = follow_loop(raw, 0, 11025, [os.path.join(BUILD, "OCT3", "029.wav")])[:16]
        self.assertEqual([lead + 11025 * j for j in range(16)], [f for f, _ in onsets])
        self.assertTrue(all(fit < MISSED_FIT for _, fit in onsets), onsets)
        os.remove(raw)

        # Nothing written where nothing is asked for, and a bad request writes nothing.
        for args, why in ((["--export-wav", "x.wav", "--loops", "0"], "1 to 100"),
                          (["--loops", "2"], "--export-wav"),
                          (["--export-wav", "x.wav", "--pattern", "v1/t121"], "tempo"),
                          (["--export-midi"], "value")):
            done = self.tolvane(*args)
            self.assertEqual(2, done.returncode, args)
            self.assertIn(why, done.stderr, args)
        done = self.tolvane("--export-midi", os.path.join(self.tmp, "no", "such", "x.mid"))
        self.assertEqual(1, done.returncode)
        self.assertIn("No such file", done.stderr)
        self.assertEqual(["loop.wav"], sorted(os.listdir(self.tmp)))

    @unittest.skipUnless(os.path.exists(DEBIAN_PYTHON) and shutil.which("fluidsynth") and
                         os.path.exists(SOUNDFONT), "needs python3-mido, fluidsynth and the "
                         "MuseScore General soundfont")
    def test_the_midi_file_reads_back_note_for_note_and_renders(self):
        for link in ("v1/t122/s5/x---x---/--x---x-/-x------/-----x--/---x----/-------x",
                     "v1/t120/s12/xxxxxxxx/--------/--------/--------/--------/x-------",
                     "v1/t10/s0/--------/--------/--------/--------/--------/--------"):
            path = os.path.join(self.tmp, "loop.mid")
            done = self.tolvane("--export-midi", path, "--pattern", link)
            self.assertEqual(0, done.returncode, done.stderr)
            read = subprocess.run([DEBIAN_PYTHON, "-c", READ_MIDI, path], check=True,
                                  capture_output=True, text=True)
            got = json.loads(read.stdout)
            tempo, shift = int(link.split("/")[1][1:]), int(link.split("/")[2][1:])
            self.assertEqual(1, got["type"])
            self.assertEqual(480, got["ticks"])
            # A beat is two steps of the length the loop plays at.
            self.assertEqual([[0, 2 * (30000 // tempo) * 1000]], got["tempo"], link)
            self.assertEqual([[0, 0, 24]], got["program"], "General MIDI's nylon guitar")
            want = []
            for r, c in cells(link):
                later = [k for rr, k in cells(link) if rr == r and k > c]
                want.append([240 * c, 240 * (later[0] if later else 8),
                             36 + OPEN_STRINGS[r] + shift])
            self.assertEqual(sorted(want), got["notes"], link)
            self.assertEqual([1920, 1920], got["ends"], "both tracks last the loop")

            rendered = os.path.join(self.tmp, "loop-fluid.wav")
            synth = subprocess.run(["fluidsynth", "-ni", "-q", "-F", rendered, "-r", "44100",
                                    SOUNDFONT, path], capture_output=True, text=True, timeout=60)
            self.assertEqual(0, synth.returncode, synth.stderr)
            self.assertNotIn("error", (synth.stdout + synth.stderr).lower())
            with wave.open(rendered) as w:
                data = w.readframes(w.getnframes())
            loudest = max(abs(v) for v in struct.unpack("<%dh" % (len(data) // 2), data))
            if cells(link):
                self.assertGreater(loudest, 1000, "fluidsynth played the notes")


class PatternInTheWindowTest(E2ETest):
    """--pattern, Ctrl+C and Ctrl+V in the real window."""

    LINK = "v1/t150/s12/x-------/--------/---x----/--------/--------/-------x"
    OTHER = "v1/t120/s12/--------/xx------/--------/--------/-----x--/--------"

    def on_cells(self, app):
        shot = app.shot()
        return [(r, c) for r in range(6) for c in range(8)
                if shot.pixel(72 + 48 * c, 72 + 48 * r) == RED]

    def test_a_bad_pattern_ends_before_any_window_with_status_two(self):
        done = self.x.run(PROGRAM, "--pattern", "v1/t120/s0/x", check=False)
        self.assertEqual(2, done.returncode)
        self.assertIn("8 steps", done.stderr)
        self.assertEqual("", self.x.run("xdotool", "search", "--name", "^Tolvane$",
                                        check=False).stdout)

    @unittest.skipUnless(shutil.which("xclip"), "xclip is not installed")
    def test_the_pattern_opens_and_ctrl_c_and_ctrl_v_take_links_out_and_in(self):
        app = self.started(args=("--pattern", "https://example.org/#" + self.LINK))
        self.assertEqual([(0, 0), (2, 3), (5, 7)], self.on_cells(app))

        app.key("ctrl+c")
        clipboard = lambda: self.x.run("xclip", "-o", "-selection", "clipboard",  # noqa: E731
                                       check=False).stdout
        wait_until("the link on the clipboard", lambda: clipboard() == self.LINK)

        for text, opens in ((self.OTHER + "\n", [(1, 0), (1, 1), (4, 5)]),
                            ("not a link", [(1, 0), (1, 1), (4, 5)])):
            owner = subprocess.Popen(["xclip", "-i", "-quiet", "-selection", "clipboard"],
                                     env=self.x.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                owner.stdin.write(text.encode())
                owner.stdin.close()
                wait_until("xclip to hold the text", lambda: clipboard() == text)
                app.key("ctrl+v")
                if text.startswith("v1"):
                    wait_until("the link's pattern", lambda: self.on_cells(app) == opens)
                else:
                    wait_until("the reason on stderr",
                               lambda: "not a pattern's link" in app.stderr_text())
                    self.assertEqual(opens, self.on_cells(app), "a bad link changes nothing")
            finally:
                end_process(owner)
        self.assertEqual(1, app.stderr_text().count("not a pattern's link"))


if __name__ == "__main__":
    unittest.main()
