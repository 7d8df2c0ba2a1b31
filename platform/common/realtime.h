// realtime.h -- the order in which the thread that feeds the sound asks for real-time scheduling,
// apart from the system calls themselves so tests can hand in their own.
#pragma once

enum RealtimeKind { REALTIME_NONE, REALTIME_DIRECT, REALTIME_RTKIT, REALTIME_NICE };

// The ways to ask, each 0 on success: real-time at a priority by the thread itself; real-time
// through rtkit, which may lower the priority it is given; the lowest nice level the thread may
// take, which it fills in.
struct RealtimeWays {
    int (*direct)(int priority);
    int (*rtkit)(int *priority);
    int (*nice)(int *level);
};

// Tries real-time directly, then through rtkit, then the best nice level, and stops at the first
// that works: which one, with a line saying so in `said`.
RealtimeKind ChooseRealtime(const RealtimeWays &ways, int priority, char *said, int size);
