// test_sequencer.cpp -- the step clock against a clock moved by hand.
#include "sequencer/sequencer.h"
#include "tests/frame_fixture.h"

TEST(StepLength, IsAnEighthNoteTruncatedToMilliseconds) {
    struct {
        int tempo, wait;
    } cases[] = {{120, 250}, {10, 3000}, {512, 58}, {122, 245}, {98, 306}, {300, 100}};
    for (auto &t : cases) EXPECT_EQ(t.wait, StepWaitFor(t.tempo)) << t.tempo;
    for (int tempo = 10; tempo <= 512; tempo += 2) EXPECT_EQ(30000 / tempo, StepWaitFor(tempo));
}

class ClockTest : public FrameTest {
  protected:
    // Presses Space for one frame and lets it go in the next.
    void TapSpace() {
        g_fake.keys[KEY_SPACE] = 1;
        Frame();
        g_fake.keys[KEY_SPACE] = 0;
    }
    void Advance(uint32_t ms) { g_fake.tick += ms; }
};

TEST_F(ClockTest, FirstFrameTakesTheTimesAndWaits) {
    g_fake.tick = 5000;
    Frame();
    EXPECT_EQ(5000, s.Now);
    EXPECT_EQ(5000, s.StepTime);
    EXPECT_EQ(250, s.StepWait);
    EXPECT_EQ(0, s.timerclock);
}

TEST_F(ClockTest, StepsNeedStrictlyMoreThanTheWait) {
    Frame();
    TapSpace();
    EXPECT_EQ(1, s.timerSW);
    EXPECT_EQ(0, s.timerclock);
    Advance(250);
    Frame();
    EXPECT_EQ(0, s.timerclock) << "exactly one step length is not enough";
    const int32_t start = s.StepTime;
    Advance(1);
    Frame();
    EXPECT_EQ(1, s.timerclock);
    EXPECT_EQ(start + 250, s.StepTime) << "the next step counts from when this one was due";
}

TEST_F(ClockTest, StepsRunOneToSevenThenWrapToZero) {
    Frame();
    TapSpace();
    std::vector<int> seen;
    for (int i = 0; i < 10; i++) {
        Advance(251);
        Frame();
        seen.push_back(s.timerclock);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0, 1, 2}), seen);
}

TEST_F(ClockTest, StoppedClockDoesNotMoveButShowsTheHead) {
    Frame();
    Advance(10000);
    Frame();
    EXPECT_EQ(0, s.timerclock);
    EXPECT_EQ(1, FakeCount(FAKE_BOX) - (1 + 14 + 48)); // background, grid, dots, play head
}

TEST_F(ClockTest, StopAndRestartKeepTheStep) {
    Frame();
    TapSpace();
    for (int i = 0; i < 3; i++) {
        Advance(251);
        Frame();
    }
    EXPECT_EQ(3, s.timerclock);
    TapSpace();
    EXPECT_EQ(0, s.timerSW);
    Advance(5000);
    Frame();
    EXPECT_EQ(3, s.timerclock);
    // Stopped longer than a step: the restart advances in the same frame as the press, due just
    // after it, and the next step a step after that.
    s.CheckTbl[2][4] = s.CheckTbl[2][5] = 1;
    const uint32_t pressed = g_fake.tick;
    TapSpace();
    EXPECT_EQ(1, s.timerSW);
    EXPECT_EQ(4, s.timerclock);
    const uint32_t due = pressed + START_AHEAD_MS;
    EXPECT_EQ((std::vector<uint32_t>{due, due + 250}), DueTicks());
}

TEST_F(ClockTest, HoldingSpaceTogglesOnce) {
    Frame();
    g_fake.keys[KEY_SPACE] = 1;
    Frames(100);
    EXPECT_EQ(1, s.timerSW);
    g_fake.keys[KEY_SPACE] = 0;
    Frame();
    TapSpace();
    EXPECT_EQ(0, s.timerSW);
}

// Held up for longer than a step (a long frame, a restart), or held in the background for any
// time at all: one step at once, and the rest a step apart from it.
TEST_F(ClockTest, AfterAStallOrAHoldOneStepAtOnceThenAStepApart) {
    const struct {
        const char *what;
        uint32_t ms;
        int held; // the window was in the background: the sound stood still
    } cases[] = {
        {"a frame held up 5 s", 5000, 0},
        {"a frame held up a minute", 60000, 0},
        {"the window away a minute", 60000, 1},
        {"the window away less than a step", 100, 1},
        {"the window away just before the step", 240, 1},
    };
    for (const auto &t : cases) {
        SetUp();
        for (int c = 1; c <= 4; c++) s.CheckTbl[0][c] = 1;
        Frame();
        TapSpace();
        Advance(260);
        Frame();
        ASSERT_EQ(1, s.timerclock);
        const size_t before = Standing().size();
        Advance(t.ms);
        g_fake.holds += t.held;
        Frame();
        const uint32_t back = g_fake.tick;
        EXPECT_EQ(2, s.timerclock) << t.what;
        // The step handed over ahead for when it was due is taken back and sounds now; the one
        // after it goes to the sound a step on from then.
        std::vector<std::pair<uint32_t, int>> now = Standing();
        ASSERT_EQ(before + 1, now.size()) << t.what;
        EXPECT_EQ(back + START_AHEAD_MS, now[now.size() - 2].first) << t.what;
        EXPECT_EQ(back + START_AHEAD_MS + 250, now.back().first) << t.what;
        Frame();
        EXPECT_TRUE(Plays().empty()) << t.what << ": no burst of the missed steps";
        Advance(START_AHEAD_MS + 250);
        Frame();
        EXPECT_EQ(2, s.timerclock) << t.what;
        Advance(1);
        Frame();
        EXPECT_EQ(3, s.timerclock) << t.what;
        EXPECT_EQ(back + START_AHEAD_MS + 250, Standing()[now.size() - 1].first) << t.what;
    }
}

