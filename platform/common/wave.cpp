// wave.cpp -- the WAVE header walk and the bounds of a sample, over any reader.
#include "platform/common/wave.h"

#include <cstring>

// Finds the format and data of a WAVE file through the caller's reader, then judges from the
// header alone whether the sample is small enough to load. The walk fills the header that the
// later checks work on, and the bounds on rate, channels and block size come before the divisions
// that rely on them.
constexpr uint64_t LONGEST_SAMPLE_SECONDS = 30;
constexpr uint64_t MOST_SAMPLE_BYTES = (uint64_t)16 << 20;
constexpr int LOWEST_RATE = 1000, HIGHEST_RATE = 384000, MOST_CHANNELS = 8;

static uint32_t Le32(const uint8_t *p) {
    // Widened before shifting, since a high byte moved up 24 bits would not fit a signed int.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static int Le16(const uint8_t *p) { return p[0] | p[1] << 8; }

// On false, `h` may already hold the format if the walk got past it.
bool ReadWaveHeader(WaveReadAt read, void *source, uint64_t fileBytes, WaveHeader *h) {
    uint8_t b[12];
    if (!read(source, 0, b, 12) || memcmp(b, "RIFF", 4) || memcmp(b + 8, "WAVE", 4)) return false;
    bool haveFormat = false;
    for (uint64_t at = 12; at + 8 <= fileBytes;) {
        uint8_t c[8 + 16];
        if (!read(source, at, c, 8)) return false;
        const uint64_t size = Le32(c + 4);
        if (!memcmp(c, "fmt ", 4) && !haveFormat) {
            // The first format counts, as it does for the decoder that reads the file after us.
            if (size < 16 || !read(source, at + 8, c + 8, 16)) return false;
            *h = {Le16(c + 8), Le16(c + 10), (int)Le32(c + 12), Le16(c + 20), Le16(c + 22), 0, 0};
            haveFormat = true;
        } else if (!memcmp(c, "data", 4)) {
            // Data ahead of its format cannot be interpreted, so the walk gives up here.
            if (!haveFormat) return false;
            h->dataAt = at + 8;
            // A size larger than the file is cut to the bytes that remain.
            h->dataBytes = size < fileBytes - h->dataAt ? size : fileBytes - h->dataAt;
            return true;
        }
        // Chunks are padded to an even length: one of 5 bytes moves on by 14. The 64-bit sum
        // cannot wrap on a 32-bit size.
        at += 8 + size + (size & 1);
    }
    return false;
}

bool PlainPcm(const WaveHeader &h) { return h.tag == 1 || h.tag == 3 || h.tag == 0xFFFE; }

uint64_t DecodedFrames(const WaveHeader &h, int rate) {
    const uint64_t frames =
        PlainPcm(h) ? h.dataBytes / (uint64_t)h.blockAlign : h.dataBytes * 2 / (uint64_t)h.channels;
    // Divides by the header's rate, so that must not be zero; the extra frame covers the fraction
    // the division drops.
    return frames * (uint64_t)rate / (uint64_t)h.rate + 1;
}

bool FormatWithinBounds(int rate, int channels) {
    return rate >= LOWEST_RATE && rate <= HIGHEST_RATE && channels >= 1 &&
           channels <= MOST_CHANNELS;
}

bool WorthReading(const WaveHeader &h, int rate) {
    if (!FormatWithinBounds(h.rate, h.channels) || h.blockAlign < 1) return false;
    // Compressed data is allowed what the same note would take as 16-bit samples.
    const uint64_t bytesPerSecond =
        (uint64_t)h.rate * (PlainPcm(h) ? (uint64_t)h.blockAlign : 2u * (uint64_t)h.channels);
    // For 16-bit stereo at 44100 Hz the first limit is 30 * 176400 = 5292000 bytes. The second
    // counts from the start of the file, so chunks ahead of the data use it up too.
    return h.dataBytes <= LONGEST_SAMPLE_SECONDS * bytesPerSecond &&
           h.dataAt + h.dataBytes <= MOST_SAMPLE_BYTES &&
           DecodedFrames(h, rate) <= LONGEST_SAMPLE_SECONDS * (uint64_t)rate;
}
