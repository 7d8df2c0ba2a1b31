// window.cpp -- the window: opening it at the desktop's scale, its state from window events, and
// pushing finished rows to it (into its software frame, or through a renderer where the video
// driver has none).
#include "platform/platform.h"
#include "platform/common/scale.h"
#include "platform/sdl/shared.h"

#include <SDL_syswm.h>

#include <cstdlib>
#include <cstring>

SDL_Window *g_window = nullptr;
SDL_Surface *g_frame = nullptr;
// Where the video driver has no software frame for the window (SDL 2's Wayland driver), a
// renderer shows the same pixels from a texture of the frame's size, stretched to the window.
static SDL_Renderer *g_renderer = nullptr;
static SDL_Texture *g_texture = nullptr;
int g_closed = 0;
static int g_focusLost = 0, g_minimised = 0, g_hidden = 0;
static int g_scale = 1;

bool VideoDriverIsInvisible(void) {
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver) return true;
    if (strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0) return false;
    // Asked for by name (benchmarks, headless tests): honour it.
    const char *wanted = getenv("SDL_VIDEODRIVER");
    return !(wanted && strstr(wanted, driver));
}

// The desktop's Xft.dpi from the X resource database, or 0 where there is none. Xlib is reached
// through SDL's own handle on it, so the program links nothing more for this one look-up.
static double DpiFromResources(void) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(g_window, &info) || info.subsystem != SDL_SYSWM_X11) return 0.0;
    void *xlib = SDL_LoadObject("libX11.so.6");
    if (!xlib) return 0.0;
    typedef char *(*ResourceString)(Display *);
    ResourceString resources = (ResourceString)SDL_LoadFunction(xlib, "XResourceManagerString");
    const char *db = resources ? resources(info.info.x11.display) : nullptr;
    double dpi = 0.0;
    for (const char *line = db; line && *line;) {
        if (strncmp(line, "Xft.dpi:", 8) == 0) {
            dpi = strtod(line + 8, nullptr);
            break;
        }
        line = strchr(line, '\n');
        if (line) line++;
    }
    SDL_UnloadObject(xlib);
    return dpi;
#else
    return 0.0;
#endif
}

#if defined(SDL_VIDEO_DRIVER_X11)
// SDL wakes a main thread that waits for events by sending its window an event over a second
// connection. One sent while the window is being destroyed at the end comes back as BadWindow
// when SDL closes that connection, and Xlib's default handler would end the program with status
// 1 for it (now and then, on a busy machine, at Escape). That error is let pass; any other goes on
// to Xlib's default handler. Set before SDL starts, so that SDL, which puts back the handler it
// found when it quits, puts back this one.
constexpr int REQUEST_SEND_EVENT = 25; // X_SendEvent
typedef int (*XErrorHandlerFn)(Display *, XErrorEvent *);
static XErrorHandlerFn g_defaultXErrorHandler = nullptr;

static int LetVanishedWindowsPass(Display *display, XErrorEvent *e) {
    if (e->error_code == BadWindow && e->request_code == REQUEST_SEND_EVENT) return 0;
    return g_defaultXErrorHandler ? g_defaultXErrorHandler(display, e) : 0;
}

void FilterXErrors(void) {
    static void *xlib = nullptr; // kept loaded while our handler is set
    if (xlib) return;
    xlib = SDL_LoadObject("libX11.so.6");
    typedef XErrorHandlerFn (*SetHandler)(XErrorHandlerFn);
    SetHandler set = xlib ? (SetHandler)SDL_LoadFunction(xlib, "XSetErrorHandler") : nullptr;
    if (set) g_defaultXErrorHandler = set(LetVanishedWindowsPass);
}
#else
void FilterXErrors(void) {}
#endif

// What the user or the desktop asks for, as far as the window then fits the screen.
static int ChooseScale(void) {
    int s = ScaleFromSetting(getenv("GDK_SCALE"));
    if (!s) s = ScaleFromDpi(DpiFromResources());
    SDL_Rect usable = {0, 0, 0, 0};
    const int display = SDL_GetWindowDisplayIndex(g_window);
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) usable = {0, 0, 0, 0};
    return ScaleThatFits(s, g_width, g_height, usable.w, usable.h);
}

