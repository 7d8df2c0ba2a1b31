// state.cpp -- start values, the note tables and the sample bank.
#include "state/state.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

static const char *const STRING_LABELS[GRID_ROWS] = {"E", "B", "G", "D", "A", "E"};
// Pitch classes of E B G D A E counted from C; only the top string is raised an octave.
static const int OPEN_STRING_NOTES[GRID_ROWS] = {16, 11, 7, 2, 9, 4};
static const char *const PITCH_CLASSES[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                              "F#", "G",  "G#", "A",  "A#", "B"};
static const int LOWEST_OCTAVE = 2;
static const char SAMPLE_FOLDER[] = "./OCT3";

static const int START_TEMPO = 120;
static const int START_TRANSPOSITION = 12;
static const int GRID_ORIGIN = 50;

void InitAppState(AppState *s) {
    memset(s, 0, sizeof *s);
    for (int r = 0; r < GRID_ROWS; r++) {
        snprintf(s->tbl2[r], sizeof s->tbl2[r], "%s", STRING_LABELS[r]);
        s->tbl3note[r] = OPEN_STRING_NOTES[r];
    }
    for (int i = 0; i < NOTE_COUNT; i++) {
        // The sharp follows the octave digit: "C2#", not "C#2".
        const char *pc = PITCH_CLASSES[i % 12];
        snprintf(s->scorename[i], sizeof s->scorename[i], "%c%d%s", pc[0], LOWEST_OCTAVE + i / 12,
                 pc + 1);
        snprintf(s->filename[i], sizeof s->filename[i], "%s/%03d.wav", SAMPLE_FOLDER, i + 1);
        s->e2[i] = -1;
    }
    s->GridOriginX = GRID_ORIGIN;
    s->GridOriginY = GRID_ORIGIN;
    s->Tempo = START_TEMPO;
    s->AllShiftUpValue = START_TRANSPOSITION;
}

int LoadSampleBank(AppState *s) {
    int failed = 0;
    for (int i = 0; i < NOTE_COUNT; i++) {
        s->e2[i] = Plat_LoadSoundMem(s->filename[i], SOUND_VOICES, -1);
        if (s->e2[i] < 0) failed++;
    }
    if (failed > 0) {
        // The paths are relative, so say where they were looked for: a person who started the
        // program from another folder hears nothing and needs to know why.
        char cwd[1024];
        if (!getcwd(cwd, sizeof cwd)) snprintf(cwd, sizeof cwd, ".");
        Plat_Warn("%d of %d samples could not be loaded from %s/%s", failed, NOTE_COUNT, cwd,
                  SAMPLE_FOLDER + 2);
    }
    return failed;
}

int PitchIndex(const AppState *s, int row, int column) {
    return s->tbl3note[row] + s->AllShiftUpValue + s->NumShift[row][column];
}

void PlayCellNote(const AppState *s, int row, int column) {
    Plat_PlaySoundMem(s->e2[PitchIndex(s, row, column)], PLAY_BACKGROUND, 1);
}
