"""fake_rtkit.py -- a stand-in for rtkit on a private system bus, for the tests of the sound
thread's scheduling: it checks each request as rtkit does (the priority within its most, the
caller's hard RLIMIT_RTTIME set and within its own most), grants it by setting the thread's class
itself (it runs as root), refuses it with a D-Bus error otherwise, and records every request as a
JSON line. Run with Debian's /usr/bin/python3 (python3-dbus, python3-gi).

Usage: fake_rtkit.py ADDRESS RECORD [--max-priority N] [--min-nice N] [--rttime-max US]
                     [--no-properties] [--silent]
Prints "ready" on stdout once it owns its name on the bus."""

import argparse
import json
import os
import sys

import dbus
import dbus.exceptions
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.RealtimeKit1"
PATH = "/org/freedesktop/RealtimeKit1"
PROPERTIES = "org.freedesktop.DBus.Properties"
ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied"
FAILED = "org.freedesktop.DBus.Error.Failed"


def refusal(name, message):
    return dbus.exceptions.DBusException(message, name=name)


def hard_rttime(pid):
    """The hard limit on real-time CPU time of process `pid`, in microseconds; None if unlimited."""
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max realtime timeout"):
                hard = line[len("Max realtime timeout"):].split()[1]
                return None if hard == "unlimited" else int(hard)
    return None


class Rtkit(dbus.service.Object):
    def __init__(self, bus, options):
        super().__init__(bus, PATH)
        self.bus = bus
        self.options = options

    def record(self, entry):
        with open(self.options.record, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def caller(self, sender):
        return int(self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                          "s", (sender,)))

    def answer(self, entry, check, ok, fail):
        """Records the request and answers it, or never does when silent."""
        if self.options.silent:
            entry["answer"] = "none"
            self.record(entry)
            return
        try:
            check()
        except dbus.exceptions.DBusException as e:
            entry["answer"] = "%s: %s" % (e.get_dbus_name(), e.get_dbus_message())
            self.record(entry)
            fail(e)
            return
        entry["answer"] = "granted"
        self.record(entry)
        ok()

    def realtime(self, method, sender, pid, thread, priority, ok, fail):
        rttime = hard_rttime(pid)
        entry = dict(method=method, pid=pid, thread=int(thread), priority=int(priority),
                     rttime=rttime)

        def check():
            if not os.path.isdir("/proc/%d/task/%d" % (pid, thread)):
                raise refusal(FAILED, "thread %d is not one of process %d's" % (thread, pid))
            if priority < 1 or priority > self.options.max_priority:
                raise refusal(ACCESS_DENIED, "priority %d is outside 1 to %d"
                              % (priority, self.options.max_priority))
            if rttime is None or rttime > self.options.rttime_max:
                raise refusal(ACCESS_DENIED, "the caller's RLIMIT_RTTIME is %s, more than %d us"
                              % ("unlimited" if rttime is None else rttime,
                                 self.options.rttime_max))
            try:
                os.sched_setscheduler(int(thread), os.SCHED_RR | os.SCHED_RESET_ON_FORK,
                                      os.sched_param(int(priority)))
            except OSError as e:
                raise refusal(FAILED, "could not set the thread's class: " + e.strerror)
        self.answer(entry, check, ok, fail)

    def high_priority(self, method, pid, thread, level, ok, fail):
        entry = dict(method=method, pid=pid, thread=int(thread), nice=int(level))

        def check():
            if level < self.options.min_nice:
                raise refusal(ACCESS_DENIED, "nice level %d is below %d"
                              % (level, self.options.min_nice))
            try:
                os.setpriority(os.PRIO_PROCESS, int(thread), int(level))
            except OSError as e:
                raise refusal(FAILED, "could not set the nice level: " + e.strerror)
        self.answer(entry, check, ok, fail)

    @dbus.service.method(NAME, in_signature="tu", sender_keyword="sender",
                         async_callbacks=("ok", "fail"))
    def MakeThreadRealtime(self, thread, priority, sender, ok, fail):
        self.realtime("MakeThreadRealtime", sender, self.caller(sender), thread, priority, ok,
                      fail)

    @dbus.service.method(NAME, in_signature="ttu", sender_keyword="sender",
                         async_callbacks=("ok", "fail"))
    def MakeThreadRealtimeWithPID(self, process, thread, priority, sender, ok, fail):
        self.realtime("MakeThreadRealtimeWithPID", sender, int(process), thread, priority, ok,
                      fail)

    @dbus.service.method(NAME, in_signature="ti", sender_keyword="sender",
                         async_callbacks=("ok", "fail"))
    def MakeThreadHighPriority(self, thread, level, sender, ok, fail):
        self.high_priority("MakeThreadHighPriority", self.caller(sender), thread, level, ok, fail)

    @dbus.service.method(NAME, in_signature="tti", sender_keyword="sender",
                         async_callbacks=("ok", "fail"))
    def MakeThreadHighPriorityWithPID(self, process, thread, level, sender, ok, fail):
        self.high_priority("MakeThreadHighPriorityWithPID", int(process), thread, level, ok, fail)

    def properties(self):
        return {"MaxRealtimePriority": dbus.Int32(self.options.max_priority),
                "MinNiceLevel": dbus.Int32(self.options.min_nice),
                "RTTimeUSecMax": dbus.Int64(self.options.rttime_max)}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v",
                         async_callbacks=("ok", "fail"))
    def Get(self, interface, name, ok, fail):
        entry = dict(method="Get", property=str(name))

        def check():
            if self.options.no_properties or interface != NAME or name not in self.properties():
                raise refusal("org.freedesktop.DBus.Error.UnknownProperty",
                              "no property %s.%s" % (interface, name))
        self.answer(entry, check, lambda: ok(self.properties()[name]), fail)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}",
                         async_callbacks=("ok", "fail"))
    def GetAll(self, interface, ok, fail):
        entry = dict(method="GetAll")

        def check():
            if self.options.no_properties or interface != NAME:
                raise refusal("org.freedesktop.DBus.Error.UnknownInterface",
                              "no interface " + interface)
        self.answer(entry, check, lambda: ok(self.properties()), fail)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("record")
    # rtkit's own defaults.
    parser.add_argument("--max-priority", type=int, default=20)
    parser.add_argument("--min-nice", type=int, default=-15)
    parser.add_argument("--rttime-max", type=int, default=200000)
    parser.add_argument("--no-properties", action="store_true",
                        help="as an rtkit too old to have them")
    parser.add_argument("--silent", action="store_true", help="takes every call, answers none")
    options = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(options.address)
    keep = Rtkit(bus, options)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
            dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit("fake_rtkit: %s is taken" % NAME)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del keep


if __name__ == "__main__":
    main()
