// input.h -- key hold counters, the pointer, the click and Space edges, grid editing, tempo and
// transposition keys.
#pragma once

#include "state/state.h"

// The ranges the keys keep the tempo (beats per minute, moved by 2) and the transposition
// (semitones) in.
constexpr int TEMPO_STEP = 2, TEMPO_MIN = 10, TEMPO_MAX = 512;
constexpr int TRANSPOSE_STEP = 1, TRANSPOSE_MIN = 0, TRANSPOSE_MAX = 24;

// Counts, for every key code, the consecutive frames it has been down (0 when up).
void UpdateKeyCounts(int Key[KEY_CODES]);
// True on a key's first frame and then on every fifth frame from the 35th: the key repeat rule.
bool KeyRepeatFires(int count);
// Reads the pointer position into MouseX, MouseY.
void ReadMouse(AppState *s);
// Visits every cell: draws its dot and, on a new left click in its hit area, flips and sounds it.
void GridPass(AppState *s);
// Switches every cell off.
void ClearGrid(AppState *s);
// Remembers the left button for the next frame's click edge.
void StoreLeftButton(AppState *s);
// Remembers Space for the next frame's play/stop edge.
void StoreSpace(AppState *s);
// Up and Down change the tempo by 2 within its limits.
void ApplyTempoKeys(AppState *s);
// With a Shift key held, Up and Down transpose every note by a semitone within its limits.
void ApplyTranspositionKeys(AppState *s);

// True when the left button is down now and was up after the previous grid pass.
bool LeftClicked(const AppState *s);
// True when (x, y) lies in the clickable square of the cell whose top-left corner is (left, top).
bool InCellHitArea(int x, int y, int left, int top);
