// display.h -- every item of the screen, drawn from scratch each frame in the frame's order.
#pragma once

#include "state/state.h"

constexpr int SCREEN_WIDTH = 640, SCREEN_HEIGHT = 480, CELL_SIZE = 48;

// "Data Loading" at the top left, shown while the samples load.
void DrawLoadingMessage(void);
// Grey background over the whole screen.
void DrawBackground(void);
// The string names at the left of each row.
void DrawStringLabels(const AppState *s);
// The grid's column boxes, then its row boxes.
void DrawGrid(const AppState *s);
// The small dot in the middle of one cell.
void DrawCellDot(const AppState *s, int row, int column);
// A red marker on every cell that is on.
void DrawMarkers(const AppState *s);
// The tempo with an arrow above and below it.
void DrawTempoBlock(const AppState *s);
// The red box above the column of the current step.
void DrawPlayHead(const AppState *s);
// The play prompt, red while playing, and the two step-clock status lines.
void DrawPlayStatus(const AppState *s);
// The transposition value and how to change it.
void DrawTransposition(const AppState *s);
// The note name beside every cell that is on.
void DrawNoteNames(const AppState *s);
