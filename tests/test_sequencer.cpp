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
    Advance(1);
    Frame();
    EXPECT_EQ(1, s.timerclock);
    EXPECT_EQ((int32_t)g_fake.tick, s.StepTime) << "the next step counts from the advance";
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
    // Stopped longer than a step: the restart advances in the same frame as the press.
    TapSpace();
    EXPECT_EQ(1, s.timerSW);
    EXPECT_EQ(4, s.timerclock);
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

TEST_F(ClockTest, LongStallAdvancesExactlyOneStep) {
    Frame();
    TapSpace();
    Advance(60000); // a minute held up in the background
    Frame();
    EXPECT_EQ(1, s.timerclock);
    Frame();
    EXPECT_EQ(1, s.timerclock);
    Advance(251);
    Frame();
    EXPECT_EQ(2, s.timerclock);
}

TEST_F(ClockTest, TempoChangeShortensTheStepInProgress) {
    Frame();
    TapSpace();
    Advance(100);
    Frame();
    EXPECT_EQ(0, s.timerclock);
    s.Tempo = 512; // 58 ms a step, measured from the same start
    Frame();
    EXPECT_EQ(1, s.timerclock);
}

TEST_F(ClockTest, FullColumnSoundsTopRowFirstInOneFrame) {
    for (int r = 0; r < GRID_ROWS; r++) s.CheckTbl[r][1] = 1;
    s.CheckTbl[2][2] = 1;
    Frame();
    TapSpace();
    Advance(251);
    Frame();
    EXPECT_EQ((std::vector<int>{HandleOf(28), HandleOf(23), HandleOf(19), HandleOf(14),
                                HandleOf(21), HandleOf(16)}),
              Plays());
    Advance(251);
    Frame();
    EXPECT_EQ(std::vector<int>{HandleOf(19)}, Plays());
    Advance(251);
    Frame();
    EXPECT_TRUE(Plays().empty()) << "an empty step plays nothing";
    EXPECT_EQ(3, s.timerclock);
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
    // 256 ms to the wrap: steps at +300, +600 (past zero) and +900 ms after the start.
    EXPECT_EQ((std::vector<int>{0, 0, 1, 1, 1, 2, 2, 2}), seen);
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
