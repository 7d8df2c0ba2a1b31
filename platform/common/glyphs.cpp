// glyphs.cpp -- the font: the glyphs made at build time, and reading UTF-8 into code points.
#include "platform/common/glyphs.h"

// The glyphs were rasterised from GNU Unifont when the program was built (tools/make_glyphs):
// drawing text only sets pixels, and no font library is loaded at run time. Printable ASCII comes
// first, in code-point order, then the few others.
extern const Glyph FONT_GLYPHS[];
extern const int FONT_GLYPH_COUNT;
enum { FIRST_ASCII = 32, LAST_ASCII = 126 };

const Glyph *FindGlyph(uint32_t cp) {
    if (cp >= FIRST_ASCII && cp <= LAST_ASCII && FONT_GLYPHS[cp - FIRST_ASCII].codepoint == cp)
        return &FONT_GLYPHS[cp - FIRST_ASCII];
    for (int i = 0; i < FONT_GLYPH_COUNT; i++)
        if (FONT_GLYPHS[i].codepoint == cp) return &FONT_GLYPHS[i];
    return nullptr;
}

uint32_t NextCodepoint(const unsigned char **p) {
    const unsigned char *s = *p;
    uint32_t cp = s[0];
    int extra = cp < 0x80             ? 0
                : (cp & 0xE0) == 0xC0 ? 1
                : (cp & 0xF0) == 0xE0 ? 2
                : (cp & 0xF8) == 0xF0 ? 3
                                      : -1;
    if (extra < 0) {
        *p = s + 1;
        return 0xFFFD;
    }
    cp &= extra == 0 ? 0x7F : (0x3F >> extra);
    for (int i = 1; i <= extra; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            *p = s + 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    *p = s + 1 + extra;
    return cp;
}
