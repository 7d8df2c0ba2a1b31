// frame.cpp -- drawing: boxes and texts recorded as operations, painted into the frame only for
// the rows whose drawing changed since the screen last showed them.
#include "platform/common/frame.h"
#include "platform/common/glyphs.h"
#include "platform/platform.h"

#include <cstring>

static uint32_t *g_pixels = nullptr;
static int g_pitch = 0, g_width = 0, g_height = 0;
static PixelLayout g_layout = {16, 8, 0, 0};

static uint32_t Pixel(unsigned color) {
    return (((color >> 16) & 0xFFu) << g_layout.redShift) |
           (((color >> 8) & 0xFFu) << g_layout.greenShift) |
           ((color & 0xFFu) << g_layout.blueShift) | g_layout.always;
}

unsigned Plat_RgbColour(int red, int green, int blue) {
    return ((unsigned)(red & 0xFF) << 16) | ((unsigned)(green & 0xFF) << 8) |
           (unsigned)(blue & 0xFF);
}

// Every frame is drawn from scratch and is mostly the same as the last. Drawing only records the
// operations; presenting gives each row a signature of the operations that touch it, in order,
// and paints and pushes only the rows whose signature differs from what the window shows. The
// rows that stay the same cost neither painting nor copying.
enum OpKind { OP_FILL, OP_TEXT };
struct DrawOp {
    OpKind kind;
    int x1, y1, x2, y2; // a fill's clipped box; a text's position in x1, y1 (x2, y2 unused)
    uint32_t pixel;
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

static void AddFill(int x1, int y1, int x2, int y2, uint32_t pixel) {
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    if (x2 > g_width) x2 = g_width;
    if (y2 > g_height) y2 = g_height;
    if (x2 <= x1 || y2 <= y1) return;
    DrawOp *op = NewOp(OP_FILL, 0);
    *op = {OP_FILL, x1, y1, x2, y2, pixel, 0, 0};
}

int Plat_ClearFrame(void) {
    if (!g_pixels) return -1;
    g_opCount = 0;
    g_textUsed = 0;
    AddFill(0, 0, g_width, g_height, Pixel(0));
    return 0;
}

int Plat_PaintBox(int x1, int y1, int x2, int y2, unsigned color, int filled) {
    if (!g_pixels) return -1;
    const uint32_t p = Pixel(color);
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

int Plat_PaintText(int x, int y, const char *text, unsigned color) {
    if (!g_pixels || !text) return -1;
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
    uint32_t *px = g_pixels;
    const int pitch = g_pitch;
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

// Paints the recorded operations, in order, into the rows top..bottom - 1, from the last fill
// that covers all of those rows: what was drawn before it could not be seen (a frame starts by
// clearing the screen and then fills its background over all of it).
static void PaintOps(int top, int bottom) {
    int from = 0;
    for (int i = g_opCount - 1; i > 0; i--) {
        const DrawOp &op = g_ops[i];
        if (op.kind == OP_FILL && op.x1 == 0 && op.x2 == g_width && op.y1 <= top &&
            op.y2 >= bottom) {
            from = i;
            break;
        }
    }
    for (int i = from; i < g_opCount; i++) {
        const DrawOp &op = g_ops[i];
        if (op.kind == OP_TEXT) {
            PaintText(op, top, bottom);
            continue;
        }
        const int y1 = op.y1 > top ? op.y1 : top, y2 = op.y2 < bottom ? op.y2 : bottom;
        if (y1 >= y2) continue;
        for (int y = y1; y < y2; y++) {
            uint32_t *row = g_pixels + (size_t)y * g_pitch;
            for (int x = op.x1; x < op.x2; x++) row[x] = op.pixel;
        }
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

void FrameAttach(uint32_t *pixels, int pitch, int width, int height, PixelLayout layout) {
    g_pixels = pixels;
    g_pitch = pitch;
    g_width = width;
    g_height = height < MAX_HEIGHT ? height : MAX_HEIGHT;
    g_layout = layout;
    g_opCount = 0;
    g_textUsed = 0;
    g_showAll = 1;
}

void FrameDetach(void) { g_pixels = nullptr; }

void ShowAllRows(void) { g_showAll = 1; }

int PaintChangedRows(RowBand *bands) {
    if (!g_pixels) return 0;
    SignRows();
    int count = 0;
    for (int y = 0; y < g_height; y++) {
        if (!g_showAll && g_rowSig[y] == g_shownSig[y]) continue;
        g_shownSig[y] = g_rowSig[y];
        RowBand *last = count > 0 ? &bands[count - 1] : nullptr;
        if (last && last->y + last->h == y)
            last->h++;
        else if (count < MAX_ROW_BANDS)
            bands[count++] = {y, 1};
        else
            last->h = y + 1 - last->y; // out of bands: stretch the last one down
    }
    g_showAll = 0;
    for (int i = 0; i < count; i++) PaintOps(bands[i].y, bands[i].y + bands[i].h);
    return count;
}
