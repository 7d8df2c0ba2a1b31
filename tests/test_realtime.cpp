// test_realtime.cpp -- the feeding thread's scheduling: each way is tried in order against fakes,
// the first that works is kept, and the line says what the thread has, as read back, and why each
// way before it was refused.
#include "platform/common/realtime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The answers the fakes give in the current case. The table fills it by position, so {false, true,
// true, 5} reads: direct refused, rtkit and nice granted, priority capped at 5.
struct Allowed {
    bool direct, rtkit, nice;
    int rtkitMost; // the highest priority rtkit hands out
} g_allowed;
// Each fake appends its name here when called, so an exact match catches a way tried out of turn,
// twice, or after one has already worked.
std::string g_tried;
const char *g_has; // what the kernel says the thread has

int Direct(int priority, char *why, int size) {
    g_tried += "direct " + std::to_string(priority) + ";";
    // The reason is written even when the call succeeds. The first case expects a line without it,
    // so the return value alone must decide.
    snprintf(why, (size_t)size, "Operation not permitted");
    return g_allowed.direct ? 0 : -1;
}
int Rtkit(int *priority, char *why, int size) {
    // The priority is both what is asked and what is granted: it is lowered in place before it is
    // logged, so asking for 10 with a most of 5 logs "rtkit 5;".
    if (*priority > g_allowed.rtkitMost) *priority = g_allowed.rtkitMost;
    g_tried += "rtkit " + std::to_string(*priority) + ";";
    snprintf(why, (size_t)size, "org.freedesktop.DBus.Error.AccessDenied: Not authorized");
    return g_allowed.rtkit ? 0 : -1;
}
int Nice(int *level, char *why, int size) {
    // The level comes back as -11 on a refusal too, yet the last case expects no "nice -11" in its
    // line.
    g_tried += "nice;";
    *level = -11;
    snprintf(why, (size_t)size, "Permission denied");
    return g_allowed.nice ? 0 : -1;
}
void Got(char *what, int size) { snprintf(what, (size_t)size, "%s", g_has); }

} // namespace

TEST(Realtime, EachWayInTurnUntilOneWorksSayingWhatTheThreadHasAndWhy) {
    const struct {
        Allowed allowed;
        const char *has;
        RealtimeKind got;
        const char *tried, *said;
    } cases[] = {
        {{true, true, true, 20},
         "SCHED_FIFO priority 10",
         REALTIME_DIRECT,
         "direct 10;",
         "sound thread: real-time, SCHED_FIFO priority 10"},
        {{false, true, true, 20},
         "SCHED_RR priority 10",
         REALTIME_RTKIT,
         "direct 10;rtkit 10;",
         "sound thread: real-time through rtkit, SCHED_RR priority 10 (directly: Operation not "
         "permitted)"},
        {{false, true, true, 5},
         "SCHED_RR priority 5",
         REALTIME_RTKIT,
         "direct 10;rtkit 5;",
         "sound thread: real-time through rtkit, SCHED_RR priority 5 (directly: Operation not "
         "permitted)"},
        {{false, false, true, 20},
         "SCHED_OTHER priority 0",
         REALTIME_NICE,
         "direct 10;rtkit 10;nice;",
         "sound thread: not real-time, SCHED_OTHER priority 0, nice -11 (directly: Operation not "
         "permitted; rtkit: org.freedesktop.DBus.Error.AccessDenied: Not authorized)"},
        {{false, false, false, 20},
         "SCHED_OTHER priority 0",
         REALTIME_NONE,
         "direct 10;rtkit 10;nice;",
         "sound thread: not real-time, SCHED_OTHER priority 0 (directly: Operation not "
         "permitted; rtkit: org.freedesktop.DBus.Error.AccessDenied: Not authorized; nice: "
         "Permission denied)"},
    };
    const RealtimeWays ways = {Direct, Rtkit, Nice, Got};
    for (const auto &t : cases) {
        g_allowed = t.allowed;
        g_has = t.has;
        // Without this the calls of the case before would stand in front and the exact match would
        // fail.
        g_tried.clear();
        char said[400];
        EXPECT_EQ(t.got, ChooseRealtime(ways, 10, said, sizeof said)) << t.said;
        EXPECT_EQ(t.tried, g_tried);
        EXPECT_STREQ(t.said, said);
    }
}
