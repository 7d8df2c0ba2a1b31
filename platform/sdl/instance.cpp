// instance.cpp -- the single-instance lock: one Tolvane per user and display.
#include "platform/sdl/shared.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// A lock file held with flock in a folder only this user can write: the kernel lets go of it when
// the holder dies in any way, and no other user can take the name first.
static int g_lockFd = -1;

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
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? -1 : 0;
    }
    g_lockFd = fd;
    return 0;
}

void ReleaseInstanceLock(void) {
    if (g_lockFd >= 0) close(g_lockFd);
    g_lockFd = -1;
}
