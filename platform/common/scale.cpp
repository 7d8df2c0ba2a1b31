// scale.cpp -- choosing the window's whole-number scale.
#include "platform/common/scale.h"

#include <cstdlib>

// Settles a whole-number window scale from a setting or a dpi, cuts it down to the screen, and
// maps pixels both ways in 64-bit whole numbers so the two directions agree.
int ScaleFromSetting(const char *gdkScale) {
    if (!gdkScale || !*gdkScale) return 0;
    char *end = nullptr;
    const long s = strtol(gdkScale, &end, 10);
    // "2x" stops at the x and gives 0.
    return (*end == 0 && s >= 1 && s <= MAX_SCALE) ? (int)s : 0;
}

int ScaleFromDpi(double dpi) { return dpi >= 240.0 ? 3 : dpi >= 144.0 ? 2 : 1; }

int ScaleThatFits(int asked, int width, int height, int usableWidth, int usableHeight) {
    int s = asked < 1 ? 1 : asked;
    if (usableWidth <= 0 || usableHeight <= 0) return s;
    while (s > 1 && (width * s > usableWidth || height * s > usableHeight)) s--;
    return s;
}

int ShownPixel(int device, int deviceSize, int frameSize) {
    // The -1 sends a boundary down: with 2 frame pixels on 3 device pixels, device pixel 1 gives 5
    // / 6 = 0.
    const long long n = (2LL * device + 1) * frameSize - 1, m = 2LL * deviceSize;
    return (int)(n >= 0 ? n / m : -((-n + m - 1) / m)); // rounded down on both sides of 0
}

int FirstDevicePixel(int frame, int deviceSize, int frameSize) {
    // The least d with (2d + 1) * frameSize - 1 >= 2 * deviceSize * frame.
    const long long a = 2LL * deviceSize * frame + 1 - frameSize, b = 2LL * frameSize;
    // With the same sizes, frame pixel 1 starts at (5 + 3) / 4 = 2.
    const long long d = a <= 0 ? 0 : (a + b - 1) / b;
    return (int)(d < deviceSize ? d : deviceSize);
}
