// time.cpp -- the monotonic clock the program counts in, and the pacing of frames to the display,
// cut short by a key or button press so a click is answered without waiting for the next tick.
#include "platform/platform.h"
#include "platform/common/pacer.h"
#include "platform/sdl/shared.h"

#include <cerrno>
#include <ctime>

static FramePacer g_pacer = {16666667, 0};
static int g_pacing = 1;

uint64_t MonotonicNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

uint32_t Plat_GetTickCount(void) { return (uint32_t)(MonotonicNs() / 1000000u); }

void SetFrameRate(int rate) {
    if (rate > 0) g_pacer.periodNs = 1000000000u / (uint64_t)rate;
}

void RestartPacing(void) { PacerRestart(&g_pacer, MonotonicNs()); }

int Plat_SetFramePacing(int on) {
    g_pacing = on ? 1 : 0;
    return 0;
}

static void SleepUntil(uint64_t ns) {
    struct timespec ts;
    ts.tv_sec = (time_t)(ns / 1000000000u);
    ts.tv_nsec = (long)(ns % 1000000000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Waits on the event queue until `untilNs`, handling what arrives; a press (or a close) ends the
// wait. The queue's own timeout counts in whole milliseconds, so the last fraction is slept.
static bool WaitForPress(uint64_t untilNs) {
    for (;;) {
        const uint64_t now = MonotonicNs();
        if (now >= untilNs) return false;
        const int ms = (int)((untilNs - now) / 1000000u);
        if (ms < 1) {
            SleepUntil(untilNs);
            return false;
        }
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, ms) && HandleEventWhileWaiting(e)) return true;
    }
}

void WaitForNextFrame(void) {
    if (g_pacing) PacerWait(&g_pacer, MonotonicNs(), WaitForPress);
}
