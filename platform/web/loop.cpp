// loop.cpp -- the browser's frame loop: one frame per display refresh, and one at once on a press.
#include "platform/web/loop.h"
#include "platform/web/shared.h"

#include <emscripten/html5.h>

static void (*g_frame)(void *) = nullptr;
static void *g_user = nullptr;
static int g_inFrame = 0;

void RunFrameNow(void) {
    // A press while a frame runs (a modal dialog, a debugger) waits for the next refresh.
    if (!g_frame || g_inFrame) return;
    g_inFrame = 1;
    g_frame(g_user);
    g_inFrame = 0;
}

static EM_BOOL OnRefresh(double, void *) {
    RunFrameNow();
    return 1; // keep going; a hidden page gets no refreshes, so it stands still
}

bool FrameLoopStarted(void) { return g_frame != nullptr; }

void WebRunLoop(void (*frame)(void *user), void *user) {
    g_frame = frame;
    g_user = user;
    emscripten_request_animation_frame_loop(OnRefresh, nullptr);
}
