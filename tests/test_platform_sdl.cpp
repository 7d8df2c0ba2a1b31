// test_platform_sdl.cpp -- the SDL2 platform itself, headless: loading broken and unusual sample
// files, and the input snapshot built from events (taps, double clicks, chords, closing).
#include "platform/platform.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class PlatformTest : public ::testing::Test {
  protected:
    static std::string fixtures;

    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        char folder[] = "/tmp/tolvane-bad-wavs-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        fixtures = folder;
        std::string cmd = std::string("python3 '") + TOLVANE_SOURCE_DIR +
                          "/tests/fixtures/make_bad_wavs.py' '" + fixtures + "'";
        ASSERT_EQ(0, std::system(cmd.c_str()));
        Plat_Configure(640, 480, 60, "Tolvane platform test");
        ASSERT_EQ(0, Plat_Init());
        Plat_SetFramePacing(0);
    }

    static void TearDownTestSuite() {
        Plat_End();
        std::string cmd = "chmod -R u+rwx '" + fixtures + "' && rm -rf '" + fixtures + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << fixtures;
    }

    void SetUp() override {
        Plat_PumpEvents(); // start each test from a quiet snapshot
        Plat_PumpEvents();
    }

    static void Key(SDL_Scancode sc, bool down, Uint16 mod = KMOD_NONE, bool repeat = false) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }

    static void Button(bool down, int x, int y) {
        SDL_Event e = {};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
};

std::string PlatformTest::fixtures;

} // namespace

