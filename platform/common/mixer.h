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

// The voice a new play of the sample takes: the next in turn, so the oldest play is cut off.
int MixerTakeVoice(MixSample *s);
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
