// canvas.cpp -- the frame in the page: the shared drawing paints into memory of ours, and the rows
// that changed are put on the canvas. Where the canvas sits and how large is the page's own
// business (its script lays it out before the first paint); the canvas's pixels are the frame's.
#include "platform/common/frame.h"
#include "platform/platform.h"
#include "platform/web/shared.h"

#include <emscripten/emscripten.h>

#include <cstdlib>

extern "C" {
// library.js: opens the canvas for a frame of this size at `pixels`; puts rows y..y+h-1 of it on
// the canvas, scaled.
int web_canvas_open(const uint32_t *pixels, int width, int height);
void web_canvas_put(const uint32_t *pixels, int width, int y, int h);
}

// The canvas's ImageData takes bytes red, green, blue, alpha: on a little-endian machine that is
// red in the lowest byte of each pixel, and the alpha always opaque.
static const PixelLayout CANVAS_LAYOUT = {0, 8, 16, 0xFF000000u};
static uint32_t *g_pixels = nullptr;

int OpenCanvas(void) {
    if (g_height > MAX_HEIGHT) return -1;
    g_pixels = (uint32_t *)calloc((size_t)g_width * (size_t)g_height, 4);
    if (!g_pixels || web_canvas_open(g_pixels, g_width, g_height) != 0) return -1;
    FrameAttach(g_pixels, g_width, g_width, g_height, CANVAS_LAYOUT);
    return 0;
}

// The page sized the canvas anew, which cleared it: every row again, at once.
extern "C" EMSCRIPTEN_KEEPALIVE void web_canvas_repaint(void) {
    ShowAllRows();
    Plat_PresentFrame();
}

int Plat_PresentFrame(void) {
    if (!g_pixels) return -1;
    RowBand bands[MAX_ROW_BANDS];
    const int count = PaintChangedRows(bands);
    for (int i = 0; i < count; i++)
        web_canvas_put(g_pixels + (size_t)bands[i].y * g_width, g_width, bands[i].y, bands[i].h);
    return 0;
}
