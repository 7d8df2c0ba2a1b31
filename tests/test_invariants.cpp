// test_invariants.cpp -- thousands of frames of random input and clock jumps: the state must stay
// within its limits after every frame, and the clock must never skip a step.
#include "tests/frame_fixture.h"

#include <random>

TEST_F(FrameTest, RandomInputKeepsEveryInvariant) {
    std::mt19937 rng(20261214); // fixed: a failure can be replayed
    auto chance = [&](int percent) { return (int)(rng() % 100) < percent; };
    const int keys[] = {KEY_UP, KEY_DOWN, KEY_LSHIFT, KEY_RSHIFT, KEY_SPACE};
    g_fake.tick = 0xFFFF0000u; // the 32-bit wrap comes early in the run
    int previousStep = s.timerclock, steps = 0, advances = 0;
    for (int frame = 0; frame < 20000; frame++) {
        for (int k : keys)
            if (chance(k == KEY_SPACE ? 3 : 8)) g_fake.keys[k] = !g_fake.keys[k];
        if (chance(2)) g_fake.keys[rng() % 256] = 1; // stray keys, never Escape's business here
        if (chance(5)) g_fake.buttons = rng() % 8;
        if (chance(20)) {
            g_fake.mouseX = (int)(rng() % 900) - 130; // inside and outside the window
            g_fake.mouseY = (int)(rng() % 700) - 110;
        }
        // Mostly frame-sized steps, sometimes long stalls, sometimes jumps across the wrap.
        const uint32_t r = rng() % 1000;
        g_fake.tick += r < 950 ? 16 + rng() % 3 : r < 995 ? rng() % 5000 : 0x7FFF0000u;
        Frame();

        ASSERT_EQ(0, s.Tempo % 2) << "frame " << frame;
        ASSERT_GE(s.Tempo, 10);
        ASSERT_LE(s.Tempo, 512);
        ASSERT_GE(s.AllShiftUpValue, 0);
        ASSERT_LE(s.AllShiftUpValue, 24);
        ASSERT_GE(s.timerclock, 0);
        ASSERT_LE(s.timerclock, 7);
        for (int row = 0; row < GRID_ROWS; row++)
            for (int col = 0; col < GRID_COLUMNS; col++) {
                ASSERT_TRUE(s.CheckTbl[row][col] == 0 || s.CheckTbl[row][col] == 1);
                const int pitch = PitchIndex(&s, row, col);
                ASSERT_GE(pitch, 2);
                ASSERT_LE(pitch, 40);
            }
        for (int handle : Plays()) {
            ASSERT_GE(handle, HandleOf(2));
            ASSERT_LE(handle, HandleOf(40));
        }
        const int moved = (s.timerclock - previousStep + GRID_COLUMNS) % GRID_COLUMNS;
        ASSERT_LE(moved, 1) << "a step was skipped at frame " << frame;
        advances += moved;
        steps += s.timerSW;
        previousStep = s.timerclock;
    }
    EXPECT_GT(advances, 100) << "the run must actually have played";
    EXPECT_GT(steps, 1000);
}
