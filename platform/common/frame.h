// frame.h -- the drawing every platform shares: boxes and texts recorded as operations, painted
// into a 32-bit frame only for the rows whose drawing changed since the screen last showed them.
// The platform owns the frame's memory and shows the rows this hands back.
#pragma once

#include <cstdint>

// Where a pixel of the platform's frame keeps red, green and blue, and the bits always set in it
// (an opaque alpha, where the frame has one).
struct PixelLayout {
    int redShift, greenShift, blueShift;
    uint32_t always;
};
// A band of whole rows, the full width of the frame.
struct RowBand {
    int y, h;
};
constexpr int MAX_HEIGHT = 2048;
// The most bands one present hands back; more are merged into the last.
constexpr int MAX_ROW_BANDS = 32;

// Draws from now on into `pixels`, `pitch` pixels a row; every row is painted at the next present.
void FrameAttach(uint32_t *pixels, int pitch, int width, int height, PixelLayout layout);
// Draws nowhere: the drawing calls fail until the next attach.
void FrameDetach(void);
// The next present paints and hands back every row (first frame, exposed, back from inactive).
void ShowAllRows(void);
// Paints the rows whose drawing differs from what was last handed back, and fills `bands` (room
// for MAX_ROW_BANDS) with them: how many.
int PaintChangedRows(RowBand *bands);
