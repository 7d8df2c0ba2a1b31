// mixer.h -- the small mixer behind the sound room: every sample held once as mono 16-bit, a few
// voices for each, summed into 16-bit stereo with saturation, each play starting at an exact frame
// of the stream. No SDL here, so tests run it alone.
#pragma once

#include <cstdint>

constexpr int MIX_MAX_SAMPLES = 64;
constexpr int MIX_MAX_VOICES = 3; // per sample: overlapping plays before the oldest restarts

struct MixSample {
    const int16_t *data;
    uint32_t frames;
    int voices, nextVoice;
};

struct MixVoice {
    uint32_t position; // next frame of the sample to play
    int playing;
    int pending;      // a play waits for its frame of the stream
    uint64_t startAt; // that frame; until then the voice goes on with what it played
};

struct Mixer {
    MixSample samples[MIX_MAX_SAMPLES];
    MixVoice voices[MIX_MAX_SAMPLES][MIX_MAX_VOICES]; // each sample's own voices
    int sampleCount;
    int paused;     // outputs silence and holds every voice where it is
    uint64_t clock; // frames of the stream rendered so far: the frame the next render starts at
};

// Forgets every sample and voice, and starts the stream's count at 0.
void MixerReset(Mixer *m);
// Adds a sample of `frames` mono frames with 1..MIX_MAX_VOICES voices: its handle, or -1 when
// the mixer is full or the sample is empty. The data must outlive the mixer's use of it.
int MixerAddSample(Mixer *m, const int16_t *data, uint32_t frames, int voices);
// Starts the sample's next voice from the beginning at the next frame rendered, cutting off what
// that voice still played: 0, or -1 for a handle that is not valid.
int MixerPlay(Mixer *m, int handle);
// The same, starting at frame `at` of the stream: the voice is taken now and goes on with what it
// played until then. A frame already rendered starts it at the next frame rendered.
int MixerPlayAt(Mixer *m, int handle, uint64_t at);
// Writes `frames` stereo frames (left, right interleaved): the sum of every playing voice.
void MixerRender(Mixer *m, int16_t *out, int frames);

// Where the stream's frames stand against the clock: frame = offset + microseconds * rate / 10^6.
// The device renders in bursts and wakes late now and then, so each render comes no earlier than
// its time: the mapping aims at the earliest renders of the last one to two seconds (the upper
// envelope of the offsets), which forgets the burst that fills a new stream's queue and follows
// clocks that drift apart. Once settled it moves towards that aim by at most a millisecond a
// second, so a second in which every render came late (a busy machine) moves a step's start by a
// fraction of a millisecond, not by the whole delay. It starts afresh when the stream falls far
// behind (a device reopened, a long stall).
struct StreamClock {
    double offset;       // frames
    double windowMax[2]; // the most ahead render of the last window and of this one
    uint64_t windowUs;   // when this window began
    uint64_t lastUs;     // the last observation
    int windows;         // windows begun since the mapping started
    int known;           // 0 until the first observation
    double behindLimit;  // frames: falling this far behind the mapping starts it afresh
};

// Starts with no mapping; `rate` frames a second.
void StreamClockReset(StreamClock *c, int rate);
// A render of the stream starting at `frame` ran at `nowUs`. Returns how far (in frames) that
// render started behind the earliest renders of late: 0 on time, more when the device woke late.
double StreamClockObserve(StreamClock *c, int rate, uint64_t frame, uint64_t nowUs);
// The stream frame that plays at `us`, by the current mapping (0 while there is none).
uint64_t StreamClockFrameAt(const StreamClock *c, int rate, uint64_t us);

// Tells a stream that keeps running nearly dry from one that came late once: it sees starving
// from the third render in ten seconds that came more than a limit behind.
constexpr int STARVING_RENDERS = 3;
struct StarvingWatch {
    uint64_t lateUs[STARVING_RENDERS]; // the last late renders, oldest first
    int count;
};
// A render `behind` frames late at `nowUs`: true once such renders come too often.
bool StarvingWatchSees(StarvingWatch *w, double behind, double limit, uint64_t nowUs);
