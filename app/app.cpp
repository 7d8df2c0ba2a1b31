// app.cpp -- start-up, the frame loop and shut-down. The order of the frame lives here alone.
#include "app/app.h"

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

int TolvaneMain(AppState *s) {
    if (StartTolvane(s) == -1) return -1;
    while (Plat_PumpEvents() == 0 && !Plat_KeyDown(KEY_ESCAPE)) RunFrame(s);
    EndTolvane();
    return 0;
}
