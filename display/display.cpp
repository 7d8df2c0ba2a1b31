// display.cpp -- positions, colours and texts of everything on the screen.
#include "display/display.h"

#include "platform/platform.h"

// Paints the sequencer's picture piece by piece through the platform's drawing calls: background,
// row labels, grid, cell boxes, tempo, play head and status texts. Each function reads AppState
// through a const pointer, or needs none, and keeps nothing between calls, so a frame depends only
// on the state and the order of calls. The background covers the full screen and has to come
// first, and markers have to follow the dots they replace.
struct Rgb {
    int r, g, b;
};

static unsigned Colour(Rgb c) { return Plat_RgbColour(c.r, c.g, c.b); }

static const Rgb WHITE = {255, 255, 255};
static const Rgb BACKGROUND = {200, 200, 200};
static const Rgb LABEL = {255, 0, 0};
static const Rgb GRID_LINE = {120, 120, 120};
static const Rgb DOT = {0, 200, 255};
static const Rgb MARKER = {255, 0, 0};
static const Rgb PLAY_HEAD = {255, 0, 0};
static const Rgb PROMPT_STOPPED = {255, 200, 0};
static const Rgb PROMPT_PLAYING = {255, 0, 0};
static const Rgb STATUS = {255, 200, 0};
static const Rgb TRANSPOSE = {0, 200, 0};
static const Rgb NOTE_NAME = {0, 25, 0};

static const int DOT_INSET = 20, DOT_SIZE = 8;
static const int TEMPO_X = 500, TEMPO_UP_Y = 20, TEMPO_Y = 40, TEMPO_DOWN_Y = 60;
// The play head sits in the band above the grid, two pixels left of its column.
static const int PLAY_HEAD_X = 48, PLAY_HEAD_Y = 0;
static const int STATUS_X = 300, PROMPT_Y = 400, CLOCK_Y = 420, TIMES_Y = 440;
static const int TRANSPOSE_X = 50, TRANSPOSE_Y = 350, TRANSPOSE_HELP_Y = 370;
// Note names start this far right of and below a cell's top-left corner of the default grid.
static const int NOTE_NAME_X = 82, NOTE_NAME_Y = 82;

void DrawLoadingMessage(void) { Plat_PaintText(0, 0, "Data Loading", Colour(WHITE)); }

void DrawBackground(void) {
    Plat_PaintBox(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, Colour(BACKGROUND), 1);
}

// Row j's label starts at the top-left corner of that row's first cell, so it moves with the grid
// origin.
void DrawStringLabels(const AppState *s) {
    for (int j = 0; j < GRID_ROWS; j++)
        Plat_PaintText(s->GridOriginX, s->GridOriginY + CELL_SIZE * j, s->tbl2[j], Colour(LABEL));
}

// One full-height box per column and one full-width box per row give the cell pattern without a
// box for each cell; neighbours share an edge coordinate.
void DrawGrid(const AppState *s) {
    int x0 = s->GridOriginX, y0 = s->GridOriginY;
    int right = x0 + CELL_SIZE * GRID_COLUMNS, bottom = y0 + CELL_SIZE * GRID_ROWS;
    for (int k = 0; k < GRID_COLUMNS; k++)
        Plat_PaintBox(x0 + CELL_SIZE * k, y0, x0 + CELL_SIZE * (k + 1), bottom, Colour(GRID_LINE),
                      0);
    for (int l = 0; l < GRID_ROWS; l++)
        Plat_PaintBox(x0, y0 + CELL_SIZE * l, right, y0 + CELL_SIZE * (l + 1), Colour(GRID_LINE),
                      0);
}

// Dots and markers share this rectangle, so a marker painted later covers its dot exactly. With
// the origin at x 50, column 0 gives a box from x 70 to 78.
static void DrawCellBox(const AppState *s, int row, int column, Rgb colour) {
    int x = s->GridOriginX + CELL_SIZE * column + DOT_INSET;
    int y = s->GridOriginY + CELL_SIZE * row + DOT_INSET;
    Plat_PaintBox(x, y, x + DOT_SIZE, y + DOT_SIZE, Colour(colour), 1);
}

void DrawCellDot(const AppState *s, int row, int column) { DrawCellBox(s, row, column, DOT); }

void DrawMarkers(const AppState *s) {
    for (int r = 0; r < GRID_ROWS; r++)
        for (int c = 0; c < GRID_COLUMNS; c++)
            if (s->CheckTbl[r][c] == 1) DrawCellBox(s, r, c, MARKER);
}

// The tempo is padded to three digits, so 90 reads "TEMPO:090" and the text keeps its width.
void DrawTempoBlock(const AppState *s) {
    Plat_PaintText(TEMPO_X, TEMPO_UP_Y, "\u2191", Colour(WHITE));
    Plat_PaintTextf(TEMPO_X, TEMPO_Y, Colour(WHITE), "TEMPO:%03d", s->Tempo);
    Plat_PaintText(TEMPO_X, TEMPO_DOWN_Y, "\u2193", Colour(WHITE));
}

void DrawPlayHead(const AppState *s) {
    int x = PLAY_HEAD_X + CELL_SIZE * s->timerclock;
    Plat_PaintBox(x, PLAY_HEAD_Y, x + CELL_SIZE, PLAY_HEAD_Y + CELL_SIZE, Colour(PLAY_HEAD), 1);
}

void DrawPlayStatus(const AppState *s) {
    // Any nonzero timerSW counts as playing for the colour.
    Rgb prompt = s->timerSW == 0 ? PROMPT_STOPPED : PROMPT_PLAYING;
    Plat_PaintText(STATUS_X, PROMPT_Y, "Press Space Key to Play or Stop", Colour(prompt));
    Plat_PaintTextf(STATUS_X, CLOCK_Y, Colour(STATUS), "timerclock=%02d:timerSW=%02d",
                    s->timerclock, s->timerSW);
    Plat_PaintTextf(STATUS_X, TIMES_Y, Colour(STATUS), "Now=%d,time=%d,wait=%d", s->Now,
                    s->StepTime, s->StepWait);
}

// The sign takes one of the three places: 5 prints as 005 and -5 as -05.
void DrawTransposition(const AppState *s) {
    Plat_PaintTextf(TRANSPOSE_X, TRANSPOSE_Y, Colour(TRANSPOSE), "AllShitUpValue=%03d",
                    s->AllShiftUpValue);
    Plat_PaintTextf(TRANSPOSE_X, TRANSPOSE_HELP_Y, Colour(TRANSPOSE),
                    "Press Shift+UpAllow or DownAllow to ShiftChange");
}

// Names start from fixed screen coordinates plus whole cells, so unlike the markers they do not
// follow GridOriginX and GridOriginY. Passing the name through "%s" keeps a percent sign in it
// from being read as a format.
void DrawNoteNames(const AppState *s) {
    for (int r = 0; r < GRID_ROWS; r++)
        for (int c = 0; c < GRID_COLUMNS; c++)
            if (s->CheckTbl[r][c] == 1)
                Plat_PaintTextf(NOTE_NAME_X + CELL_SIZE * c, NOTE_NAME_Y + CELL_SIZE * r,
                                Colour(NOTE_NAME), "%s", s->scorename[PitchIndex(s, r, c)]);
}
