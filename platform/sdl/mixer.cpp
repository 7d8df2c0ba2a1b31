// mixer.cpp -- summing the playing voices of the loaded samples into the sound device's buffer,
// and the mapping from the clock onto the stream's frames that places a play on its frame.
#include "platform/sdl/mixer.h"

#include <cmath>
#include <cstring>

void MixerReset(Mixer *m) { memset(m, 0, sizeof *m); }

// The handle is the sample's index. Slots are not given back one by one, so a handle stays valid
// until MixerReset.
int MixerAddSample(Mixer *m, const int16_t *data, uint32_t frames, int voices) {
    if (m->sampleCount >= MIX_MAX_SAMPLES || !data || frames == 0) return -1;
    if (voices < 1) voices = 1;
    if (voices > MIX_MAX_VOICES) voices = MIX_MAX_VOICES;
    const int h = m->sampleCount++;
    m->samples[h] = {data, frames, voices, 0};
    for (MixVoice &v : m->voices[h]) v = {0, 0, 0, 0};
    return h;
}

// Voices are taken in turn, whether or not they are busy. With two voices, three plays take 0, 1
// and 0 again; if the first is still pending then, its startAt is overwritten and it is never
// heard.
int MixerPlayAt(Mixer *m, int handle, uint64_t at) {
    if (handle < 0 || handle >= m->sampleCount) return -1;
    MixSample *s = &m->samples[handle];
    MixVoice &v = m->voices[handle][s->nextVoice];
    v.pending = 1;
    v.startAt = at;
    s->nextVoice = (s->nextVoice + 1) % s->voices;
    return 0;
}

int MixerPlay(Mixer *m, int handle) { return MixerPlayAt(m, handle, m->clock); }

// Adds the voice's sound into sum[from, to) and moves it on; it stops at the sample's end.
static void MixVoiceInto(const MixSample &s, MixVoice &v, int32_t *sum, int from, int to) {
    if (!v.playing || from >= to) return;
    // Cannot wrap: a voice that reaches the sample's end is stopped and rewound below, so a
    // playing one has position < frames.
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
        // A pause skips the voices but the clock below still advances, so a play whose frame
        // passes meanwhile starts with the first chunk after the pause.
        for (int h = 0; h < m->sampleCount && !m->paused; h++) {
            const MixSample &s = m->samples[h];
            for (int k = 0; k < s.voices; k++) {
                MixVoice &v = m->voices[h][k];
                int from = 0;
                if (v.pending && v.startAt < first + (uint64_t)n) {
                    // With first = 1000 and n = 512, a start at 1100 gives from = 100: the old
                    // sound fills 0 to 99 and the new one begins at 100. A start at 900 is late
                    // and gives 0.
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
            // Clamped only after summing: 64 samples of 3 voices at full scale reach about 6.3
            // million, well within 32 bits.
            const int32_t x = sum[i] > 32767 ? 32767 : sum[i] < -32768 ? -32768 : sum[i];
            o[2 * i] = o[2 * i + 1] = (int16_t)x;
        }
    }
}

constexpr uint64_t WINDOW_US = 1000000;
constexpr double SLEW_PER_SECOND = 0.001; // how fast a settled mapping may move
constexpr int SETTLING_WINDOWS = 2;       // a new stream's first windows are followed at once

void StreamClockReset(StreamClock *c, int rate) {
    memset(c, 0, sizeof *c);
    c->behindLimit = rate * 0.1; // 100 ms
}

static double OffsetAt(int rate, uint64_t frame, uint64_t us) {
    return (double)frame - (double)us * rate / 1e6;
}

// A larger offset means an earlier render. nowUs must not go backwards between calls, since the
// unsigned differences below would wrap.
double StreamClockObserve(StreamClock *c, int rate, uint64_t frame, uint64_t nowUs) {
    const double seen = OffsetAt(rate, frame, nowUs);
    if (!c->known || seen < c->offset - c->behindLimit) {
        const double behind = c->known ? c->offset - seen : 0;
        c->known = 1;
        c->offset = c->windowMax[0] = c->windowMax[1] = seen;
        c->windowUs = c->lastUs = nowUs;
        c->windows = 0;
        return behind;
    }
    if (nowUs - c->windowUs >= WINDOW_US) {
        c->windowMax[0] = c->windowMax[1];
        c->windowMax[1] = seen;
        c->windowUs = nowUs;
        c->windows++;
    } else if (seen > c->windowMax[1]) {
        c->windowMax[1] = seen;
    }
    const double aim = c->windowMax[0] > c->windowMax[1] ? c->windowMax[0] : c->windowMax[1];
    // At 48000 frames a second, a render 10 ms after the last may move the offset by 0.48 frames.
    const double step = SLEW_PER_SECOND * rate * (double)(nowUs - c->lastUs) / 1e6;
    c->lastUs = nowUs;
    if (c->windows < SETTLING_WINDOWS || fabs(aim - c->offset) < step)
        c->offset = aim;
    else
        c->offset += aim > c->offset ? step : -step;
    // Measured from the aim, not from the slewed offset; never negative, as the aim is at least
    // this window's maximum, which includes seen.
    return aim - seen;
}

uint64_t StreamClockFrameAt(const StreamClock *c, int rate, uint64_t us) {
    if (!c->known) return 0;
    const double f = c->offset + (double)us * rate / 1e6;
    // Negative results are cut to 0 before the cast, which is undefined for them.
    return f <= 0 ? 0 : (uint64_t)(f + 0.5);
}

constexpr uint64_t STARVING_SPAN_US = 10000000;

// Renders within the limit leave the history alone. Late ones at 0, 4 and 9 s give true at the
// third; another at 15 s drops the first and gives false, being 11 s after the one at 4 s.
bool StarvingWatchSees(StarvingWatch *w, double behind, double limit, uint64_t nowUs) {
    if (behind <= limit) return false;
    if (w->count == STARVING_RENDERS) {
        memmove(w->lateUs, w->lateUs + 1, sizeof w->lateUs[0] * (STARVING_RENDERS - 1));
        w->count--;
    }
    w->lateUs[w->count++] = nowUs;
    return w->count == STARVING_RENDERS && nowUs - w->lateUs[0] <= STARVING_SPAN_US;
}
