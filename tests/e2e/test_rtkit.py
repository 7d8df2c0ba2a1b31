"""test_rtkit.py -- the real program, run by a throwaway user with no real-time allowance of its own,
asks rtkit on a private system bus (a fake one, tests/fake_rtkit.py) to make its sound thread
real-time while it plays into a private PulseAudio server: what --verbose says, the class of the
thread rtkit was asked for as /proc has it, and that the sound plays whatever rtkit does."""

import os
import re
import shutil
import unittest

from harness import rtkit
from harness.desktop import PROGRAM, E2ETest, PulseServer, clicked_note_is_heard, wait_until

RED = (255, 0, 0)
SCHED_OTHER, SCHED_RR = 0, 2


def scheduling(pid, tid):
    """The class and real-time priority of thread `tid` of process `pid`, from /proc."""
    with open("/proc/%d/task/%d/stat" % (pid, tid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the name: the state is field 3, rt_priority 40 and policy 41.
    return int(fields[41 - 3]), int(fields[40 - 3])


@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("parec"),
                     "PulseAudio is not installed")
class RtkitTest(E2ETest):
    @classmethod
    def setUpClass(cls):
        why = rtkit.missing()
        if why:
            raise unittest.SkipTest(why)
        super().setUpClass()
        try:
            cls.user = rtkit.ThrowawayUser()
        except BaseException:
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.user.remove()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.pulse = PulseServer()
        self.addCleanup(self.pulse.stop)
        os.chmod(self.pulse.tmp, 0o711)  # the user reaches the server's socket in it
        self.bus = rtkit.SystemBus()
        self.addCleanup(self.bus.stop)

    def started_as_user(self):
        app = self.start(audio=False, program="prlimit",
                         args=self.user.command(PROGRAM, "--verbose")[1:],
                         extra_env=dict(self.pulse.client_env(), **self.user.env(),
                                        DBUS_SYSTEM_BUS_ADDRESS=self.bus.address))
        app.wait_for_first_frame()
        return app

    def note_is_heard(self, app, name):
        clicked_note_is_heard(app, self.pulse, os.path.join(self.pulse.tmp, name + ".raw"), RED)

    def test_the_sound_thread_is_made_realtime_by_rtkit_or_the_refusal_is_said(self):
        cases = [
            # name, the fake's options (None: no rtkit on the bus), what --verbose says of the
            # thread, and the class and priority /proc gives the thread rtkit was asked for.
            ("rtkit's defaults", (),
             r"sound thread: real-time through rtkit, SCHED_RR priority 10 \(directly: ",
             (SCHED_RR, 10)),
            ("rtkit allows less than ours", ("--max-priority", "5"),
             r"sound thread: real-time through rtkit, SCHED_RR priority 5 \(directly: ",
             (SCHED_RR, 5)),
            ("no rtkit on the bus", None,
             r"sound thread: not real-time, SCHED_OTHER priority 0 \(directly: [^;]*; "
             r"rtkit: org\.freedesktop\.DBus\.Error\.ServiceUnknown: ", None),
            ("rtkit takes the calls and never answers", ("--silent",),
             r"sound thread: not real-time, SCHED_OTHER priority 0 \(directly: [^;]*; "
             r"rtkit: the system bus did not answer in time;", None),
        ]
        for n, (name, options, said, has) in enumerate(cases):
            with self.subTest(name):
                fake = self.bus.rtkit(*options) if options is not None else None
                try:
                    self.realtime_case(fake, said, has, "heard-%d" % n)
                finally:
                    if fake:
                        fake.stop()

    def realtime_case(self, fake, said, has, recording):
        app = self.started_as_user()
        # Ended whatever comes of the case: a second copy for the same user would only hand over.
        try:
            line = wait_until("the sound thread's line", lambda: re.findall(
                r"sound thread: .*", app.stderr_text()), timeout=20)
            self.assertRegex(line[0], said)
            if has:
                asked = fake.asked_for_realtime()
                self.assertEqual(1, len(asked), asked)
                self.assertEqual("granted", asked[0]["answer"], asked)
                self.assertEqual(has, scheduling(app.proc.pid, asked[0]["thread"]))
            else:
                tasks = os.listdir("/proc/%d/task" % app.proc.pid)
                self.assertEqual([], [t for t in tasks if scheduling(
                    app.proc.pid, int(t))[0] != SCHED_OTHER], "no thread is real-time")
            self.note_is_heard(app, recording)
            # Said once, however often it is asked for again.
            self.assertEqual(1, len(re.findall(r"sound thread: ", app.stderr_text())),
                             app.stderr_text())
            app.key("Escape")
            self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main()
