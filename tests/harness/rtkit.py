"""rtkit.py -- what the real-time tests through rtkit stand on: a throwaway user with no real-time
allowance of its own, a private system bus, and the fake rtkit (tests/fake_rtkit.py) on it. Each
ends what it started; all need root."""

import json
import os
import shutil
import subprocess
import tempfile
import time

from harness.desktop import end_process

PYTHON = "/usr/bin/python3"  # Debian's, with python3-dbus and python3-gi
FAKE_RTKIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fake_rtkit.py")

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def missing():
    """Why these tests cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root: to make a throwaway user and to let the fake rtkit set a class"
    for tool in ("useradd", "userdel", "dbus-daemon", "setpriv", "prlimit"):
        if not shutil.which(tool):
            return tool + " is not installed"
    if subprocess.run([PYTHON, "-c", "import dbus, gi"], capture_output=True).returncode != 0:
        return "Debian's python3-dbus and python3-gi are not installed"
    return None


def user_files(*command):
    """useradd and userdel wait for no one: another test changing the user files at the same
    moment makes them fail, so each is tried again for a while."""
    deadline = time.monotonic() + 30
    while subprocess.run(command, capture_output=True).returncode != 0:
        if time.monotonic() > deadline:
            raise AssertionError("%s failed" % " ".join(command))
        time.sleep(0.1)


def remove_left_users():
    """Users left by a run that died before its end (its process is gone)."""
    import pwd
    for entry in pwd.getpwall():
        pid = entry.pw_name[len("tolvane-rt-"):]
        if entry.pw_name.startswith("tolvane-rt-") and pid.isdigit() and \
                not os.path.exists("/proc/" + pid):
            user_files("userdel", entry.pw_name)


class ThrowawayUser:
    """A system user of this process's own, with a private runtime folder (its HOME as well)."""

    def __init__(self):
        remove_left_users()
        self.name = "tolvane-rt-%d" % os.getpid()
        user_files("useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                   "--shell", "/usr/sbin/nologin", "--user-group", self.name)
        import pwd
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.runtime = tempfile.mkdtemp(prefix="tolvane-rt-run-")
        os.chown(self.runtime, self.uid, self.gid)

    def command(self, program, *args):
        """`program` run as this user with no real-time priority, no nice level below 0 and no
        limit on real-time CPU time of its own."""
        return ["prlimit", "--rtprio=0:0", "--nice=0:0", "--rttime=unlimited:unlimited",
                "setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid, "--clear-groups",
                program] + list(args)

    def env(self):
        return dict(HOME=self.runtime, XDG_RUNTIME_DIR=self.runtime)

    def remove(self):
        shutil.rmtree(self.runtime, ignore_errors=True)
        user_files("userdel", self.name)


class SystemBus:
    """A private system bus in a folder any user may reach."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tolvane-system-bus-")
        os.chmod(self.folder, 0o711)
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=os.path.join(self.folder, "system_bus_socket")))
        self.proc = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork",
                                      "--print-address=1"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.stop()
            raise AssertionError("the private system bus did not start")
        self.rtkits = []

    def rtkit(self, *options):
        """The fake rtkit on this bus with `options` (fake_rtkit.py's), once it owns its name."""
        record = os.path.join(self.folder, "asked-%d.json" % len(self.rtkits))
        fake = FakeRtkit(self.address, record, options)
        self.rtkits.append(fake)
        return fake

    def stop(self):
        for fake in self.rtkits:
            fake.stop()
        end_process(self.proc)
        self.proc.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class FakeRtkit:
    def __init__(self, address, record, options):
        self.record = record
        self.proc = subprocess.Popen([PYTHON, FAKE_RTKIT, address, record]
                                     + list(options), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline().strip()
        if ready != "ready":
            self.stop()
            raise AssertionError("the fake rtkit did not start: " + self.proc.stderr.read())

    def asked(self):
        """Every request rtkit has had so far, in order."""
        try:
            with open(self.record) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def asked_for_realtime(self):
        return [a for a in self.asked() if a["method"].startswith("MakeThreadRealtime")]

    def stop(self):
        end_process(self.proc)
        self.proc.stdout.close()
        self.proc.stderr.close()
