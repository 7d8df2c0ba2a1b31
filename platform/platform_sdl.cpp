// platform_sdl.cpp -- the platform on SDL2, SDL2_mixer and SDL2_ttf: the only file that touches
// SDL. The frame is composed in plain memory and only the rows that changed are pushed to the
// window, so a frame costs a fraction of a millisecond and no GPU path is needed.
#include "platform/platform.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// ---- configuration recorded before start-up ----

static int g_windowed = 0; // full screen unless asked otherwise
static int g_width = 640, g_height = 480, g_rate = 60;
static char g_title[256] = "Tolvane";

int Plat_ChangeWindowMode(int windowed) {
    g_windowed = windowed ? 1 : 0;
    return 0;
}

int Plat_SetGraphMode(int width, int height, int bits, int rate) {
    if (width <= 0 || height <= 0 || bits != 32) return -1;
    g_width = width;
    g_height = height;
    if (rate > 0) g_rate = rate;
    return 0;
}

int Plat_SetMainWindowText(const char *title) {
    snprintf(g_title, sizeof g_title, "%s", title);
    return 0;
}

void Plat_Warn(const char *format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    fprintf(stderr, "tolvane: %s\n", line);
}

// ---- time ----

static uint64_t MonotonicNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

uint32_t Plat_GetTickCount(void) { return (uint32_t)(MonotonicNs() / 1000000u); }

// ---- single instance ----

// An abstract socket named after the title, the user and the display: the kernel frees the name
// when the holder dies in any way, and no file is left in a shared folder.
static int g_lockFd = -1;

static int TakeInstanceLock(void) {
    const char *display = getenv("DISPLAY");
    if (!display || !*display) display = getenv("WAYLAND_DISPLAY");
    if (!display) display = "";
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    int n = snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "%s.uid%u.display%s", g_title,
                     (unsigned)getuid(), display);
    if (n < 0) return -1;
    if (n > (int)sizeof addr.sun_path - 1) n = (int)sizeof addr.sun_path - 1;
    socklen_t len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0; // cannot tell; let the program run rather than refuse it
    if (bind(fd, (struct sockaddr *)&addr, len) != 0) {
        int err = errno;
        close(fd);
        return err == EADDRINUSE ? -1 : 0;
    }
    g_lockFd = fd;
    return 0;
}

static void ReleaseInstanceLock(void) {
    if (g_lockFd >= 0) close(g_lockFd);
    g_lockFd = -1;
}

// ---- window ----

static SDL_Window *g_window = nullptr;
static SDL_Surface *g_frame = nullptr; // the picture, kept from frame to frame
static uint64_t g_framePeriodNs = 16666667, g_nextFrameNs = 0;
static int g_pacing = 1;
constexpr int MAX_HEIGHT = 2048;

static int g_closed = 0;
static int g_focusLost = 0, g_minimised = 0, g_hidden = 0;

static bool VideoDriverIsInvisible(void) {
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver) return true;
    if (strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0) return false;
    // Asked for by name (benchmarks, headless tests): honour it.
    const char *wanted = getenv("SDL_VIDEODRIVER");
    return !(wanted && strstr(wanted, driver));
}

static int OpenWindow(void) {
    Uint32 flags = SDL_WINDOW_SHOWN | (g_windowed ? 0 : SDL_WINDOW_FULLSCREEN);
    g_window = SDL_CreateWindow(g_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, g_width,
                                g_height, flags);
    if (!g_window) return -1;
    SDL_Surface *win = SDL_GetWindowSurface(g_window);
    if (!win) return -1;
    Uint32 format =
        win->format->BitsPerPixel == 32 ? win->format->format : (Uint32)SDL_PIXELFORMAT_RGB888;
    if (g_height > MAX_HEIGHT) return -1;
    g_frame = SDL_CreateRGBSurfaceWithFormat(0, g_width, g_height, 32, format);
    if (!g_frame) return -1;
    SDL_FillRect(win, nullptr, SDL_MapRGB(win->format, 0, 0, 0));
    SDL_UpdateWindowSurface(g_window);

    SDL_DisplayMode mode;
    int rate = 0;
    if (SDL_GetWindowDisplayMode(g_window, &mode) == 0) rate = mode.refresh_rate;
    if (rate <= 0) rate = g_rate; // the display does not say: the rate asked for
    g_framePeriodNs = 1000000000u / (uint64_t)rate;
    g_nextFrameNs = MonotonicNs(); // nothing shown yet: the first frame need not wait
    return 0;
}

