// export.h -- the loop as files for other programs: a WAVE recording rendered by the mixer the
// sound plays through, from the same samples, and a Standard MIDI File of its notes. The same
// pattern gives the same bytes on every platform.
#pragma once

#include "platform/common/mixer.h"
#include "state/state.h"

#include <cstdint>

constexpr int EXPORT_RATE = 44100; // frames a second: the bank's own rate, and the sound's
constexpr int EXPORT_LOOPS_MAX = 100;
constexpr int RING_OUT_MAX_MS = 3000; // what still sounds after the last loop is kept this long
constexpr int WAVE_HEADER_BYTES = 44;
constexpr int MIDI_FILE_MAX = 1024; // bytes: the file of a grid with every cell on fits
constexpr int MIDI_TICKS_PER_BEAT = 480, MIDI_TICKS_PER_STEP = 240;
constexpr int MIDI_NOTE_OF_FIRST_SAMPLE = 36; // the bank's first file is C2
constexpr int MIDI_NYLON_GUITAR = 24;         // General MIDI's program 25, counted from 0

// A WAVE file being written, a part at a time, so that a long one needs no memory of its length.
struct WaveExport {
    Mixer mixer;
    int handle[NOTE_COUNT];             // each note's sample in the mixer, -1 where unused
    int pitch[GRID_ROWS][GRID_COLUMNS]; // each cell's note, -1 for a cell that is off
    int stepWait;                       // the step length in milliseconds
    int steps, nextStep;                // steps in all (8 a loop), and the next to sound
    uint64_t frames;                    // frames in all, the ring-out included
    uint64_t bytes, written;            // the file's length, and how much of it is written
    uint8_t header[WAVE_HEADER_BYTES];
};

// The frame of the recording at which step `step` (counted on from step 0 of the first loop)
// sounds: a step is `stepWait` milliseconds, whatever the frame rate of the display.
uint64_t StepFrame(int stepWait, int step);
// Starts the WAVE file of `loops` loops of the state's pattern at its tempo and transposition,
// from step 0, and what still sounds after them, to silence or for RING_OUT_MAX_MS at most:
// 16-bit stereo at EXPORT_RATE. Its length in bytes, or -1 with why in `why` for a loop count
// out of 1..EXPORT_LOOPS_MAX or a note whose sample is not loaded.
int64_t StartWaveExport(WaveExport *w, const AppState *s, int loops, char *why, int whySize);
// Writes the file's next bytes, whole frames of sound, into `out` (at least 4 bytes): how many;
// 0 once all are written.
int NextWaveBytes(WaveExport *w, uint8_t *out, int size);

// Writes the Standard MIDI File of the state's pattern (one loop: a tempo track and a guitar
// track, each cell that is on a note until its string next plays or the loop ends): its length.
int WriteMidiFile(const AppState *s, uint8_t out[MIDI_FILE_MAX]);

// The name a file of the state's pattern is offered under: "tolvane-t120-s12.wav".
void ExportFileName(const AppState *s, const char *extension, char *name, int size);
