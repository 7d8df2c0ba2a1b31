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
