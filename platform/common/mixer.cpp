// mixer.cpp -- summing the playing voices of the loaded samples into the sound device's buffer,
// each play from its own frame of the stream.
#include "platform/common/mixer.h"

#include <cstring>

void MixerReset(Mixer *m) { memset(m, 0, sizeof *m); }

int MixerAddSample(Mixer *m, const int16_t *data, uint32_t frames, int voices) {
    if (m->sampleCount >= MIX_MAX_SAMPLES || !data || frames == 0) return -1;
    if (voices < 1) voices = 1;
    if (voices > MIX_MAX_VOICES) voices = MIX_MAX_VOICES;
    const int h = m->sampleCount++;
    m->samples[h] = {data, frames, voices, 0};
    for (MixVoice &v : m->voices[h]) v = {0, 0, 0, 0};
    return h;
}

int MixerTakeVoice(MixSample *s) {
    const int v = s->nextVoice;
    s->nextVoice = (v + 1) % s->voices;
    return v;
}

int MixerPlayAt(Mixer *m, int handle, uint64_t at) {
    if (handle < 0 || handle >= m->sampleCount) return -1;
    MixVoice &v = m->voices[handle][MixerTakeVoice(&m->samples[handle])];
    v.pending = 1;
    v.startAt = at;
    return 0;
}

int MixerPlay(Mixer *m, int handle) { return MixerPlayAt(m, handle, m->clock); }

// Adds the voice's sound into sum[from, to) and moves it on; it stops at the sample's end.
static void MixVoiceInto(const MixSample &s, MixVoice &v, int32_t *sum, int from, int to) {
    if (!v.playing || from >= to) return;
    const uint32_t left = s.frames - v.position;
    const int count = left < (uint32_t)(to - from) ? (int)left : to - from;
    const int16_t *in = s.data + v.position;
    for (int i = 0; i < count; i++) sum[from + i] += in[i];
    v.position += (uint32_t)count;
    if (v.position >= s.frames) v.playing = 0, v.position = 0;
}

void MixerRender(Mixer *m, int16_t *out, int frames) {
    // Sum in 32 bits; a buffer is at most a few hundred frames.
    constexpr int CHUNK = 512;
    int32_t sum[CHUNK];
    for (int done = 0; done < frames; done += CHUNK) {
        const int n = frames - done < CHUNK ? frames - done : CHUNK;
        const uint64_t first = m->clock;
        memset(sum, 0, sizeof(int32_t) * n);
        for (int h = 0; h < m->sampleCount && !m->paused; h++) {
            const MixSample &s = m->samples[h];
            for (int k = 0; k < s.voices; k++) {
                MixVoice &v = m->voices[h][k];
                int from = 0;
                if (v.pending && v.startAt < first + (uint64_t)n) {
                    from = v.startAt <= first ? 0 : (int)(v.startAt - first);
                    MixVoiceInto(s, v, sum, 0, from); // what it played, up to the new start
                    v = {0, 1, 0, 0};
                }
                MixVoiceInto(s, v, sum, from, n);
            }
        }
        m->clock += (uint64_t)n;
        int16_t *o = out + 2 * done;
        for (int i = 0; i < n; i++) {
            const int32_t x = sum[i] > 32767 ? 32767 : sum[i] < -32768 ? -32768 : sum[i];
            o[2 * i] = o[2 * i + 1] = (int16_t)x;
        }
    }
}
