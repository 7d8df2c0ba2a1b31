// mixer.h -- the small mixer behind the sound room: every sample held once as mono 16-bit, a few
// voices for each, summed into 16-bit stereo with saturation, each play starting at an exact frame
// of the stream. A render depends on nothing but the list of plays and their frames, so a range
// already sent can be rendered again with a new play in it. No SDL here, so tests run it alone.
//
// Threads: a mixer belongs to one thread at a time: the one that feeds the sound while a stream
// runs, else the one that opens and closes the streams.
#pragma once

#include <cstdint>

constexpr int MIX_MAX_SAMPLES = 64;
constexpr int MIX_MAX_VOICES = 3; // per sample: overlapping plays before the oldest restarts
// Plays remembered at once: every voice of every sample still ringing, the ones cut off within the
// queue, and the steps handed over ahead of time.
constexpr int MIX_MAX_PLAYS = 256;
// A pause fades the sound out over this many frames (5 ms at 44.1 kHz), and a resume fades it in
// over as many: a step from a ringing note to silence would click.
constexpr int MIX_FADE_FRAMES = 220;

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
    // The last hold: the sound fades out from frame holdFrom, is silent, and fades in again at
    // holdUntil (UINT64_MAX while it holds); every play that had not ended by holdFrom was moved
    // on by the hold's length when it ended. hasHold is 0 before the first.
    int hasHold, held;
    uint64_t holdFrom, holdUntil;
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
// Forgets the plays that have ended by frame `before` (while held, by the hold's start).
void MixerForget(Mixer *m, uint64_t before);
// Renders the next `frames` frames from the clock and moves the clock past them.
void MixerRender(Mixer *m, int16_t *out, int frames);
// Holds the sound from frame `at` (the clock where that is earlier): it fades out over
// MIX_FADE_FRAMES, then stays silent. Nothing while already held.
void MixerPauseAt(Mixer *m, uint64_t at);
// Ends the hold at frame `at` (at least the fade's end and the clock): every play that had not
// ended when the hold began is moved on by its length, so what rang then rings again from here,
// fading in, and what was due later is still due as far after it. Nothing while not held.
void MixerResumeAt(Mixer *m, uint64_t at);
// How loud frame `f` sounds by the holds, out of MIX_FADE_FRAMES.
int MixerGainAt(const Mixer *m, uint64_t f);
