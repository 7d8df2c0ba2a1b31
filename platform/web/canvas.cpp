// canvas.cpp -- the frame in the page: the shared drawing paints into memory of ours, and the rows
// that changed are put on a canvas shown at a whole number of device pixels per frame pixel.
#include "platform/common/frame.h"
#include "platform/common/scale.h"
#include "platform/platform.h"
#include "platform/web/shared.h"

#include <emscripten/html5.h>

#include <cmath>
#include <cstdlib>

extern "C" {
// library.js: sizes the canvas's own pixels; puts rows y..y+h-1 of an RGBA frame on it; places
// it (CSS pixels); the page's size in CSS pixels.
int web_canvas_open(int width, int height);
void web_canvas_put(const uint32_t *pixels, int width, int y, int h);
void web_canvas_place(double left, double top, double width, double height);
void web_page_size(double *width, double *height);
}

// The canvas's ImageData takes bytes red, green, blue, alpha: on a little-endian machine that is
// red in the lowest byte of each pixel, and the alpha always opaque.
static const PixelLayout CANVAS_LAYOUT = {0, 8, 16, 0xFF000000u};
static uint32_t *g_pixels = nullptr;
static int g_scale = 1;              // device pixels per frame pixel
static double g_left = 0, g_top = 0; // the canvas's corner in device pixels
static double g_ratio = 1;           // device pixels per CSS pixel

static EM_BOOL OnResize(int, const EmscriptenUiEvent *, void *) {
    PlaceCanvas();
    return 0;
}

int OpenCanvas(void) {
    if (g_height > MAX_HEIGHT || web_canvas_open(g_width, g_height) != 0) return -1;
    g_pixels = (uint32_t *)calloc((size_t)g_width * (size_t)g_height, 4);
    if (!g_pixels) return -1;
    FrameAttach(g_pixels, g_width, g_width, g_height, CANVAS_LAYOUT);
    PlaceCanvas();
    emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, 0, OnResize);
    return 0;
}

void PlaceCanvas(void) {
    g_ratio = emscripten_get_device_pixel_ratio();
    if (!(g_ratio > 0)) g_ratio = 1;
    double cssW = 0, cssH = 0;
    web_page_size(&cssW, &cssH);
    const int pageW = (int)(cssW * g_ratio), pageH = (int)(cssH * g_ratio);
    // The ratio asks for a scale as the desktop's dots per inch do (2 from 150 %), as far as the
    // canvas then fits the page.
    g_scale = ScaleThatFits(ScaleFromDpi(96.0 * g_ratio), g_width, g_height, pageW, pageH);
    const int w = g_width * g_scale, h = g_height * g_scale;
    g_left = pageW > w ? (pageW - w) / 2 : 0;
    g_top = pageH > h ? (pageH - h) / 2 : 0;
    web_canvas_place(g_left / g_ratio, g_top / g_ratio, w / g_ratio, h / g_ratio);
    ShowAllRows();
}

void PageToFrame(double pageX, double pageY, int *x, int *y) {
    const double fx = (pageX * g_ratio - g_left) / g_scale,
                 fy = (pageY * g_ratio - g_top) / g_scale;
    *x = (int)floor(fx);
    *y = (int)floor(fy);
}

int Plat_PresentFrame(void) {
    if (!g_pixels) return -1;
    RowBand bands[MAX_ROW_BANDS];
    const int count = PaintChangedRows(bands);
    for (int i = 0; i < count; i++)
        web_canvas_put(g_pixels + (size_t)bands[i].y * g_width, g_width, bands[i].y, bands[i].h);
    return 0;
}
