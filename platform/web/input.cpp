// input.cpp -- keyboard and mouse: the page's events into the shared latch, and the key map.
#include "platform/common/frame.h"
#include "platform/common/latch.h"
#include "platform/platform.h"
#include "platform/web/loop.h"
#include "platform/web/shared.h"

#include <emscripten/emscripten.h>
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

extern "C" {
// library.js: whether the keyboard is on one of the page's controls (a button, the grid's cells),
// which take their own keys, rather than on the canvas or the page.
int web_focus_on_control(void);
}

static EM_BOOL OnKey(int type, const EmscriptenKeyboardEvent *e, void *) {
    const int code = KeyCodeOf(e->code);
    // Space on a focused button presses that button, and the arrows move between the grid's
    // cells; a key held from before still lets go.
    if (web_focus_on_control()) {
        if (type == EMSCRIPTEN_EVENT_KEYDOWN)
            WakeSound();
        else
            LatchKeyRelease(code);
        return 0;
    }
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

extern "C" {
// library.js: listens to pointer events on the canvas and the window; listens to the page's
// button `id`, which calls web_control with `control`.
void web_input_listen(void);
void web_control_listen(const char *id, int control);
}

static int g_pointerX = -1, g_pointerY = -1; // frame pixels

// Index of a button in the latch, or -1 for buttons the program does not read. The page numbers
// them 0 left, 1 middle, 2 right.
static int ButtonIndex(int button) {
    return button == 0 ? 0 : button == 2 ? 1 : button == 1 ? 2 : -1;
}

// Modifier bits from library.js: 1 Shift, 2 Control, 4 Alt.
static int HeldOf(int bits) { return Held(bits & 1, bits & 2, bits & 4); }

// A press on the canvas at device pixel (x, y) from its corner.
extern "C" EMSCRIPTEN_KEEPALIVE void web_pointer_down(int button, int x, int y, int held) {
    DeviceToFrame(x, y, &g_pointerX, &g_pointerY);
    const int b = ButtonIndex(button);
    if (b < 0) return;
    WakeSound();
    LatchButtonPress(b, g_pointerX, g_pointerY, HeldOf(held));
    RunFrameNow();
}

// A cell's toggle on the page, pressed by the keyboard or a screen reader: a click at frame pixel
// (x, y), its middle, as the mouse makes one, so the grid pass switches and sounds it.
extern "C" EMSCRIPTEN_KEEPALIVE void web_frame_click(int x, int y) {
    WakeSound();
    LatchButtonPress(0, x, y, 0);
    LatchButtonRelease(0);
    RunFrameNow();
}

extern "C" EMSCRIPTEN_KEEPALIVE void web_pointer_move(int x, int y) {
    DeviceToFrame(x, y, &g_pointerX, &g_pointerY);
}

extern "C" EMSCRIPTEN_KEEPALIVE void web_pointer_up(int button) {
    const int b = ButtonIndex(button);
    if (b >= 0) LatchButtonRelease(b);
}

// The page's buttons, for a finger or a mouse: each presses what its keys press.
struct Control {
    const char *id; // the button's id in the page
    int code;
    bool shifted;
};
static const Control CONTROLS[] = {
    {"play", KEY_SPACE, false},     {"tempo-down", KEY_DOWN, false},
    {"tempo-up", KEY_UP, false},    {"transpose-down", KEY_DOWN, true},
    {"transpose-up", KEY_UP, true},
};
constexpr int CONTROL_COUNT = (int)(sizeof CONTROLS / sizeof CONTROLS[0]);

extern "C" EMSCRIPTEN_KEEPALIVE void web_control(int control, int down) {
    if (control < 0 || control >= CONTROL_COUNT) return;
    const Control &c = CONTROLS[control];
    if (down) {
        WakeSound();
        if (c.shifted) LatchKeyPress(KEY_LSHIFT, HELD_LSHIFT);
        LatchKeyPress(c.code, c.shifted ? HELD_LSHIFT : 0);
        RunFrameNow();
    } else {
        LatchKeyRelease(c.code);
        if (c.shifted) LatchKeyRelease(KEY_LSHIFT);
    }
}

// The page lost the keyboard: whatever is held is let go, since no release will come.
static EM_BOOL OnBlur(int, const EmscriptenFocusEvent *, void *) {
    LatchReleaseAll();
    return 0;
}

static int g_holds = 0;

int Plat_HoldCount(void) { return g_holds; }

static EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent *e, void *) {
    // A hidden page gets no frames; its sound waits where it is.
    PauseSound(e->hidden);
    if (!e->hidden) {
        g_holds++;
        ShowAllRows();
    }
    return 0;
}

void ListenToInput(void) {
    const char *page = EMSCRIPTEN_EVENT_TARGET_WINDOW;
    emscripten_set_keydown_callback(page, nullptr, 1, OnKey);
    emscripten_set_keyup_callback(page, nullptr, 1, OnKey);
    // Not in capture: a button or the canvas losing focus to another is not the page losing it.
    emscripten_set_blur_callback(page, nullptr, 0, OnBlur);
    emscripten_set_visibilitychange_callback(nullptr, 1, OnVisibility);
    web_input_listen();
    for (int i = 0; i < CONTROL_COUNT; i++) web_control_listen(CONTROLS[i].id, i);
}

int Plat_PointerPosition(int *x, int *y) {
    if (FramePressAt(x, y)) return 0;
    *x = g_pointerX;
    *y = g_pointerY;
    return 0;
}
