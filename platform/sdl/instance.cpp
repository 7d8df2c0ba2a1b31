// instance.cpp -- the single-instance lock: one Tolvane per user and display.
#include "platform/sdl/shared.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// An abstract socket named after the title, the user and the display: the kernel frees the name
// when the holder dies in any way, and no file is left in a shared folder.
static int g_lockFd = -1;

int TakeInstanceLock(void) {
    const char *display = getenv("DISPLAY");
    if (!display || !*display) display = getenv("WAYLAND_DISPLAY");
    if (!display) display = "";
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    int n = snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "%s.uid%u.display%s", g_title,
                     (unsigned)getuid(), display);
    if (n < 0) return -1;
    if (n > (int)sizeof addr.sun_path - 1) n = (int)sizeof addr.sun_path - 1;
    socklen_t len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0; // cannot tell; let the program run rather than refuse it
    if (bind(fd, (struct sockaddr *)&addr, len) != 0) {
        int err = errno;
        close(fd);
        return err == EADDRINUSE ? -1 : 0;
    }
    g_lockFd = fd;
    return 0;
}

void ReleaseInstanceLock(void) {
    if (g_lockFd >= 0) close(g_lockFd);
    g_lockFd = -1;
}
