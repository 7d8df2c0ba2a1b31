// canvas.cpp -- the frame in the page: the shared drawing paints into memory of ours, and the rows
// that changed are scaled onto the canvas, whose own pixels are the screen's device pixels. Where
// the canvas sits and how large is the page's own business (its script lays it out before the
// first paint); here each device pixel gets the frame pixel under its middle, so a pointer maps
// back exactly.
#include "platform/common/frame.h"
#include "platform/common/scale.h"
#include "platform/platform.h"
#include "platform/web/loop.h"
#include "platform/web/shared.h"

#include <emscripten/emscripten.h>

#include <cstdlib>
#include <cstring>

extern "C" {
// library.js: opens the canvas for a frame of this size at `pixels` (shown to the page's tests);
// the canvas's size in device pixels; puts rows y..y+h-1 of a device-sized RGBA image on it.
int web_canvas_open(const uint32_t *pixels, int width, int height);
void web_canvas_size(int *width, int *height);
void web_canvas_put(const uint32_t *pixels, int width, int height, int y, int h);
}

// The canvas's ImageData takes bytes red, green, blue, alpha: on a little-endian machine that is
// red in the lowest byte of each pixel, and the alpha always opaque.
static const PixelLayout CANVAS_LAYOUT = {0, 8, 16, 0xFF000000u};
static uint32_t *g_pixels = nullptr; // the frame
static uint32_t *g_device = nullptr; // the frame scaled to the canvas
static int *g_columns = nullptr;     // the frame column each device column shows
static int g_deviceW = 0, g_deviceH = 0;

// Follows the canvas's size; false where there is no room for it.
static bool FollowCanvasSize(void) {
    int w = 0, h = 0;
    web_canvas_size(&w, &h);
    if (w == g_deviceW && h == g_deviceH && g_device) return true;
    if (w < 1 || h < 1) return false;
    uint32_t *device = (uint32_t *)realloc(g_device, (size_t)w * (size_t)h * 4);
    if (!device) return false;
    g_device = device;
    int *columns = (int *)realloc(g_columns, sizeof(int) * (size_t)w);
    if (!columns) return false;
    g_columns = columns;
    for (int x = 0; x < w; x++) g_columns[x] = ShownPixel(x, w, g_width);
    g_deviceW = w;
    g_deviceH = h;
    ShowAllRows();
    return true;
}

int OpenCanvas(void) {
    if (g_height > MAX_HEIGHT) return -1;
    // Not cleared: the first frame the page shows paints every row of it.
    g_pixels = (uint32_t *)malloc((size_t)g_width * (size_t)g_height * 4);
    if (!g_pixels || web_canvas_open(g_pixels, g_width, g_height) != 0) return -1;
    FrameAttach(g_pixels, g_width, g_width, g_height, CANVAS_LAYOUT);
    return FollowCanvasSize() ? 0 : -1;
}

// The page sized the canvas anew, which cleared it: every row again, at once.
extern "C" EMSCRIPTEN_KEEPALIVE void web_canvas_repaint(void) {
    ShowAllRows();
    Plat_PresentFrame();
}

// A point on the canvas in device pixels, in frame pixels.
void DeviceToFrame(int x, int y, int *frameX, int *frameY) {
    *frameX = ShownPixel(x, g_deviceW, g_width);
    *frameY = ShownPixel(y, g_deviceH, g_height);
}

// For the page's grid of toggles, laid over the canvas exactly on the cells: the first device
// pixel of `deviceSize` that shows frame pixel `frame` of `frameSize`, or one after it.
extern "C" EMSCRIPTEN_KEEPALIVE int web_first_device_pixel(int frame, int deviceSize,
                                                           int frameSize) {
    return FirstDevicePixel(frame, deviceSize, frameSize);
}

// Scales frame rows y..y+h-1 onto the device rows that show them; a device row that shows the
// same frame row as the one above it is a copy of it.
static void ScaleRows(int y, int h, int *first, int *end) {
    *first = FirstDevicePixel(y, g_deviceH, g_height);
    *end = FirstDevicePixel(y + h, g_deviceH, g_height);
    int last = -1;
    for (int d = *first; d < *end; d++) {
        uint32_t *out = g_device + (size_t)d * g_deviceW;
        const int f = ShownPixel(d, g_deviceH, g_height);
        if (f == last) {
            memcpy(out, out - g_deviceW, (size_t)g_deviceW * 4);
            continue;
        }
        const uint32_t *row = g_pixels + (size_t)f * g_width;
        for (int x = 0; x < g_deviceW; x++) out[x] = row[g_columns[x]];
        last = f;
    }
}

int Plat_PresentFrame(void) {
    if (!g_pixels || !FollowCanvasSize()) return -1;
    // What the start draws before the frame loop runs could not be seen: the browser shows the
    // canvas only after the first refresh's frame, which draws it all again. Scaling it and
    // putting it anyway made the start the longest task the page's thread ran.
    if (!FrameLoopStarted()) return 0;
    RowBand bands[MAX_ROW_BANDS];
    const int count = PaintChangedRows(bands);
    for (int i = 0; i < count; i++) {
        int first = 0, end = 0;
        ScaleRows(bands[i].y, bands[i].h, &first, &end);
        if (end > first) web_canvas_put(g_device, g_deviceW, g_deviceH, first, end - first);
    }
    return 0;
}
