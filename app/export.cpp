// export.cpp -- the loop as a WAVE recording and as a Standard MIDI File. The recording is the
// mixer's own render of the plays the step clock would give, each step on its exact frame.
#include "app/export.h"

#include "sequencer/sequencer.h"

#include <cstdio>
#include <cstring>

static const int CHANNELS = 2, BYTES_PER_FRAME = 4; // the mixer's 16-bit stereo
static const int MIDI_VELOCITY = 100;

uint64_t StepFrame(int stepWait, int step) {
    // 44.1 frames a millisecond, to the nearest frame.
    return ((uint64_t)step * (uint64_t)stepWait * (EXPORT_RATE / 100) + 5) / 10;
}

static void Put16(uint8_t *at, uint32_t v) {
    at[0] = (uint8_t)v;
    at[1] = (uint8_t)(v >> 8);
}

static void Put32(uint8_t *at, uint32_t v) {
    Put16(at, v);
    Put16(at + 2, v >> 16);
}

// The mixer as the sound holds it at the start: every note the pattern uses, nothing playing.
static void ResetMixer(WaveExport *w, const AppState *s) {
    MixerReset(&w->mixer);
    for (int i = 0; i < NOTE_COUNT; i++) {
        if (w->handle[i] < 0) continue;
        uint32_t frames = 0;
        const int16_t *data = Plat_SampleFrames(s->e2[i], &frames);
        w->handle[i] = MixerAddSample(&w->mixer, data, frames, SOUND_VOICES);
    }
    w->nextStep = 0;
}

// Hands the mixer the notes of the steps due at its clock, top row first, as the clock would.
static void PlayDueSteps(WaveExport *w) {
    Mixer *m = &w->mixer;
    while (w->nextStep < w->steps && StepFrame(w->stepWait, w->nextStep) <= m->clock) {
        const int c = w->nextStep % GRID_COLUMNS;
        for (int r = 0; r < GRID_ROWS; r++)
            if (w->pitch[r][c] >= 0) MixerPlayAt(m, w->handle[w->pitch[r][c]], m->clock);
        w->nextStep++;
    }
}

// Where the sound of the last loop and of what rings on from it falls silent: every play's end,
// or its sample's last frame that is not zero where that comes first.
static uint64_t SilentFrom(WaveExport *w) {
    Mixer *m = &w->mixer;
    while (w->nextStep < w->steps) {
        m->clock = StepFrame(w->stepWait, w->nextStep);
        MixerForget(m, m->clock);
        PlayDueSteps(w);
    }
    uint64_t silent = 0;
    for (int i = 0; i < m->playCount; i++) {
        const MixPlay &p = m->plays[i];
        const MixSample &sample = m->samples[p.sample];
        uint32_t audible = sample.frames;
        while (audible > 0 && sample.data[audible - 1] == 0) audible--;
        const uint64_t end = p.start + audible < p.end ? p.start + audible : p.end;
        if (end > silent) silent = end;
    }
    return silent;
}

int64_t StartWaveExport(WaveExport *w, const AppState *s, int loops, char *why, int whySize) {
    if (loops < 1 || loops > EXPORT_LOOPS_MAX) {
        snprintf(why, (size_t)whySize, "the loops are not a number from 1 to %d", EXPORT_LOOPS_MAX);
        return -1;
    }
    for (int i = 0; i < NOTE_COUNT; i++) w->handle[i] = -1;
    for (int r = 0; r < GRID_ROWS; r++)
        for (int c = 0; c < GRID_COLUMNS; c++) {
            const int p = s->CheckTbl[r][c] == 1 ? PitchIndex(s, r, c) : -1;
            w->pitch[r][c] = p;
            if (p < 0) continue;
            uint32_t frames = 0;
            if (!Plat_SampleFrames(s->e2[p], &frames)) {
                snprintf(why, (size_t)whySize, "the note %s has no sample", s->scorename[p]);
                return -1;
            }
            w->handle[p] = 0; // used: ResetMixer adds it
        }
    w->stepWait = StepWaitFor(s->Tempo);
    w->steps = loops * GRID_COLUMNS;

    ResetMixer(w, s);
    const uint64_t loopEnd = StepFrame(w->stepWait, w->steps);
    const uint64_t cap = loopEnd + (uint64_t)RING_OUT_MAX_MS * EXPORT_RATE / 1000;
    const uint64_t silent = SilentFrom(w);
    w->frames = silent < loopEnd ? loopEnd : silent > cap ? cap : silent;
    ResetMixer(w, s);

    const uint64_t data = w->frames * BYTES_PER_FRAME;
    w->bytes = WAVE_HEADER_BYTES + data;
    w->written = 0;
    uint8_t *h = w->header;
    memcpy(h, "RIFF", 4);
    Put32(h + 4, (uint32_t)(w->bytes - 8));
    memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1); // integer PCM
    Put16(h + 22, CHANNELS);
    Put32(h + 24, EXPORT_RATE);
    Put32(h + 28, EXPORT_RATE * BYTES_PER_FRAME);
    Put16(h + 32, BYTES_PER_FRAME);
    Put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    Put32(h + 40, (uint32_t)data);
    return (int64_t)w->bytes;
}

