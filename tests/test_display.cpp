// test_display.cpp -- what a whole frame draws, item by item, in order.
#include "tests/frame_fixture.h"

#include <string>

namespace {

// Holds a frame as a list of expected items and compares it, call by call, with what the fake
// platform recorded. InitialFrame builds the list for a fresh state and ExpectFrame compares it; a
// test of another state inserts its extra items at the place where they must be drawn. The order
// is part of the check, since later draws cover earlier ones. Tests that care about one detail
// search the recorded calls instead.
struct Item {
    FakeKind kind;
    int x1, y1, x2, y2;
    unsigned color;
    int filled;
    std::string text;
};

// Red goes in bits 16 to 23, green in 8 to 15 and blue in the lowest eight, so Rgb(255, 200, 0) is
// 0xFFC800. Each part must be within 0 to 255 or it spills into its neighbour.
unsigned Rgb(int r, int g, int b) { return ((unsigned)r << 16) | ((unsigned)g << 8) | (unsigned)b; }
Item Box(int x1, int y1, int x2, int y2, unsigned c, int filled) {
    return {FAKE_BOX, x1, y1, x2, y2, c, filled, ""};
}
Item Text(int x, int y, unsigned c, std::string t) { return {FAKE_TEXT, x, y, 0, 0, c, 0, t}; }

// The screen of a fresh start with every cell off, at tick 1000000.
std::vector<Item> InitialFrame() {
    const unsigned red = Rgb(255, 0, 0), white = Rgb(255, 255, 255), amber = Rgb(255, 200, 0),
                   green = Rgb(0, 200, 0), line = Rgb(120, 120, 120), dot = Rgb(0, 200, 255);
    std::vector<Item> f;
    f.push_back({FAKE_CLEAR, 0, 0, 0, 0, 0, 0, ""});
    f.push_back(Box(0, 0, 640, 480, Rgb(200, 200, 200), 1));
    const char *labels[] = {"E", "B", "G", "D", "A", "E"};
    for (int j = 0; j < 6; j++) f.push_back(Text(50, 50 + 48 * j, red, labels[j]));
    // Eight tall boxes and six wide ones overlap to make the lines of the 48-pixel cells. The grid
    // ends at 50 + 48 * 8 = 434 across and 50 + 48 * 6 = 338 down.
    for (int k = 0; k < 8; k++) f.push_back(Box(50 + 48 * k, 50, 98 + 48 * k, 338, line, 0));
    for (int l = 0; l < 6; l++) f.push_back(Box(50, 50 + 48 * l, 434, 98 + 48 * l, line, 0));
    for (int r = 0; r < 6; r++)
        for (int c = 0; c < 8; c++)
            f.push_back(Box(70 + 48 * c, 70 + 48 * r, 78 + 48 * c, 78 + 48 * r, dot, 1));
    f.push_back(Text(500, 20, white, "\u2191"));
    f.push_back(Text(500, 40, white, "TEMPO:120"));
    f.push_back(Text(500, 60, white, "\u2193"));
    f.push_back(Box(48, 0, 96, 48, red, 1));
    f.push_back(Text(300, 400, amber, "Press Space Key to Play or Stop"));
    f.push_back(Text(300, 420, amber, "timerclock=00:timerSW=00"));
    // At tempo 120 a beat is 500 ms and a step is half of that, hence the wait of 250.
    f.push_back(Text(300, 440, amber, "Now=1000000,time=1000000,wait=250"));
    f.push_back(Text(50, 350, green, "AllShitUpValue=012"));
    f.push_back(Text(50, 370, green, "Press Shift+UpAllow or DownAllow to ShiftChange"));
    f.push_back({FAKE_FLIP, 0, 0, 0, 0, 0, 0, ""});
    return f;
}

void ExpectFrame(const std::vector<Item> &want) {
    // The assertion leaves this function when the counts differ, so the loop below reads no call
    // that was not recorded.
    ASSERT_EQ((int)want.size(), FakeCallCount());
    for (int i = 0; i < (int)want.size(); i++) {
        const FakeCall &got = FakeCallAt(i);
        const Item &w = want[i];
        SCOPED_TRACE("item " + std::to_string(i) + " " + w.text);
        EXPECT_EQ(w.kind, got.kind);
        EXPECT_EQ(w.x1, got.x1);
        EXPECT_EQ(w.y1, got.y1);
        EXPECT_EQ(w.color, got.color);
        if (w.kind == FAKE_BOX) {
            EXPECT_EQ(w.x2, got.x2);
            EXPECT_EQ(w.y2, got.y2);
            EXPECT_EQ(w.filled, got.filled);
        }
        if (w.kind == FAKE_TEXT) {
            EXPECT_EQ(w.text, got.text);
        }
    }
}

} // namespace

