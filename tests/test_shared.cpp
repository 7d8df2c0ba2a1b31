// test_shared.cpp -- what both platforms share, on its own: the input latch that never loses a
// press, the drawing into a frame of either platform's pixel layout, handing back only the rows
// that changed, and the WAVE header walk over a file in memory.
#include "platform/common/frame.h"
#include "platform/common/latch.h"
#include "platform/common/wave.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// One frame's snapshot of the keys the program reads.
struct Seen {
    int up, shift, left;
};
Seen Snapshot() {
    TakeInputSnapshot();
    return {Plat_KeyDown(KEY_UP), Plat_KeyDown(KEY_LSHIFT), Plat_ButtonsDown() & MOUSE_LEFT};
}

class Latch : public ::testing::Test {
  protected:
    void SetUp() override {
        // Whatever an earlier test left: released and reported.
        LatchReleaseAll();
        for (int i = 0; i < 40; i++) TakeInputSnapshot();
    }
};

TEST_F(Latch, APressReleasedBeforeTheFrameStillShowsForOneFrame) {
    LatchKeyPress(KEY_UP, 0);
    LatchKeyRelease(KEY_UP);
    EXPECT_EQ(1, Snapshot().up);
    EXPECT_EQ(0, Snapshot().up);
}

TEST_F(Latch, TwoPressesInOneFrameBecomePressUpPress) {
    for (int i = 0; i < 2; i++) {
        LatchButtonPress(0, 100 + i, 50, 0);
        LatchButtonRelease(0);
    }
    int x = 0, y = 0;
    EXPECT_EQ(MOUSE_LEFT, Snapshot().left);
    ASSERT_TRUE(FramePressAt(&x, &y));
    EXPECT_EQ(100, x) << "where the first press was made";
    EXPECT_EQ(0, Snapshot().left);
    EXPECT_FALSE(FramePressAt(&x, &y));
    EXPECT_EQ(MOUSE_LEFT, Snapshot().left);
    ASSERT_TRUE(FramePressAt(&x, &y));
    EXPECT_EQ(101, x);
    EXPECT_EQ(0, Snapshot().left);
}

TEST_F(Latch, AQuickShiftUpIsShiftUpInItsFrame) {
    // Shift went down and up around the press, all between two frames.
    LatchKeyPress(KEY_LSHIFT, HELD_LSHIFT);
    LatchKeyRelease(KEY_LSHIFT);
    LatchKeyPress(KEY_UP, HELD_LSHIFT);
    LatchKeyRelease(KEY_UP);
    const Seen s = Snapshot();
    EXPECT_EQ(1, s.up);
    EXPECT_EQ(1, s.shift);
    EXPECT_EQ(0, Snapshot().shift);
    // Shift already held in the last snapshot, let go between frames just after a quick Up.
    LatchKeyPress(KEY_LSHIFT, HELD_LSHIFT);
    EXPECT_EQ(1, Snapshot().shift);
    LatchKeyPress(KEY_UP, HELD_LSHIFT);
    LatchKeyRelease(KEY_UP);
    LatchKeyRelease(KEY_LSHIFT);
    const Seen again = Snapshot();
    EXPECT_EQ(1, again.up);
    EXPECT_EQ(1, again.shift) << "the Up was made with Shift";
    EXPECT_EQ(0, Snapshot().shift);
}

TEST_F(Latch, LosingTheKeyboardLetsGoOfHeldKeysButKeepsPressesNotYetShown) {
    LatchKeyPress(KEY_SPACE, 0);
    LatchButtonPress(0, 10, 10, 0);
    EXPECT_EQ(1, (TakeInputSnapshot(), Plat_KeyDown(KEY_SPACE)));
    EXPECT_EQ(1, (TakeInputSnapshot(), Plat_KeyDown(KEY_SPACE))) << "held";
    EXPECT_EQ(MOUSE_LEFT, Plat_ButtonsDown()) << "held";
    LatchKeyPress(KEY_UP, 0);
    LatchReleaseAll(); // no release will ever come for any
    TakeInputSnapshot();
    EXPECT_EQ(1, Plat_KeyDown(KEY_UP)) << "the press made before the focus went";
    EXPECT_EQ(0, Plat_KeyDown(KEY_SPACE));
    EXPECT_EQ(0, Plat_ButtonsDown()) << "the button is let go too";
    EXPECT_EQ(0, Snapshot().up);
}

