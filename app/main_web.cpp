// main_web.cpp -- the page's entry: one AppState for the life of the page, its frames run by the
// browser. Escape does nothing here: a page is closed by its browser, not by itself. The page's
// address keeps the pattern, so a link opens it again.
#include "app/app.h"
#include "app/link.h"
#include "platform/platform.h"
#include "platform/web/loop.h"

#include <cstring>

extern "C" {
// library.js: the address's fragment without its '#' (empty for none); puts a fragment in the
// address without a new history entry; shows whether the loop plays on the page's Play button.
void web_link_read(char *link, int size);
void web_link_write(const char *link);
void web_controls_show(int playing);
}

static AppState g_state;
static char g_link[LINK_SIZE]; // what the address holds now
static int g_shownPlaying = 0;

// A link from the address, if any: a bad one leaves the default pattern and says why.
static void OpenLink(AppState *s) {
    char link[256];
    web_link_read(link, (int)sizeof link);
    char why[96];
    if (link[0] && ReadLink(link, s, why, (int)sizeof why) != 0)
        Plat_Warn("the link's pattern is not used (%s); starting with the default", why);
    // What the address stands for now: an untouched page keeps its address until a change.
    WriteLink(s, g_link);
}

static void FollowLink(const AppState *s) {
    char link[LINK_SIZE];
    WriteLink(s, link);
    if (strcmp(link, g_link) != 0) {
        web_link_write(link);
        memcpy(g_link, link, sizeof link);
    }
    if (s->timerSW != g_shownPlaying) web_controls_show(g_shownPlaying = s->timerSW);
}

static void OneFrame(void *user) {
    if (Plat_PumpEvents() != 0) return;
    RunFrame((AppState *)user);
    FollowLink((const AppState *)user);
}

int main() {
    if (StartTolvane(&g_state) == -1) return 1;
    OpenLink(&g_state);
    WebRunLoop(OneFrame, &g_state);
    return 0;
}
