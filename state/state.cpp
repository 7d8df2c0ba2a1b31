// state.cpp -- start values, the note tables and the sample bank.
#include "state/state.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>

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
    s->AheadStep = -1;
    for (int r = 0; r < GRID_ROWS; r++) s->AheadPitch[r] = s->AheadPlay[r] = -1;
}

int LoadSampleBank(AppState *s) {
    // The table names the files relative to the working folder; an installed program finds its
    // bank beside itself when the working folder has none.
    // A folder that holds no note at all (empty, or every file broken) is passed over for the
    // next one in the search order.
    char folder[1024], tried[2048], path[1200];
    const size_t prefix = strlen(SAMPLE_FOLDER);
    int failed = NOTE_COUNT;
    for (int skip = 0; failed == NOTE_COUNT; skip++) {
        const int found =
            Plat_FindDataFolder(SAMPLE_FOLDER, skip, folder, sizeof folder, tried, sizeof tried);
        if (found != 0 && skip > 0) break;
        if (skip > 0) Plat_Warn("no sample could be loaded from %s: looking further", path);
        failed = 0;
        for (int i = 0; i < NOTE_COUNT; i++) {
            snprintf(path, sizeof path, "%s%s", folder, s->filename[i] + prefix);
            s->e2[i] = Plat_LoadSample(path, SOUND_VOICES);
            if (s->e2[i] < 0) failed++;
        }
        snprintf(path, sizeof path, "%s", folder);
        if (found != 0) break;
    }
    // A person who hears nothing needs to know where the samples were looked for.
    if (failed > 0)
        Plat_Warn("%d of %d samples could not be loaded from %s", failed, NOTE_COUNT, tried);
    return failed;
}

int PitchIndex(const AppState *s, int row, int column) {
    return s->tbl3note[row] + s->AllShiftUpValue + s->NumShift[row][column];
}

void PlayCellNote(const AppState *s, int row, int column) {
    Plat_PlaySample(s->e2[PitchIndex(s, row, column)]);
}

int PlayCellNoteAt(const AppState *s, int row, int column, uint32_t dueTick) {
    return Plat_PlaySampleAt(s->e2[PitchIndex(s, row, column)], dueTick);
}