TEST_F(FrameTest, InitialFrameDrawsEveryItemInOrder) {
    Frame();
    ExpectFrame(InitialFrame());
}

TEST_F(FrameTest, CellsThatAreOnGetMarkersAndNoteNames) {
    s.CheckTbl[0][0] = 1;
    s.CheckTbl[5][7] = 1;
    s.CheckTbl[3][2] = 1;
    Frame();
    std::vector<Item> want = InitialFrame();
    const unsigned red = Rgb(255, 0, 0), name = Rgb(0, 25, 0);
    // Markers follow the 48 dots, rows then columns.
    auto afterDots = want.begin() + 2 + 6 + 8 + 6 + 48;
    // The offset passes the clear and background, 6 labels, 8 column boxes, 6 row boxes and 48
    // dots. Row 3 comes before row 5 although it was set last. Inserting invalidates afterDots, so
    // the next insertion takes its place from end() afresh.
    want.insert(afterDots, {Box(70, 70, 78, 78, red, 1), Box(166, 214, 174, 222, red, 1),
                            Box(406, 310, 414, 318, red, 1)});
    // Note names come last before the flip, 32 pixels right of and below the cell corner.
    want.insert(want.end() - 1,
                {Text(82, 82, name, "E4"), Text(178, 226, name, "D3"), Text(418, 322, name, "E3")});
    ExpectFrame(want);
}

TEST_F(FrameTest, PlayingTurnsThePromptRedAndMovesTheHead) {
    s.timerSW = 1;
    s.timerclock = 5;
    Frame();
    EXPECT_EQ(1, FakeCountText("timerclock=05:timerSW=01"));
    for (int i = 0; i < FakeCallCount(); i++) {
        const FakeCall &c = FakeCallAt(i);
        if (c.kind == FAKE_TEXT && std::string(c.text) == "Press Space Key to Play or Stop") {
            EXPECT_EQ(Rgb(255, 0, 0), c.color);
        }
        // The head is told from the red cell markers by its top edge at 0 and its width of 48. At
        // step 5 its left edge is 48 + 240 = 288.
        if (c.kind == FAKE_BOX && c.y1 == 0 && c.x2 - c.x1 == 48 && c.color == Rgb(255, 0, 0)) {
            EXPECT_EQ(48 + 48 * 5, c.x1);
        }
    }
}

TEST_F(FrameTest, FiguresAlwaysShowThreeDigits) {
    struct {
        int tempo, transpose;
        const char *tempoText, *transposeText;
    } cases[] = {{10, 0, "TEMPO:010", "AllShitUpValue=000"},
                 {98, 7, "TEMPO:098", "AllShitUpValue=007"},
                 {512, 24, "TEMPO:512", "AllShitUpValue=024"}};
    // Frame drops the calls of the frame before, so a count of 1 belongs to this pair of values
    // alone.
    for (auto &t : cases) {
        s.Tempo = t.tempo;
        s.AllShiftUpValue = t.transpose;
        Frame();
        EXPECT_EQ(1, FakeCountText(t.tempoText));
        EXPECT_EQ(1, FakeCountText(t.transposeText));
    }
}