// A note that has begun to sound is the sound's: neither a change of the pattern nor a loop held
// up past it takes it back, and neither plays it a second time.
TEST_F(ClockTest, ANoteAlreadySoundingIsNeverPlayedTwice) {
    const struct {
        const char *what;
        uint32_t ms; // from the step's due tick to the frame that notices it
        void (*change)(AppState *s);
    } cases[] = {
        {"transposed as it sounds", 100, [](AppState *s) { s->AllShiftUpValue++; }},
        {"its cell switched off and on", 100,
         [](AppState *s) {
             s->CheckTbl[0][1] = 0;
             RunStepClock(s);
             s->CheckTbl[0][1] = 1;
         }},
        {"the loop held up past the next step", 400, [](AppState *) {}},
    };
    for (const auto &t : cases) {
        SetUp();
        s.CheckTbl[0][1] = 1;
        Frame();
        TapSpace(); // step 1 is handed over a step ahead
        ASSERT_EQ(1u, Standing().size());
        Advance(250 + t.ms);
        g_fake.soundingBefore = FakePlaysHanded(); // it has begun to sound
        t.change(&s);
        Frame();
        ASSERT_EQ(1u, Standing().size()) << t.what;
        EXPECT_EQ(HandleOf(28), Standing()[0].second) << t.what;
    }
}

// A normal thread can wait 100 ms and more for a core on a busy machine: the notes of a step are
// with the sound a step before they are due, so a frame held up past their time moves none.
TEST_F(ClockTest, AFrameHeldUpPastAStepMovesNoNote) {
    for (int c = 0; c < GRID_COLUMNS; c++) s.CheckTbl[c % GRID_ROWS][c] = 1;
    Frame();
    TapSpace();
    const uint32_t start = (uint32_t)s.StepTime;
    for (int step = 1; step <= 16; step++) {
        // Each step is noticed 130 ms late, by which time its notes have begun to sound.
        Advance(step == 1 ? 251 + 130 : 250);
        g_fake.soundingBefore = FakePlaysHanded();
        Frame();
        EXPECT_EQ(step % GRID_COLUMNS, s.timerclock);
    }
    std::vector<std::pair<uint32_t, int>> all = Standing();
    ASSERT_EQ(17u, all.size()) << "every step once, and the next one ahead";
    for (size_t i = 0; i < all.size(); i++)
        EXPECT_EQ(start + 250 * (i + 1), all[i].first) << "step " << i + 1;
}

TEST_F(ClockTest, WhatChangesBeforeAStepSoundsIsTakenBackAndHandedOverAnew) {
    const struct {
        const char *what;
        void (*change)(AppState *s);
        std::vector<int> pitches; // what stands for step 1, in the order handed over
        uint32_t due;             // its due tick, from the start
    } cases[] = {
        {"nothing", [](AppState *) {}, {28, 14}, 250},
        {"a cell switched off", [](AppState *s) { s->CheckTbl[0][1] = 0; }, {14}, 250},
        {"a cell switched on", [](AppState *s) { s->CheckTbl[5][1] = 1; }, {28, 14, 16}, 250},
        {"transposed", [](AppState *s) { s->AllShiftUpValue++; }, {29, 15}, 250},
        {"faster", [](AppState *s) { s->Tempo = 150; }, {28, 14}, 200},
        {"stopped", [](AppState *s) { s->timerSW = 0; }, {}, 0},
    };
    for (const auto &t : cases) {
        SetUp();
        s.CheckTbl[0][1] = s.CheckTbl[3][1] = 1;
        Frame();
        const uint32_t start = g_fake.tick;
        TapSpace(); // hands step 1 over at once, a step ahead
        Advance(100);
        t.change(&s);
        Frame();
        std::vector<int> pitches;
        for (const auto &p : Standing()) {
            pitches.push_back(p.second - FAKE_FIRST_HANDLE);
            EXPECT_EQ(start + t.due, p.first) << t.what;
        }
        EXPECT_EQ(t.pitches, pitches) << t.what;
    }
}

