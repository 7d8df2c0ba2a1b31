// pacer.h -- when the next frame is due: at the display's rate, or at once when a key or button
// is pressed while the loop waits. No SDL here, so tests drive it with a clock of their own.
#pragma once

#include <cstdint>

struct FramePacer {
    uint64_t periodNs; // one frame at the display's refresh rate
    uint64_t dueNs;    // when the next frame is due
};

// Waits on the input until `untilNs` on the pacer's clock: true as soon as a key or button is
// pressed, false when the time has come with none.
typedef bool (*PressWait)(uint64_t untilNs);

// The next frame is due now (the first frame, or back from standing still).
void PacerRestart(FramePacer *p, uint64_t nowNs);
// Returns when the next frame is due, or as soon as a press arrives. A frame woken early by a
// press keeps the schedule: the frame after it is due when it would have been anyway. A late
// frame does not try to catch up.
void PacerWait(FramePacer *p, uint64_t nowNs, PressWait wait);
