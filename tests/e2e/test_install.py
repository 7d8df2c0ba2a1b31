"""test_install.py -- installing Tolvane: into a prefix with `cmake --install`, and as a Debian
package unpacked into a scratch root. The desktop entry, metadata and manual page hold, lintian
finds nothing wrong with the package, and the installed program, started from an unrelated folder,
finds its own samples and plays them."""

import configparser
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness.desktop import BUILD, E2ETest, wait_until

APP_ID = "org.tolvane.Tolvane"
EXPECTED = [
    "bin/tolvane",
    "share/applications/%s.desktop" % APP_ID,
    "share/metainfo/%s.metainfo.xml" % APP_ID,
    "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
    "share/man/man1/tolvane.1.gz",
    "share/doc/tolvane/copyright",
    "share/doc/tolvane/changelog.Debian.gz",
    "share/tolvane/OCT3/001.wav",
    "share/tolvane/OCT3/041.wav",
]


def sanitized_build():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return "TOLVANE_SANITIZE:BOOL=ON" in f.read()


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

    def check_tree(self, prefix, installed_prefix):
        """Checks the installed files under `prefix`, which was installed for `installed_prefix`
        (the same, or /usr for the package)."""
        for rel in EXPECTED:
            self.assertTrue(os.path.isfile(os.path.join(prefix, rel)), rel)
        self.assertEqual(41, len(glob.glob(os.path.join(prefix, "share/tolvane/OCT3/*.wav"))))
        entry_path = os.path.join(prefix, "share/applications/%s.desktop" % APP_ID)
        entry = desktop_entry(entry_path)
        self.assertNotIn("Path", entry, "the program finds its samples itself")
        self.assertEqual("false", entry["Terminal"])
        self.assertIn("Audio", entry["Categories"].split(";"))
        self.assertEqual(os.path.join(installed_prefix, "bin/tolvane"), entry["Exec"],
                         "starts the installed program, on the PATH or not")
        done = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertEqual("", done.stdout + done.stderr, "no warnings")
        done = subprocess.run(["appstreamcli", "validate", "--no-net",
                               os.path.join(prefix, "share/metainfo/%s.metainfo.xml" % APP_ID)],
                              capture_output=True, text=True)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        done = subprocess.run(["man", "-l", "-Tutf8", os.path.join(prefix, "share/man/man1/tolvane.1.gz")],
                              capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
        if done.returncode == 0:  # man itself is not on every machine
            plain = re.sub(".\b", "", done.stdout)  # drop the overstrike of bold and underline
            for heading in ("OPTIONS", "KEYS", "FILES", "EXIT STATUS"):
                self.assertIn(heading, plain)
            self.assertIn(os.path.join(installed_prefix, "share/tolvane/OCT3"),
                          re.sub(r"[\s\u2010]+", "", plain), "names the real sample folder")
        with open(os.path.join(prefix, "share/doc/tolvane/copyright")) as f:
            self.assertTrue(f.read().startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))
        return entry

    def start_installed(self, program):
        """Starts the installed program from a folder that has nothing to do with it: it draws
        its first frame, finds its own samples, and a clicked note sounds."""
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        app = self.started(cwd=elsewhere, program=program)
        self.assertNotIn("could not be loaded", app.stderr_text())
        app.click(55, 55)
        wait_until("the marker", lambda: app.pixel(72, 72) == (255, 0, 0))
        self.assertPitch("E4", app.wait_for_notes(1)[0][1])
        app.key("Escape")
        self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])

    def test_cmake_install_into_a_prefix(self):
        prefix = os.path.join(self.tmp, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                       capture_output=True)
        self.check_tree(prefix, prefix)
        self.start_installed(os.path.join(prefix, "bin/tolvane"))
        # Removing what the install says it installed, as `xargs rm < install_manifest.txt`
        # does, leaves nothing of ours behind: no menu entry pointing at a removed program.
        with open(os.path.join(BUILD, "install_manifest.txt")) as f:
            listed = f.read().split("\n")
        for path in filter(None, listed):
            os.remove(path)
        left = [os.path.relpath(os.path.join(d, name), prefix)
                for d, _, names in os.walk(prefix) for name in names]
        self.assertEqual([], left, "installed but not in the manifest")

    def test_debian_package_unpacked_into_a_scratch_root(self):
        out = os.path.join(self.tmp, "deb")
        subprocess.run(["cpack", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                       check=True, capture_output=True)
        debs = glob.glob(os.path.join(out, "*.deb"))
        self.assertEqual(1, len(debs))
        info = subprocess.run(["dpkg-deb", "-f", debs[0], "Depends"], check=True,
                              capture_output=True, text=True).stdout
        # SDL2, the sound server's client library, D-Bus (for rtkit) and the C library alone:
        # our own mixer, and glyphs made at build time (SDL2 itself depends on the two others). A
        # sanitizer build adds its own run-time libraries.
        depends = {d.split()[0] for d in info.split(",")}
        if sanitized_build():
            depends -= {"libasan8", "libubsan1", "libgcc-s1", "libstdc++6"}
        self.assertEqual({"libc6", "libsdl2-2.0-0", "libpulse0", "libdbus-1-3"}, depends, info)
        root = os.path.join(self.tmp, "root")
        subprocess.run(["dpkg", "-x", debs[0], root], check=True)
        self.check_tree(os.path.join(root, "usr"), "/usr")
        self.start_installed(os.path.join(root, "usr/bin/tolvane"))
        # A package Debian would take: lintian finds no error and no warning.
        done = subprocess.run(["lintian", "--info", "--tag-display-limit", "0", debs[0]],
                              capture_output=True, text=True)
        bad = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual([], bad, done.stdout + done.stderr)


class PackageScriptTest(unittest.TestCase):
    def test_without_root_or_sudo_it_says_what_to_install_and_how(self):
        """A user without root and without sudo, two packages missing: the set-up scripts name
        them and the command to run as root, and fail, instead of ending at "sudo: command not
        found"."""
        with tempfile.TemporaryDirectory() as tools:
            for name, body in [("id", "echo 1000"), ("dpkg-query", "exit 1")]:
                with open(os.path.join(tools, name), "w") as f:
                    f.write("#!/bin/sh\n%s\n" % body)
                os.chmod(os.path.join(tools, name), 0o755)
            os.symlink(shutil.which("grep"), os.path.join(tools, "grep"))
            script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "packages.sh")
            done = subprocess.run(["/bin/bash", "-c", '. "$0"; install_missing "" xvfb weston',
                                   script], env={"PATH": tools}, capture_output=True, text=True,
                                  timeout=30)
        self.assertEqual(1, done.returncode, done.stderr)
        self.assertIn("Missing packages: xvfb weston", done.stderr)
        self.assertIn("as root, run\n  apt-get update && apt-get install -y xvfb weston\n",
                      done.stderr)
        self.assertNotIn("not found", done.stderr)


if __name__ == "__main__":
    unittest.main()
