"""test_install.py -- installing Tolvane: into a prefix with `cmake --install`, and as a Debian
package unpacked into a scratch root; the desktop entry and metadata validate, and the installed
program starts from the desktop entry's working folder and finds its samples."""

import configparser
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import BUILD, E2ETest

APP_ID = "org.tolvane.Tolvane"
EXPECTED = [
    "bin/tolvane",
    "share/applications/%s.desktop" % APP_ID,
    "share/metainfo/%s.metainfo.xml" % APP_ID,
    "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
    "share/man/man1/tolvane.1",
    "share/tolvane/OCT3/001.wav",
    "share/tolvane/OCT3/041.wav",
]


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path)
    return parser["Desktop Entry"]


class InstallTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.tmp = tempfile.mkdtemp(prefix="tolvane-install-")

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def check_tree(self, prefix, data_dir):
        for rel in EXPECTED:
            self.assertTrue(os.path.isfile(os.path.join(prefix, rel)), rel)
        self.assertEqual(41, len(glob.glob(os.path.join(prefix, "share/tolvane/OCT3/*.wav"))))
        entry_path = os.path.join(prefix, "share/applications/%s.desktop" % APP_ID)
        entry = desktop_entry(entry_path)
        self.assertEqual(data_dir, entry["Path"])
        self.assertEqual("false", entry["Terminal"])
        self.assertIn("Audio", entry["Categories"].split(";"))
        self.assertEqual("tolvane", entry["Exec"])
        done = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertEqual("", done.stdout + done.stderr, "no warnings")
        done = subprocess.run(["appstreamcli", "validate", "--no-net",
                               os.path.join(prefix, "share/metainfo/%s.metainfo.xml" % APP_ID)],
                              capture_output=True, text=True)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        done = subprocess.run(["man", "-l", "-Tutf8", os.path.join(prefix, "share/man/man1/tolvane.1")],
                              capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
        if done.returncode == 0:  # man itself is not on every machine
            plain = re.sub(".\b", "", done.stdout)  # drop the overstrike of bold and underline
            for heading in ("KEYS", "FILES", "EXIT STATUS"):
                self.assertIn(heading, plain)
        return entry

    def start_installed(self, program, folder):
        app = self.started(cwd=folder, audio=False, program=program)
        self.assertNotIn("could not be loaded", app.stderr_text())
        app.key("Escape")
        self.assertEqual(0, app.wait_exit())

    def test_cmake_install_into_a_prefix(self):
        prefix = os.path.join(self.tmp, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                       capture_output=True)
        entry = self.check_tree(prefix, os.path.join(prefix, "share/tolvane"))
        self.start_installed(os.path.join(prefix, "bin/tolvane"), entry["Path"])

    def test_debian_package_unpacked_into_a_scratch_root(self):
        out = os.path.join(self.tmp, "deb")
        subprocess.run(["cpack", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                       check=True, capture_output=True)
        debs = glob.glob(os.path.join(out, "*.deb"))
        self.assertEqual(1, len(debs))
        info = subprocess.run(["dpkg-deb", "-f", debs[0], "Depends"], check=True,
                              capture_output=True, text=True).stdout
        # SDL2 and the C library alone: our own mixer, and glyphs made at build time.
        self.assertEqual(["libc6", "libsdl2-2.0-0"],
                         sorted(d.split()[0] for d in info.split(",")), info)
        root = os.path.join(self.tmp, "root")
        subprocess.run(["dpkg", "-x", debs[0], root], check=True)
        entry = self.check_tree(os.path.join(root, "usr"), "/usr/share/tolvane")
        self.start_installed(os.path.join(root, "usr/bin/tolvane"), root + entry["Path"])


if __name__ == "__main__":
    unittest.main()
