// xclick.cpp -- clicks for the latency benchmark through XTest, each stamped on the monotonic
// clock just before the press is sent. Reads "X Y" lines (screen pixels) on standard input and
// prints, per click, the nanoseconds at which its press left.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <ctime>

static long long NowNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(void) {
    Display *d = XOpenDisplay(nullptr);
    if (!d) return 1;
    int x, y;
    while (scanf("%d %d", &x, &y) == 2) {
        XTestFakeMotionEvent(d, -1, x, y, 0);
        XSync(d, False);
        const long long at = NowNs();
        XTestFakeButtonEvent(d, 1, True, 0);
        XFlush(d);
        XTestFakeButtonEvent(d, 1, False, 0);
        XSync(d, False);
        printf("%lld\n", at);
        fflush(stdout);
    }
    XCloseDisplay(d);
    return 0;
}
