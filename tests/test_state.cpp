// test_state.cpp -- note tables, pitch of a cell, the sample bank and its failures.
#include "tests/frame_fixture.h"

#include <cstdio>
#include <cstring>
#include <string>

// The open notes do not fall steadily down the rows: the D row is 2 (D2) while the A row beneath
// it is 9 (A2), so nothing may assume that a lower row sounds lower.
TEST(NoteTables, StringLabelsAndOpenNotesTopRowFirst) {
    AppState s;
    InitAppState(&s);
    const char *labels[] = {"E", "B", "G", "D", "A", "E"};
    const int open[] = {16, 11, 7, 2, 9, 4};
    for (int r = 0; r < GRID_ROWS; r++) {
        EXPECT_STREQ(labels[r], s.tbl2[r]) << r;
        EXPECT_EQ(open[r], s.tbl3note[r]) << r;
    }
}

TEST(NoteTables, NoteNamesPutTheSharpAfterTheOctave) {
    AppState s;
    InitAppState(&s);
    // Index 0 is C2 and each octave takes twelve indices; 39 is 3 * 12 + 3, so it lies in octave 2
    // + 3 = 5 on the fourth semitone, D sharp, and reads "D5#".
    struct {
        int index;
        const char *name;
    } spots[] = {{0, "C2"},  {1, "C2#"}, {4, "E2"},  {11, "B2"},  {12, "C3"},
                 {16, "E3"}, {28, "E4"}, {29, "F4"}, {39, "D5#"}, {40, "E5"}};
    for (auto &spot : spots) EXPECT_STREQ(spot.name, s.scorename[spot.index]) << spot.index;

    // Every name: pitch class letter, then the octave 2 + i / 12, then '#' for the black keys.
    const char *letters = "CCDDEFFGGAAB";
    // Runs parallel to the letters above, where a black key repeats the letter of the white key
    // before it: 1 is the second C and 3 the second D.
    const bool sharp[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
    for (int i = 0; i < NOTE_COUNT; i++) {
        std::string want = std::string(1, letters[i % 12]) + std::to_string(2 + i / 12) +
                           (sharp[i % 12] ? "#" : "");
        EXPECT_EQ(want, s.scorename[i]) << i;
    }
}

// The file number is the note index plus one, so a failing "029.wav" elsewhere in these tests
// means index 28.
TEST(NoteTables, FileNamesCountFromOneInThreeDigits) {
    AppState s;
    InitAppState(&s);
    EXPECT_STREQ("./OCT3/001.wav", s.filename[0]);
    EXPECT_STREQ("./OCT3/029.wav", s.filename[28]);
    EXPECT_STREQ("./OCT3/041.wav", s.filename[40]);
    for (int i = 0; i < NOTE_COUNT; i++) {
        char want[32];
        snprintf(want, sizeof want, "./OCT3/%03d.wav", i + 1);
        EXPECT_STREQ(want, s.filename[i]);
    }
}

TEST(AppStateStart, FieldsStartAtTheirValues) {
    AppState s;
    memset(&s, 0x5A, sizeof s); // whatever was there before must not survive
    InitAppState(&s);
    EXPECT_EQ(120, s.Tempo);
    EXPECT_EQ(12, s.AllShiftUpValue);
    EXPECT_EQ(50, s.GridOriginX);
    EXPECT_EQ(50, s.GridOriginY);
    EXPECT_EQ(0, s.timerclock);
    EXPECT_EQ(0, s.timerSW);
    EXPECT_EQ(0, s.PrevLeftButton);
    EXPECT_EQ(0, s.PrevSpace);
    EXPECT_EQ(0, s.MouseX);
    for (int r = 0; r < GRID_ROWS; r++)
        for (int c = 0; c < GRID_COLUMNS; c++) {
            EXPECT_EQ(0, s.CheckTbl[r][c]);
            EXPECT_EQ(0, s.NumShift[r][c]);
        }
    for (int k = 0; k < KEY_CODES; k++) EXPECT_EQ(0, s.Key[k]);
}

// A cell's pitch index is its row's open note plus the transposition, whatever the column. At 24
// the top row gives 16 + 24 = 40, the last of the 41 notes, so a greater shift would run past the
// name and sample tables.
TEST(PitchIndexOfCells, FollowsTheTransposition) {
    AppState s;
    InitAppState(&s);
    struct {
        int transpose;
        int pitches[GRID_ROWS]; // top row first
    } cases[] = {
        {0, {16, 11, 7, 2, 9, 4}},
        {12, {28, 23, 19, 14, 21, 16}}, // E4 B3 G3 D3 A3 E3
        {24, {40, 35, 31, 26, 33, 28}},
    };
    for (auto &t : cases) {
        s.AllShiftUpValue = t.transpose;
        for (int r = 0; r < GRID_ROWS; r++)
            for (int c = 0; c < GRID_COLUMNS; c++)
                EXPECT_EQ(t.pitches[r], PitchIndex(&s, r, c)) << t.transpose << " row " << r;
    }
    // The loop above leaves the transposition at 24, so the default is put back before the names
    // are compared.
    s.AllShiftUpValue = 12;
    const char *names[] = {"E4", "B3", "G3", "D3", "A3", "E3"};
    for (int r = 0; r < GRID_ROWS; r++) EXPECT_STREQ(names[r], s.scorename[PitchIndex(&s, r, 0)]);
}

TEST(SampleBank, LoadsEveryFileInIndexOrder) {
    FakeReset();
    AppState s;
    InitAppState(&s);
    EXPECT_EQ(0, LoadSampleBank(&s));
    // Stops the test on a wrong count, as the loop below reads one recorded call for each note.
    ASSERT_EQ(NOTE_COUNT, FakeCount(FAKE_LOAD));
    for (int i = 0; i < NOTE_COUNT; i++) {
        EXPECT_STREQ(s.filename[i], FakeCallAt(i).text);
        EXPECT_EQ(3, FakeCallAt(i).voices) << "a repeated note rings on under the next";
        // The fake numbers its handles in load order, so this also proves that each handle is
        // stored under its own note.
        EXPECT_EQ(FAKE_FIRST_HANDLE + i, s.e2[i]);
    }
    EXPECT_EQ(0, FakeCount(FAKE_WARN));
}

TEST_F(FrameTest, MissingSampleSilencesOnlyItsOwnCells) {
    FakeReset();
    // The text is matched against part of the path. File 029 is index 28, the top row's open 16
    // plus the default shift of 12.
    g_fake.failLoads = "029.wav";
    InitAppState(&s);
    EXPECT_EQ(1, LoadSampleBank(&s));
    EXPECT_EQ(-1, s.e2[28]);
    ASSERT_EQ(1, FakeCount(FAKE_WARN));
    // The warning is the last call recorded because it sums up the whole bank, after every file
    // has been tried.
    const FakeCall &warn = FakeCallAt(FakeCallCount() - 1);
    EXPECT_NE(nullptr, strstr(warn.text, "1 of 41")) << warn.text;
    EXPECT_NE(nullptr, strstr(warn.text, "/OCT3")) << warn.text;

    // The top row sounds index 28 at the default transposition: nothing plays, nothing breaks.
    Click(55, 55);
    EXPECT_EQ(1, s.CheckTbl[0][0]);
    // The cell is still set and the play still requested, with the failed load's -1 as its handle.
    EXPECT_EQ(std::vector<int>{-1}, pressPlays);
    // One row down is 48 pixels; the B row's open 11 plus 12 gives 23.
    Click(55, 55 + 48); // the B row is unaffected
    EXPECT_EQ(std::vector<int>{HandleOf(23)}, pressPlays);
}

TEST_F(FrameTest, EverySampleMissingRunsSilent) {
    FakeReset();
    g_fake.failLoads = "OCT3";
    InitAppState(&s);
    EXPECT_EQ(NOTE_COUNT, LoadSampleBank(&s));
    // The point lies 150 pixels from the grid's origin at 50 on both axes, which falls in row 3,
    // column 3.
    Click(200, 200);
    EXPECT_EQ(1, s.CheckTbl[3][3]);
    EXPECT_EQ(std::vector<int>{-1}, pressPlays);
}

// The failure count returned belongs to the folder finally used, not to the sum over those passed
// over: the first case gives 0 although nothing in ./OCT3 loaded. A single good note is enough to
// keep a folder.
TEST(SampleBank, AFolderWithNoNoteIsPassedOverForTheNext) {
    const struct {
        const char *what, *failing;
        const char *loadedFrom; // the folder the notes come from, or null
        int failed, warnings;
    } cases[] = {
        {"every file broken", "./OCT3/", "/beside/OCT3/001.wav", 0, 1},
        {"partly broken: used as it is", "./OCT3/002", "./OCT3/001.wav", 1, 1},
        {"nowhere a note", "OCT3/", nullptr, NOTE_COUNT, 3},
    };
    for (const auto &t : cases) {
        FakeReset();
        g_fake.failLoads = t.failing;
        g_fake.moreFolders[0] = "/beside/OCT3";
        g_fake.moreFolders[1] = "/installed/OCT3";
        AppState s;
        InitAppState(&s);
        EXPECT_EQ(t.failed, LoadSampleBank(&s)) << t.what;
        EXPECT_EQ(t.warnings, FakeCount(FAKE_WARN)) << t.what;
        std::vector<std::string> loads, warnings;
        // Splits the log in two, keeping the order within each kind; whatever is not a load is
        // taken as a warning.
        for (int i = 0; i < FakeCallCount(); i++)
            (FakeCallAt(i).kind == FAKE_LOAD ? loads : warnings).push_back(FakeCallAt(i).text);
        if (t.loadedFrom) {
            // The chosen folder is tried last and in full, so its first file stands NOTE_COUNT
            // from the end, however many loads were spent on earlier folders.
            EXPECT_EQ(t.loadedFrom, loads[loads.size() - NOTE_COUNT]) << t.what;
        }
        if (t.warnings > 1) {
            EXPECT_EQ("no sample could be loaded from ./OCT3: looking further", warnings[0]);
        }
    }
}
