// instance.cpp -- the single-instance lock: one Tolvane per user and display; a second start asks
// the first, through a pipe beside the lock, to bring its window forward. The listening thread
// only hands the main thread an event.
#include "platform/platform.h"
#include "platform/sdl/shared.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// A lock file held with flock in a folder only this user can write: the kernel lets go of it when
// the holder dies in any way, and no other user can take the name first.
static int g_lockFd = -1;
// The pipe a second start writes a byte into, read by a thread of ours; its path.
static int g_askFd = -1;
static char g_askPath[2048];
static pthread_t g_listener;
static bool g_listening = false;
static void (*g_show)(void) = nullptr;
constexpr char ASK_SHOW = 's', ASK_STOP = 'q';

void NormaliseDisplayName(const char *display, char *out, size_t size) {
    const char *colon = strrchr(display, ':');
    if (!colon) {
        snprintf(out, size, "%s", display);
        return;
    }
    int hostLength = (int)(colon - display);
    if (hostLength == 4 && strncmp(display, "unix", 4) == 0) hostLength = 0;
    const int numberLength = (int)strcspn(colon + 1, ".");
    snprintf(out, size, "%.*s:%.*s", hostLength, display, numberLength, colon + 1);
}

bool IsPrivateFolder(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

// The user's runtime folder, or else a private folder of ours in /tmp made for the purpose.
static bool LockFolder(char *path, size_t size) {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && IsPrivateFolder(runtime)) {
        snprintf(path, size, "%s", runtime);
        return true;
    }
    snprintf(path, size, "/tmp/tolvane-%u", (unsigned)getuid());
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    return IsPrivateFolder(path); // never a folder or link someone else put there
}

int TakeInstanceLock(void) {
    // The display the window goes to: Wayland's where SDL is asked for it (named wayland-0 when
    // unset, as Wayland's clients do), else X's, else Wayland's.
    const char *display = WantsWayland() ? getenv("WAYLAND_DISPLAY") : getenv("DISPLAY");
    if (WantsWayland() && (!display || !*display)) display = "wayland-0";
    if (!display || !*display) display = getenv("WAYLAND_DISPLAY");
    char name[256], folder[512], path[2048];
    NormaliseDisplayName(display ? display : "", name, sizeof name);
    for (char *c = name; *c; c++)
        if (*c == '/') *c = '_'; // a Wayland display may be named by its socket's path
    if (!LockFolder(folder, sizeof folder)) return 0; // cannot tell; let the program run
    snprintf(path, sizeof path, "%s/%s-display%s.lock", folder, g_title, name);
    snprintf(g_askPath, sizeof g_askPath, "%s/%s-display%s.show", folder, g_title, name);
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        if (err != EWOULDBLOCK) return 0;
        // The first copy reads the pipe while it holds the lock; when it does not (it is just
        // starting, or ending), there is nothing to ask.
        const int ask = open(g_askPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (ask >= 0) {
            if (write(ask, &ASK_SHOW, 1) != 1) Plat_Warn("could not ask it to show its window");
            close(ask);
        }
        return -1;
    }
    g_lockFd = fd;
    // Ours now, whatever a copy that died left there. Opened for writing too, so it never reads
    // as ended while no one else has it open.
    unlink(g_askPath);
    if (mkfifo(g_askPath, 0600) == 0) g_askFd = open(g_askPath, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    return 0;
}

static void *Listen(void *) {
    char c;
    while (read(g_askFd, &c, 1) == 1 && c != ASK_STOP)
        if (c == ASK_SHOW) g_show();
    return nullptr;
}

void ListenForSecondStarts(void (*show)(void)) {
    if (g_askFd < 0 || g_listening) return;
    g_show = show;
    g_listening = pthread_create(&g_listener, nullptr, Listen, nullptr) == 0;
}

void ReleaseInstanceLock(void) {
    if (g_askFd >= 0) {
        if (g_listening) {
            if (write(g_askFd, &ASK_STOP, 1) == 1)
                pthread_join(g_listener, nullptr);
            else
                pthread_detach(g_listener);
        }
        g_listening = false;
        close(g_askFd);
        unlink(g_askPath);
    }
    g_askFd = -1;
    if (g_lockFd >= 0) close(g_lockFd);
    g_lockFd = -1;
}
