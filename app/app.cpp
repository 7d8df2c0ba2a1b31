// app.cpp -- start-up, the frame loop and shut-down. The order of the frame lives here alone.
#include "app/app.h"

#include "app/link.h"
#include "display/display.h"
#include "input/input.h"
#include "platform/platform.h"
#include "sequencer/sequencer.h"

static const char WINDOW_TITLE[] = "Tolvane";
static const int REFRESH_RATE = 60; // assumed where the display does not say

void RunFrame(AppState *s) {
    Plat_ClearFrame();
    UpdateKeyCounts(s->Key);
    DrawBackground();
    DrawStringLabels(s);
    DrawGrid(s);
    ReadMouse(s);
    GridPass(s);
    DrawMarkers(s);
    StoreLeftButton(s);
    DrawTempoBlock(s); // shows the tempo from before this frame's keys
    ApplyTempoKeys(s);
    TogglePlayOnSpace(s);
    RunStepClock(s);
    StoreSpace(s);
    DrawPlayStatus(s);
    ApplyTranspositionKeys(s);
    DrawTransposition(s);
    DrawNoteNames(s); // after the transposition keys, so names follow this frame's change
    Plat_PresentFrame();
}

int StartTolvane(AppState *s) {
    Plat_Configure(SCREEN_WIDTH, SCREEN_HEIGHT, REFRESH_RATE, WINDOW_TITLE);
    if (Plat_Init() == -1) return -1;

    DrawLoadingMessage();
    Plat_PresentFrame();
    InitAppState(s);
    LoadSampleBank(s);
    return 0;
}

void EndTolvane(void) { Plat_End(); }

// The window's keys for taking a pattern out and bringing one in, beside the frame's own: Ctrl+C
// puts the pattern's link on the clipboard, Ctrl+V opens the link the clipboard holds. They read
// the key counts the frame took, after it, and leave alone everything the frame's keys do.
static void ApplyClipboardKeys(AppState *s) {
    if (s->Key[KEY_LCTRL] == 0 && s->Key[KEY_RCTRL] == 0) return;
    if (s->Key[KEY_C] == 1) {
        char link[LINK_SIZE];
        WriteLink(s, link);
        Plat_PutOnClipboard(link);
    }
    if (s->Key[KEY_V] == 1) {
        char text[1024], link[LINK_SIZE + 16], why[96];
        if (Plat_ReadClipboard(text, (int)sizeof text) != 0) {
            Plat_Warn("the clipboard holds no text: nothing opened");
            return;
        }
        LinkInText(text, link, (int)sizeof link);
        if (ReadLink(link, s, why, (int)sizeof why) != 0)
            Plat_Warn("the clipboard's text is not a pattern's link (%s): nothing opened", why);
    }
}

int TolvaneMain(AppState *s, const char *link) {
    if (StartTolvane(s) == -1) return -1;
    char why[96];
    if (link && ReadLink(link, s, why, (int)sizeof why) != 0)
        Plat_Warn("the link's pattern is not used (%s)", why);
    while (Plat_PumpEvents() == 0 && !Plat_KeyDown(KEY_ESCAPE)) {
        RunFrame(s);
        ApplyClipboardKeys(s);
    }
    EndTolvane();
    return 0;
}
