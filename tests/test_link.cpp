// test_link.cpp -- the pattern, tempo and transposition as the page's address keeps them: what a
// link says is what opens, and a link that is not one of ours opens nothing of itself.
#include "app/link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Both tests share this state and whatever one writes stays in it, so each begins with
// InitAppState and neither depends on which ran first.
static AppState g_link;

TEST(Link, WritesThePatternAndReadsItBackWhole) {
    InitAppState(&g_link);
    char link[LINK_SIZE];
    WriteLink(&g_link, link);
    // A freshly initialised state is expected here, so this also pins its defaults: tempo 120,
    // transposition 12, no cell set. Each group of eight characters is one row of CheckTbl, row 0
    // first.
    EXPECT_STREQ("v1/t120/s12/--------/--------/--------/--------/--------/--------", link);

    // Both ends of row 0 and one cell of the last row: they give x------x as the first group and
    // ---x---- as the sixth, so swapped rows or reversed columns would show.
    g_link.CheckTbl[0][0] = g_link.CheckTbl[0][7] = g_link.CheckTbl[5][3] = 1;
    g_link.Tempo = 512;
    g_link.AllShiftUpValue = 24;
    WriteLink(&g_link, link);
    EXPECT_STREQ("v1/t512/s24/x------x/--------/--------/--------/--------/---x----", link);

    // A second state, still at its defaults, so 512, 24 and the three cells can only have come
    // from the link.
    static AppState opened;
    InitAppState(&opened);
    char why[96] = "";
    ASSERT_EQ(0, ReadLink(link, &opened, why, sizeof why)) << why;
    EXPECT_EQ(0, memcmp(g_link.CheckTbl, opened.CheckTbl, sizeof opened.CheckTbl));
    EXPECT_EQ(512, opened.Tempo);
    EXPECT_EQ(24, opened.AllShiftUpValue);
    // Read into the state that already holds 512, so a successful read must replace the old tempo.
    ASSERT_EQ(0, ReadLink("v1/t10/s0/--------/--------/--------/--------/--------/--------",
                          &opened, why, sizeof why));
    EXPECT_EQ(10, opened.Tempo) << "the lowest tempo is one the keys reach";
}

TEST(Link, AnythingElseLeavesTheStateAsItWasAndSaysWhy) {
    // As long as an address someone once pasted into the page: its own fault is said, not what
    // its first 80 characters lack.
    const std::string tooLong = "v1/t120/s0/x-------" + std::string(80013 - 19, '-');
    const struct {
        // The second text is a fragment looked for within the message. Among the tempos, 121 is in
        // range but odd, 8 and 514 lie just outside 10 to 512, and 0120 fails for its leading
        // zero.
        const char *link, *why;
    } BAD[] = {
        {"", "does not start"},
        {"hello", "does not start"},
        {"v2/t120/s0/--------/--------/--------/--------/--------/--------", "newer version"},
        {"v1", "does not start"},
        {"v1/t121/s0/--------/--------/--------/--------/--------/--------", "tempo"},
        {"v1/t8/s0/--------/--------/--------/--------/--------/--------", "tempo"},
        {"v1/t514/s0/--------/--------/--------/--------/--------/--------", "tempo"},
        {"v1/t0120/s0/--------/--------/--------/--------/--------/--------", "tempo"},
        {"v1/t/s0/--------/--------/--------/--------/--------/--------", "tempo"},
        {"v1/t-2/s0/--------/--------/--------/--------/--------/--------", "tempo"},
        {"v1/t120", "ends after the tempo"},
        {"v1/t120/s25/--------/--------/--------/--------/--------/--------", "transposition"},
        {"v1/t120/s+1/--------/--------/--------/--------/--------/--------", "transposition"},
        {"v1/t120/s0/--------/--------/--------/--------/--------", "has 5 strings, fewer than 6"},
        {"v1/t120/s0/x-------/--------/--------/--------/--------/-------", "string 6 is not 8"},
        {"v1/t120/s0/X-------/--------/--------/--------/--------/--------", "string 1 is not 8"},
        {"v1/t120/s0/--------/--------/--------/--------/--------/---------", "more after"},
        {"v1/t120/s0/--------/--------/--------/--------/--------/--------/", "more after"},
        {tooLong.c_str(), "too long"},
    };
    for (const auto &b : BAD) {
        InitAppState(&g_link);
        // Neither the defaults nor values found in the links, so a partial write shows: storing
        // t120 before refusing s25 would leave 120 instead of 200.
        g_link.CheckTbl[2][2] = 1;
        g_link.Tempo = 200;
        g_link.AllShiftUpValue = 3;
        char why[96] = "";
        // Keeps a failure message short for the link of 80013 characters.
        const std::string shown = std::string(b.link).substr(0, 80);
        EXPECT_EQ(-1, ReadLink(b.link, &g_link, why, sizeof why)) << shown;
        EXPECT_NE(nullptr, strstr(why, b.why)) << shown << ": " << why;
        EXPECT_EQ(1, g_link.CheckTbl[2][2]) << shown;
        EXPECT_EQ(200, g_link.Tempo) << shown;
        EXPECT_EQ(3, g_link.AllShiftUpValue) << shown;
    }
}
