// test_input.cpp -- key hold counters and repeat, the click edge, and editing the grid.
#include "input/input.h"
#include "tests/frame_fixture.h"

// Checks the input rules first as plain functions and then through whole frames. The repeat,
// counter and hit-area tests pass numbers straight in, while the FrameTest cases script the mouse,
// run frames and look at the grid, the handles played and the texts drawn. A key's count is 1 in
// its first held frame and 0 once released, and the repeat rule works from that count alone.
TEST(KeyRepeat, FiresOnTheFirstFrameThenEveryFifthFromThe35th) {
    struct {
        int count;
        bool fires;
    } cases[] = {{0, false},  {1, true},   {2, false},  {5, false},  {29, false},
                 {30, false}, {31, false}, {34, false}, {35, true},  {36, false},
                 {40, true},  {45, true},  {100, true}, {101, false}};
    for (auto &t : cases) EXPECT_EQ(t.fires, KeyRepeatFires(t.count)) << t.count;
}

TEST(KeyRepeat, ActionsForHoldLengths) {
    struct {
        int frames, actions;
    } cases[] = {{1, 1}, {30, 1}, {34, 1}, {35, 2}, {40, 3}, {120, 19}};
    // The count runs from 1 as it would in a real hold. For 120 frames there is one action at the
    // press and then 18 from 35 to 120 in fives, which makes 19.
    for (auto &t : cases) {
        int actions = 0;
        for (int count = 1; count <= t.frames; count++) actions += KeyRepeatFires(count);
        EXPECT_EQ(t.actions, actions) << t.frames << " frames";
    }
}

TEST(KeyCounters, CountHeldFramesAndResetOnRelease) {
    FakeReset();
    int Key[KEY_CODES] = {};
    g_fake.keys[KEY_UP] = 1;
    for (int i = 0; i < 3; i++) UpdateKeyCounts(Key);
    EXPECT_EQ(3, Key[KEY_UP]);
    EXPECT_EQ(0, Key[KEY_DOWN]);
    g_fake.keys[KEY_UP] = 0; // one frame up is enough to start over
    UpdateKeyCounts(Key);
    EXPECT_EQ(0, Key[KEY_UP]);
    g_fake.keys[KEY_UP] = 1;
    UpdateKeyCounts(Key);
    EXPECT_EQ(1, Key[KEY_UP]);
    // 255 lies at the far end of the table, so a loop that stopped one short would leave it at 0.
    g_fake.keys[255] = 1; // the last code counts too
    UpdateKeyCounts(Key);
    EXPECT_EQ(1, Key[255]);
}

TEST(HitArea, ClicksCountOnlyInsideTheInnerSquare) {
    // The top-left cell spans 50..97; its clickable square is 55..92 on both axes.
    struct {
        int x, y;
        bool hit;
    } cases[] = {{55, 55, true},  {54, 55, false}, {92, 55, true},  {93, 55, false},
                 {55, 54, false}, {55, 92, true},  {55, 93, false}, {92, 92, true},
                 {50, 50, false}, {97, 97, false}, {-1, 60, false}, {70, 700, false}};
    // The cell's corner is passed as 50, 50, and the square runs from 5 to 42 pixels past it with
    // both ends included. A band of 5 pixels is left on every side of the cell.
    for (auto &t : cases) EXPECT_EQ(t.hit, InCellHitArea(t.x, t.y, 50, 50)) << t.x << "," << t.y;
}

TEST_F(FrameTest, ClickSwitchesACellAndSoundsItEachTime) {
    Click(55, 55);
    EXPECT_EQ(1, s.CheckTbl[0][0]);
    // E4 is pitch index 28, which the fake's bank holds as handle 128. The plays are those of the
    // press frame, while the texts counted are from the release frame, because each frame forgets
    // the calls before it.
    EXPECT_EQ(std::vector<int>{HandleOf(28)}, pressPlays); // E4 at the default transposition
    EXPECT_EQ(1, FakeCountText("E4"));                     // name shown in the frame after
    Click(55, 55);
    EXPECT_EQ(0, s.CheckTbl[0][0]);
    EXPECT_EQ(std::vector<int>{HandleOf(28)}, pressPlays); // switching off sounds it too
    EXPECT_EQ(0, FakeCountText("E4"));
}