static Uint32 Pixel(unsigned color) {
    return SDL_MapRGB(g_frame->format, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

unsigned Plat_GetColor(int red, int green, int blue) {
    return ((unsigned)(red & 0xFF) << 16) | ((unsigned)(green & 0xFF) << 8) |
           (unsigned)(blue & 0xFF);
}

// ---- text ----

// Every glyph the program can draw is rasterised once at start-up into a one-bit mask; drawing
// text then only sets pixels, so a frame does no font work.
enum { GLYPH_MAX_W = 16, GLYPH_H = 16, FIRST_ASCII = 32, LAST_ASCII = 126 };
struct Glyph {
    Uint32 codepoint;
    int width;            // advance in pixels
    Uint16 rows[GLYPH_H]; // bit x set where the glyph has a pixel
};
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

static void LoadGlyphs(void) {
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

static const Glyph *FindGlyph(Uint32 cp) {
    if (cp >= FIRST_ASCII && cp <= LAST_ASCII && (int)(cp - FIRST_ASCII) < g_glyphCount &&
        g_glyphs[cp - FIRST_ASCII].codepoint == cp)
        return &g_glyphs[cp - FIRST_ASCII];
    for (int i = 0; i < g_glyphCount; i++)
        if (g_glyphs[i].codepoint == cp) return &g_glyphs[i];
    return nullptr;
}

// Decodes one UTF-8 character; a malformed byte reads as U+FFFD and moves on by one.

static Uint32 NextCodepoint(const unsigned char **p) {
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

// ---- drawing ----

// Every frame is drawn from scratch and is mostly the same as the last. Drawing only records the
// operations; presenting gives each row a signature of the operations that touch it, in order,
// and paints and pushes only the rows whose signature differs from what the window shows. The
// rows that stay the same cost neither painting nor copying.
enum OpKind { OP_FILL, OP_TEXT };
struct DrawOp {
    OpKind kind;
    int x1, y1, x2, y2; // a fill's clipped box; a text's position in x1, y1 and rows in y1..y2
    Uint32 pixel;
    int text, length; // a text's bytes in g_text
};
constexpr int MAX_OPS = 4096, TEXT_BYTES = 65536;
static DrawOp g_ops[MAX_OPS];
static int g_opCount = 0;
static char g_text[TEXT_BYTES];
static int g_textUsed = 0;
static int g_showAll = 1; // the window needs every row (first frame, exposed, list overflowed)
static uint64_t g_rowSig[MAX_HEIGHT], g_shownSig[MAX_HEIGHT];

static uint64_t Mix(uint64_t h, uint64_t v) {
    return h ^ (v + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2));
}

static void PaintOps(int top, int bottom);

// Room for one more operation; when a frame draws more than the list holds, what is recorded so
// far is painted at once and the whole window is refreshed at the flip.
static DrawOp *NewOp(OpKind kind, int textBytes) {
    if (g_opCount == MAX_OPS || g_textUsed + textBytes > TEXT_BYTES) {
        PaintOps(0, g_height);
        g_opCount = 0;
        g_textUsed = 0;
        g_showAll = 1;
    }
    DrawOp *op = &g_ops[g_opCount++];
    op->kind = kind;
    return op;
}

static void AddFill(int x1, int y1, int x2, int y2, Uint32 pixel) {
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    if (x2 > g_width) x2 = g_width;
    if (y2 > g_height) y2 = g_height;
    if (x2 <= x1 || y2 <= y1) return;
    DrawOp *op = NewOp(OP_FILL, 0);
    *op = {OP_FILL, x1, y1, x2, y2, pixel, 0, 0};
}

int Plat_ClearDrawScreen(void) {
    if (!g_frame) return -1;
    g_opCount = 0;
    g_textUsed = 0;
    AddFill(0, 0, g_width, g_height, Pixel(0));
    return 0;
}

int Plat_DrawBox(int x1, int y1, int x2, int y2, unsigned color, int filled) {
    if (!g_frame) return -1;
    Uint32 p = Pixel(color);
    if (filled) {
        AddFill(x1, y1, x2, y2, p);
    } else if (x2 > x1 && y2 > y1) {
        AddFill(x1, y1, x2, y1 + 1, p);
        AddFill(x1, y2 - 1, x2, y2, p);
        AddFill(x1, y1, x1 + 1, y2, p);
        AddFill(x2 - 1, y1, x2, y2, p);
    }
    return 0;
}

int Plat_DrawString(int x, int y, const char *text, unsigned color, unsigned edgeColor) {
    (void)edgeColor; // the font has no edge
    if (!g_frame || !text) return -1;
    int length = (int)strnlen(text, TEXT_BYTES / 4);
    const int top = y < 0 ? 0 : y, bottom = y + GLYPH_H > g_height ? g_height : y + GLYPH_H;
    if (length == 0 || top >= bottom || x >= g_width) return 0;
    DrawOp *op = NewOp(OP_TEXT, length);
    *op = {OP_TEXT, x, y, 0, 0, Pixel(color), g_textUsed, length};
    memcpy(g_text + g_textUsed, text, (size_t)length);
    g_textUsed += length;
    return 0;
}

static void PaintText(const DrawOp &op, int top, int bottom) {
    if (op.y1 > top) top = op.y1;
    if (op.y1 + GLYPH_H < bottom) bottom = op.y1 + GLYPH_H;
    if (top >= bottom) return;
    Uint32 *px = (Uint32 *)g_frame->pixels;
    const int pitch = g_frame->pitch / 4;
    const unsigned char *s = (const unsigned char *)g_text + op.text;
    const unsigned char *end = s + op.length;
    int x = op.x1;
    while (s < end && x < g_width) {
        const Glyph *g = FindGlyph(NextCodepoint(&s));
        if (!g) g = FindGlyph('?');
        if (!g) continue;
        for (int py = top; py < bottom; py++) {
            unsigned bits = g->rows[py - op.y1];
            while (bits) {
                const int qx = x + __builtin_ctz(bits);
                bits &= bits - 1;
                if (qx >= 0 && qx < g_width) px[(size_t)py * pitch + qx] = op.pixel;
            }
        }
        x += g->width;
    }
}

// Paints the recorded operations, in order, into the rows top..bottom - 1.
static void PaintOps(int top, int bottom) {
    for (int i = 0; i < g_opCount; i++) {
        const DrawOp &op = g_ops[i];
        if (op.kind == OP_TEXT) {
            PaintText(op, top, bottom);
            continue;
        }
        const int y1 = op.y1 > top ? op.y1 : top, y2 = op.y2 < bottom ? op.y2 : bottom;
        if (y1 >= y2) continue;
        SDL_Rect r = {op.x1, y1, op.x2 - op.x1, y2 - y1};
        SDL_FillRect(g_frame, &r, op.pixel);
    }
}

static void SignRows(void) {
    for (int y = 0; y < g_height; y++) g_rowSig[y] = 0;
    for (int i = 0; i < g_opCount; i++) {
        const DrawOp &op = g_ops[i];
        uint64_t a = (uint64_t)(uint32_t)op.x1 << 32 | (uint32_t)op.x2, b = op.pixel;
        int y1 = op.y1, y2 = op.y2;
        if (op.kind == OP_TEXT) {
            a = Mix((uint64_t)(uint32_t)op.x1 << 32 | (uint32_t)op.y1, op.pixel);
            for (int k = 0; k < op.length; k++) a = Mix(a, (unsigned char)g_text[op.text + k]);
            b = 1; // a text, not a fill
            y1 = op.y1 < 0 ? 0 : op.y1;
            y2 = op.y1 + GLYPH_H > g_height ? g_height : op.y1 + GLYPH_H;
        }
        for (int y = y1; y < y2; y++) g_rowSig[y] = Mix(Mix(g_rowSig[y], a), b);
    }
}

// Paints and pushes the runs of rows whose drawing differs from what the window shows.
static void PresentChangedRows(void) {
    SDL_Surface *win = SDL_GetWindowSurface(g_window);
    if (!win) return;
    SignRows();
    constexpr int MAX_RECTS = 32;
    SDL_Rect rects[MAX_RECTS];
    int count = 0;
    for (int y = 0; y < g_height; y++) {
        if (!g_showAll && g_rowSig[y] == g_shownSig[y]) continue;
        g_shownSig[y] = g_rowSig[y];
        SDL_Rect *last = count > 0 ? &rects[count - 1] : nullptr;
        if (last && last->y + last->h == y)
            last->h++;
        else if (count < MAX_RECTS)
            rects[count++] = {0, y, g_width, 1};
        else
            last->h = y + 1 - last->y; // out of rectangles: stretch the last one down
    }
    g_showAll = 0;
    for (int i = 0; i < count; i++) {
        SDL_Rect r = rects[i];
        PaintOps(r.y, r.y + r.h);
        SDL_BlitSurface(g_frame, &r, win, &r);
    }
    if (count > 0) SDL_UpdateWindowSurfaceRects(g_window, rects, count);
}

// Sleeps until the next frame is due. The window surface offers no vertical-blank wait, so the
// frames are paced at the display's refresh rate here; a late frame does not try to catch up.
static void WaitForNextFrame(void) {
    uint64_t now = MonotonicNs();
    if (now < g_nextFrameNs) {
        struct timespec ts;
        ts.tv_sec = (time_t)(g_nextFrameNs / 1000000000u);
        ts.tv_nsec = (long)(g_nextFrameNs % 1000000000u);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        g_nextFrameNs += g_framePeriodNs;
    } else {
        g_nextFrameNs = now + g_framePeriodNs;
    }
}

int Plat_SetFramePacing(int on) {
    g_pacing = on ? 1 : 0;
    return 0;
}

int Plat_ScreenFlip(void) {
    if (!g_frame) return -1;
    PresentChangedRows();
    if (g_pacing) WaitForNextFrame();
    return 0;
}

// ---- input ----

// Key and button states are kept from events, and every press is reported for at least one frame:
// a press that goes down and up again between two frames still counts, and two presses within
// one frame become a press, a frame up, and a press, so no tap or synthetic click is lost.
// A press also brings back where the pointer was and which modifiers were held when it happened,
// so a quick click counts where it was made and a quick Shift+Up is still Shift+Up.
constexpr int MAX_PENDING = 16;
struct Press {
    int x, y, mods;
};
struct Latch {
    int held;    // down now, as the events say
    int pending; // presses not yet reported, oldest first in queue
    int shown;   // what the last snapshot reported
    Press queue[MAX_PENDING];
};
constexpr int BUTTONS = 3; // left, right, middle: MOUSE_INPUT_* is 1 << index
static Latch g_keyLatch[256], g_buttonLatch[BUTTONS];
static char g_keys[256];
static int g_buttons = 0;
static int g_framePressed = 0; // the left button reports a queued press in this frame
static Press g_framePress;

static void PressDown(Latch *l, Press p) {
    l->held = 1;
    if (l->pending < MAX_PENDING) l->queue[l->pending++] = p;
}

// What one input reports in the next snapshot; fills `press` and returns 1 when that is a queued
// press.
static int Report(Latch *l, Press *press) {
    if (l->pending > 0 && l->shown) {
        // The last frame showed an earlier press: one frame up first, so the next one is new.
        l->shown = 0;
        return 0;
    }
    if (l->pending > 0) {
        *press = l->queue[0];
        l->pending--;
        memmove(l->queue, l->queue + 1, sizeof(Press) * l->pending);
        l->shown = 1;
        return 1;
    }
    l->shown = l->held;
    return 0;
}

// The modifier keys a press was made with, to show them down in the frame that reports it.
struct ModifierKey {
    int mod, code;
};
static const ModifierKey MODIFIER_KEYS[] = {
    {KMOD_LSHIFT, KEY_INPUT_LSHIFT},
    {KMOD_RSHIFT, KEY_INPUT_RSHIFT},
    {KMOD_LCTRL, 0x1D},
    {KMOD_RCTRL, 0x9D},
    {KMOD_LALT, 0x38},
    {KMOD_RALT, 0xB8},
};

struct KeyMap {
    SDL_Scancode scancode;
    int code;
};
static const KeyMap KEY_MAP[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_KP_ENTER, 0x9C},
    {SDL_SCANCODE_RCTRL, 0x9D},
    {SDL_SCANCODE_KP_DIVIDE, 0xB5},
    {SDL_SCANCODE_RALT, 0xB8},
    {SDL_SCANCODE_PAUSE, 0xC5},
    {SDL_SCANCODE_HOME, 0xC7},
    {SDL_SCANCODE_UP, 0xC8},
    {SDL_SCANCODE_PAGEUP, 0xC9},
    {SDL_SCANCODE_LEFT, 0xCB},
    {SDL_SCANCODE_RIGHT, 0xCD},
    {SDL_SCANCODE_END, 0xCF},
    {SDL_SCANCODE_DOWN, 0xD0},
    {SDL_SCANCODE_PAGEDOWN, 0xD1},
    {SDL_SCANCODE_INSERT, 0xD2},
    {SDL_SCANCODE_DELETE, 0xD3},
    {SDL_SCANCODE_LGUI, 0xDB},
    {SDL_SCANCODE_RGUI, 0xDC},
    {SDL_SCANCODE_APPLICATION, 0xDD},
};

static int KeyCodeOf(SDL_Scancode sc) {
    for (const KeyMap &m : KEY_MAP)
        if (m.scancode == sc) return m.code;
    return 0; // code 0 is never read
}

// Index of a button in g_buttonLatch, or -1 for buttons the program does not read.
static int ButtonIndex(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    default:
        return -1;
    }
}

static void HandleEvent(const SDL_Event &e) {
    switch (e.type) {
    case SDL_QUIT:
        g_closed = 1;
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            g_closed = 1;
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            g_focusLost = 1;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            g_focusLost = 0;
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            g_minimised = 1;
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            g_minimised = 0;
            break;
        case SDL_WINDOWEVENT_HIDDEN:
            g_hidden = 1;
            break;
        case SDL_WINDOWEVENT_SHOWN:
            g_hidden = 0;
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            g_showAll = 1;
            break;
        }
        break;
    case SDL_KEYDOWN: {
        int k = KeyCodeOf(e.key.keysym.scancode);
        if (k && !e.key.repeat) PressDown(&g_keyLatch[k], {0, 0, e.key.keysym.mod});
        break;
    }
    case SDL_KEYUP:
        g_keyLatch[KeyCodeOf(e.key.keysym.scancode)].held = 0;
        break;
    case SDL_MOUSEBUTTONDOWN: {
        int b = ButtonIndex(e.button.button);
        if (b >= 0) PressDown(&g_buttonLatch[b], {e.button.x, e.button.y, (int)SDL_GetModState()});
        break;
    }
    case SDL_MOUSEBUTTONUP: {
        int b = ButtonIndex(e.button.button);
        if (b >= 0) g_buttonLatch[b].held = 0;
        break;
    }
    }
}

