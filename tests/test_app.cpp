// test_app.cpp -- start-up, the loop's end conditions and shut-down, run whole on the fake.
#include "tests/frame_fixture.h"

#include <cstring>

// Runs the program's entry point whole on the scripted platform and judges it by the calls
// recorded. Each test resets the fake, writes its script, calls TolvaneMain and then counts
// clears, flips and texts. A clear stands for one drawn frame, while the loading screen flips
// without clearing.
static AppState g_app;

TEST(ProgramEntry, FailedStartUpReturnsMinusOneAndDoesNothingElse) {
    FakeReset();
    g_fake.initResult = -1;
    EXPECT_EQ(-1, TolvaneMain(&g_app));
    EXPECT_EQ(0, FakeCallCount());
    EXPECT_EQ(0, FakePumps());
}

TEST(ProgramEntry, ShowsLoadingThenLoadsThenRunsFramesUntilClosed) {
    FakeReset();
    g_fake.pumpsBeforeClose = 3;
    EXPECT_EQ(0, TolvaneMain(&g_app));
    ASSERT_GE(FakeCallCount(), 2);
    const FakeCall &loading = FakeCallAt(0);
    EXPECT_EQ(FAKE_TEXT, loading.kind);
    EXPECT_STREQ("Data Loading", loading.text);
    EXPECT_EQ(0, loading.x1);
    EXPECT_EQ(0, loading.y1);
    EXPECT_EQ(0xFFFFFFu, loading.color);
    EXPECT_EQ(FAKE_FLIP, FakeCallAt(1).kind) << "presented before the samples load";
    EXPECT_EQ(FAKE_LOAD, FakeCallAt(2).kind);
    // The loads take the calls from 2 to 2 + NOTE_COUNT - 1. Both ends of that run are checked,
    // and the clear straight after it marks the first frame.
    EXPECT_EQ(FAKE_LOAD, FakeCallAt(2 + NOTE_COUNT - 1).kind);
    EXPECT_EQ(FAKE_CLEAR, FakeCallAt(2 + NOTE_COUNT).kind) << "the first frame replaces it";
    EXPECT_EQ(3, FakeCount(FAKE_CLEAR));
    EXPECT_EQ(1 + 3, FakeCount(FAKE_FLIP));
    EXPECT_EQ(1, FakeCountText("Data Loading"));
}

static void PressEscape(int) { g_fake.keys[KEY_ESCAPE] = 1; }
static void PressEscapeAtPumpThree(int pump) {
    if (pump == 3) g_fake.keys[KEY_ESCAPE] = 1;
}

TEST(ProgramEntry, EndConditionsAndTheFramesDrawnBeforeThem) {
    struct {
        const char *what;
        int pumpsBeforeClose;
        void (*onPump)(int);
        int frames;
    } cases[] = {
        {"Escape held through loading", -1, PressEscape, 0},
        {"close during loading", 0, nullptr, 0},
        {"Escape during the third frame", -1, PressEscapeAtPumpThree, 3},
        {"close after five frames", 5, nullptr, 5},
    };
    // Flips are one more than clears because of the loading screen: a run that ends before its
    // first frame has 0 clears and 1 flip. The frame in which Escape goes down is still finished,
    // so Escape in the third gives 3.
    for (auto &t : cases) {
        FakeReset();
        g_fake.pumpsBeforeClose = t.pumpsBeforeClose;
        g_fake.onPump = t.onPump;
        EXPECT_EQ(0, TolvaneMain(&g_app)) << t.what;
        EXPECT_EQ(t.frames, FakeCount(FAKE_CLEAR)) << t.what;
        EXPECT_EQ(t.frames + 1, FakeCount(FAKE_FLIP)) << t.what << ": every frame is presented";
    }
}
