// test_tempo.cpp -- Up and Down on the tempo, and with Shift on the transposition.
#include "tests/frame_fixture.h"

namespace {

// Plays scripted key states through whole frames with faked input and checks the tempo and
// transposition they leave behind. Each table row sets start values, runs its steps in order
// through g_fake and Frames, then compares the state in s. The later tests begin from the
// fixture's own state and follow a change on to the text drawn and the samples played.
struct KeyStep {
    int frames; // how long this state lasts
    bool up, down, shift;
};

struct Case {
    const char *what;
    int tempo, transpose; // start values
    std::vector<KeyStep> keys;
    int wantTempo, wantTranspose;
};

} // namespace

TEST_F(FrameTest, KeySequencesGiveTheseValues) {
    // A press acts on its first frame, 2 on the tempo and, under Shift, also 1 on the
    // transposition. It repeats while held: 100 frames give 15 steps, 120 give 19. The rows with
    // both keys new pin the order, Up before Down: 512 stays at its limit, then drops to 510,
    // whereas Down first would end at 512.
    const Case cases[] = {
        {"one press of Up", 120, 12, {{1, true, false, false}}, 122, 12},
        {"one press of Down", 120, 12, {{1, false, true, false}}, 118, 12},
        {"Up held two seconds", 120, 12, {{120, true, false, false}}, 158, 12},
        {"Up held to the top", 500, 12, {{600, true, false, false}}, 512, 12},
        {"Down held to the bottom", 30, 12, {{600, false, true, false}}, 10, 12},
        {"both new at the top", 512, 12, {{1, true, true, false}}, 510, 12},
        {"both new at the bottom", 10, 12, {{1, true, true, false}}, 10, 12},
        {"Shift+Up once", 120, 12, {{1, true, false, true}}, 122, 13},
        {"Shift+Down once", 120, 12, {{1, false, true, true}}, 118, 11},
        {"Shift+Up held to the top", 120, 20, {{100, true, false, true}}, 150, 24},
        {"Shift+Down held to the bottom", 120, 3, {{100, false, true, true}}, 90, 0},
        {"Shift+both at 24", 120, 24, {{1, true, true, true}}, 120, 23},
        {"Shift+both at 0", 120, 0, {{1, true, true, true}}, 120, 0},
        {"Shift alone changes nothing", 120, 12, {{50, false, false, true}}, 120, 12},
        {"released for a frame acts again",
         120,
         12,
         {{1, true, false, false}, {1, false, false, false}, {1, true, false, false}},
         124,
         12},
    };
    for (const Case &t : cases) {
        // All rows share one test body, so each starts afresh; the start values come after
        // InitAppState to override its defaults.
        FakeReset();
        InitAppState(&s);
        s.Tempo = t.tempo;
        s.AllShiftUpValue = t.transpose;
        for (const KeyStep &k : t.keys) {
            g_fake.keys[KEY_UP] = k.up;
            g_fake.keys[KEY_DOWN] = k.down;
            g_fake.keys[KEY_LSHIFT] = k.shift;
            Frames(k.frames);
        }
        EXPECT_EQ(t.wantTempo, s.Tempo) << t.what;
        EXPECT_EQ(t.wantTranspose, s.AllShiftUpValue) << t.what;
    }
}

TEST_F(FrameTest, RightShiftTransposesToo) {
    g_fake.keys[KEY_RSHIFT] = 1;
    g_fake.keys[KEY_DOWN] = 1;
    Frame();
    // One step down from the 12 the fixture starts with.
    EXPECT_EQ(11, s.AllShiftUpValue);
}

TEST_F(FrameTest, TempoShownLagsTheKeysButNoteNamesDoNot) {
    s.CheckTbl[0][0] = 1;
    g_fake.keys[KEY_UP] = 1;
    g_fake.keys[KEY_LSHIFT] = 1;
    Frame();
    EXPECT_EQ(122, s.Tempo);
    EXPECT_EQ(1, FakeCountText("TEMPO:120")) << "the tempo block is drawn before the keys";
    EXPECT_EQ(1, FakeCountText("AllShitUpValue=013"));
    EXPECT_EQ(1, FakeCountText("F4")) << "E4 moved up a semitone in the same frame";
    EXPECT_EQ(0, FakeCountText("E4"));
    // Up is still held, but the text shows what the previous frame stored.
    Frame();
    EXPECT_EQ(1, FakeCountText("TEMPO:122"));
}

TEST_F(FrameTest, TranspositionChangesTheSamplesPlayed) {
    g_fake.keys[KEY_UP] = 1;
    g_fake.keys[KEY_LSHIFT] = 1;
    Frame();
    g_fake.keys[KEY_UP] = 0;
    g_fake.keys[KEY_LSHIFT] = 0;
    Click(55 + 48 * 3, 55); // top row: F4 now
    // Handles count semitones from C2 as 0: F4 is MIDI 65, and 65 - 36 = 29.
    EXPECT_EQ(std::vector<int>{HandleOf(29)}, pressPlays);
    s.AllShiftUpValue = 24;
    Click(55, 55 + 48 * 5); // bottom E string, two octaves up: E4
    EXPECT_EQ(std::vector<int>{HandleOf(28)}, pressPlays);
    s.AllShiftUpValue = 0;
    Click(55, 55 + 48 * 3); // the D row at the bottom of the range
    EXPECT_EQ(std::vector<int>{HandleOf(2)}, pressPlays);
}