TEST_F(Latch, CodesOutsideTheTableAreIgnored) {
    LatchKeyPress(0, 0);
    LatchKeyPress(KEY_CODES, 0);
    LatchKeyPress(-1, 0);
    LatchButtonPress(LATCH_BUTTONS, 1, 1, 0);
    char keys[KEY_CODES];
    TakeInputSnapshot();
    Plat_ReadKeys(keys);
    for (int k = 0; k < KEY_CODES; k++) EXPECT_EQ(0, keys[k]) << k;
    EXPECT_EQ(0, Plat_ButtonsDown());
}

// ---- the frame

constexpr int W = 64, H = 40;

struct Canvas {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(W * H, 0xDEADBEEF);
    RowBand bands[MAX_ROW_BANDS];
    int count = 0;
    void Present() { count = PaintChangedRows(bands); }
};

TEST(Frame, ColoursLandInEachPlatformsByteOrder) {
    const struct {
        const char *what;
        PixelLayout layout;
        uint8_t bytes[4]; // in memory order, on this little-endian machine
    } cases[] = {
        {"the desktop's XRGB", {16, 8, 0, 0}, {0x30, 0x20, 0x10, 0x00}},
        {"the canvas's RGBA", {0, 8, 16, 0xFF000000u}, {0x10, 0x20, 0x30, 0xFF}},
    };
    for (const auto &c : cases) {
        Canvas canvas;
        FrameAttach(canvas.pixels.data(), W, W, H, c.layout);
        Plat_ClearFrame();
        Plat_PaintBox(2, 3, 6, 5, Plat_RgbColour(0x10, 0x20, 0x30), 1);
        canvas.Present();
        uint8_t got[4];
        memcpy(got, &canvas.pixels[3 * W + 2], 4);
        EXPECT_EQ(0, memcmp(c.bytes, got, 4)) << c.what;
        const uint32_t black = c.layout.always;
        EXPECT_EQ(black, canvas.pixels[2 * W + 2]) << c.what << ": above the box";
        EXPECT_EQ(black, canvas.pixels[3 * W + 6]) << c.what << ": right of the half-open box";
        FrameDetach();
    }
}

TEST(Frame, OnlyTheRowsWhoseDrawingChangedAreHandedBack) {
    Canvas canvas;
    FrameAttach(canvas.pixels.data(), W, W, H, {16, 8, 0, 0});
    auto draw = [](int boxTop, const char *text) {
        Plat_ClearFrame();
        Plat_PaintBox(0, boxTop, 10, boxTop + 2, Plat_RgbColour(255, boxTop == 12 ? 255 : 0, 0), 1);
        Plat_PaintText(0, 20, text, Plat_RgbColour(255, 255, 255));
    };
    draw(4, "A");
    canvas.Present();
    ASSERT_EQ(1, canvas.count) << "everything, the first time";
    EXPECT_EQ(0, canvas.bands[0].y);
    EXPECT_EQ(H, canvas.bands[0].h);

    draw(4, "A");
    canvas.Present();
    EXPECT_EQ(0, canvas.count) << "the same drawing again";

    draw(8, "A");
    canvas.Present();
    ASSERT_EQ(2, canvas.count) << "where the box was and where it is";
    EXPECT_EQ(4, canvas.bands[0].y);
    EXPECT_EQ(2, canvas.bands[0].h);
    EXPECT_EQ(8, canvas.bands[1].y);
    EXPECT_EQ(0x00FF0000u, canvas.pixels[8 * W]);
    EXPECT_EQ(0u, canvas.pixels[4 * W]) << "the old place painted over";

    draw(8, "B");
    canvas.Present();
    ASSERT_EQ(1, canvas.count) << "the text's rows alone";
    EXPECT_EQ(20, canvas.bands[0].y);
    EXPECT_EQ(16, canvas.bands[0].h);

    // The same box in the same place, in another colour: its rows are painted again.
    draw(12, "B");
    canvas.Present();
    Plat_ClearFrame();
    Plat_PaintBox(0, 12, 10, 14, Plat_RgbColour(255, 0, 0), 1);
    Plat_PaintText(0, 20, "B", Plat_RgbColour(255, 255, 255));
    canvas.Present();
    ASSERT_EQ(1, canvas.count) << "the box's rows, in their new colour";
    EXPECT_EQ(12, canvas.bands[0].y);
    EXPECT_EQ(0x00FF0000u, canvas.pixels[12 * W]);

    ShowAllRows();
    draw(8, "B");
    canvas.Present();
    EXPECT_EQ(1, canvas.count);
    EXPECT_EQ(H, canvas.bands[0].h) << "asked for every row";
    FrameDetach();
    EXPECT_EQ(-1, Plat_PaintBox(0, 0, 1, 1, 0, 1)) << "nowhere to draw";
}

