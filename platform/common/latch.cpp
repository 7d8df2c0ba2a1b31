// latch.cpp -- the input latch that never loses a press, and the snapshot each frame reads.
#include "platform/common/latch.h"
#include "platform/platform.h"

#include <cstring>

// Key and button states are kept from events, and every press is reported for at least one frame:
// a press that goes down and up again between two frames still counts, and two presses within
// one frame become a press, a frame up, and a press, so no tap or synthetic click is lost.
// A press also brings back where the pointer was and which modifiers were held when it happened,
// so a quick click counts where it was made and a quick Shift+Up is still Shift+Up.
constexpr int MAX_PENDING = 16;
struct Press {
    int x, y, held;
};
struct Latch {
    int held;    // down now, as the events say
    int pending; // presses not yet reported, oldest first in queue
    int shown;   // what the last snapshot reported
    Press queue[MAX_PENDING];
};
static Latch g_keyLatch[KEY_CODES], g_buttonLatch[LATCH_BUTTONS];
static char g_keys[KEY_CODES];
static int g_buttons = 0;
static int g_framePressed = 0; // the left button reports a queued press in this frame
static Press g_framePress;

static void PressDown(Latch *l, Press p) {
    l->held = 1;
    if (l->pending < MAX_PENDING) l->queue[l->pending++] = p;
}

// What one input reports in the next snapshot; fills `press` and returns 1 when that is a queued
// press.
static int Report(Latch *l, Press *press) {
    if (l->pending > 0 && l->shown) {
        // The last frame showed an earlier press: one frame up first, so the next one is new.
        l->shown = 0;
        return 0;
    }
    if (l->pending > 0) {
        *press = l->queue[0];
        l->pending--;
        memmove(l->queue, l->queue + 1, sizeof(Press) * l->pending);
        l->shown = 1;
        return 1;
    }
    l->shown = l->held;
    return 0;
}

// The modifier keys a press was made with, to show them down in the frame that reports it.
struct ModifierKey {
    int held, code;
};
static const ModifierKey MODIFIER_KEYS[] = {
    {HELD_LSHIFT, KEY_LSHIFT}, {HELD_RSHIFT, KEY_RSHIFT}, {HELD_LCTRL, KEY_LCTRL},
    {HELD_RCTRL, KEY_RCTRL},   {HELD_LALT, KEY_LALT},     {HELD_RALT, KEY_RALT},
};

void LatchKeyPress(int code, int held) {
    if (code > 0 && code < KEY_CODES) PressDown(&g_keyLatch[code], {0, 0, held});
}

void LatchKeyRelease(int code) {
    if (code > 0 && code < KEY_CODES) g_keyLatch[code].held = 0;
}

void LatchButtonPress(int index, int x, int y, int held) {
    if (index >= 0 && index < LATCH_BUTTONS) PressDown(&g_buttonLatch[index], {x, y, held});
}

void LatchButtonRelease(int index) {
    if (index >= 0 && index < LATCH_BUTTONS) g_buttonLatch[index].held = 0;
}

void LatchReleaseAll(void) {
    for (Latch &l : g_keyLatch) l.held = 0;
    for (Latch &l : g_buttonLatch) l.held = 0;
}

void TakeInputSnapshot(void) {
    int held = 0;
    Press p;
    for (int k = 0; k < KEY_CODES; k++) {
        if (Report(&g_keyLatch[k], &p)) held |= p.held;
        g_keys[k] = (char)g_keyLatch[k].shown;
    }
    g_buttons = 0;
    g_framePressed = 0;
    for (int b = 0; b < LATCH_BUTTONS; b++) {
        if (Report(&g_buttonLatch[b], &p)) {
            held |= p.held;
            if (b == 0) g_framePressed = 1, g_framePress = p;
        }
        if (g_buttonLatch[b].shown) g_buttons |= 1 << b;
    }
    for (const ModifierKey &m : MODIFIER_KEYS)
        if (held & m.held) g_keys[m.code] = 1;
}

bool FramePressAt(int *x, int *y) {
    if (!g_framePressed) return false;
    *x = g_framePress.x;
    *y = g_framePress.y;
    return true;
}

int Plat_KeyDown(int code) { return (code >= 0 && code < KEY_CODES) ? g_keys[code] : 0; }

int Plat_ReadKeys(char *keys) {
    memcpy(keys, g_keys, sizeof g_keys);
    return 0;
}

int Plat_ButtonsDown(void) { return g_buttons; }
