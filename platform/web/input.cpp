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
    {"Escape", 0x01},      {"Digit1", 0x02},       {"Digit2", 0x03},       {"Digit3", 0x04},
    {"Digit4", 0x05},      {"Digit5", 0x06},       {"Digit6", 0x07},       {"Digit7", 0x08},
    {"Digit8", 0x09},      {"Digit9", 0x0A},       {"Digit0", 0x0B},       {"Minus", 0x0C},
    {"Equal", 0x0D},       {"Backspace", 0x0E},    {"Tab", 0x0F},          {"KeyQ", 0x10},
    {"KeyW", 0x11},        {"KeyE", 0x12},         {"KeyR", 0x13},         {"KeyT", 0x14},
    {"KeyY", 0x15},        {"KeyU", 0x16},         {"KeyI", 0x17},         {"KeyO", 0x18},
    {"KeyP", 0x19},        {"BracketLeft", 0x1A},  {"BracketRight", 0x1B}, {"Enter", 0x1C},
    {"ControlLeft", 0x1D}, {"KeyA", 0x1E},         {"KeyS", 0x1F},         {"KeyD", 0x20},
    {"KeyF", 0x21},        {"KeyG", 0x22},         {"KeyH", 0x23},         {"KeyJ", 0x24},
    {"KeyK", 0x25},        {"KeyL", 0x26},         {"Semicolon", 0x27},    {"Quote", 0x28},
    {"Backquote", 0x29},   {"ShiftLeft", 0x2A},    {"Backslash", 0x2B},    {"KeyZ", 0x2C},
    {"KeyX", 0x2D},        {"KeyC", 0x2E},         {"KeyV", 0x2F},         {"KeyB", 0x30},
    {"KeyN", 0x31},        {"KeyM", 0x32},         {"Comma", 0x33},        {"Period", 0x34},
    {"Slash", 0x35},       {"ShiftRight", 0x36},   {"AltLeft", 0x38},      {"Space", 0x39},
    {"CapsLock", 0x3A},    {"F1", 0x3B},           {"F2", 0x3C},           {"F3", 0x3D},
    {"F4", 0x3E},          {"F5", 0x3F},           {"F6", 0x40},           {"F7", 0x41},
    {"F8", 0x42},          {"F9", 0x43},           {"F10", 0x44},          {"F11", 0x57},
    {"F12", 0x58},         {"ControlRight", 0x9D}, {"AltRight", 0xB8},     {"Home", 0xC7},
    {"ArrowUp", 0xC8},     {"PageUp", 0xC9},       {"ArrowLeft", 0xCB},    {"ArrowRight", 0xCD},
    {"End", 0xCF},         {"ArrowDown", 0xD0},    {"PageDown", 0xD1},     {"Insert", 0xD2},
    {"Delete", 0xD3},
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
    return code == KEY_SPACE || code == KEY_UP || code == KEY_DOWN || code == 0xCB || code == 0xCD;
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
