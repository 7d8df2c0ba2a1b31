// realtime.h -- the order in which the thread that feeds the sound asks for real-time scheduling,
// apart from the system calls themselves so tests can hand in their own.
#pragma once

enum RealtimeKind { REALTIME_NONE, REALTIME_DIRECT, REALTIME_RTKIT, REALTIME_NICE };

// The ways to ask, each 0 on success, or -1 with the reason it was refused in `why`: real-time at a
// priority by the thread itself; real-time through rtkit, which may lower the priority it is
// given; the lowest nice level the thread may take, which it fills in. `got` reads back what the
// thread has now (its class and priority), whatever was asked.
struct RealtimeWays {
    int (*direct)(int priority, char *why, int size);
    int (*rtkit)(int *priority, char *why, int size);
    int (*nice)(int *level, char *why, int size);
    void (*got)(char *what, int size);
};

// Tries real-time directly, then through rtkit, then the best nice level, and stops at the first
// that works: which one, with a line in `said` naming what the thread has and why each way
// before it was refused.
RealtimeKind ChooseRealtime(const RealtimeWays &ways, int priority, char *said, int size);
