// scale.cpp -- choosing the window's whole-number scale.
#include "platform/common/scale.h"

#include <cstdlib>

int ScaleFromSetting(const char *gdkScale) {
    if (!gdkScale || !*gdkScale) return 0;
    char *end = nullptr;
    const long s = strtol(gdkScale, &end, 10);
    return (*end == 0 && s >= 1 && s <= MAX_SCALE) ? (int)s : 0;
}

int ScaleFromDpi(double dpi) { return dpi >= 240.0 ? 3 : dpi >= 144.0 ? 2 : 1; }

int ScaleThatFits(int asked, int width, int height, int usableWidth, int usableHeight) {
    int s = asked < 1 ? 1 : asked;
    if (usableWidth <= 0 || usableHeight <= 0) return s;
    while (s > 1 && (width * s > usableWidth || height * s > usableHeight)) s--;
    return s;
}
