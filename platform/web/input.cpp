// input.cpp -- keyboard and mouse: the page's events into the shared latch, and the key map.
#include "platform/common/frame.h"
#include "platform/common/latch.h"
#include "platform/platform.h"
#include "platform/web/shared.h"

#include <emscripten/html5.h>

#include <cstring>

// The physical key (KeyboardEvent.code) to the snapshot's codes, as the desktop maps its keys.
struct KeyMap {
    const char *name;
    int code;
};
static const KeyMap KEY_MAP[] = {
    {"Escape", KEY_ESCAPE},      {"Space", KEY_SPACE},       {"ArrowUp", KEY_UP},
    {"ArrowDown", KEY_DOWN},     {"ArrowLeft", KEY_LEFT},    {"ArrowRight", KEY_RIGHT},
    {"ShiftLeft", KEY_LSHIFT},   {"ShiftRight", KEY_RSHIFT}, {"ControlLeft", KEY_LCTRL},
    {"ControlRight", KEY_RCTRL}, {"AltLeft", KEY_LALT},      {"AltRight", KEY_RALT},
};

static int KeyCodeOf(const char *name) {
    for (const KeyMap &m : KEY_MAP)
        if (strcmp(m.name, name) == 0) return m.code;
    return 0; // code 0 is never read
}

// A browser event tells whether Shift, Control and Alt are held, not which side: the left one
// stands for either, which is all the program asks.
static int Held(bool shift, bool ctrl, bool alt) {
    return (shift ? HELD_LSHIFT : 0) | (ctrl ? HELD_LCTRL : 0) | (alt ? HELD_LALT : 0);
}

// Keys the page must not also act on: Space and the arrows would scroll it.
static bool PageWouldScroll(int code) {
    return code == KEY_SPACE || code == KEY_UP || code == KEY_DOWN || code == KEY_LEFT ||
           code == KEY_RIGHT;
}

static EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent *e, void *) {
    const int code = KeyCodeOf(e->code);
    if (type == EMSCRIPTEN_EVENT_KEYDOWN) {
        WakeSound();
        // The logic counts the frames a key is held; the browser's repeats would be new presses.
        if (!e->repeat && code) {
            LatchKeyPress(code, Held(e->shiftKey, e->ctrlKey, e->altKey));
            RunFrameNow();
        }
    } else {
        LatchKeyRelease(code);
    }
    return PageWouldScroll(code);
}

static int g_pointerX = -1, g_pointerY = -1; // frame pixels

// Index of a button in the latch, or -1 for buttons the program does not read. The page numbers
// them 0 left, 1 middle, 2 right.
static int ButtonIndex(unsigned short button) {
    return button == 0 ? 0 : button == 2 ? 1 : button == 1 ? 2 : -1;
}

static EM_BOOL OnMouse(int type, const EmscriptenMouseEvent *e, void *) {
    PageToFrame((double)e->clientX, (double)e->clientY, &g_pointerX, &g_pointerY);
    const int b = ButtonIndex(e->button);
    if (type == EMSCRIPTEN_EVENT_MOUSEDOWN && b >= 0) {
        WakeSound();
        LatchButtonPress(b, g_pointerX, g_pointerY, Held(e->shiftKey, e->ctrlKey, e->altKey));
        RunFrameNow();
        return 1; // no text selection, no focus ring
    }
    if (type == EMSCRIPTEN_EVENT_MOUSEUP && b >= 0) LatchButtonRelease(b);
    return 0;
}

// The page lost the keyboard: whatever is held is let go, since no release will come.
static EM_BOOL OnBlur(int, const EmscriptenFocusEvent *, void *) {
    LatchReleaseAll();
    return 0;
}

static EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent *e, void *) {
    // A hidden page gets no frames; its sound waits where it is.
    PauseSound(e->hidden);
    if (!e->hidden) ShowAllRows();
    return 0;
}

void ListenToInput(void) {
    const char *page = EMSCRIPTEN_EVENT_TARGET_WINDOW;
    emscripten_set_keydown_callback(page, nullptr, 1, OnKey);
    emscripten_set_keyup_callback(page, nullptr, 1, OnKey);
    // Presses on the canvas; moves and releases anywhere, so a drag off the canvas still ends.
    emscripten_set_mousedown_callback("#screen", nullptr, 1, OnMouse);
    emscripten_set_mouseup_callback(page, nullptr, 1, OnMouse);
    emscripten_set_mousemove_callback(page, nullptr, 1, OnMouse);
    emscripten_set_blur_callback(page, nullptr, 1, OnBlur);
    emscripten_set_visibilitychange_callback(nullptr, 1, OnVisibility);
}

int Plat_PointerPosition(int *x, int *y) {
    if (FramePressAt(x, y)) return 0;
    *x = g_pointerX;
    *y = g_pointerY;
    return 0;
}
