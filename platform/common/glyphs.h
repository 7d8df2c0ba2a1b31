// glyphs.h -- the font as bit masks made at build time, and reading UTF-8 into code points.
// No platform here: every platform draws text with these.
#pragma once

#include <cstdint>

enum { GLYPH_MAX_W = 16, GLYPH_H = 16 };
struct Glyph {
    uint32_t codepoint;
    int width;              // advance in pixels
    uint16_t rows[GLYPH_H]; // bit x set where the glyph has a pixel
};
// The glyph of a code point, or null when the font has none.
const Glyph *FindGlyph(uint32_t cp);
// Decodes one UTF-8 character; a malformed byte reads as U+FFFD and moves on by one.
uint32_t NextCodepoint(const unsigned char **p);
