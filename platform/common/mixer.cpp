// mixer.cpp -- summing the plays of the loaded samples into the sound's buffer, each from its own
// frame of the stream, for any range of frames.
#include "platform/common/mixer.h"

#include <cstring>

void MixerReset(Mixer *m) { memset(m, 0, sizeof *m); }

int MixerAddSample(Mixer *m, const int16_t *data, uint32_t frames, int voices) {
    if (m->sampleCount >= MIX_MAX_SAMPLES || !data || frames == 0) return -1;
    if (voices < 1) voices = 1;
    if (voices > MIX_MAX_VOICES) voices = MIX_MAX_VOICES;
    const int h = m->sampleCount++;
    m->samples[h] = {data, frames, voices, 0};
    return h;
}

int MixerTakeVoice(MixSample *s) {
    const int v = s->nextVoice;
    s->nextVoice = (v + 1) % s->voices;
    return v;
}

// Sets where each play on one voice of a sample ends: at the sample's end, or where the next
// play on that voice starts (of two starting together, the later one given sounds).
static void CutVoice(Mixer *m, int sample, int voice) {
    int on[MIX_MAX_PLAYS], n = 0;
    for (int i = 0; i < m->playCount; i++)
        if (m->plays[i].sample == sample && m->plays[i].voice == voice) on[n++] = i;
    const uint32_t frames = m->samples[sample].frames;
    for (int a = 0; a < n; a++) {
        MixPlay &p = m->plays[on[a]];
        p.end = p.start + frames;
        for (int b = 0; b < n; b++) {
            const MixPlay &q = m->plays[on[b]];
            const bool after = q.start > p.start || (q.start == p.start && b > a);
            if (after && q.start < p.end) p.end = q.start;
        }
    }
}

int MixerPlayAt(Mixer *m, int handle, uint64_t at, int id) {
    if (handle < 0 || handle >= m->sampleCount) return -1;
    if (m->playCount == MIX_MAX_PLAYS) MixerForget(m, m->clock);
    if (m->playCount == MIX_MAX_PLAYS) return -1;
    MixSample &s = m->samples[handle];
    const int voice = MixerTakeVoice(&s);
    const uint64_t start = at < m->clock ? m->clock : at;
    m->plays[m->playCount++] = {handle, voice, id, start, start + s.frames};
    CutVoice(m, handle, voice);
    return 0;
}

int MixerPlay(Mixer *m, int handle) { return MixerPlayAt(m, handle, m->clock); }

// Removes play i, keeping the others in the order they were given.
static void DropPlay(Mixer *m, int i) {
    memmove(&m->plays[i], &m->plays[i + 1], sizeof m->plays[0] * (size_t)(m->playCount - i - 1));
    m->playCount--;
}

int MixerCancel(Mixer *m, int id) {
    if (id < 0) return -1;
    for (int i = 0; i < m->playCount; i++) {
        const MixPlay p = m->plays[i];
        if (p.id != id) continue;
        // A play due in the silence of a hold has not been heard, wherever the clock is.
        if (p.start < m->clock && !(m->held && p.start >= m->holdFrom)) return -1;
        DropPlay(m, i);
        CutVoice(m, p.sample, p.voice);
        return 0;
    }
    return -1;
}

void MixerForget(Mixer *m, uint64_t before) {
    if (m->held && before > m->holdFrom) before = m->holdFrom; // they ring again on resuming
    int kept = 0;
    for (int i = 0; i < m->playCount; i++)
        if (m->plays[i].end > before && m->plays[i].end > m->plays[i].start)
            m->plays[kept++] = m->plays[i];
    m->playCount = kept;
}

int MixerGainAt(const Mixer *m, uint64_t f) {
    if (!m->hasHold || f < m->holdFrom) return MIX_FADE_FRAMES;
    if (f - m->holdFrom < MIX_FADE_FRAMES) return (int)(m->holdFrom + MIX_FADE_FRAMES - f);
    if (f < m->holdUntil) return 0;
    if (f - m->holdUntil < MIX_FADE_FRAMES) return (int)(f - m->holdUntil + 1);
    return MIX_FADE_FRAMES;
}

// Scales the sums of frames [first, first + n) by the last hold's fades and silence.
static void ApplyHolds(const Mixer *m, uint64_t first, int32_t *sum, int n) {
    if (!m->hasHold || first + (uint64_t)n <= m->holdFrom) return;
    if (m->holdUntil != UINT64_MAX && first >= m->holdUntil + MIX_FADE_FRAMES) return;
    for (int i = 0; i < n; i++) {
        const int g = MixerGainAt(m, first + (uint64_t)i);
        if (g != MIX_FADE_FRAMES) sum[i] = (int32_t)((int64_t)sum[i] * g / MIX_FADE_FRAMES);
    }
}

void MixerRenderRange(const Mixer *m, uint64_t from, int16_t *out, int frames) {
    // Sum in 32 bits, a chunk at a time.
    constexpr int CHUNK = 512;
    int32_t sum[CHUNK];
    for (int done = 0; done < frames; done += CHUNK) {
        const int n = frames - done < CHUNK ? frames - done : CHUNK;
        const uint64_t first = from + (uint64_t)done, last = first + (uint64_t)n;
        memset(sum, 0, sizeof(int32_t) * (size_t)n);
        for (int i = 0; i < m->playCount; i++) {
            const MixPlay &p = m->plays[i];
            const uint64_t a = p.start > first ? p.start : first, b = p.end < last ? p.end : last;
            if (a >= b) continue;
            const int16_t *in = m->samples[p.sample].data + (a - p.start);
            int32_t *to = sum + (a - first);
            for (uint64_t k = 0; k < b - a; k++) to[k] += in[k];
        }
        ApplyHolds(m, first, sum, n);
        int16_t *o = out + 2 * done;
        for (int i = 0; i < n; i++) {
            const int32_t x = sum[i] > 32767 ? 32767 : sum[i] < -32768 ? -32768 : sum[i];
            o[2 * i] = o[2 * i + 1] = (int16_t)x;
        }
    }
}

void MixerRender(Mixer *m, int16_t *out, int frames) {
    if (frames <= 0) return;
    MixerRenderRange(m, m->clock, out, frames);
    m->clock += (uint64_t)frames;
    MixerForget(m, m->clock);
}

void MixerPauseAt(Mixer *m, uint64_t at) {
    if (m->held) return;
    m->hasHold = m->held = 1;
    m->holdFrom = at < m->clock ? m->clock : at;
    m->holdUntil = UINT64_MAX;
}

void MixerResumeAt(Mixer *m, uint64_t at) {
    if (!m->held) return;
    if (at < m->holdFrom + MIX_FADE_FRAMES) at = m->holdFrom + MIX_FADE_FRAMES;
    if (at < m->clock) at = m->clock;
    const uint64_t by = at - m->holdFrom;
    for (int i = 0; i < m->playCount; i++) {
        MixPlay &p = m->plays[i];
        if (p.end <= m->holdFrom) continue;
        p.start += by;
        p.end += by;
    }
    m->held = 0;
    m->holdUntil = at;
}
