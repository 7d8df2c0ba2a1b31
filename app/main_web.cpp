// main_web.cpp -- the page's entry: one AppState for the life of the page, its frames run by the
// browser. Escape does nothing here: a page is closed by its browser, not by itself.
#include "app/app.h"
#include "platform/platform.h"
#include "platform/web/loop.h"

static AppState g_state;

static void OneFrame(void *user) {
    if (Plat_PumpEvents() == 0) RunFrame((AppState *)user);
}

int main() {
    if (StartTolvane(&g_state) == -1) return 1;
    WebRunLoop(OneFrame, &g_state);
    return 0;
}
