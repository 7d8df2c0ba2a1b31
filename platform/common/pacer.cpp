// pacer.cpp -- the frame schedule, with a press starting the next frame at once.
#include "platform/common/pacer.h"

void PacerRestart(FramePacer *p, uint64_t nowNs) { p->dueNs = nowNs; }

void PacerWait(FramePacer *p, uint64_t nowNs, PressWait wait) {
    if (nowNs >= p->dueNs) {
        p->dueNs = nowNs + p->periodNs;
        return;
    }
    if (wait(p->dueNs)) return; // a press: its frame now, the schedule as it was
    p->dueNs += p->periodNs;
}
