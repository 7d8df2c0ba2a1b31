"""test_hostile.py -- the real program against hostile files and surroundings: samples that are not
what they say, a window shrunk from outside, a window uncovered while it stands still, and a stale
session-bus address, and a system bus that takes the connection and never answers."""

import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import unittest

from harness.desktop import BUILD, PROGRAM, E2ETest, PulseServer, peak_rss_mib, wait_until

RED = (255, 0, 0)
BACKGROUND = (200, 200, 200)
GiB = 1 << 30


def wave_header(rate, data_bytes, channels=1, bits=16):
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 1, channels, rate, min(rate * align, 0xFFFFFFFF), align, bits)
    return (b"RIFF" + struct.pack("<I", min(36 + data_bytes, 0xFFFFFFFF)) + b"WAVE" + b"fmt "
            + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", data_bytes))


def midi_file(path):
    track = bytes([0x00, 0x90, 0x40, 0x60, 0x83, 0x60, 0x80, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00])
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96)
                + b"MTrk" + struct.pack(">I", len(track)) + track)


def one_hertz_wave(path):
    # A valid file: 64 KiB of frames at 1 Hz, nine hours of sound at the mixer's rate.
    with open(path, "wb") as f:
        f.write(wave_header(1, 65536) + bytes(65536))


def huge_sparse_wave(path):
    # Two gibibytes the header vouches for, all but the header a hole in the file.
    with open(path, "wb") as f:
        f.write(wave_header(44100, 2 * GiB - 64))
    os.truncate(path, 2 * GiB)


def fast_rate_sparse_wave(path):
    # 400 MiB at 2 GHz: a fraction of a second of sound, so its length alone passes; reading it
    # whole is what must not happen.
    with open(path, "wb") as f:
        f.write(wave_header(2000000000, 400 << 20))
    os.truncate(path, 44 + (400 << 20))


def cut_bank_file(path):
    # The bank's own file cut to 100 bytes: a header and a few silent frames of the note's start.
    with open(path, "rb") as f:
        start = f.read(100)
    with open(path, "wb") as f:
        f.write(start)


class HostileSampleTest(E2ETest):
    def test_samples_that_are_not_short_notes_are_refused_unread(self):
        cases = [("a MIDI file", midi_file), ("a WAVE at 1 Hz", one_hertz_wave),
                 ("a 2 GiB sparse WAVE", huge_sparse_wave),
                 ("a 400 MiB sparse WAVE at 2 GHz", fast_rate_sparse_wave),
                 ("a bank file cut to 100 bytes", cut_bank_file)]
        for what, make in cases:
            with self.subTest(what):
                tmp = tempfile.mkdtemp(prefix="tolvane-hostile-")
                try:
                    shutil.copytree(os.path.join(BUILD, "OCT3"), os.path.join(tmp, "OCT3"))
                    make(os.path.join(tmp, "OCT3", "029.wav"))  # E4: the top row
                    app = self.start(cwd=tmp)
                    try:
                        # Loading comes before the first frame: a decoder running away would
                        # hold it back for minutes and gigabytes.
                        app.wait_for_first_frame(timeout=20)
                        self.assertLess(peak_rss_mib(app.proc.pid), 64, "memory stays small")
                        self.assertIn("1 of 41 samples could not be loaded", app.stderr_text())
                        app.click(55, 55 + 48)  # B3 still sounds
                        self.assertPitch("B3", app.wait_for_notes(1)[0][1])
                        app.key("Escape")
                        self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])
                    finally:
                        app.close()
                        self.apps.remove(app)
                finally:
                    shutil.rmtree(tmp, ignore_errors=True)


