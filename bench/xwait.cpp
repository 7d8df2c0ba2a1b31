// xwait.cpp -- waits for a window to appear and prints how long it took, in milliseconds, since
// a CLOCK_MONOTONIC time in nanoseconds that the caller took just before starting the program.
//   xwait map TITLE SINCE_NS     the window named TITLE is mapped and viewable
//   xwait frame TITLE SINCE_NS   Tolvane's first complete frame is on it
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static long long NowNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static Window FindViewable(Display *d, Window parent, const char *title) {
    Window root, up, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, parent, &root, &up, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; i++) {
        char *name = nullptr;
        XWindowAttributes a;
        if (XFetchName(d, kids[i], &name) && name && strcmp(name, title) == 0 &&
            XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
            found = kids[i];
        if (name) XFree(name);
        if (!found) found = FindViewable(d, kids[i], title);
    }
    if (kids) XFree(kids);
    return found;
}

static unsigned long Rgb(XImage *img, int x, int y) {
    unsigned long p = XGetPixel(img, x, y);
    auto part = [&](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, shift++;
        return (p >> shift) & 0xFF;
    };
    return part(img->red_mask) << 16 | part(img->green_mask) << 8 | part(img->blue_mask);
}

// A handful of pixels, one from each layer of the frame; it is pushed in one piece, so when all
// of these are right the whole frame is there. Each is fetched alone: asking for the whole
// window every millisecond would load the X server the program is starting on.
static bool FirstFrameShown(Display *d, Window w) {
    const struct {
        int x, y;
        unsigned long rgb;
    } probes[] = {{600, 200, 0xC8C8C8},
                  {50, 200, 0x787878},
                  {72, 72, 0x00C8FF},
                  {60, 10, 0xFF0000},
                  {633, 470, 0xC8C8C8}};
    for (const auto &p : probes) {
        XImage *img = XGetImage(d, w, p.x, p.y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return false;
        const bool ok = Rgb(img, 0, 0) == p.rgb;
        XDestroyImage(img);
        if (!ok) return false;
    }
    return true;
}

int main(int argc, char **argv) {
    if (argc != 4 || (strcmp(argv[1], "map") && strcmp(argv[1], "frame"))) {
        fprintf(stderr, "usage: xwait map|frame TITLE SINCE_NS\n");
        return 2;
    }
    const bool frame = strcmp(argv[1], "frame") == 0;
    const long long since = atoll(argv[3]);
    Display *d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const long long deadline = NowNs() + 30000000000LL;
    while (NowNs() < deadline) {
        Window w = FindViewable(d, DefaultRootWindow(d), argv[2]);
        if (w && (!frame || FirstFrameShown(d, w))) {
            printf("%.1f\n", (NowNs() - since) / 1e6);
            return 0;
        }
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    fprintf(stderr, "xwait: timed out\n");
    return 1;
}
