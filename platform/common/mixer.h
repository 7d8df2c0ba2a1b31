// mixer.h -- the small mixer behind the sound room: every sample held once as mono 16-bit, a few
// voices for each, summed into 16-bit stereo with saturation, each play starting at an exact frame
// of the stream. A render depends on nothing but the list of plays and their frames, so a range
// already sent can be rendered again with a new play in it. No SDL here, so tests run it alone.
#pragma once

#include <cstdint>

constexpr int MIX_MAX_SAMPLES = 64;
constexpr int MIX_MAX_VOICES = 3; // per sample: overlapping plays before the oldest restarts
// Plays remembered at once: every voice of every sample still ringing, the ones cut off within the
// queue, and the steps handed over ahead of time.
constexpr int MIX_MAX_PLAYS = 256;

struct MixSample {
    const int16_t *data;
    uint32_t frames;
    int voices, nextVoice;
};

// One play of a sample on one of its voices: it sounds over the stream's frames [start, end),
// where end is the sample's end or the start of the next play on the same voice.
struct MixPlay {
    int sample, voice;
    int id; // the caller's name for it, to take it back; -1 for none
    uint64_t start, end;
};

struct Mixer {
    MixSample samples[MIX_MAX_SAMPLES];
    int sampleCount;
    MixPlay plays[MIX_MAX_PLAYS];
    int playCount;
    int paused; // MixerRender outputs silence and holds every play where it is
    // The earliest frame a play may still start at: the next frame MixerRender renders, or where
    // a rewrite of the queued sound may begin.
    uint64_t clock;
};

// The voice a new play of the sample takes: the next in turn, so the oldest play is cut off.
int MixerTakeVoice(MixSample *s);
// Forgets every sample and play, and starts the stream's count at 0.
void MixerReset(Mixer *m);
// Adds a sample of `frames` mono frames with 1..MIX_MAX_VOICES voices: its handle, or -1 when
// the mixer is full or the sample is empty. The data must outlive the mixer's use of it.
int MixerAddSample(Mixer *m, const int16_t *data, uint32_t frames, int voices);
// Starts the sample's next voice from the beginning at frame `at` of the stream (the clock where
// that is earlier), cutting off that voice's earlier play there: 0, or -1 for a handle that is not
// valid or no room for another play. `id` names the play for MixerCancel.
int MixerPlayAt(Mixer *m, int handle, uint64_t at, int id = -1);
// The same at the clock: at once.
int MixerPlay(Mixer *m, int handle);
// Takes back the play named `id` if it starts at the clock or later; the play it cut off rings on
// as before: 0, or -1 when there is no such play or it has started.
int MixerCancel(Mixer *m, int id);
// Writes the stereo frames [from, from + frames) (left, right interleaved): the sum of every play.
// Changes nothing, so a range can be rendered again.
void MixerRenderRange(const Mixer *m, uint64_t from, int16_t *out, int frames);
// Forgets the plays that have ended by frame `before`.
void MixerForget(Mixer *m, uint64_t before);
// Renders the next `frames` frames from the clock and moves the clock past them; while paused,
// silence, and every play waits.
void MixerRender(Mixer *m, int16_t *out, int frames);