class HostileSurroundingsTest(E2ETest):
    def test_window_shrunk_from_outside_goes_on(self):
        app = self.started(audio=False)
        app.key("space")  # the play head moves along the top, inside what stays visible
        self.x.xdotool("windowsize", app.window, 640, 200)
        wait_until("the smaller window", lambda: self.x.xdotool(
            "getwindowgeometry", app.window).find("640x200") >= 0)
        seen = set()
        wait_until("the play head to move on in what is left",
                   lambda: seen.add(tuple(app.x.screenshot().crop(
                       app.origin[0], app.origin[1], 640, 48).rgb)) or len(seen) > 2)
        self.assertIsNone(app.proc.poll(), "still running")
        self.x.xdotool("windowsize", app.window, 640, 480)
        wait_until("the whole frame again", lambda: app.pixel(600, 420) == BACKGROUND
                   and app.shot().count((255, 200, 0), 300, 400, 300, 60) > 50)
        app.key("Escape")
        self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])

    def test_uncovered_while_standing_still_shows_its_last_frame(self):
        app = self.started(audio=False)
        cover = subprocess.Popen(
            ["xmessage", "-geometry", "400x300+%d+%d" % (app.origin[0] + 100, app.origin[1] + 100),
             "a window on top"], env=self.x.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        try:
            found = wait_until("the covering window", lambda: self.x.run(
                "xdotool", "search", "--onlyvisible", "--class", "xmessage",
                check=False).stdout.split())
            self.x.xdotool("windowfocus", found[0])
            wait_until("the cover on screen", lambda: app.pixel(300, 250) != BACKGROUND)

            def status():
                return app.shot().crop(300, 440, 300, 16).rgb
            wait_until("the frame to stand still",
                       lambda: status() == status() and status() == status())
            self.x.xdotool("mousemove", 5, 5)  # off the window: nothing hands focus back
        finally:
            cover.kill()
            cover.wait()
        # Still in the background, Tolvane paints its last frame where the cover was.
        wait_until("Tolvane's own pixels again", lambda: app.pixel(300, 250) == BACKGROUND)
        self.assertEqual(status(), status(), "no new frame was built")
        self.x.xdotool("windowfocus", app.window)
        app.move(600, 300)
        app.key("Escape")
        self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])

    def test_stale_session_bus_does_not_stall_start_up(self):
        # A bus that takes the connection and never says a word.
        folder = tempfile.mkdtemp(prefix="tolvane-bus-")
        path = os.path.join(folder, "bus")
        bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        bus.bind(path)
        bus.listen(8)
        try:
            app = self.start(audio=False,
                             extra_env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + path})
            app.wait_for_first_frame(timeout=20)
            app.key("Escape")
            self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])
        finally:
            bus.close()
            shutil.rmtree(folder, ignore_errors=True)


    @unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("setpriv"),
                         "PulseAudio or setpriv is not installed")
    def test_silent_system_bus_holds_up_neither_the_window_nor_the_end(self):
        """Where the process may not make its sound thread real-time itself, it asks rtkit on the
        system bus: one that takes the connection and never says a word is given up on, and the
        window draws, plays and ends with Escape all the same."""
        pulse = PulseServer()
        self.addCleanup(pulse.stop)
        folder = tempfile.mkdtemp(prefix="tolvane-system-bus-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "bus")
        bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        bus.bind(path)
        bus.listen(8)
        taken = []

        def take():
            try:
                while True:
                    taken.append(bus.accept()[0])  # held open, never answered
            except OSError:
                pass
        threading.Thread(target=take, daemon=True).start()

        def close_bus():
            bus.shutdown(socket.SHUT_RDWR)
            bus.close()
            for c in taken:
                c.close()
        self.addCleanup(close_bus)
        # Neither real-time nor a lower nice level by itself: root without CAP_SYS_NICE, or a
        # user with no real-time allowance.
        if os.geteuid() == 0:
            program, args = "setpriv", ["--bounding-set=-sys_nice", "--inh-caps=-sys_nice", PROGRAM]
        else:
            program, args = "prlimit", ["--rtprio=0", "--nice=0", PROGRAM]
        app = self.start(audio=False, program=program, args=args + ["--verbose"],
                         extra_env=dict(pulse.client_env(),
                                        DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + path))
        app.wait_for_first_frame(timeout=20)
        wait_until("rtkit to be asked", lambda: taken)
        wait_until("the reason it was refused", lambda: "rtkit: the system bus did not answer"
                   in app.stderr_text())
        app.key("Escape")
        self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])


if __name__ == "__main__":
    unittest.main()