// A clock that keeps its phase: however late and however irregular the frames, the steps are due
// exactly one step length apart, so the loop plays the tempo it shows.
TEST_F(ClockTest, DueTicksAreExactlyOneStepApartWhateverTheFrames) {
    const int tempos[] = {10, 120, 122, 512};
    const double periods[] = {6.9, 16.7, 20.0};
    const uint32_t starts[] = {1000000u, 0x7FFF0000u, 0xFFFF0000u}; // across 2^31 and 2^32
    uint32_t seed = 12345;
    for (int tempo : tempos) {
        for (int k = 0; k < 3; k++) {
            InitAppState(&s);
            LoadSampleBank(&s);
            for (int c = 0; c < GRID_COLUMNS; c++) s.CheckTbl[5][c] = 1;
            s.CheckTbl[0][3] = 1;
            s.Tempo = tempo;
            s.timerSW = 1;
            const int wait = StepWaitFor(tempo);
            FakeReset();
            for (double t = 0; t < 1000.0 * wait; t += periods[k]) {
                // Frames on the display's period, each up to 10 ms late at random.
                seed = seed * 1103515245u + 12345u;
                g_fake.tick = starts[k] + (uint32_t)(t + (seed >> 16) % 1000 / 100.0);
                RunStepClock(&s);
            }
            std::vector<uint32_t> dues;
            for (const auto &p : Standing())
                if (dues.empty() || dues.back() != p.first) dues.push_back(p.first);
            int uneven = 0;
            for (size_t i = 1; i < dues.size(); i++)
                uneven += (int32_t)(dues[i] - dues[i - 1]) != wait;
            EXPECT_EQ(0, uneven) << "tempo " << tempo << ", frames every " << periods[k] << " ms";
            const double mean = (double)(uint32_t)(dues.back() - dues.front()) / (dues.size() - 1);
            EXPECT_DOUBLE_EQ((double)wait, mean) << "tempo " << tempo;
        }
    }
}

TEST_F(ClockTest, TempoChangeShortensTheStepInProgress) {
    Frame();
    TapSpace();
    Advance(100);
    Frame();
    EXPECT_EQ(0, s.timerclock);
    s.CheckTbl[0][1] = 1;
    const int32_t start = s.StepTime;
    s.Tempo = 512; // 58 ms a step, measured from the same start
    Frame();
    EXPECT_EQ(1, s.timerclock);
    ASSERT_EQ(1u, DueTicks().size());
    EXPECT_EQ((uint32_t)(start + 58), DueTicks()[0]) << "due one new step length after the last";
}

TEST_F(ClockTest, FullColumnGoesToTheSoundTopRowFirstInOneFrameAStepAhead) {
    for (int r = 0; r < GRID_ROWS; r++) s.CheckTbl[r][1] = 1;
    s.CheckTbl[2][2] = 1;
    Frame();
    TapSpace(); // step 1 is next: handed over now, due a step on
    EXPECT_EQ((std::vector<int>{HandleOf(28), HandleOf(23), HandleOf(19), HandleOf(14),
                                HandleOf(21), HandleOf(16)}),
              Plays());
    EXPECT_EQ(std::vector<uint32_t>(6, (uint32_t)s.StepTime + 250), DueTicks());
    Advance(251);
    Frame(); // step 1 now, and step 2 ahead
    EXPECT_EQ(std::vector<int>{HandleOf(19)}, Plays());
    Advance(251);
    Frame();
    EXPECT_TRUE(Plays().empty()) << "an empty step hands over nothing";
    EXPECT_EQ(2, s.timerclock);
}

TEST_F(ClockTest, CellSwitchedOnInTheCurrentStepWaitsForTheNextLoop) {
    Frame();
    TapSpace();
    Advance(251);
    Frame();
    ASSERT_EQ(1, s.timerclock);
    Click(55 + 48, 55); // sounds once for the click
    EXPECT_EQ(std::vector<int>{HandleOf(28)}, pressPlays);
    int plays = 0;
    for (int step = 0; step < 8; step++) {
        Advance(251);
        Frame();
        plays += (int)Plays().size();
    }
    EXPECT_EQ(1, plays) << "and again only when the clock comes back to its column";
    EXPECT_EQ(1, s.timerclock);
}

TEST_F(ClockTest, RunsAcrossTheTickCounterWrap) {
    g_fake.tick = 0xFFFFFF00u;
    Frame();
    TapSpace();
    std::vector<int> seen;
    for (int i = 0; i < 8; i++) {
        Advance(100);
        Frame();
        seen.push_back(s.timerclock);
    }
    // 256 ms to the wrap: steps due at +250, +500 (past zero) and +750 ms after the start,
    // noticed by the frames at +300, +600 and +800.
    EXPECT_EQ((std::vector<int>{0, 0, 1, 1, 1, 2, 2, 3}), seen);
    EXPECT_LT(s.StepTime, 1000);
    EXPECT_GE(s.StepTime, 0);
}

TEST_F(ClockTest, StatusLinesShowTheClock) {
    g_fake.tick = 123456;
    Frame();
    EXPECT_EQ(1, FakeCountText("Now=123456,time=123456,wait=250"));
    EXPECT_EQ(1, FakeCountText("timerclock=00:timerSW=00"));
    // Apart, the two clock figures show which is which: now first, then the last step's time.
    g_fake.tick = 123556;
    Frame();
    EXPECT_EQ(1, FakeCountText("Now=123556,time=123456,wait=250"));
}
