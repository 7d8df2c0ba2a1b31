// wave.h -- the walk through a WAVE file's header to its format and data, and the bounds a sample
// must keep before any of its data is read. No system here: the platform hands in a reader.
#pragma once

#include <cstddef>
#include <cstdint>

// What a WAVE file's header says, read before anything is decoded.
struct WaveHeader {
    int tag, channels, rate, blockAlign, bits;
    uint64_t dataAt, dataBytes; // the data chunk, cut to what the file holds
};

// Reads `bytes` bytes at offset `at` of the source into `into`: true when all of them came.
typedef bool (*WaveReadAt)(void *source, uint64_t at, void *into, size_t bytes);

// Walks the chunks of a RIFF WAVE file of `fileBytes` bytes to its format and data; false for
// anything else.
bool ReadWaveHeader(WaveReadAt read, void *source, uint64_t fileBytes, WaveHeader *h);
// Plain integer or float samples, which need no decoder.
bool PlainPcm(const WaveHeader &h);
// How many frames the data would make at `rate`; compressed data is counted as if every 4 bits
// were a sample, more than any WAVE codec gives.
uint64_t DecodedFrames(const WaveHeader &h, int rate);
// Rates and channel counts a recording can have.
bool FormatWithinBounds(int rate, int channels);
// Whether the header describes one note worth reading at `rate`: judged before a byte of its data
// is read. A sample is one short note: anything that would decode to longer than 30 seconds, or
// that would need more than a 30-second note's bytes in its own format, or more than a few
// megabytes in any, is refused; so are rates and channel counts no recording has.
bool WorthReading(const WaveHeader &h, int rate);