int NextWaveBytes(WaveExport *w, uint8_t *out, int size) {
    int n = 0;
    if (w->written < WAVE_HEADER_BYTES) {
        const int part = WAVE_HEADER_BYTES - (int)w->written;
        n = part < size ? part : size;
        memcpy(out, w->header + w->written, (size_t)n);
        w->written += (uint64_t)n;
        if (w->written < WAVE_HEADER_BYTES) return n;
    }
    const int headerPart = n;
    Mixer *m = &w->mixer;
    constexpr int CHUNK = 1024;
    int16_t sound[2 * CHUNK];
    while (size - n >= BYTES_PER_FRAME && m->clock < w->frames) {
        PlayDueSteps(w);
        uint64_t until = w->frames;
        if (w->nextStep < w->steps && StepFrame(w->stepWait, w->nextStep) < until)
            until = StepFrame(w->stepWait, w->nextStep);
        int k = (size - n) / BYTES_PER_FRAME;
        if (k > CHUNK) k = CHUNK;
        if ((uint64_t)k > until - m->clock) k = (int)(until - m->clock);
        MixerRender(m, sound, k);
        for (int i = 0; i < 2 * k; i++) Put16(out + n + 2 * i, (uint16_t)sound[i]);
        n += k * BYTES_PER_FRAME;
    }
    w->written += (uint64_t)(n - headerPart);
    return n;
}

// ---- the MIDI file

struct MidiEvent {
    int tick, on, row, note; // a note-off (on = 0) comes before a note-on at the same tick
};

// A variable-length number: seven bits a byte, the first byte the highest.
static int PutVarLen(uint8_t *at, uint32_t v) {
    uint8_t bytes[5];
    int n = 0;
    do {
        bytes[n++] = (uint8_t)(v & 0x7F);
        v >>= 7;
    } while (v);
    for (int i = 0; i < n; i++) at[i] = (uint8_t)(bytes[n - 1 - i] | (i < n - 1 ? 0x80 : 0));
    return n;
}

static int PutTrackHeader(uint8_t *at, uint32_t length) {
    memcpy(at, "MTrk", 4);
    at[4] = (uint8_t)(length >> 24);
    at[5] = (uint8_t)(length >> 16);
    at[6] = (uint8_t)(length >> 8);
    at[7] = (uint8_t)length;
    return 8;
}

static bool Before(const MidiEvent &a, const MidiEvent &b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.on != b.on) return a.on < b.on;
    return a.row < b.row;
}

int WriteMidiFile(const AppState *s, uint8_t out[MIDI_FILE_MAX]) {
    const int loopTicks = GRID_COLUMNS * MIDI_TICKS_PER_STEP;
    // A string sounds one note at a time: each lasts until its string plays again.
    MidiEvent events[2 * GRID_ROWS * GRID_COLUMNS];
    int count = 0;
    for (int r = 0; r < GRID_ROWS; r++)
        for (int c = 0; c < GRID_COLUMNS; c++) {
            if (s->CheckTbl[r][c] != 1) continue;
            int next = c + 1;
            while (next < GRID_COLUMNS && s->CheckTbl[r][next] != 1) next++;
            const int note = MIDI_NOTE_OF_FIRST_SAMPLE + PitchIndex(s, r, c);
            events[count++] = {c * MIDI_TICKS_PER_STEP, 1, r, note};
            events[count++] = {next * MIDI_TICKS_PER_STEP, 0, r, note};
        }
    for (int i = 1; i < count; i++) // few enough to sort by insertion
        for (int j = i; j > 0 && Before(events[j], events[j - 1]); j--) {
            const MidiEvent e = events[j];
            events[j] = events[j - 1];
            events[j - 1] = e;
        }

    int n = 0;
    memcpy(out, "MThd\0\0\0\6\0\1\0\2", 12); // 6 bytes follow: type 1, two tracks
    out[12] = (uint8_t)(MIDI_TICKS_PER_BEAT >> 8);
    out[13] = (uint8_t)MIDI_TICKS_PER_BEAT;
    n = 14;

    // The tempo track: four beats a bar, and a beat two steps of the length the loop plays at.
    const uint32_t beatUs = 2u * (uint32_t)StepWaitFor(s->Tempo) * 1000u;
    const uint8_t tempo[] = {0x00,
                             0xFF,
                             0x58,
                             0x04,
                             0x04,
                             0x02,
                             0x18,
                             0x08,
                             0x00,
                             0xFF,
                             0x51,
                             0x03,
                             (uint8_t)(beatUs >> 16),
                             (uint8_t)(beatUs >> 8),
                             (uint8_t)beatUs};
    int at = n;
    n += 8;
    memcpy(out + n, tempo, sizeof tempo);
    n += (int)sizeof tempo;
    n += PutVarLen(out + n, (uint32_t)loopTicks);
    memcpy(out + n, "\xFF\x2F\x00", 3);
    n += 3;
    PutTrackHeader(out + at, (uint32_t)(n - at - 8));

    // The guitar: its name, the nylon guitar's program, and the notes.
    static const char NAME[] = "Guitar";
    at = n;
    n += 8;
    out[n++] = 0x00;
    out[n++] = 0xFF;
    out[n++] = 0x03;
    out[n++] = (uint8_t)(sizeof NAME - 1);
    memcpy(out + n, NAME, sizeof NAME - 1);
    n += (int)sizeof NAME - 1;
    out[n++] = 0x00;
    out[n++] = 0xC0;
    out[n++] = MIDI_NYLON_GUITAR;
    int tick = 0;
    for (int i = 0; i < count; i++) {
        n += PutVarLen(out + n, (uint32_t)(events[i].tick - tick));
        tick = events[i].tick;
        out[n++] = events[i].on ? 0x90 : 0x80;
        out[n++] = (uint8_t)events[i].note;
        out[n++] = events[i].on ? MIDI_VELOCITY : 64;
    }
    n += PutVarLen(out + n, (uint32_t)(loopTicks - tick));
    memcpy(out + n, "\xFF\x2F\x00", 3);
    n += 3;
    PutTrackHeader(out + at, (uint32_t)(n - at - 8));
    return n;
}

void ExportFileName(const AppState *s, const char *extension, char *name, int size) {
    snprintf(name, (size_t)size, "tolvane-t%d-s%d.%s", s->Tempo, s->AllShiftUpValue, extension);
}