TEST(Frame, AFillOverTheWholeWidthHidesOnlyTheRowsItCovers) {
    // A red box on rows 2-4 under a green band over rows 3-9; then a text that changes on rows
    // 20-35, below both, and one that changes on rows 2-17, where the band leaves row 2 uncovered.
    Canvas canvas;
    FrameAttach(canvas.pixels.data(), W, W, H, {16, 8, 0, 0});
    auto draw = [](const char *low, const char *high) {
        Plat_ClearFrame();
        Plat_PaintBox(0, 2, 10, 5, Plat_RgbColour(255, 0, 0), 1);
        Plat_PaintBox(0, 3, W, 10, Plat_RgbColour(0, 255, 0), 1);
        Plat_PaintText(20, 2, high, Plat_RgbColour(0, 0, 255));
        Plat_PaintText(40, 20, low, Plat_RgbColour(0, 0, 255));
    };
    for (const auto &[low, high] : {std::pair{"A", "A"}, {"B", "A"}, {"B", "B"}}) {
        draw(low, high);
        canvas.Present();
        EXPECT_EQ(0x00FF0000u, canvas.pixels[2 * W]) << low << high << ": row 2, uncovered";
        EXPECT_EQ(0x0000FF00u, canvas.pixels[4 * W]) << low << high << ": the band over the box";
        EXPECT_EQ(0u, canvas.pixels[12 * W]) << low << high << ": the cleared screen";
    }
    FrameDetach();
}

// What the screen shows after each present, whatever rows it chose to paint: the boxes of the
// frame painted in order over black. The screen takes only the bands handed back, as a window
// does. Frames of random boxes (bands over the whole width, boxes over part of it, over other
// boxes and under them) and frames that change every other row, more bands than one present
// hands back.
TEST(Frame, EachPresentShowsTheWholeFrameAsPaintedFromScratch) {
    constexpr int TALL = 100;
    struct Box {
        int x1, y1, x2, y2;
        unsigned colour;
    };
    std::vector<uint32_t> pixels(W * TALL, 0xDEADBEEF), screen(W * TALL, 0x12345678u);
    FrameAttach(pixels.data(), W, W, TALL, {16, 8, 0, 0});
    const unsigned palette[] = {Plat_RgbColour(200, 200, 200), Plat_RgbColour(255, 0, 0),
                                Plat_RgbColour(0, 255, 0), Plat_RgbColour(0, 0, 255)};
    std::mt19937 rng(37);
    auto below = [&](int n) { return (int)(rng() % (unsigned)n); };
    for (int frame = 0; frame < 400; frame++) {
        std::vector<Box> boxes;
        if (frame % 5 == 4) { // every other row in a colour of this frame's own
            for (int y = 0; y < TALL; y += 2) boxes.push_back({0, y, W, y + 1, palette[frame % 4]});
        } else {
            for (int n = 1 + below(8); n > 0; n--) {
                const int y1 = below(TALL), y2 = y1 + 1 + below(TALL / 2);
                const bool band = below(2) == 0;
                const int x1 = band ? 0 : below(W), x2 = band ? W : x1 + 1 + below(W);
                boxes.push_back({x1, y1, x2, y2, palette[below(4)]});
            }
        }
        Plat_ClearFrame();
        for (const Box &b : boxes) Plat_PaintBox(b.x1, b.y1, b.x2, b.y2, b.colour, 1);
        RowBand bands[MAX_ROW_BANDS];
        const int count = PaintChangedRows(bands);
        ASSERT_LE(count, MAX_ROW_BANDS);
        for (int i = 0; i < count; i++)
            memcpy(&screen[(size_t)bands[i].y * W], &pixels[(size_t)bands[i].y * W],
                   sizeof(uint32_t) * W * (size_t)bands[i].h);

        std::vector<uint32_t> want(W * TALL, 0);
        for (const Box &b : boxes)
            for (int y = b.y1; y < std::min(b.y2, TALL); y++)
                for (int x = b.x1; x < std::min(b.x2, W); x++) want[(size_t)y * W + x] = b.colour;
        for (int y = 0; y < TALL; y++)
            for (int x = 0; x < W; x++)
                ASSERT_EQ(want[(size_t)y * W + x], screen[(size_t)y * W + x])
                    << "frame " << frame << ", pixel (" << x << ", " << y << ")";
    }
    FrameDetach();
}