int DisplayScale(void) { return g_scale; }

// The project's icon, drawn at build time (tools/make_icon): task switchers and docks show it.
extern const int ICON_SIZE;
extern const uint32_t ICON_PIXELS[];

static void SetIcon(void) {
    SDL_Surface *icon = SDL_CreateRGBSurfaceWithFormatFrom(
        (void *)ICON_PIXELS, ICON_SIZE, ICON_SIZE, 32, ICON_SIZE * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!icon) return;
    SDL_SetWindowIcon(g_window, icon);
    SDL_FreeSurface(icon);
}

// The renderer and its texture, for a driver without a software frame; the reason in SDL's
// error where there is none.
static int OpenRenderer(void) {
    char why[256];
    snprintf(why, sizeof why, "%s", SDL_GetError());
    // Whole pixels when the window is scaled, as the software frame widens them.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    g_renderer = SDL_CreateRenderer(g_window, -1, 0);
    if (g_renderer)
        g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, g_width, g_height);
    if (g_texture) return 0;
    char failed[256];
    snprintf(failed, sizeof failed, "%s", SDL_GetError());
    SDL_SetError("SDL's %s driver gives no frame to draw into%s%s%s, nor a renderer: %s",
                 SDL_GetCurrentVideoDriver(), *why ? " (" : "", why, *why ? ")" : "", failed);
    return -1;
}

int OpenWindow(void) {
    if (g_height > MAX_HEIGHT) return -1;
    // Hidden until its size is known: the scale may come from the display it opens on.
    const Uint32 flags = SDL_WINDOW_HIDDEN;
    g_window = SDL_CreateWindow(g_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, g_width,
                                g_height, flags);
    if (!g_window) return -1;
    SetIcon();
    g_scale = ChooseScale();
    if (g_scale > 1) {
        SDL_SetWindowSize(g_window, g_width * g_scale, g_height * g_scale);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    SDL_ShowWindow(g_window);
    SDL_Surface *win = SDL_GetWindowSurface(g_window);
    Uint32 format = SDL_PIXELFORMAT_ARGB8888;
    if (win) {
        if (win->format->BitsPerPixel == 32) format = win->format->format;
    } else if (OpenRenderer() != 0) {
        return -1;
    }
    g_frame = SDL_CreateRGBSurfaceWithFormat(0, g_width, g_height, 32, format);
    if (!g_frame) return -1;
    const SDL_PixelFormat *f = g_frame->format;
    FrameAttach((uint32_t *)g_frame->pixels, g_frame->pitch / 4, g_width, g_height,
                {f->Rshift, f->Gshift, f->Bshift, f->Amask});
    if (win) {
        SDL_FillRect(win, nullptr, SDL_MapRGB(win->format, 0, 0, 0));
        SDL_UpdateWindowSurface(g_window);
    } else {
        SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
        SDL_RenderClear(g_renderer);
        SDL_RenderPresent(g_renderer);
    }

    SDL_DisplayMode mode;
    int rate = 0;
    if (SDL_GetWindowDisplayMode(g_window, &mode) == 0) rate = mode.refresh_rate;
    SetFrameRate(rate > 0 ? rate : g_rate); // the display does not say: the rate asked for
    RestartPacing();                        // nothing shown yet: the first frame need not wait
    return 0;
}

void CloseWindow(void) {
    FrameDetach();
    if (g_frame) SDL_FreeSurface(g_frame);
    g_frame = nullptr;
    if (g_texture) SDL_DestroyTexture(g_texture);
    g_texture = nullptr;
    if (g_renderer) SDL_DestroyRenderer(g_renderer);
    g_renderer = nullptr;
    if (g_window) SDL_DestroyWindow(g_window);
    g_window = nullptr;
}

void HandleWindowEvent(const SDL_WindowEvent &e) {
    switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
        g_closed = 1;
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        g_focusLost = 1;
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        g_focusLost = 0;
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        g_minimised = 1;
        break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
        g_minimised = 0;
        break;
    case SDL_WINDOWEVENT_HIDDEN:
        g_hidden = 1;
        break;
    case SDL_WINDOWEVENT_SHOWN:
        g_hidden = 0;
        break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: // SDL makes a new image of the new size
        ShowAllRows();
        break;
    }
}

