// test_scale.cpp -- the window's whole-number scale: what GDK_SCALE and Xft.dpi ask for, and the
// largest that fits the screen.
#include "platform/common/scale.h"

#include <gtest/gtest.h>

TEST(Scale, GdkScaleIsAWholeNumberFromOneToFour) {
    const struct {
        const char *setting;
        int scale;
    } cases[] = {{nullptr, 0}, {"", 0},  {"1", 1},  {"2", 2},  {"3", 3},   {"4", 4},
                 {"5", 0},     {"0", 0}, {"2x", 0}, {"-2", 0}, {"1.5", 0}, {" 2", 2}};
    for (auto &t : cases) EXPECT_EQ(t.scale, ScaleFromSetting(t.setting)) << t.setting;
}

TEST(Scale, DpiFrom144DoublesAndFrom240Triples) {
    const struct {
        double dpi;
        int scale;
    } cases[] = {{0, 1},   {96, 1},  {143, 1}, {143.9, 1}, {144, 2},
                 {192, 2}, {239, 2}, {240, 3}, {288, 3},   {480, 3}};
    for (auto &t : cases) EXPECT_EQ(t.scale, ScaleFromDpi(t.dpi)) << t.dpi;
}

TEST(Scale, TheLargestThatFitsTheScreenNeverBelowOne) {
    const struct {
        int asked, usableW, usableH, scale;
    } cases[] = {
        {3, 1280, 1024, 2}, // 1920 x 1440 would run off a 1280 x 1024 screen
        {2, 1280, 1024, 2}, {2, 1280, 959, 1},  {4, 3840, 2160, 4},
        {4, 2560, 1440, 3}, {4, 1920, 1080, 2},               // down two steps
        {2, 800, 600, 1},   {1, 320, 200, 1},   {3, 0, 0, 3}, // the display's size unknown
    };
    for (auto &t : cases)
        EXPECT_EQ(t.scale, ScaleThatFits(t.asked, 640, 480, t.usableW, t.usableH))
            << t.asked << " on " << t.usableW << "x" << t.usableH;
}

TEST(Scale, EveryDevicePixelShowsOneFramePixelAndTheRowsOfEachFollowInOrder) {
    // Whole scales, a phone's fraction, a small window's, and one where middles fall on
    // boundaries (1170 device pixels for 640: 2 x 1170 divides 117 x 640).
    const struct {
        int device, frame;
    } cases[] = {{640, 640}, {1280, 640}, {1920, 640}, {1170, 640}, {877, 480},
                 {500, 640}, {375, 480},  {1, 640},    {906, 640}};
    for (auto &t : cases) {
        int last = -1;
        for (int d = 0; d < t.device; d++) {
            const int f = ShownPixel(d, t.device, t.frame);
            ASSERT_GE(f, last) << t.device << " " << d;
            ASSERT_LE(f, last + (t.device >= t.frame ? 1 : (t.frame + t.device - 1) / t.device));
            ASSERT_LT(f, t.frame);
            // The device pixel's middle lies in the frame pixel it shows, or on its upper edge.
            const double middle = (d + 0.5) * t.frame / t.device;
            EXPECT_TRUE(f < middle && middle <= f + 1) << t.device << " " << d;
            if (f != last) {
                EXPECT_EQ(d, FirstDevicePixel(f, t.device, t.frame)) << t.device;
            }
            last = f;
        }
        EXPECT_EQ(t.device, FirstDevicePixel(t.frame, t.device, t.frame));
    }
    EXPECT_EQ(2, ShownPixel(5, 1280, 640)) << "a whole scale: blocks of two";
    EXPECT_EQ(-1, ShownPixel(-1, 1280, 640)) << "left of the canvas stays outside it";
    EXPECT_EQ(640, ShownPixel(1280, 1280, 640)) << "right of it too";
}
