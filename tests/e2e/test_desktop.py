"""test_desktop.py -- Tolvane as a desktop citizen: its command line, one copy per display however
the display is spelled, its icon, one plain line when there is no sound, and starting from a
launcher that closed its standard streams."""

import os
import re
import subprocess
import unittest

from harness.desktop import E2ETest, PROGRAM, wait_until

SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(tolvane VERSION (\S+)", f.read()).group(1)


class CommandLineTest(unittest.TestCase):
    def test_options(self):
        usage = "Usage: tolvane [OPTION]"
        cases = [
            # arguments, exit status, what stdout holds, what stderr is
            (["--help"], 0, usage, ""),
            (["-h"], 0, usage, ""),
            (["--version"], 0, "tolvane %s\n" % project_version(), ""),
            (["-V"], 0, "tolvane %s\n" % project_version(), ""),
            (["--bogus"], 2, "", "tolvane: unknown option '--bogus'\nTry 'tolvane --help'.\n"),
            (["-x"], 2, "", "tolvane: unknown option '-x'\nTry 'tolvane --help'.\n"),
            (["pattern.txt"], 2, "",
             "tolvane: unexpected argument 'pattern.txt'\nTry 'tolvane --help'.\n"),
            (["--help", "--bogus"], 0, usage, ""),
            (["--pattern", "v1/t121/s0/--------/--------/--------/--------/--------/--------"],
             2, "", "tolvane: the pattern 'v1/t121/s0/--------/--------/--------/--------/"
             "--------/--------' cannot be opened: its tempo is not an even number from 10 to "
             "512\n"),
            (["--export-midi"], 2, "",
             "tolvane: option '--export-midi' needs a value\nTry 'tolvane --help'.\n"),
            (["--loops", "2"], 2, "",
             "tolvane: '--loops' goes with --export-wav\nTry 'tolvane --help'.\n"),
            (["--export-wav", "x.wav", "--loops", "2x"], 2, "",
             "tolvane: the loops are a number from 1 to 100, not '2x'\nTry 'tolvane --help'.\n"),
        ]
        # No display at all: whatever opened a window would fail with 255 instead.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for args, status, out, err in cases:
            done = subprocess.run([PROGRAM] + args, env=env, capture_output=True, text=True,
                                  timeout=20)
            self.assertEqual(status, done.returncode, args)
            self.assertIn(out, done.stdout, args)
            if not out:
                self.assertEqual("", done.stdout, args)
            self.assertEqual(err, done.stderr, args)
        help_text = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True).stdout
        for word in ("Space", "Shift+Up", "the tempo", "Escape", "-h, --help", "-V, --version",
                     "-v, --verbose", "Ctrl+C", "Ctrl+V",
                     "--pattern LINK", "--export-wav FILE", "--loops N", "--export-midi FILE",
                     "<program's folder>/OCT3", "share/tolvane/OCT3"):
            self.assertIn(word, help_text)


class DesktopTest(E2ETest):
    def test_one_copy_per_display_however_it_is_spelled(self):
        first = self.started()
        number = self.x.display.lstrip(":")
        for spelling in (":%s.0" % number, "unix:%s" % number, "unix:%s.0" % number):
            second = self.start(extra_env={"DISPLAY": spelling}, audio=False)
            self.assertEqual(255, second.wait_exit(), spelling)
            self.assertIn("already running", second.stderr_text(), spelling)
        self.assertEqual((200, 200, 200), first.pixel(600, 200), "the first runs on")

    def test_another_hosts_display_is_another_display(self):
        first = self.started()
        # The same number on another host names another machine's display: no lock is shared
        # with it, so the start goes on to the display itself (and fails there, as nothing
        # listens there: our X servers take no TCP), never stopping at "already running".
        number = self.x.display.lstrip(":")
        other = self.start(extra_env={"DISPLAY": "127.0.0.2:%s" % number}, audio=False)
        self.assertEqual(255, other.wait_exit(timeout=30))
        self.assertNotIn("already running", other.stderr_text())
        self.assertIn("cannot open a window", other.stderr_text())
        self.assertEqual((200, 200, 200), first.pixel(600, 200))

    def test_started_from_anywhere_in_a_build_it_finds_its_samples(self):
        # The natural first command, from the repository's root: build/tolvane.
        app = self.started(cwd=SOURCE)
        app.click(55, 55)
        self.assertPitch("E4", app.wait_for_notes(1)[0][1])
        self.assertNotIn("could not be loaded", app.stderr_text())

    def test_window_has_the_project_icon(self):
        app = self.started(audio=False)
        out = self.x.run("xprop", "-id", app.window, "-notype", "_NET_WM_ICON").stdout
        self.assertNotIn("not found", out)
        sizes = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])[:2]]
        self.assertEqual([64, 64], sizes)

    def test_no_sound_device_is_one_plain_line(self):
        # No driver named, no sound server to be found, no sound card on this machine.
        app = self.start(audio=False, extra_env={"SDL_AUDIODRIVER": "",
                                                 "PULSE_SERVER": "unix:/nonexistent/socket",
                                                 "AUDIODEV": "/nonexistent"})
        app.wait_for_first_frame()
        app.click(55, 55)
        wait_until("the marker", lambda: app.pixel(72, 72) == (255, 0, 0))
        lines = app.stderr_text().splitlines()
        self.assertEqual(1, len(lines), lines)
        self.assertTrue(lines[0].startswith("tolvane: no sound"), lines)
        app.key("Escape")
        self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])

    def test_started_with_its_standard_streams_closed(self):
        env = dict(self.x.env, SDL_AUDIODRIVER="dummy")
        proc = subprocess.Popen(["sh", "-c", 'exec "$0" <&- >&- 2>&-', PROGRAM], env=env,
                                cwd=os.path.dirname(PROGRAM))
        try:
            _, (x, y) = self.x.window_of(proc.pid, "Tolvane")
            wait_until("the first frame", lambda: self.x.screenshot().pixel(x + 600, y + 200)
                       == (200, 200, 200))
            self.x.xdotool("mousemove", x + 600, y + 300)
            self.x.xdotool("key", "Escape")
            self.assertEqual(0, proc.wait(10))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    unittest.main()
