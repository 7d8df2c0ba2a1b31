// realtime.cpp -- real-time scheduling for the thread that feeds the sound: a normal thread can
// wait 100 ms and more for a core while other sessions keep the machine busy, which a queue of
// sound cannot hide; a real-time one is woken within milliseconds.
//
// Threads: everything here runs on the thread that asks (pulse.cpp's asking thread), for the
// feeding thread named by its id.
#include "platform/common/realtime.h"
#include "platform/sdl/shared.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Modest: above every normal thread, below the sound server's own threads.
constexpr int FEED_PRIORITY = 10;
// rtkit hands out real-time only to a process that limits the CPU time its real-time threads may
// take without sleeping; a feeding thread sleeps every few milliseconds.
constexpr rlim_t REALTIME_CPU_US = 200000;
// All of rtkit's exchange, connecting to the system bus included, ends within this: a bus that
// takes the connection and never answers is given up on.
constexpr int RTKIT_WAIT_MS = 2000;
constexpr const char *SYSTEM_BUS = "unix:path=/var/run/dbus/system_bus_socket";

static pid_t g_tid; // the thread asked for: one asking thread at a time

static void Reason(char *why, int size, const char *what) {
    snprintf(why, (size_t)size, "%s", what);
}

static int DirectRealtime(int priority, char *why, int size) {
    sched_param p = {};
    p.sched_priority = priority;
    // Not handed on to a child: a helper the program starts runs as any other.
    if (sched_setscheduler(g_tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0) return 0;
    Reason(why, size, strerror(errno));
    return -1;
}

// Limits the CPU time the process's real-time threads may take without sleeping to `most`
// microseconds, where it is not already as low.
static bool LimitRealtimeCpu(rlim_t most) {
    rlimit r;
    if (getrlimit(RLIMIT_RTTIME, &r) == 0 && r.rlim_max != RLIM_INFINITY && r.rlim_max <= most)
        return true;
    r.rlim_cur = r.rlim_max = most;
    return setrlimit(RLIMIT_RTTIME, &r) == 0;
}

static int64_t MsLeft(uint64_t deadlineNs) {
    const uint64_t now = MonotonicNs();
    return now >= deadlineNs ? 0 : (int64_t)((deadlineNs - now) / 1000000u);
}

// Sends `m` and waits for its answer until the deadline, reading and writing the connection
// itself so that nothing waits longer (libdbus's own calls that block may wait for ever while
// connecting). The reply, or null with the reason in `why`.
static DBusMessage *CallWithin(DBusConnection *bus, DBusMessage *m, uint64_t deadlineNs, char *why,
                               int size) {
    DBusPendingCall *call = nullptr;
    const int64_t left = MsLeft(deadlineNs);
    if (left <= 0 || !dbus_connection_send_with_reply(bus, m, &call, (int)left) || !call) {
        Reason(why, size,
               left <= 0 ? "the system bus did not answer in time"
                         : "the system bus closed the connection");
        return nullptr;
    }
    while (!dbus_pending_call_get_completed(call)) {
        const int64_t wait = MsLeft(deadlineNs);
        if (wait <= 0) {
            dbus_pending_call_cancel(call);
            dbus_pending_call_unref(call);
            Reason(why, size, "the system bus did not answer in time");
            return nullptr;
        }
        if (!dbus_connection_read_write_dispatch(bus, (int)(wait < 100 ? wait : 100))) {
            dbus_pending_call_unref(call);
            Reason(why, size, "the system bus closed the connection");
            return nullptr;
        }
    }
    DBusMessage *reply = dbus_pending_call_steal_reply(call);
    dbus_pending_call_unref(call);
    if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        DBusError err;
        dbus_error_init(&err);
        dbus_set_error_from_message(&err, reply);
        snprintf(why, (size_t)size, "%s: %s", err.name ? err.name : "error",
                 err.message ? err.message : "");
        dbus_error_free(&err);
        dbus_message_unref(reply);
        return nullptr;
    }
    if (!reply) Reason(why, size, "no answer from the system bus");
    return reply;
}

// A private connection to the system bus, introduced to it (its Hello) within the deadline.
static DBusConnection *SystemBus(uint64_t deadlineNs, char *why, int size) {
    const char *address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    DBusError err;
    dbus_error_init(&err);
    DBusConnection *bus =
        dbus_connection_open_private(address && *address ? address : SYSTEM_BUS, &err);
    if (!bus) {
        snprintf(why, (size_t)size, "no system bus: %s", err.message ? err.message : "");
        dbus_error_free(&err);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    DBusMessage *hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                      DBUS_INTERFACE_DBUS, "Hello");
    DBusMessage *reply = hello ? CallWithin(bus, hello, deadlineNs, why, size) : nullptr;
    if (hello) dbus_message_unref(hello);
    const char *name = nullptr;
    if (reply &&
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) &&
        dbus_bus_set_unique_name(bus, name)) {
        dbus_message_unref(reply);
        return bus;
    }
    if (reply) {
        Reason(why, size, "the system bus gave no name");
        dbus_message_unref(reply);
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return nullptr;
}

