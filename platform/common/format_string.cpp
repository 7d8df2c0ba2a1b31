// format_string.cpp -- formatted text, the same for every platform: format into a bounded buffer,
// then draw it as a plain string.
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>

constexpr int FORMAT_BYTES = 2048; // longer results are cut, never overrun

int Plat_PaintTextf(int x, int y, unsigned color, const char *format, ...) {
    char text[FORMAT_BYTES];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return Plat_PaintText(x, y, text, color);
}
