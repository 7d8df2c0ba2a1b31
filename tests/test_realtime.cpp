// test_realtime.cpp -- the feeding thread's scheduling: each way is tried in order against fakes,
// the first that works is kept, and the line says which it got.
#include "platform/common/realtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Allowed {
    bool direct, rtkit, nice;
    int rtkitMost; // the highest priority rtkit hands out
} g_allowed;
std::string g_tried;

int Direct(int priority) {
    g_tried += "direct " + std::to_string(priority) + ";";
    return g_allowed.direct ? 0 : -1;
}
int Rtkit(int *priority) {
    if (*priority > g_allowed.rtkitMost) *priority = g_allowed.rtkitMost;
    g_tried += "rtkit " + std::to_string(*priority) + ";";
    return g_allowed.rtkit ? 0 : -1;
}
int Nice(int *level) {
    g_tried += "nice;";
    *level = -11;
    return g_allowed.nice ? 0 : -1;
}

} // namespace

TEST(Realtime, EachWayInTurnUntilOneWorks) {
    const struct {
        Allowed allowed;
        RealtimeKind got;
        const char *tried, *said;
    } cases[] = {
        {{true, true, true, 20},
         REALTIME_DIRECT,
         "direct 10;",
         "sound thread: real-time (SCHED_FIFO), priority 10"},
        {{false, true, true, 20},
         REALTIME_RTKIT,
         "direct 10;rtkit 10;",
         "sound thread: real-time (SCHED_FIFO) through rtkit, priority 10"},
        {{false, true, true, 5},
         REALTIME_RTKIT,
         "direct 10;rtkit 5;",
         "sound thread: real-time (SCHED_FIFO) through rtkit, priority 5"},
        {{false, false, true, 20},
         REALTIME_NICE,
         "direct 10;rtkit 10;nice;",
         "sound thread: not real-time; nice -11"},
        {{false, false, false, 20},
         REALTIME_NONE,
         "direct 10;rtkit 10;nice;",
         "sound thread: not real-time; normal priority"},
    };
    const RealtimeWays ways = {Direct, Rtkit, Nice};
    for (const auto &t : cases) {
        g_allowed = t.allowed;
        g_tried.clear();
        char said[128];
        EXPECT_EQ(t.got, ChooseRealtime(ways, 10, said, sizeof said)) << t.said;
        EXPECT_EQ(t.tried, g_tried);
        EXPECT_STREQ(t.said, said);
    }
}