// ---- the WAVE header walk

bool ReadMemoryAt(void *source, uint64_t at, void *into, size_t bytes) {
    const std::string &file = *(const std::string *)source;
    if (at > file.size() || bytes > file.size() - at) return false;
    memcpy(into, file.data() + at, bytes);
    return true;
}

std::string Le(uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; i++) s += (char)(v >> (8 * i));
    return s;
}

std::string Chunk(const char *id, const std::string &body) {
    std::string s = std::string(id, 4) + Le((uint32_t)body.size(), 4) + body;
    return body.size() % 2 ? s + '\0' : s; // chunks keep to even offsets
}

// 16-bit PCM: tag 1, channels, rate, bytes a second, block align, bits.
std::string Format(int channels, int rate) {
    return Le(1, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * channels * 2, 4) +
           Le(channels * 2, 2) + Le(16, 2);
}

std::string Riff(const std::string &chunks) {
    return "RIFF" + Le(4 + chunks.size(), 4) + "WAVE" + chunks;
}

TEST(Wave, TheWalkFindsFormatAndDataPastOtherChunks) {
    const std::string data(100, 'x');
    const struct {
        const char *what;
        std::string file;
        bool found;
        uint64_t dataAt, dataBytes;
        int rate;
    } cases[] = {
        {"plain", Riff(Chunk("fmt ", Format(1, 44100)) + Chunk("data", data)), true, 44, 100,
         44100},
        {"an odd chunk before, padded",
         Riff(Chunk("LIST", "abc") + Chunk("fmt ", Format(2, 8000)) + Chunk("data", data)), true,
         56, 100, 8000},
        {"data cut short by the file's end",
         Riff(Chunk("fmt ", Format(1, 44100)) + Chunk("data", data)).substr(0, 94), true, 44, 50,
         44100},
        {"two formats, the first counts",
         Riff(Chunk("fmt ", Format(1, 44100)) + Chunk("fmt ", Format(2, 8000)) +
              Chunk("data", data)),
         true, 68, 100, 44100},
        {"data before its format", Riff(Chunk("data", data) + Chunk("fmt ", Format(1, 44100))),
         false, 0, 0, 0},
        {"no data", Riff(Chunk("fmt ", Format(1, 44100))), false, 0, 0, 0},
        {"a format too short",
         Riff(Chunk("fmt ", Format(1, 44100).substr(0, 12)) + Chunk("data", data)), false, 0, 0, 0},
        {"not RIFF", "RIFX" + Riff("").substr(4), false, 0, 0, 0},
        {"empty", "", false, 0, 0, 0},
    };
    for (const auto &c : cases) {
        WaveHeader h = {};
        std::string file = c.file;
        EXPECT_EQ(c.found, ReadWaveHeader(ReadMemoryAt, &file, file.size(), &h)) << c.what;
        if (!c.found) continue;
        EXPECT_EQ(c.dataAt, h.dataAt) << c.what;
        EXPECT_EQ(c.dataBytes, h.dataBytes) << c.what;
        EXPECT_TRUE(PlainPcm(h)) << c.what;
        EXPECT_EQ(c.rate, h.rate) << c.what;
    }
}

TEST(Wave, OnlyOneShortNoteIsWorthReading) {
    const struct {
        const char *what;
        int channels, rate;
        uint64_t seconds;
        bool worth;
    } cases[] = {
        {"the bank's own form, 3 s", 1, 44100, 3, true},
        {"stereo 48 kHz, 29 s", 2, 48000, 29, true},
        {"31 s", 1, 44100, 31, false},
        {"a rate no recording has", 1, 999, 1, false},
        {"too many channels", 9, 44100, 1, false},
        {"more than 16 MiB", 8, 192000, 6, false},
    };
    for (const auto &c : cases) {
        WaveHeader h = {1, c.channels, c.rate, c.channels * 2, 16, 44, 0};
        h.dataBytes = c.seconds * (uint64_t)c.rate * (uint64_t)h.blockAlign;
        EXPECT_EQ(c.worth, WorthReading(h, 44100)) << c.what;
    }
}

} // namespace