TEST_F(PlatformTest, BrokenAndUnusualSampleFilesLoadOrFailButNeverCrash) {
    enum Outcome { FAILS, LOADS, EITHER };
    const struct {
        const char *file;
        Outcome want;
    } cases[] = {
        {"empty.wav", FAILS},
        {"header_cut_short.wav", FAILS},
        {"data_cut_short.wav", EITHER},
        {"riff_size_past_end.wav", EITHER},
        {"data_size_past_end.wav", EITHER},
        {"zero_length_data.wav", FAILS},
        {"float_not_pcm.wav", LOADS},
        {"adpcm_tag.wav", EITHER},
        {"pcm_8_bit.wav", LOADS},
        {"pcm_24_bit.wav", LOADS},
        {"six_channels.wav", LOADS},
        {"rate_1_hz.wav", EITHER},
        {"rate_1_mhz.wav", EITHER},
        {"zero_block_align.wav", EITHER},
        {"png_renamed.wav", FAILS},
        {"stereo_plain.wav", LOADS},
        {"folder_named_like.wav", FAILS},
        {"no_read_permission.wav", EITHER}, // root reads it anyway
        {"does_not_exist.wav", FAILS},
    };
    for (const auto &t : cases) {
        const std::string path = fixtures + "/" + t.file;
        const int h = Plat_LoadSample(path.c_str(), 3);
        RecordProperty(t.file, h >= 0 ? "loads" : "fails");
        if (t.want == FAILS) {
            EXPECT_EQ(-1, h) << t.file;
        } else if (t.want == LOADS) {
            EXPECT_GE(h, 0) << t.file;
        }
        // Whatever loaded plays; whatever failed is silently refused.
        EXPECT_EQ(h >= 0 ? 0 : -1, Plat_PlaySample(h)) << t.file;
    }
    // The bank goes on working after all of that.
    const std::string good = std::string(TOLVANE_SAMPLE_DIR) + "/029.wav";
    const int h = Plat_LoadSample(good.c_str(), 3);
    ASSERT_GE(h, 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(0, Plat_PlaySample(h));
    EXPECT_EQ(-1, Plat_PlaySample(-1));
    EXPECT_EQ(-1, Plat_PlaySample(h + 1000));
}

TEST_F(PlatformTest, TapBetweenTwoFramesIsDownForOneFrame) {
    Key(SDL_SCANCODE_UP, true);
    Key(SDL_SCANCODE_UP, false);
    ASSERT_EQ(0, Plat_PumpEvents());
    EXPECT_EQ(1, Plat_KeyDown(KEY_UP));
    char keys[256];
    Plat_ReadKeys(keys);
    EXPECT_EQ(1, keys[KEY_UP]);
    Plat_PumpEvents();
    EXPECT_EQ(0, Plat_KeyDown(KEY_UP));
}

TEST_F(PlatformTest, HeldKeyStaysDownAndRepeatsAddNothing) {
    Key(SDL_SCANCODE_SPACE, true);
    for (int i = 0; i < 3; i++) {
        Key(SDL_SCANCODE_SPACE, true, KMOD_NONE, true); // the keyboard's own auto-repeat
        Plat_PumpEvents();
        EXPECT_EQ(1, Plat_KeyDown(KEY_SPACE)) << i;
    }
    Key(SDL_SCANCODE_SPACE, false);
    Plat_PumpEvents();
    EXPECT_EQ(0, Plat_KeyDown(KEY_SPACE));
}

TEST_F(PlatformTest, TwoClicksInOneFrameAreTwoClicksWhereTheyWereMade) {
    Button(true, 60, 70);
    Button(false, 60, 70);
    Button(true, 300, 200);
    Button(false, 300, 200);
    const struct {
        int down, x, y;
    } frames[] = {{1, 60, 70}, {0, -1, -1}, {1, 300, 200}, {0, -1, -1}};
    for (const auto &f : frames) {
        Plat_PumpEvents();
        EXPECT_EQ(f.down, Plat_ButtonsDown() & MOUSE_LEFT);
        if (f.down) {
            int x, y;
            Plat_PointerPosition(&x, &y);
            EXPECT_EQ(f.x, x);
            EXPECT_EQ(f.y, y);
        }
    }
}

TEST_F(PlatformTest, QuickChordKeepsItsModifier) {
    Key(SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT);
    Key(SDL_SCANCODE_UP, true, KMOD_LSHIFT);
    Key(SDL_SCANCODE_UP, false, KMOD_LSHIFT);
    Key(SDL_SCANCODE_LSHIFT, false);
    Plat_PumpEvents();
    EXPECT_EQ(1, Plat_KeyDown(KEY_UP));
    EXPECT_EQ(1, Plat_KeyDown(KEY_LSHIFT));
    Plat_PumpEvents();
    EXPECT_EQ(0, Plat_KeyDown(KEY_UP));
    EXPECT_EQ(0, Plat_KeyDown(KEY_LSHIFT));
}

TEST_F(PlatformTest, OutOfRangeKeyCodesReadUp) {
    EXPECT_EQ(0, Plat_KeyDown(-1));
    EXPECT_EQ(0, Plat_KeyDown(256));
    EXPECT_EQ(0, Plat_KeyDown(1 << 20));
}

TEST_F(PlatformTest, LongTextsAreCutNotOverrun) {
    std::string longText(10000, 'x');
    EXPECT_EQ(0, Plat_PaintTextf(0, 0, Plat_RgbColour(1, 2, 3), "%s", longText.c_str()));
    EXPECT_EQ(0, Plat_PaintText(-50, -8, "\xff\xfe\xe2\x86", Plat_RgbColour(255, 255, 255)));
    EXPECT_EQ(0, Plat_PaintBox(-100, -100, 5000, 5000, Plat_RgbColour(9, 9, 9), 0));
    EXPECT_EQ(0, Plat_PaintBox(10, 10, 5, 5, Plat_RgbColour(9, 9, 9), 1));
    EXPECT_EQ(0, Plat_PresentFrame());
}

// Last: after a close the window stays closed.
TEST_F(PlatformTest, ZZCloseIsFinal) {
    SDL_Event e = {};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    EXPECT_EQ(-1, Plat_PumpEvents());
    EXPECT_EQ(-1, Plat_PumpEvents());
}
