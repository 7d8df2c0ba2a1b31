// state.h -- the one record of everything Tolvane remembers, its note tables and the sample bank.
#pragma once

#include "platform/platform.h"

#include <cstdint>

constexpr int GRID_ROWS = 6;    // strings, row 0 the highest at the top
constexpr int GRID_COLUMNS = 8; // steps, column 0 at the left
constexpr int NOTE_COUNT = 41;  // one sample a semitone, C2 to E5
constexpr int SOUND_VOICES = 3; // overlapping plays of one sample before the oldest is cut off

struct AppState {
    // Constant tables, filled once by InitAppState.
    char tbl2[GRID_ROWS][5];       // string labels, top row first
    int tbl3note[GRID_ROWS];       // pitch index of each row's open string
    char scorename[NOTE_COUNT][5]; // note name of each pitch index
    char filename[NOTE_COUNT][15]; // sample file of each pitch index
    int e2[NOTE_COUNT];            // sound handles, -1 where a sample failed to load

    int CheckTbl[GRID_ROWS][GRID_COLUMNS]; // 1 = note on
    int NumShift[GRID_ROWS][GRID_COLUMNS]; // extra semitones of a cell; all 0
    int Key[KEY_CODES];                    // consecutive frames each key has been down
    int MouseX, MouseY;
    int GridOriginX, GridOriginY;
    int Tempo;           // beats per minute, even, 10..512
    int AllShiftUpValue; // semitones added to every cell, 0..24
    int timerclock;      // current step, 0..7
    int timerSW;         // 1 while playing
    int PrevLeftButton;  // left button as stored after the previous grid pass
    int PrevSpace;       // Space as stored after the previous step clock
    int Now, StepTime, StepWait;
    int ClockStarted; // 0 until the step clock has taken its first readings
    int HoldsSeen;    // the platform's count of holds in the background, as last seen
    // The next step's notes, handed to the sound one step ahead of time so that a frame held up
    // past their time moves none of them; what changes before they sound is taken back.
    int AheadStep;             // that step, -1 for none
    int AheadDue;              // its due tick
    int AheadPitch[GRID_ROWS]; // each row's note as handed over, -1 for none
    int AheadPlay[GRID_ROWS];  // the play's number, to take it back; -1 for none
};

// Fills the tables and sets every field to its start value; the sample bank is left unloaded (-1).
void InitAppState(AppState *s);
// Loads the 41 samples in index order; a failed load leaves -1 and those notes silent.
// Returns how many failed.
int LoadSampleBank(AppState *s);
// Pitch index of a cell: its string's open note, the transposition and the cell's own shift.
int PitchIndex(const AppState *s, int row, int column);
// Plays the cell's sample once in the background, at once.
void PlayCellNote(const AppState *s, int row, int column);
// Plays the cell's sample once in the background, starting in the sound at the step's due tick,
// however late the frame that asks: the play's number for taking it back, or -1.
int PlayCellNoteAt(const AppState *s, int row, int column, uint32_t dueTick);
