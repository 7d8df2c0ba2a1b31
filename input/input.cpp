// input.cpp -- per-frame keyboard and mouse state and the editing it drives.
#include "input/input.h"

#include "display/display.h"
#include "platform/platform.h"

#include <cstring>

static const int REPEAT_DELAY_FRAMES = 30; // repeats start after this many frames held
static const int REPEAT_EVERY_FRAMES = 5;
// The clickable square inside a cell: a band of this many pixels at each edge does nothing.
static const int HIT_INSET = 5;
static const int HIT_END = 43;

void UpdateKeyCounts(int Key[KEY_CODES]) {
    char KeySnapshot[KEY_CODES];
    Plat_ReadKeys(KeySnapshot);
    for (int k = 0; k < KEY_CODES; k++) {
        if (KeySnapshot[k] == 1)
            Key[k]++;
        else
            Key[k] = 0;
    }
}

bool KeyRepeatFires(int count) {
    return count == 1 || (count % REPEAT_EVERY_FRAMES == 0 && count > REPEAT_DELAY_FRAMES);
}

void ReadMouse(AppState *s) { Plat_PointerPosition(&s->MouseX, &s->MouseY); }

static int LeftButtonDown(void) { return (Plat_ButtonsDown() & MOUSE_LEFT) ? 1 : 0; }

bool LeftClicked(const AppState *s) { return LeftButtonDown() && s->PrevLeftButton == 0; }

bool InCellHitArea(int x, int y, int left, int top) {
    return left + HIT_INSET <= x && x < left + HIT_END && top + HIT_INSET <= y && y < top + HIT_END;
}

void GridPass(AppState *s) {
    for (int r = 0; r < GRID_ROWS; r++) {
        for (int c = 0; c < GRID_COLUMNS; c++) {
            bool click = LeftClicked(s);
            DrawCellDot(s, r, c);
            int left = s->GridOriginX + CELL_SIZE * c;
            int top = s->GridOriginY + CELL_SIZE * r;
            if (click && InCellHitArea(s->MouseX, s->MouseY, left, top)) {
                s->CheckTbl[r][c] = 1 - s->CheckTbl[r][c];
                PlayCellNote(s, r, c);
            }
        }
    }
}

void ClearGrid(AppState *s) { memset(s->CheckTbl, 0, sizeof s->CheckTbl); }

void StoreLeftButton(AppState *s) { s->PrevLeftButton = LeftButtonDown(); }

void StoreSpace(AppState *s) { s->PrevSpace = Plat_KeyDown(KEY_SPACE) ? 1 : 0; }

// Up first, clamped, then Down, clamped: with both keys new at the top limit the result is one
// step below it.
static void StepWithKeys(const AppState *s, int *value, int step, int lo, int hi) {
    if (KeyRepeatFires(s->Key[KEY_UP])) {
        *value += step;
        if (*value > hi) *value = hi;
    }
    if (KeyRepeatFires(s->Key[KEY_DOWN])) {
        *value -= step;
        if (*value < lo) *value = lo;
    }
}

void ApplyTempoKeys(AppState *s) { StepWithKeys(s, &s->Tempo, TEMPO_STEP, TEMPO_MIN, TEMPO_MAX); }

void ApplyTranspositionKeys(AppState *s) {
    if (!Plat_KeyDown(KEY_LSHIFT) && !Plat_KeyDown(KEY_RSHIFT)) return;
    StepWithKeys(s, &s->AllShiftUpValue, TRANSPOSE_STEP, TRANSPOSE_MIN, TRANSPOSE_MAX);
}
