// stream_clock.h -- when things happen in the sound: where the stream's frames stand against the
// clock, how long a queue to keep, and when to try a device again. No SDL here, so
// tests drive it with a clock of their own.
#pragma once

#include <cstdint>

// Where the stream's frames stand against the clock: frame = offset + microseconds * rate / 10^6.
// The device renders in bursts and wakes late now and then, so each render comes no earlier than
// its time: the mapping aims at the earliest renders of the last one to two seconds (the upper
// envelope of the offsets), which forgets the burst that fills a new stream's queue and follows
// clocks that drift apart. Once settled it moves towards that aim by at most a millisecond a
// second, so a second in which every render came late (a busy machine) moves a step's start by a
// fraction of a millisecond, not by the whole delay. It starts afresh when the stream stays far
// behind (a device reopened, a long stall); a report or two far behind, then on time again (a
// server's report taken as the machine stopped), leave it be.
struct StreamClock {
    double offset;       // frames
    double windowMax[2]; // the most ahead render of the last window and of this one
    uint64_t windowUs;   // when this window began
    uint64_t lastUs;     // the last observation
    int windows;         // windows begun since the mapping started
    int known;           // 0 until the first observation
    double behindLimit;  // frames: staying this far behind the mapping starts it afresh
    uint64_t behindUs;   // when the renders fell that far behind; 0 while they are not
};

// Starts with no mapping; `rate` frames a second.
void StreamClockReset(StreamClock *c, int rate);
// A render of the stream starting at `frame` ran at `nowUs`. Returns how far (in frames) that
// render started behind the earliest renders of late: 0 on time, more when the device woke late.
double StreamClockObserve(StreamClock *c, int rate, uint64_t frame, uint64_t nowUs);
// The stream stood still for `us` microseconds (a server's stream held in the background): its
// frames from then on play that much later, and the mapping and what it aims at move with them.
void StreamClockStood(StreamClock *c, int rate, uint64_t us);
// The stream frame that plays at `us`, by the current mapping (0 while there is none).
uint64_t StreamClockFrameAt(const StreamClock *c, int rate, uint64_t us);
// The stream frame at `us` by the most ahead of the renders of late, which the mapping moves
// towards only slowly: where a server's own pace has just moved on (its cycle grew), this is
// there at once (0 while there is no mapping).
uint64_t StreamClockFrontAt(const StreamClock *c, int rate, uint64_t us);

// The time, in microseconds on the clock `nowUs` is read from, of the millisecond tick `dueTick`
// (a 32-bit counter on the same clock, read as the wrap nearest `nowUs`): false for a time before
// the clock's start.
bool StreamTimeOfTick(uint32_t dueTick, uint64_t nowUs, uint64_t *us);

// A millisecond clock led by the sound's own clock while that runs, and by the page's clock
// while it does not: a browser's audio clock loses the time of every render it drops on a busy
// machine, so steps timed on it stay exactly apart in what is heard. The two are joined so that
// the clock never jumps or goes back when the sound starts, stops or starts again.
struct LedClock {
    double ms;     // the last reading
    double pageMs; // the page's clock at that reading
    double baseMs; // while led: the reading is baseMs + the sound's clock
    int led;       // 1 while the sound's clock leads
    int known;     // 0 before the first reading
};

// Reads the clock at `pageMs` on the page's clock; `soundMs` is the sound's clock, or negative
// while it does not run.
double LedClockRead(LedClock *c, double pageMs, double soundMs);
// The sound's clock, in seconds, at `ms` on this clock: false while the sound does not lead it.
bool LedClockSoundAt(const LedClock *c, double ms, double *seconds);

// True when a device that is not there should be tried again at `nowMs`: at once the first time
// (`lastMs` 0), then every `everyMs`, across the wrap of the millisecond counter.
bool RetryDue(uint32_t nowMs, uint32_t lastMs, uint32_t everyMs);

// The queue of a stream that the server reported running dry at `nowUs`: doubled up to `mostMs`,
// but at most once in a while (`lastGrowUs`, 0 for never), so the burst of underruns that one
// stall brings grows it once, not at every report.
int QueueAfterUnderrun(int queueMs, int mostMs, uint64_t nowUs, uint64_t *lastGrowUs);

// How far past the server's read position a play is written into the queued sound: the time a
// write takes to reach the server (its transport latency, doubled for its spread), and on a server
// that hands the sound on a graph cycle at a time (PipeWire) that cycle too, at least 1 ms.
uint32_t RewriteMarginFrames(int rate, uint64_t transportUs, uint32_t cycleFrames);

// The cycle in which a server that hands the sound on a graph cycle at a time (PipeWire's
// PulseAudio server) takes the queue: it takes a whole cycle at each, so every step of the read
// position it reports is a whole number of cycles, and the cycle is the greatest common divisor of
// the last few steps. Its first request is no guide: that is the whole queue it asks for. A new
// cycle (another program joined the graph, or left it) is seen within as many reports.
constexpr int CYCLE_STEPS = 8;
struct ServerCycle {
    uint32_t steps[CYCLE_STEPS]; // the last steps of the read position, in frames
    int count;                   // steps seen, up to CYCLE_STEPS
    int next;                    // where the next step goes
    uint64_t last;               // the read position last reported
    int known;                   // 0 before the first report
};

// A report of the server's read position at `readFrame` (frames of the stream): the cycle as the
// steps show it, in frames, or `unknown` before two steps have been seen. A position that goes
// back (a new stream) starts afresh.
uint32_t ServerCycleSeen(ServerCycle *c, uint64_t readFrame, uint32_t unknown);

// The first frame such a server has not yet taken when the line through its cycle starts stands at
// `lineFrame`: it takes a cycle's frames as each cycle starts, so what it has taken ends on the
// last cycle boundary at or before that line, the boundaries lying a whole number of cycles past
// the read position it reported (`readFrame`). Never before that position.
uint64_t CycleBoundaryAtOrBefore(uint64_t readFrame, uint32_t cycleFrames, uint64_t lineFrame);
