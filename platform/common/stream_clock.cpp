// stream_clock.cpp -- the mapping from the clock onto the stream's frames that places a play on
// its frame, the page's sound-led clock, the queue's growth, the rewrite margin and the retry
// schedule of a missing device.
#include "platform/common/stream_clock.h"

#include <cmath>
#include <cstring>

// Turns sightings of a stream's read position into a line, frame = offset + us * rate / 1e6, that
// later calls use to place times on frames. A sighting taken late reads low, so the line follows
// the highest offset of the current and previous windows. All state lives in the caller's structs
// and every time is passed in, so nothing here reads a clock.
constexpr uint64_t WINDOW_US = 1000000;
constexpr double SLEW_PER_SECOND = 0.001;    // how fast a settled mapping may move
constexpr int SETTLING_WINDOWS = 2;          // a new stream's first windows are followed at once
constexpr uint64_t STAYS_BEHIND_US = 200000; // far behind this long: the stream fell behind

void StreamClockReset(StreamClock *c, int rate) {
    memset(c, 0, sizeof *c);
    c->behindLimit = rate * 0.1; // 100 ms
}

static double OffsetAt(int rate, uint64_t frame, uint64_t us) {
    return (double)frame - (double)us * rate / 1e6;
}

double StreamClockObserve(StreamClock *c, int rate, uint64_t frame, uint64_t nowUs) {
    const double seen = OffsetAt(rate, frame, nowUs);
    const bool farBehind = c->known && seen < c->offset - c->behindLimit;
    if (!farBehind) {
        c->behindUs = 0;
    } else if (c->behindUs == 0) {
        // Zero means "not behind", so a sighting at time 0 is stored as 1.
        c->behindUs = nowUs ? nowUs : 1;
    }
    // The first sighting, or 200 ms of unbroken lag beyond the limit, restarts the line at once;
    // slewing at 0.001 would take minutes to cover 100 ms.
    if (!c->known || (farBehind && nowUs - c->behindUs >= STAYS_BEHIND_US)) {
        const double behind = c->known ? c->offset - seen : 0;
        c->known = 1;
        c->offset = c->windowMax[0] = c->windowMax[1] = seen;
        c->windowUs = c->lastUs = nowUs;
        c->windows = 0;
        c->behindUs = 0;
        return behind;
    }
    // Keeping the previous window's maximum stops the aim from dropping to a single low sighting
    // when a window opens.
    if (nowUs - c->windowUs >= WINDOW_US) {
        c->windowMax[0] = c->windowMax[1];
        c->windowMax[1] = seen;
        c->windowUs = nowUs;
        c->windows++;
    } else if (seen > c->windowMax[1]) {
        c->windowMax[1] = seen;
    }
    const double aim = c->windowMax[0] > c->windowMax[1] ? c->windowMax[0] : c->windowMax[1];
    // At 44100 Hz, 10 ms after the last sighting, the offset may move 0.441 frames.
    const double step = SLEW_PER_SECOND * rate * (double)(nowUs - c->lastUs) / 1e6;
    c->lastUs = nowUs;
    if (c->windows < SETTLING_WINDOWS || fabs(aim - c->offset) < step)
        c->offset = aim;
    else
        c->offset += aim > c->offset ? step : -step;
    // Never negative, since windowMax[1] is at least `seen` by now.
    return aim - seen;
}

// Lowers offset and maxima alike, so a known standstill is not taken for lag.
void StreamClockStood(StreamClock *c, int rate, uint64_t us) {
    const double frames = (double)us * rate / 1e6;
    c->offset -= frames;
    c->windowMax[0] -= frames;
    c->windowMax[1] -= frames;
    c->behindUs = 0;
}

uint64_t StreamClockFrameAt(const StreamClock *c, int rate, uint64_t us) {
    if (!c->known) return 0;
    const double f = c->offset + (double)us * rate / 1e6;
    return f <= 0 ? 0 : (uint64_t)(f + 0.5);
}

// Reads the unslewed maximum, so it can run ahead of StreamClockFrameAt while the offset catches
// up.
uint64_t StreamClockFrontAt(const StreamClock *c, int rate, uint64_t us) {
    if (!c->known) return 0;
    const double front = c->windowMax[0] > c->windowMax[1] ? c->windowMax[0] : c->windowMax[1];
    const double f = front + (double)us * rate / 1e6;
    return f <= 0 ? 0 : (uint64_t)(f + 0.5);
}

