// config.cpp -- the configuration recorded before start-up, and the program's diagnostics: one
// line on the standard error stream, which a page's runtime shows in the console as a warning.
#include "platform/common/config.h"
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>

int g_width = 640, g_height = 480, g_rate = 60;
char g_title[256] = "Tolvane";

int Plat_Configure(int width, int height, int rate, const char *title) {
    if (width <= 0 || height <= 0) return -1;
    g_width = width;
    g_height = height;
    if (rate > 0) g_rate = rate;
    snprintf(g_title, sizeof g_title, "%s", title ? title : "");
    return 0;
}

void Plat_Warn(const char *format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    fprintf(stderr, "tolvane: %s\n", line);
}