static bool WindowInactive(void) { return g_focusLost || g_minimised || g_hidden; }

// Takes this frame's snapshot of every key and button.
static void TakeInputSnapshot(void) {
    int mods = 0;
    Press p;
    for (int k = 0; k < 256; k++) {
        if (Report(&g_keyLatch[k], &p)) mods |= p.mods;
        g_keys[k] = (char)g_keyLatch[k].shown;
    }
    g_buttons = 0;
    g_framePressed = 0;
    for (int b = 0; b < BUTTONS; b++) {
        if (Report(&g_buttonLatch[b], &p)) {
            mods |= p.mods;
            if (b == 0) g_framePressed = 1, g_framePress = p;
        }
        if (g_buttonLatch[b].shown) g_buttons |= 1 << b;
    }
    for (const ModifierKey &m : MODIFIER_KEYS)
        if (mods & m.mod) g_keys[m.code] = 1;
}

int Plat_ProcessMessage(void) {
    if (!g_window) return -1;
    SDL_Event e;
    while (!g_closed && SDL_PollEvent(&e)) HandleEvent(e);
    if (!g_closed && WindowInactive()) {
        // Stand still in the background: no frames, no CPU, sounds paused where they are.
        Mix_Pause(-1);
        while (!g_closed && WindowInactive() && SDL_WaitEvent(&e)) HandleEvent(e);
        while (!g_closed && SDL_PollEvent(&e)) HandleEvent(e);
        Mix_Resume(-1);
        g_showAll = 1;
        g_nextFrameNs = MonotonicNs();
    }
    if (g_closed) return -1;
    TakeInputSnapshot();
    return 0;
}

