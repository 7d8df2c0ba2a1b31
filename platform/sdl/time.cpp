// time.cpp -- the monotonic clock the program counts in, and the pacing of frames to the display.
#include "platform/platform.h"
#include "platform/sdl/shared.h"

#include <cerrno>
#include <ctime>

static uint64_t g_framePeriodNs = 16666667, g_nextFrameNs = 0;
static int g_pacing = 1;

uint64_t MonotonicNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

uint32_t Plat_GetTickCount(void) { return (uint32_t)(MonotonicNs() / 1000000u); }

void SetFrameRate(int rate) {
    if (rate > 0) g_framePeriodNs = 1000000000u / (uint64_t)rate;
}

void RestartPacing(void) { g_nextFrameNs = MonotonicNs(); }

int Plat_SetFramePacing(int on) {
    g_pacing = on ? 1 : 0;
    return 0;
}

// The window surface offers no vertical-blank wait, so the frames are paced at the display's
// refresh rate here; a late frame does not try to catch up.
void WaitForNextFrame(void) {
    if (!g_pacing) return;
    uint64_t now = MonotonicNs();
    if (now < g_nextFrameNs) {
        struct timespec ts;
        ts.tv_sec = (time_t)(g_nextFrameNs / 1000000000u);
        ts.tv_nsec = (long)(g_nextFrameNs % 1000000000u);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        g_nextFrameNs += g_framePeriodNs;
    } else {
        g_nextFrameNs = now + g_framePeriodNs;
    }
}