void BringWindowForward(void) {
    if (SDL_GetWindowFlags(g_window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(g_window);
    SDL_RaiseWindow(g_window);
}

bool WindowInactive(void) { return g_focusLost || g_minimised || g_hidden; }

// Copies frame rows into the window with every pixel widened to an s x s block.
static void ScaleRowsInto(SDL_Surface *win, const SDL_Rect &r) {
    const int s = g_scale;
    for (int y = r.y; y < r.y + r.h; y++) {
        const Uint32 *in =
            (const Uint32 *)((const Uint8 *)g_frame->pixels + (size_t)y * g_frame->pitch);
        Uint32 *out = (Uint32 *)((Uint8 *)win->pixels + (size_t)y * s * win->pitch);
        for (int x = 0; x < r.w; x++)
            for (int k = 0; k < s; k++) out[(r.x + x) * s + k] = in[r.x + x];
        for (int k = 1; k < s; k++)
            memcpy((Uint8 *)(out + r.x * s) + (size_t)k * win->pitch, out + r.x * s,
                   (size_t)r.w * s * 4);
    }
}

// Through the renderer: the bands into the texture, and the whole texture to the window, whose
// earlier picture a renderer does not keep.
static void RenderRows(const RowBand *rows, int count) {
    for (int i = 0; i < count; i++) {
        const SDL_Rect r = {0, rows[i].y, g_width, rows[i].h};
        SDL_UpdateTexture(g_texture, &r,
                          (const Uint8 *)g_frame->pixels + (size_t)r.y * g_frame->pitch,
                          g_frame->pitch);
    }
    // At the window's top left, each pixel widened to the scale, as the software frame is shown
    // in a window a compositor made larger.
    const SDL_Rect to = {0, 0, g_width * g_scale, g_height * g_scale};
    SDL_RenderClear(g_renderer);
    SDL_RenderCopy(g_renderer, g_texture, nullptr, &to);
    SDL_RenderPresent(g_renderer);
}

// Pushes the frame's row bands to the window.
static void PushRows(const RowBand *rows, int count) {
    if (g_renderer) {
        RenderRows(rows, count);
        return;
    }
    SDL_Surface *win = SDL_GetWindowSurface(g_window);
    if (!win) return;
    SDL_Rect shown[MAX_ROW_BANDS];
    if (count > MAX_ROW_BANDS) count = MAX_ROW_BANDS;
    const bool samePixels = win->format->format == g_frame->format->format;
    // Only what the window holds: another client may have shrunk it where no window manager
    // keeps its size, and the window's image is then smaller than the frame.
    const int fitW = win->w / g_scale, fitH = win->h / g_scale;
    int shownCount = 0;
    for (int i = 0; i < count; i++) {
        SDL_Rect r = {0, rows[i].y, g_width, rows[i].h};
        if (r.x + r.w > fitW) r.w = fitW - r.x;
        if (r.y + r.h > fitH) r.h = fitH - r.y;
        if (r.w <= 0 || r.h <= 0) continue;
        SDL_Rect *out = &shown[shownCount++];
        *out = {r.x * g_scale, r.y * g_scale, r.w * g_scale, r.h * g_scale};
        if (g_scale == 1) {
            SDL_BlitSurface(g_frame, &r, win, &r);
        } else if (samePixels && !SDL_MUSTLOCK(win)) {
            ScaleRowsInto(win, r);
        } else {
            SDL_BlitScaled(g_frame, &r, win, out);
        }
    }
    if (shownCount > 0) SDL_UpdateWindowSurfaceRects(g_window, shown, shownCount);
}

void PresentChangedRows(void) {
    RowBand bands[MAX_ROW_BANDS];
    const int count = PaintChangedRows(bands);
    if (count > 0) PushRows(bands, count);
}

int Plat_PresentFrame(void) {
    if (!g_frame) return -1;
    PresentChangedRows();
    WaitForNextFrame();
    return 0;
}
