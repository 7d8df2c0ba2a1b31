// test_pacer.cpp -- the frame schedule on a clock moved by hand: frames keep the display's period,
// a press that arrives while the loop waits starts the next frame at once and is answered in it,
// and nothing else cuts the wait short.
#include "platform/common/pacer.h"
#include "tests/frame_fixture.h"

#include <vector>

namespace {

constexpr uint64_t MS = 1000000, PERIOD = 16666667, WORK = 3 * MS; // a frame's own cost

// What reaches the event queue while the loop waits: a press, or anything else (motion, a
// release).
struct Arrival {
    uint64_t at;
    bool press;
};
std::vector<Arrival> g_arrivals;
uint64_t g_now;
int g_pressesReported;

// The fake queue: time runs to the next arrival before `until`, or to `until`.
bool WaitOnFakeQueue(uint64_t until) {
    while (!g_arrivals.empty() && g_arrivals.front().at < until) {
        const Arrival a = g_arrivals.front();
        g_arrivals.erase(g_arrivals.begin());
        g_now = a.at > g_now ? a.at : g_now;
        if (a.press) {
            g_pressesReported++;
            return true;
        }
    }
    g_now = until;
    return false;
}

class PacerTest : public FrameTest {
  protected:
    FramePacer pacer = {PERIOD, 0};
    std::vector<uint64_t> starts; // when each frame began

    void SetUp() override {
        FrameTest::SetUp();
        g_arrivals.clear();
        g_now = 0;
        g_pressesReported = 0;
        PacerRestart(&pacer, g_now);
        PacerWait(&pacer, g_now, WaitOnFakeQueue); // the loading screen's flip, shown at once
    }

    // Runs frames as the program does: the frame's work, then the wait for the next one. A press
    // reaches the logic as the left button down at (55, 55) in the frame that follows it.
    void RunFrames(int n, uint64_t work = WORK) {
        for (int i = 0; i < n; i++) {
            starts.push_back(g_now);
            g_fake.buttons = pressed ? MOUSE_LEFT : 0;
            pressed = false;
            Frame();
            plays.push_back(Plays().size());
            g_now += work;
            const int before = g_pressesReported;
            PacerWait(&pacer, g_now, WaitOnFakeQueue);
            if (g_pressesReported > before) pressed = true;
        }
    }
    bool pressed = false;
    std::vector<size_t> plays; // notes played in each frame
};

} // namespace

TEST_F(PacerTest, FramesWithoutPressesKeepTheDisplaysPeriod) {
    RunFrames(5);
    EXPECT_EQ((std::vector<uint64_t>{0, PERIOD, 2 * PERIOD, 3 * PERIOD, 4 * PERIOD}), starts);
}

TEST_F(PacerTest, PressStartsTheNextFrameAtOnceAndItsNoteSoundsThere) {
    g_fake.mouseX = 55;
    g_fake.mouseY = 55;
    g_arrivals = {{PERIOD + 5 * MS, true}};
    RunFrames(4);
    // Frame 2 runs at the press, not at the next tick; frame 3 is due when it always was.
    EXPECT_EQ((std::vector<uint64_t>{0, PERIOD, PERIOD + 5 * MS, 2 * PERIOD}), starts);
    EXPECT_EQ((std::vector<size_t>{0, 0, 1, 0}), plays) << "the note of the click, in its frame";
    EXPECT_EQ(1, s.CheckTbl[0][0]);
}

TEST_F(PacerTest, MotionAndReleasesDoNotCutTheWaitShort) {
    g_arrivals = {{2 * MS + WORK, false}, {8 * MS, false}, {PERIOD + 9 * MS, false}};
    RunFrames(3);
    EXPECT_EQ((std::vector<uint64_t>{0, PERIOD, 2 * PERIOD}), starts);
}

TEST_F(PacerTest, LateFrameStartsTheNextAtOnceWithoutCatchingUp) {
    RunFrames(1, 20 * MS); // longer than a period
    RunFrames(2);
    EXPECT_EQ((std::vector<uint64_t>{0, 20 * MS, 20 * MS + PERIOD}), starts);
}

TEST_F(PacerTest, TwoPressesInOneWaitEachGetAFrame) {
    g_arrivals = {{5 * MS, true}, {6 * MS, true}};
    RunFrames(3);
    EXPECT_EQ((std::vector<uint64_t>{0, 5 * MS, 5 * MS + WORK}), starts)
        << "the second was queued while the first frame ran";
}
