// realtime.cpp -- the fallbacks of the feeding thread's scheduling, in order.
#include "platform/common/realtime.h"

#include <cstdio>

// Asks for scheduling through callbacks, each tried only when the one before it returned nonzero,
// then words the outcome in one line. A refused way leaves its reason in its own buffer, and the
// line for the way that worked quotes the buffers of those before it.
RealtimeKind ChooseRealtime(const RealtimeWays &ways, int priority, char *said, int size) {
    char direct[120] = "", rtkit[120] = "", nice[120] = "", got[80] = "";
    RealtimeKind kind = REALTIME_NONE;
    int given = priority, level = 0;
    if (ways.direct(priority, direct, sizeof direct) == 0)
        kind = REALTIME_DIRECT;
    else if (ways.rtkit(&given, rtkit, sizeof rtkit) == 0)
        kind = REALTIME_RTKIT;
    else if (ways.nice(&level, nice, sizeof nice) == 0)
        kind = REALTIME_NICE;
    // Read once the attempts are over, so the line tells what the thread ended up with; the
    // priority rtkit leaves in `given` is not reported.
    ways.got(got, sizeof got);
    switch (kind) {
    case REALTIME_DIRECT:
        snprintf(said, (size_t)size, "sound thread: real-time, %s", got);
        break;
    case REALTIME_RTKIT:
        snprintf(said, (size_t)size, "sound thread: real-time through rtkit, %s (directly: %s)",
                 got, direct);
        break;
    case REALTIME_NICE:
        snprintf(said, (size_t)size,
                 "sound thread: not real-time, %s, nice %d (directly: %s; rtkit: %s)", got, level,
                 direct, rtkit);
        break;
    case REALTIME_NONE:
        snprintf(said, (size_t)size,
                 "sound thread: not real-time, %s (directly: %s; rtkit: %s; nice: %s)", got, direct,
                 rtkit, nice);
        break;
    }
    return kind;
}
