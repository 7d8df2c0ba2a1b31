// realtime.cpp -- real-time scheduling for the thread that feeds the sound: a normal thread can
// wait 100 ms and more for a core while other sessions keep the machine busy, which a queue of
// sound cannot hide; a real-time one is woken within milliseconds.
#include "platform/common/realtime.h"
#include "platform/sdl/shared.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <cstdio>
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
constexpr int RTKIT_TIMEOUT_MS = 1000;

static int DirectRealtime(int priority) {
    sched_param p = {};
    p.sched_priority = priority;
    // Not handed on to a child: a helper the program starts runs as any other.
    const pid_t tid = (pid_t)syscall(SYS_gettid);
    return sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0 ? 0 : -1;
}

static void LimitRealtimeCpu(void) {
    rlimit r;
    if (getrlimit(RLIMIT_RTTIME, &r) == 0 && r.rlim_max != RLIM_INFINITY &&
        r.rlim_max <= REALTIME_CPU_US)
        return;
    r.rlim_cur = r.rlim_max = REALTIME_CPU_US;
    setrlimit(RLIMIT_RTTIME, &r);
}

// Reads an integer property of rtkit's object; false where it has none.
static bool RtkitProperty(DBusConnection *bus, const char *name, long long *value) {
    DBusMessage *m = dbus_message_new_method_call("org.freedesktop.RealtimeKit1",
                                                  "/org/freedesktop/RealtimeKit1",
                                                  "org.freedesktop.DBus.Properties", "Get");
    if (!m) return false;
    const char *iface = "org.freedesktop.RealtimeKit1";
    dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID);
    DBusError err;
    dbus_error_init(&err);
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, m, RTKIT_TIMEOUT_MS, &err);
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
    dbus_error_free(&err);
    return ok;
}

// Asks rtkit, on the system bus, to make this thread real-time at `priority` (at most what rtkit
// allows): 0 and the priority it gave, or -1.
static int RtkitRealtime(int *priority) {
    DBusError err;
    dbus_error_init(&err);
    DBusConnection *bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    dbus_error_free(&err);
    if (!bus) return -1;
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    long long most = 0;
    if (RtkitProperty(bus, "MaxRealtimePriority", &most) && most < *priority) *priority = (int)most;
    LimitRealtimeCpu();
    int result = -1;
    DBusMessage *m = dbus_message_new_method_call(
        "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
        "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
    if (m && *priority > 0) {
        dbus_uint64_t tid = (dbus_uint64_t)syscall(SYS_gettid);
        dbus_uint32_t prio = (dbus_uint32_t)*priority;
        dbus_message_append_args(m, DBUS_TYPE_UINT64, &tid, DBUS_TYPE_UINT32, &prio,
                                 DBUS_TYPE_INVALID);
        dbus_error_init(&err);
        DBusMessage *reply =
            dbus_connection_send_with_reply_and_block(bus, m, RTKIT_TIMEOUT_MS, &err);
        if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN) result = 0;
        if (reply) dbus_message_unref(reply);
        dbus_error_free(&err);
    }
    if (m) dbus_message_unref(m);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return result;
}

// The lowest nice level this thread may take (RLIMIT_NICE allows 20 - limit), tried from there.
static int BestNice(int *level) {
    rlimit r;
    int lowest = -20;
    if (getrlimit(RLIMIT_NICE, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < 40)
        lowest = 20 - (int)r.rlim_cur;
    const pid_t tid = (pid_t)syscall(SYS_gettid);
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, (id_t)tid);
    if (errno != 0) return -1;
    for (int n = lowest; n < now; n++)
        if (setpriority(PRIO_PROCESS, (id_t)tid, n) == 0) {
            *level = n;
            return 0;
        }
    return -1;
}

void MakeThreadRealtime(char *said, int size) {
    const RealtimeWays ways = {DirectRealtime, RtkitRealtime, BestNice};
    ChooseRealtime(ways, FEED_PRIORITY, said, size);
}
