// loop.h -- the frame loop where the browser owns it: one frame per display refresh, and one at
// once after a key or button press, so a click sounds without waiting for the next refresh.
#pragma once

// Calls `frame(user)` from now on, once per display refresh and after each press, while the page
// is shown. Returns at once: the browser's event loop runs the frames.
void WebRunLoop(void (*frame)(void *user), void *user);
// Runs one frame now, between refreshes: after a press, or a new address in the open tab.
void RunFrameNow(void);
// Whether WebRunLoop has been called: before it, nothing drawn can be seen yet.
bool FrameLoopStarted(void);