bool StreamTimeOfTick(uint32_t dueTick, uint64_t nowUs, uint64_t *us) {
    const uint64_t nowMs = nowUs / 1000u;
    // The signed 32-bit difference survives the tick's wrap: now 4294967300 (low word 4) and due
    // 4294967290 give -10.
    const int64_t dueMs = (int64_t)nowMs + (int32_t)(dueTick - (uint32_t)nowMs);
    if (dueMs <= 0) return false;
    *us = (uint64_t)dueMs * 1000u;
    return true;
}

double LedClockRead(LedClock *c, double pageMs, double soundMs) {
    if (!c->known) *c = {pageMs, pageMs, 0, 0, 1};
    double ms = c->ms + (pageMs - c->pageMs); // by the page's clock
    if (soundMs >= 0) {
        // With ms 500 and soundMs 20, baseMs is 480, so soundMs 30 later reads 510.
        if (!c->led) c->baseMs = ms - soundMs; // the sound takes up where the page's clock is
        c->led = 1;
        ms = c->baseMs + soundMs;
    } else {
        c->led = 0;
    }
    // Time never runs back: when the sound lags, the last reading stands until it is passed.
    if (ms > c->ms) c->ms = ms;
    c->pageMs = pageMs;
    return c->ms;
}

bool LedClockSoundAt(const LedClock *c, double ms, double *seconds) {
    if (!c->led) return false;
    *seconds = (ms - c->baseMs) / 1000.0;
    return true;
}

bool RetryDue(uint32_t nowMs, uint32_t lastMs, uint32_t everyMs) {
    // Unsigned subtraction keeps the interval right across a wrap; lastMs 0 means not yet tried.
    return lastMs == 0 || nowMs - lastMs >= everyMs;
}

constexpr uint64_t GROW_SPACING_US = 2000000;

int QueueAfterUnderrun(int queueMs, int mostMs, uint64_t nowUs, uint64_t *lastGrowUs) {
    if (queueMs >= mostMs || (*lastGrowUs != 0 && nowUs - *lastGrowUs < GROW_SPACING_US))
        return queueMs;
    *lastGrowUs = nowUs ? nowUs : 1;
    // With a most of 100, 40 grows to 80, then 100.
    return 2 * queueMs < mostMs ? 2 * queueMs : mostMs;
}

uint32_t RewriteMarginFrames(int rate, uint64_t transportUs, uint32_t cycleFrames) {
    const uint64_t least = (uint64_t)rate / 1000;
    const uint64_t travel = 2 * transportUs * (uint64_t)rate / 1000000;
    // At 48000 Hz, 300 us of transport gives 28 frames, under the 48 minimum, so a 1024 cycle
    // yields 1072.
    return (uint32_t)((travel > least ? travel : least) + cycleFrames);
}

static uint32_t CommonDivisor(uint32_t a, uint32_t b) {
    while (b) {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

uint32_t ServerCycleSeen(ServerCycle *c, uint64_t readFrame, uint32_t unknown) {
    if (!c->known || readFrame < c->last) {
        *c = ServerCycle{};
        c->known = 1;
        c->last = readFrame;
        return unknown;
    }
    const uint64_t step = readFrame - c->last;
    // A step too long to hold says nothing a shorter one does not: the stream stood still.
    if (step > 0 && step <= UINT32_MAX) {
        c->steps[c->next] = (uint32_t)step;
        c->next = (c->next + 1) % CYCLE_STEPS;
        if (c->count < CYCLE_STEPS) c->count++;
    }
    c->last = readFrame;
    // A single step may span several cycles; steps of 2048 and 3072 reveal 1024.
    if (c->count < 2) return unknown;
    uint32_t cycle = 0;
    for (int i = 0; i < c->count; i++) cycle = CommonDivisor(c->steps[i], cycle);
    return cycle;
}

uint64_t CycleBoundaryAtOrBefore(uint64_t readFrame, uint32_t cycleFrames, uint64_t lineFrame) {
    if (cycleFrames == 0 || lineFrame <= readFrame) return readFrame;
    return readFrame + (lineFrame - readFrame) / cycleFrames * cycleFrames;
}