TEST_F(FrameTest, MarkerAndNameAppearInTheFrameOfTheClick) {
    // The point is 151, 247. The marker sits 20 pixels in from the cell's corner at 146, 242,
    // hence the 166, 262 looked for below. Only one frame is run, so a marker drawn a frame late
    // would be missed.
    g_fake.mouseX = 55 + 48 * 2, g_fake.mouseY = 55 + 48 * 4; // A row, third step
    g_fake.buttons = MOUSE_LEFT;
    Frame();
    EXPECT_EQ(1, s.CheckTbl[4][2]);
    EXPECT_EQ(1, FakeCountText("A3"));
    int markers = 0;
    for (int i = 0; i < FakeCallCount(); i++) {
        const FakeCall &c = FakeCallAt(i);
        markers += c.kind == FAKE_BOX && c.color == 0xFF0000u && c.x1 == 166 && c.y1 == 262;
    }
    EXPECT_EQ(1, markers);
}

TEST_F(FrameTest, ClicksEverywhereReachTheirOwnCellOnly) {
    for (int r = 0; r < GRID_ROWS; r++)
        for (int c = 0; c < GRID_COLUMNS; c++) {
            // The click lands on the cell's centre. Cells stay on as the loops go, so the total
            // also shows that no earlier cell was switched back: after row 2, column 3 it is 2 * 8
            // + 3 + 1 = 20.
            Click(50 + 48 * c + 24, 50 + 48 * r + 24);
            int on = 0;
            for (int rr = 0; rr < GRID_ROWS; rr++)
                for (int cc = 0; cc < GRID_COLUMNS; cc++) on += s.CheckTbl[rr][cc];
            EXPECT_EQ(1, s.CheckTbl[r][c]);
            EXPECT_EQ(r * GRID_COLUMNS + c + 1, on);
            EXPECT_EQ(std::vector<int>{HandleOf(PitchIndex(&s, r, c))}, pressPlays);
        }
}

TEST_F(FrameTest, ClicksInBandsOrOutsideTheGridDoNothing) {
    // The points lie in the bands between squares, left and right of the grid, below it, and at a
    // negative position. The last, x = 440, is just past the right edge at 434.
    const int points[][2] = {{54, 55},   {93, 55},  {55, 93},  {96, 120}, {10, 10},
                             {600, 300}, {-20, 60}, {60, 900}, {440, 100}};
    for (auto &p : points) {
        Click(p[0], p[1]);
        EXPECT_TRUE(pressPlays.empty()) << p[0] << "," << p[1];
    }
    for (int r = 0; r < GRID_ROWS; r++)
        for (int c = 0; c < GRID_COLUMNS; c++) EXPECT_EQ(0, s.CheckTbl[r][c]);
}

TEST_F(FrameTest, HoldingTheButtonIsOneClick) {
    g_fake.mouseX = 60, g_fake.mouseY = 60;
    g_fake.buttons = MOUSE_LEFT;
    Frame();
    int plays = (int)Plays().size();
    // An even number of extra toggles would leave the cell looking right, so the plays are counted
    // as well as the cell.
    for (int i = 0; i < 50; i++) {
        Frame();
        plays += (int)Plays().size();
    }
    EXPECT_EQ(1, s.CheckTbl[0][0]);
    EXPECT_EQ(1, plays);
}

TEST_F(FrameTest, DraggingChangesOnlyTheCellUnderThePress) {
    g_fake.mouseX = 60, g_fake.mouseY = 60;
    g_fake.buttons = MOUSE_LEFT;
    Frame();
    // Steps of 12 pixels take the pointer through the clickable squares of all eight columns in
    // the top row, so a rule that looked at the button alone would switch on more than one.
    for (int x = 60; x < 434; x += 12) {
        g_fake.mouseX = x;
        Frame();
    }
    int on = 0;
    for (int r = 0; r < GRID_ROWS; r++)
        for (int c = 0; c < GRID_COLUMNS; c++) on += s.CheckTbl[r][c];
    EXPECT_EQ(1, on);
    EXPECT_EQ(1, s.CheckTbl[0][0]);
}

TEST_F(FrameTest, MousePositionIsKeptUnclamped) {
    // Both values lie outside the 640 by 480 window. Clamping them would move the pointer to an
    // edge where it is not.
    g_fake.mouseX = -35, g_fake.mouseY = 700;
    Frame();
    EXPECT_EQ(-35, s.MouseX);
    EXPECT_EQ(700, s.MouseY);
}

TEST_F(FrameTest, RightButtonDoesNotEdit) {
    g_fake.mouseX = 60, g_fake.mouseY = 60;
    // Both other buttons are down together, so the edit must depend on the left button's own bit
    // and not on buttons being non-zero.
    g_fake.buttons = MOUSE_RIGHT | MOUSE_MIDDLE;
    Frame();
    EXPECT_EQ(0, s.CheckTbl[0][0]);
    EXPECT_TRUE(Plays().empty());
}