int Plat_CheckHitKey(int code) { return (code >= 0 && code < 256) ? g_keys[code] : 0; }

int Plat_GetHitKeyStateAll(char *keys) {
    memcpy(keys, g_keys, sizeof g_keys);
    return 0;
}

int Plat_GetMousePoint(int *x, int *y) {
    if (g_framePressed) {
        *x = g_framePress.x;
        *y = g_framePress.y;
        return 0;
    }
    int gx = 0, gy = 0, wx = 0, wy = 0;
    if (g_window) {
        // The global position is not clamped to the window, unlike the window-relative one.
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(g_window, &wx, &wy);
    }
    *x = gx - wx;
    *y = gy - wy;
    return 0;
}

int Plat_GetMouseInput(void) { return g_buttons; }

// ---- sound ----

// Each loaded sound owns `voices` consecutive mixer channels and takes them in turn.
constexpr int MAX_SOUNDS = 64, MAX_VOICES = 3, MIX_RATE = 44100, MIX_BUFFER_FRAMES = 256;
struct Sound {
    Mix_Chunk *chunk;
    int firstChannel, voices, nextVoice;
};
static Sound g_sounds[MAX_SOUNDS];
static int g_soundCount = 0, g_audioOpen = 0;

static void OpenAudio(void) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Plat_Warn("no sound: %s", SDL_GetError());
        return;
    }
    // A short buffer keeps a click and its sound within a few milliseconds of each other.
    if (Mix_OpenAudioDevice(MIX_RATE, AUDIO_S16SYS, 2, MIX_BUFFER_FRAMES, nullptr, 0) != 0) {
        Plat_Warn("no sound: %s", Mix_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    Mix_AllocateChannels(MAX_SOUNDS * MAX_VOICES);
    g_audioOpen = 1;
}

// Widened samples live in one reserved stretch of address space, handed out in order and
// released whole at shut-down. A fresh allocation per sample cost a page fault per 4 KiB each
// time and, on this kind of machine, made up most of the loading time.
constexpr size_t SAMPLE_ARENA_BYTES = (size_t)64 << 20; // reserved, not committed
static Uint8 *g_arena = nullptr;
static size_t g_arenaUsed = 0;

static void *ArenaAlloc(size_t n) {
    if (!g_arena) {
        void *p = mmap(nullptr, SAMPLE_ARENA_BYTES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        g_arena = (Uint8 *)p;
    }
    n = (n + 63) & ~(size_t)63;
    if (n > SAMPLE_ARENA_BYTES - g_arenaUsed) return nullptr;
    void *p = g_arena + g_arenaUsed;
    g_arenaUsed += n;
    return p;
}

static void ArenaRelease(void) {
    if (g_arena) munmap(g_arena, SAMPLE_ARENA_BYTES);
    g_arena = nullptr;
    g_arenaUsed = 0;
}

// The sample bank's own form, 16-bit PCM at the mixer's rate, is widened to the mixer's two
// channels here in one pass; SDL_mixer's general converter goes through float in several passes
// and buffers four times the size, which made loading take several times as long. Returns null for
// anything else, which SDL_mixer's own loader then decodes or refuses.
static Mix_Chunk *LoadPlainPcm(const char *path) {
    SDL_AudioSpec spec;
    Uint8 *data = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV(path, &spec, &data, &len)) return nullptr;
    if (spec.format != AUDIO_S16SYS || spec.freq != MIX_RATE || spec.channels < 1 ||
        spec.channels > 2) {
        SDL_FreeWAV(data);
        return nullptr;
    }
    const Uint32 frames = len / (2u * spec.channels);
    Uint8 *stereo = data;
    if (spec.channels == 1) {
        stereo = (Uint8 *)ArenaAlloc((size_t)frames * 4);
        if (stereo) {
            const Sint16 *in = (const Sint16 *)data;
            Sint16 *out = (Sint16 *)stereo;
            for (Uint32 i = 0; i < frames; i++) out[2 * i] = out[2 * i + 1] = in[i];
        }
        SDL_FreeWAV(data);
    }
    Mix_Chunk *chunk = stereo ? Mix_QuickLoad_RAW(stereo, frames * 4) : nullptr;
    if (!chunk) {
        if (stereo == data) SDL_FreeWAV(data);
        return nullptr;
    }
    // A stereo file's own buffer goes with the chunk; widened ones belong to the arena.
    chunk->allocated = stereo == data;
    return chunk;
}

int Plat_LoadSoundMem(const char *path, int voices, int shared) {
    if (!g_audioOpen || shared != -1 || g_soundCount >= MAX_SOUNDS || !path) return -1;
    if (voices < 1) voices = 1;
    if (voices > MAX_VOICES) voices = MAX_VOICES;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1; // folders and devices are no sound
    Mix_Chunk *chunk = LoadPlainPcm(path);
    if (!chunk) {
        chunk = Mix_LoadWAV(path);
        // Its conversion leaves a buffer about twice the final size; give the rest back.
        if (chunk && chunk->allocated && chunk->alen > 0) {
            Uint8 *shrunk = (Uint8 *)SDL_realloc(chunk->abuf, chunk->alen);
            if (shrunk) chunk->abuf = shrunk;
        }
    }
    if (!chunk) return -1;
    if (chunk->alen == 0) {
        Mix_FreeChunk(chunk);
        return -1;
    }
    int h = g_soundCount++;
    g_sounds[h] = {chunk, h * MAX_VOICES, voices, 0};
    return h;
}

int Plat_PlaySoundMem(int handle, int playType, int fromStart) {
    (void)playType;
    (void)fromStart; // every play starts from the beginning, in the background
    if (!g_audioOpen || handle < 0 || handle >= g_soundCount) return -1;
    Sound *s = &g_sounds[handle];
    int channel = s->firstChannel + s->nextVoice;
    s->nextVoice = (s->nextVoice + 1) % s->voices;
    Mix_PlayChannel(channel, s->chunk, 0); // restarts the voice if it is still sounding
    return 0;
}

// ---- start-up and shut-down ----

static bool EnvSet(const char *name) {
    const char *v = getenv(name);
    return v && *v;
}

int Plat_Init(void) {
    if (g_window) return -1;
    if (!EnvSet("SDL_VIDEODRIVER")) {
        if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY")) {
            Plat_Warn(
                "cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
            return -1;
        }
        // Only X is on offer: do not let a failed connection wander through the other drivers.
        if (!EnvSet("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    if (TakeInstanceLock() != 0) {
        Plat_Warn("%s is already running on this display", g_title);
        return -1;
    }
    // The plain window surface: no GL context, no renderer, just a shared-memory image.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        Plat_Warn("cannot open a window on display \"%s\": %s",
                  EnvSet("DISPLAY") ? getenv("DISPLAY") : "", SDL_GetError());
        ReleaseInstanceLock();
        return -1;
    }
    if (VideoDriverIsInvisible()) {
        Plat_Warn("cannot open a window: no display could be reached (DISPLAY=%s)",
                  getenv("DISPLAY") ? getenv("DISPLAY") : "");
        SDL_Quit();
        ReleaseInstanceLock();
        return -1;
    }
    if (OpenWindow() != 0) {
        Plat_Warn("cannot open a window: %s", SDL_GetError());
        Plat_End();
        return -1;
    }
    LoadGlyphs();
    OpenAudio();
    return 0;
}

int Plat_End(void) {
    if (g_audioOpen) {
        Mix_HaltChannel(-1);
        for (int i = 0; i < g_soundCount; i++) Mix_FreeChunk(g_sounds[i].chunk);
        Mix_CloseAudio();
        g_audioOpen = 0;
    }
    ArenaRelease();
    g_soundCount = 0;
    if (g_frame) SDL_FreeSurface(g_frame);
    g_frame = nullptr;
    if (g_window) SDL_DestroyWindow(g_window);
    g_window = nullptr;
    SDL_Quit();
    ReleaseInstanceLock();
    return 0;
}