// Reads an integer property of rtkit's object; false where it has none.
static bool RtkitProperty(DBusConnection *bus, const char *name, uint64_t deadlineNs,
                          long long *value, char *why, int size) {
    DBusMessage *m = dbus_message_new_method_call("org.freedesktop.RealtimeKit1",
                                                  "/org/freedesktop/RealtimeKit1",
                                                  "org.freedesktop.DBus.Properties", "Get");
    if (!m) return false;
    const char *iface = "org.freedesktop.RealtimeKit1";
    dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID);
    DBusMessage *reply = CallWithin(bus, m, deadlineNs, why, size);
    dbus_message_unref(m);
    bool ok = false;
    if (reply) {
        DBusMessageIter it, variant;
        if (dbus_message_iter_init(reply, &it) &&
            dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &variant);
            const int type = dbus_message_iter_get_arg_type(&variant);
            if (type == DBUS_TYPE_INT32) {
                dbus_int32_t v;
                dbus_message_iter_get_basic(&variant, &v);
                *value = v, ok = true;
            } else if (type == DBUS_TYPE_INT64) {
                dbus_int64_t v;
                dbus_message_iter_get_basic(&variant, &v);
                *value = v, ok = true;
            }
        }
        dbus_message_unref(reply);
    }
    return ok;
}

// Asks rtkit, on the system bus, to make the thread real-time at `priority` (at most what rtkit
// allows): 0 and the priority it gave, or -1 and why not.
static int RtkitRealtime(int *priority, char *why, int size) {
    const uint64_t deadlineNs = MonotonicNs() + (uint64_t)RTKIT_WAIT_MS * 1000000u;
    DBusConnection *bus = SystemBus(deadlineNs, why, size);
    if (!bus) return -1;
    long long most = 0;
    if (RtkitProperty(bus, "MaxRealtimePriority", deadlineNs, &most, why, size) && most < *priority)
        *priority = (int)most;
    // An rtkit set up to allow less real-time CPU time than ours refuses a process whose limit
    // is above its own.
    rlim_t cpuUs = REALTIME_CPU_US;
    long long allowedUs = 0;
    if (RtkitProperty(bus, "RTTimeUSecMax", deadlineNs, &allowedUs, why, size) && allowedUs > 0 &&
        (rlim_t)allowedUs < cpuUs)
        cpuUs = (rlim_t)allowedUs;
    int result = -1;
    DBusMessage *m = dbus_message_new_method_call(
        "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
        "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
    if (!LimitRealtimeCpu(cpuUs)) {
        snprintf(why, (size_t)size, "the real-time CPU limit could not be set: %s",
                 strerror(errno));
    } else if (*priority <= 0) {
        Reason(why, size, "rtkit allows no real-time priority");
    } else if (m) {
        dbus_uint64_t tid = (dbus_uint64_t)g_tid;
        dbus_uint32_t prio = (dbus_uint32_t)*priority;
        dbus_message_append_args(m, DBUS_TYPE_UINT64, &tid, DBUS_TYPE_UINT32, &prio,
                                 DBUS_TYPE_INVALID);
        DBusMessage *reply = CallWithin(bus, m, deadlineNs, why, size);
        if (reply) result = 0;
        if (reply) dbus_message_unref(reply);
    }
    if (m) dbus_message_unref(m);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return result;
}

// The lowest nice level the thread may take (RLIMIT_NICE allows 20 - limit), tried from there.
static int BestNice(int *level, char *why, int size) {
    rlimit r;
    int lowest = -20;
    if (getrlimit(RLIMIT_NICE, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < 40)
        lowest = 20 - (int)r.rlim_cur;
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, (id_t)g_tid);
    if (errno != 0) {
        Reason(why, size, strerror(errno));
        return -1;
    }
    for (int n = lowest; n < now; n++)
        if (setpriority(PRIO_PROCESS, (id_t)g_tid, n) == 0) {
            *level = n;
            return 0;
        }
    Reason(why, size, "no lower nice level allowed");
    return -1;
}

// The class and priority the thread has now, as the kernel says.
static void Got(char *what, int size) {
    const int policy = sched_getscheduler(g_tid);
    sched_param p = {};
    if (policy < 0 || sched_getparam(g_tid, &p) != 0) {
        snprintf(what, (size_t)size, "scheduling unknown (%s)", strerror(errno));
        return;
    }
    const int kind = policy & ~SCHED_RESET_ON_FORK;
    const char *name = kind == SCHED_FIFO    ? "SCHED_FIFO"
                       : kind == SCHED_RR    ? "SCHED_RR"
                       : kind == SCHED_BATCH ? "SCHED_BATCH"
                       : kind == SCHED_IDLE  ? "SCHED_IDLE"
                                             : "SCHED_OTHER";
    snprintf(what, (size_t)size, "%s priority %d", name, p.sched_priority);
}

void MakeThreadRealtime(int tid, char *said, int size) {
    g_tid = (pid_t)tid;
    const RealtimeWays ways = {DirectRealtime, RtkitRealtime, BestNice, Got};
    ChooseRealtime(ways, FEED_PRIORITY, said, size);
}
