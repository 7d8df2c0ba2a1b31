// realtime.cpp -- the fallbacks of the feeding thread's scheduling, in order.
#include "platform/common/realtime.h"

#include <cstdio>

RealtimeKind ChooseRealtime(const RealtimeWays &ways, int priority, char *said, int size) {
    if (ways.direct(priority) == 0) {
        snprintf(said, (size_t)size, "sound thread: real-time (SCHED_FIFO), priority %d", priority);
        return REALTIME_DIRECT;
    }
    int given = priority;
    if (ways.rtkit(&given) == 0) {
        snprintf(said, (size_t)size,
                 "sound thread: real-time (SCHED_FIFO) through rtkit, priority %d", given);
        return REALTIME_RTKIT;
    }
    int level = 0;
    if (ways.nice(&level) == 0) {
        snprintf(said, (size_t)size, "sound thread: not real-time; nice %d", level);
        return REALTIME_NICE;
    }
    snprintf(said, (size_t)size, "sound thread: not real-time; normal priority");
    return REALTIME_NONE;
}
