// text.cpp -- the font: every glyph the program can draw, as one-bit rows made once at start-up.
#include "platform/platform.h"
#include "platform/sdl/shared.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

// Every glyph the program can draw is rasterised once at start-up into a one-bit mask; drawing
// text then only sets pixels, so a frame does no font work.
enum { FIRST_ASCII = 32, LAST_ASCII = 126 };
static const Uint32 EXTRA_GLYPHS[] = {0x2191, 0x2193}; // the tempo block's arrows
enum { GLYPH_COUNT = LAST_ASCII - FIRST_ASCII + 1 + sizeof EXTRA_GLYPHS / sizeof EXTRA_GLYPHS[0] };
static Glyph g_glyphs[GLYPH_COUNT];
static int g_glyphCount = 0;

// Takes the Unifont file found when the program was built; where it has gone, asks fontconfig for
// Unifont or else whatever monospace face is installed. Skipping fontconfig when it is not needed
// keeps its caches out of memory and off the start-up path.
static bool FindFontFile(char *path, size_t size) {
#ifdef TOLVANE_FONT_FILE
    if (access(TOLVANE_FONT_FILE, R_OK) == 0) {
        snprintf(path, size, "%s", TOLVANE_FONT_FILE);
        return true;
    }
#endif
    if (!FcInit()) return false;
    bool found = false;
    const char *names[] = {"Unifont:spacing=mono", "monospace"};
    for (const char *name : names) {
        FcPattern *pat = FcNameParse((const FcChar8 *)name);
        if (!pat) continue;
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult result;
        FcPattern *match = FcFontMatch(nullptr, pat, &result);
        FcChar8 *file = nullptr;
        if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            snprintf(path, size, "%s", (const char *)file);
            found = true;
        }
        if (match) FcPatternDestroy(match);
        FcPatternDestroy(pat);
        if (found) break;
    }
    FcFini();
    return found;
}

static void CacheGlyph(TTF_Font *font, Uint32 cp) {
    SDL_Color white = {255, 255, 255, 255};
    SDL_Surface *s = TTF_RenderGlyph32_Solid(font, cp, white);
    if (!s) return;
    Glyph *g = &g_glyphs[g_glyphCount++];
    memset(g, 0, sizeof *g);
    g->codepoint = cp;
    int advance = 0;
    if (TTF_GlyphMetrics32(font, cp, nullptr, nullptr, nullptr, nullptr, &advance) != 0)
        advance = s->w;
    g->width = advance < GLYPH_MAX_W ? advance : GLYPH_MAX_W;
    SDL_LockSurface(s);
    int h = s->h < GLYPH_H ? s->h : GLYPH_H;
    int w = s->w < GLYPH_MAX_W ? s->w : GLYPH_MAX_W;
    for (int y = 0; y < h; y++) {
        const Uint8 *row = (const Uint8 *)s->pixels + (size_t)y * s->pitch;
        for (int x = 0; x < w; x++)
            if (row[x] != 0) g->rows[y] |= (Uint16)(1u << x); // palette index 0 is clear
    }
    SDL_UnlockSurface(s);
    SDL_FreeSurface(s);
}

void LoadGlyphs(void) {
    char path[1024];
    if (!FindFontFile(path, sizeof path)) {
        Plat_Warn("no font found; texts will not be drawn");
        return;
    }
    if (TTF_Init() != 0) return;
    TTF_Font *font = TTF_OpenFont(path, GLYPH_H);
    if (font) {
        TTF_SetFontHinting(font, TTF_HINTING_MONO);
        for (Uint32 cp = FIRST_ASCII; cp <= LAST_ASCII; cp++) CacheGlyph(font, cp);
        for (Uint32 cp : EXTRA_GLYPHS)
            if (TTF_GlyphIsProvided32(font, cp)) CacheGlyph(font, cp);
        TTF_CloseFont(font);
    } else {
        Plat_Warn("cannot open the font %s; texts will not be drawn", path);
    }
    TTF_Quit(); // the masks are all that is needed from here on
}

const Glyph *FindGlyph(uint32_t cp) {
    if (cp >= FIRST_ASCII && cp <= LAST_ASCII && (int)(cp - FIRST_ASCII) < g_glyphCount &&
        g_glyphs[cp - FIRST_ASCII].codepoint == cp)
        return &g_glyphs[cp - FIRST_ASCII];
    for (int i = 0; i < g_glyphCount; i++)
        if (g_glyphs[i].codepoint == cp) return &g_glyphs[i];
    return nullptr;
}

uint32_t NextCodepoint(const unsigned char **p) {
    const unsigned char *s = *p;
    Uint32 cp = s[0];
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
