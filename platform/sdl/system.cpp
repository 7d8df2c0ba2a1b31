// system.cpp -- start-up, shut-down, the message pump, the data folder and the standard streams.
#include "platform/common/latch.h"
#include "platform/platform.h"
#include "platform/sdl/shared.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void Plat_OpenStandardStreams(void) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) { // a lower one was closed too and took it
            dup2(opened, fd);
            close(opened);
        }
    }
}

// Where the data folder is for an installed program, seen from the folder of its executable,
// whatever the prefix, and for a package unpacked anywhere.
static const char INSTALLED_DATA[] = "/../share/tolvane/";

static bool IsFolder(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends ", then <folder>" (or the folder alone, first) to the list of folders looked at.
static void NoteTried(char *tried, int triedSize, const char *folder) {
    const size_t used = strlen(tried);
    snprintf(tried + used, (size_t)triedSize - used, "%s%s", used ? ", then " : "", folder);
}

int Plat_FindDataFolder(const char *relative, int skip, char *path, int pathSize, char *tried,
                        int triedSize) {
    char cwd[1024], exe[1024], candidate[2048], resolved[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) snprintf(cwd, sizeof cwd, ".");
    const char *name = strncmp(relative, "./", 2) == 0 ? relative + 2 : relative;
    tried[0] = 0;
    snprintf(candidate, sizeof candidate, "%s/%s", cwd, name);
    NoteTried(tried, triedSize, candidate);
    snprintf(path, (size_t)pathSize, "%s", relative);
    if (IsFolder(relative) && skip-- == 0) return 0;
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return -1;
    exe[n] = 0;
    char *slash = strrchr(exe, '/');
    if (slash) *slash = 0;
    // Beside the program, where the build puts it, then where an install puts it.
    const char *const beside[] = {"/", INSTALLED_DATA};
    for (const char *between : beside) {
        snprintf(candidate, sizeof candidate, "%s%s%s", exe, between, name);
        const char *shown = realpath(candidate, resolved) ? resolved : candidate;
        NoteTried(tried, triedSize, shown);
        if (IsFolder(candidate) && skip-- == 0) {
            snprintf(path, (size_t)pathSize, "%s", shown);
            return 0;
        }
    }
    snprintf(path, (size_t)pathSize, "%s", relative);
    return -1;
}

int g_verbose = 0;

void Plat_SetVerbose(int on) { g_verbose = on; }

static bool EnvSet(const char *name) {
    const char *v = getenv(name);
    return v && *v;
}

bool WantsWayland(void) {
    const char *wanted = getenv("SDL_VIDEODRIVER");
    return wanted && strncmp(wanted, "wayland", 7) == 0;
}

// A second start's wish to see the window, handed from the lock's thread to the main thread.
static Uint32 g_showEvent = (Uint32)-1;

static void AskToShow(void) {
    SDL_Event e = {};
    e.type = g_showEvent;
    SDL_PushEvent(&e);
}

int Plat_Init(void) {
    if (g_window) return -1;
    if (!EnvSet("SDL_VIDEODRIVER")) {
        if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY")) {
            Plat_Warn(
                "cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
            return -1;
        }
        // Only X is on offer: do not let a failed connection wander through the other drivers.
        if (!EnvSet("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    if (TakeInstanceLock() != 0) {
        Plat_Warn("%s is already running on this display: its window is brought forward", g_title);
        return -1;
    }
    // Tolvane reads keys, never text, so it needs no input method: an empty compose table spares
    // Xlib parsing the locale's half-megabyte one at every start. Nor does it use the session bus
    // (input methods, screen-saver inhibition): SDL would otherwise look for one at start-up,
    // which costs a failed launch where none runs and can stall for minutes on a stale address.
    // (Wayland's keyboard library refuses that name and says so; it is told nothing.)
    if (!WantsWayland()) setenv("XCOMPOSEFILE", "/dev/null", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The plain window surface: no GL context, no renderer, just a shared-memory image.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The click that brings the window forward is a click on the grid, as in any instrument's
    // window: a person should not have to click twice.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    FilterXErrors();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        Plat_Warn("cannot open a window on display \"%s\": %s",
                  EnvSet("DISPLAY") ? getenv("DISPLAY") : "", SDL_GetError());
        ReleaseInstanceLock();
        return -1;
    }
    if (VideoDriverIsInvisible()) {
        Plat_Warn("cannot open a window: no display could be reached (DISPLAY=%s)",
                  getenv("DISPLAY") ? getenv("DISPLAY") : "");
        SDL_Quit();
        ReleaseInstanceLock();
        return -1;
    }
    if (OpenWindow() != 0) {
        Plat_Warn("cannot open a window: %s", SDL_GetError());
        Plat_End();
        return -1;
    }
    g_showEvent = SDL_RegisterEvents(1);
    if (g_showEvent != (Uint32)-1) ListenForSecondStarts(AskToShow);
    OpenAudio();
    return 0;
}

int Plat_End(void) {
    CloseAudio();
    CloseWindow();
    SDL_Quit();
    ReleaseInstanceLock();
    return 0;
}

static void HandleEvent(const SDL_Event &e) {
    if (e.type == SDL_QUIT)
        g_closed = 1;
    else if (e.type == SDL_WINDOWEVENT)
        HandleWindowEvent(e.window);
    else if (e.type == SDL_AUDIODEVICEREMOVED)
        HandleSoundEvent(e);
    else if (e.type == g_showEvent)
        BringWindowForward();
    else
        HandleInputEvent(e);
}

bool HandleEventWhileWaiting(const SDL_Event &e) {
    HandleEvent(e);
    const bool keyPress = e.type == SDL_KEYDOWN && !e.key.repeat;
    return keyPress || e.type == SDL_MOUSEBUTTONDOWN || g_closed;
}

static int g_holds = 0;

int Plat_HoldCount(void) { return g_holds; }

int Plat_PumpEvents(void) {
    if (!g_window) return -1;
    SDL_Event e;
    while (!g_closed && SDL_PollEvent(&e)) HandleEvent(e);
    if (!g_closed && WindowInactive()) {
        // Stand still in the background: no frames, no CPU, sounds paused where they are.
        PauseSound(true);
        while (!g_closed && WindowInactive() && SDL_WaitEvent(&e)) {
            HandleEvent(e);
            // Uncovered while standing still: show the last frame again, build no new one.
            if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED)
                PresentChangedRows();
        }
        while (!g_closed && SDL_PollEvent(&e)) HandleEvent(e);
        g_holds++;
        PauseSound(false);
        ShowAllRows();
        RestartPacing();
    }
    if (g_closed) return -1;
    KeepSoundDevice();
    TakeInputSnapshot();
    return 0;
}
