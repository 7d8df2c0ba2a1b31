// test_platform_sdl.cpp -- the SDL2 platform itself, headless: loading broken and unusual sample
// files and what they decode to, the input snapshot built from events (taps, double clicks,
// chords, closing), what ends the wait for a frame, text cut at its limit, and the instance lock's
// display names and folders.
#include "platform/platform.h"
#include "platform/sdl/shared.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PlatformTest : public ::testing::Test {
  protected:
    static std::string fixtures, lockFolder;

    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // A lock folder of this run's own, so another run of these tests (a second build, ctest
        // -j) is not taken for a second copy.
        char runtime[] = "/tmp/tolvane-platform-run-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(runtime));
        lockFolder = runtime;
        setenv("XDG_RUNTIME_DIR", runtime, 1);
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
        std::string cmd =
            "chmod -R u+rwx '" + fixtures + "' && rm -rf '" + fixtures + "' '" + lockFolder + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << fixtures;
    }

    void SetUp() override {
        Plat_PumpEvents(); // start each test from a quiet snapshot
        Plat_PumpEvents();
    }

    static SDL_Event KeyEvent(SDL_Scancode sc, bool down, Uint16 mod = KMOD_NONE,
                              bool repeat = false) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        return e;
    }

    static SDL_Event ButtonEvent(bool down, int x, int y) {
        SDL_Event e = {};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        return e;
    }

    static void Key(SDL_Scancode sc, bool down, Uint16 mod = KMOD_NONE, bool repeat = false) {
        SDL_Event e = KeyEvent(sc, down, mod, repeat);
        SDL_PushEvent(&e);
    }

    static void Button(bool down, int x, int y) {
        SDL_Event e = ButtonEvent(down, x, y);
        SDL_PushEvent(&e);
    }
};

std::string PlatformTest::fixtures, PlatformTest::lockFolder;

} // namespace

TEST_F(PlatformTest, BrokenAndUnusualSampleFilesLoadOrFailButNeverCrash) {
    enum Outcome { FAILS, LOADS };
    const struct {
        const char *file;
        Outcome want;
    } cases[] = {
        {"empty.wav", FAILS},
        {"header_cut_short.wav", FAILS},
        {"data_cut_short.wav", LOADS},     // what is there
        {"riff_size_past_end.wav", LOADS}, // the RIFF size is not needed
        {"data_size_past_end.wav", LOADS}, // the data chunk cut to what the file holds
        {"zero_length_data.wav", FAILS},
        {"float_not_pcm.wav", LOADS},
        {"adpcm_tag.wav", FAILS}, // says ADPCM, has no ADPCM header
        {"pcm_8_bit.wav", LOADS},
        {"pcm_24_bit.wav", LOADS},
        {"six_channels.wav", LOADS},
        {"rate_1_hz.wav", FAILS}, // no recording has that rate
        {"rate_1_mhz.wav", FAILS},
        {"zero_block_align.wav", FAILS},
        {"png_renamed.wav", FAILS},
        {"stereo_plain.wav", LOADS},
        {"rate_22050.wav", LOADS},
        {"odd_chunk_before_data.wav", LOADS}, // its pad byte skipped
        {"second_format_plain.wav", FAILS},   // the first format counts: its rate is absurd
        {"second_format_absurd.wav", LOADS},
        {"folder_named_like.wav", FAILS},
        {"no_read_permission.wav", getuid() == 0 ? LOADS : FAILS}, // root reads it anyway
        {"does_not_exist.wav", FAILS},
    };
    for (const auto &t : cases) {
        const std::string path = fixtures + "/" + t.file;
        const int h = Plat_LoadSample(path.c_str(), 3);
        EXPECT_EQ(t.want == LOADS, h >= 0) << t.file;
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

// Every fixture that sounds holds 0.1 s of a 440 Hz sine at a quarter of full scale; whatever its
// format, it decodes to that at the mixer's rate, mono, 16-bit.
TEST_F(PlatformTest, SamplesDecodeToTheirSoundAtTheMixersRate) {
    const struct {
        const char *file;
        uint32_t frames;
        double slack; // of the level: 8-bit samples are coarse
    } cases[] = {
        {"pcm_8_bit.wav", 4410, 0.02},          {"stereo_plain.wav", 4410, 0.01},
        {"rate_22050.wav", 4410, 0.02},         {"pcm_24_bit.wav", 4410, 0.01},
        {"float_not_pcm.wav", 4410, 0.01},      {"odd_chunk_before_data.wav", 4410, 0.01},
        {"data_size_past_end.wav", 4410, 0.01},
    };
    for (const auto &t : cases) {
        uint32_t frames = 0;
        const int16_t *x = ReadSampleFile((fixtures + "/" + t.file).c_str(), &frames);
        ASSERT_NE(nullptr, x) << t.file;
        EXPECT_NEAR((double)t.frames, (double)frames, 2.0) << t.file;
        // A quarter of full scale: its RMS is 0.25 / sqrt 2 of 32767; 440 Hz: 88 rising zero
        // crossings in 0.2 s at 44.1 kHz, half that here.
        double sum = 0;
        int rises = 0;
        for (uint32_t i = 0; i < frames; i++) {
            sum += (double)x[i] * x[i];
            rises += i > 0 && x[i - 1] < 0 && x[i] >= 0;
        }
        EXPECT_NEAR(0.25 / std::sqrt(2.0), std::sqrt(sum / frames) / 32767, t.slack) << t.file;
        EXPECT_NEAR(44.0 * frames / 4410.0, rises, 1.5) << t.file;
    }
    uint32_t frames = 0;
    const std::string cut = fixtures + "/data_cut_short.wav";
    ASSERT_NE(nullptr, ReadSampleFile(cut.c_str(), &frames));
    EXPECT_EQ(50u, frames) << "the 100 bytes the file holds";
}

TEST_F(PlatformTest, SamplesOfOddSizesKeepToTheirOwnMemory) {
    // 50 frames, then 4410, then 50 again: each read lands past the last, whatever its size.
    const char *files[] = {"data_cut_short.wav", "pcm_8_bit.wav", "data_cut_short.wav"};
    const int16_t *data[3];
    uint32_t frames[3];
    std::vector<int16_t> first;
    for (int i = 0; i < 3; i++) {
        data[i] = ReadSampleFile((fixtures + "/" + files[i]).c_str(), &frames[i]);
        ASSERT_NE(nullptr, data[i]) << files[i];
        if (i == 0) first.assign(data[0], data[0] + frames[0]);
    }
    EXPECT_EQ(first, std::vector<int16_t>(data[0], data[0] + frames[0])) << "left as it was read";
    for (int a = 0; a < 3; a++)
        for (int b = a + 1; b < 3; b++)
            EXPECT_TRUE(data[a] + frames[a] <= data[b] || data[b] + frames[b] <= data[a])
                << files[a] << " and " << files[b] << " overlap";
}

TEST_F(PlatformTest, ARemovedDeviceIsOpenedAgainAtOnce) {
    const int before = SoundOpenings();
    ASSERT_GT(before, 0) << "SDL's dummy driver plays";
    SDL_AudioDeviceID ours = 0;
    for (SDL_AudioDeviceID id = 1; id < 32 && !ours; id++)
        if (SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PLAYING) ours = id;
    ASSERT_NE(0u, ours);
    SDL_Event e = {};
    e.type = SDL_AUDIODEVICEREMOVED;
    e.adevice.which = ours;
    e.adevice.iscapture = 0;
    SDL_PushEvent(&e);
    Plat_PumpEvents();
    EXPECT_EQ(before + 1, SoundOpenings()) << "in the pump that saw it, not a retry later";
    Plat_PumpEvents();
    EXPECT_EQ(before + 1, SoundOpenings()) << "and once";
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

// A press, or a fresh key, starts the next frame at once; the pointer moving, a key's own
// auto-repeat and a release wait for it.
TEST_F(PlatformTest, OnlyAPressEndsTheWaitForTheNextFrame) {
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 10;
    const struct {
        const char *what;
        SDL_Event e;
        bool ends;
    } cases[] = {
        {"button press", ButtonEvent(true, 0, 0), true},
        {"key press", KeyEvent(SDL_SCANCODE_UP, true), true},
        {"key auto-repeat", KeyEvent(SDL_SCANCODE_UP, true, KMOD_NONE, true), false},
        {"pointer motion", motion, false},
        {"button release", ButtonEvent(false, 0, 0), false},
        {"key release", KeyEvent(SDL_SCANCODE_UP, false), false},
    };
    for (const auto &t : cases) EXPECT_EQ(t.ends, HandleEventWhileWaiting(t.e)) << t.what;
    Plat_PumpEvents();
    Plat_PumpEvents();
}

TEST_F(PlatformTest, LongTextsAreCutNotOverrun) {
    // Formatted text stops at 2047 bytes: placed so that its byte 2046 lands at x = 320, an 'x'
    // is drawn there and the 'W' after it is not.
    std::string longText(2046, 'x');
    longText += "xWWWW";
    const unsigned grey = Plat_RgbColour(200, 200, 200);
    Plat_ClearFrame();
    Plat_PaintBox(0, 0, 640, 480, grey, 1);
    EXPECT_EQ(0,
              Plat_PaintTextf(320 - 2046 * 8, 0, Plat_RgbColour(1, 2, 3), "%s", longText.c_str()));
    EXPECT_EQ(0, Plat_PresentFrame());
    auto inked = [](int x0) {
        int n = 0;
        const Uint32 bg = SDL_MapRGB(g_frame->format, 200, 200, 200);
        for (int y = 0; y < 16; y++)
            for (int x = x0; x < x0 + 8; x++)
                n += ((Uint32 *)((Uint8 *)g_frame->pixels + y * g_frame->pitch))[x] != bg;
        return n;
    };
    EXPECT_GT(inked(320), 0) << "the last byte that fits";
    EXPECT_EQ(0, inked(328)) << "the first byte cut off";
    EXPECT_GT(inked(312), 0);
    EXPECT_EQ(0, Plat_PaintText(-50, -8, "\xff\xfe\xe2\x86", Plat_RgbColour(255, 255, 255)));
    EXPECT_EQ(0, Plat_PaintBox(-100, -100, 5000, 5000, Plat_RgbColour(9, 9, 9), 0));
    EXPECT_EQ(0, Plat_PaintBox(10, 10, 5, 5, Plat_RgbColour(9, 9, 9), 1));
    EXPECT_EQ(0, Plat_PresentFrame());
}

TEST(InstanceLock, OneNamePerDisplayHoweverItIsSpelled) {
    const struct {
        const char *display, *name;
    } cases[] = {
        {":73", ":73"},
        {":73.0", ":73"},
        {"unix:73", ":73"},
        {"unix:73.1", ":73"},
        {"otherhost:73", "otherhost:73"},
        {"otherhost:73.0", "otherhost:73"},
        {"wayland-0", "wayland-0"},
        {"", ""},
    };
    for (auto &t : cases) {
        char name[256];
        NormaliseDisplayName(t.display, name, sizeof name);
        EXPECT_STREQ(t.name, name) << t.display;
    }
}

// The lock file lives only where no other user can put it first or take it away.
TEST(InstanceLock, KeptOnlyInAPrivateFolderOfOurOwn) {
    char base[] = "/tmp/tolvane-lock-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(base));
    const std::string root = base;
    auto folder = [&](const char *name, mode_t mode) {
        const std::string path = root + "/" + name;
        EXPECT_EQ(0, mkdir(path.c_str(), 0700));
        EXPECT_EQ(0, chmod(path.c_str(), mode));
        return path;
    };
    const std::string own = folder("own", 0700);
    EXPECT_TRUE(IsPrivateFolder(own.c_str()));
    EXPECT_FALSE(IsPrivateFolder(folder("group_writable", 0770).c_str()));
    EXPECT_FALSE(IsPrivateFolder(folder("others_may_enter", 0701).c_str()));
    const std::string link = root + "/link_to_own";
    EXPECT_EQ(0, symlink(own.c_str(), link.c_str()));
    EXPECT_FALSE(IsPrivateFolder(link.c_str())) << "a link, even to a private folder";
    const std::string file = root + "/a_file";
    fclose(fopen(file.c_str(), "w"));
    EXPECT_FALSE(IsPrivateFolder(file.c_str()));
    if (getuid() == 0) { // only root can give a folder away
        const std::string theirs = folder("someone_elses", 0700);
        EXPECT_EQ(0, chown(theirs.c_str(), 65534, 65534));
        EXPECT_FALSE(IsPrivateFolder(theirs.c_str()));
    }
    EXPECT_EQ(0, std::system(("rm -rf '" + root + "'").c_str()));
}

// Last: after a close the window stays closed.
TEST_F(PlatformTest, ZZCloseIsFinal) {
    SDL_Event e = {};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    EXPECT_EQ(-1, Plat_PumpEvents());
    EXPECT_EQ(-1, Plat_PumpEvents());
}

// The orders from the main thread and SDL's audio thread that takes them, under load: plays,
// take-backs and holds given as fast as they go, ten thousand of them. Each play given is handed
// over (the ring never stays full while the device takes), and a note played at the end still
// sounds. Built with ThreadSanitizer too, which sees any access the two threads do not order.
TEST_F(PlatformTest, OrdersGivenAsFastAsTheyGoAreAllTaken) {
    const std::string path = std::string(TOLVANE_SAMPLE_DIR) + "/029.wav";
    const int h = Plat_LoadSample(path.c_str(), 3);
    ASSERT_GE(h, 0);
    // A count of orders, not a time: a busy machine gives fewer in any while. The deadline only
    // ends a ring that stays full.
    constexpr int ORDERS = 10000;
    const uint64_t start = MonotonicNs();
    int given = 0, refused = 0;
    for (int i = 0; given < ORDERS && MonotonicNs() - start < 60000000000u; i++) {
        const int play = Plat_PlaySampleAt(h, Plat_GetTickCount() + 1 + (uint32_t)(i % 50));
        if (play < 0) {
            refused++;
            SDL_Delay(1); // full: the device takes at its next buffer
            continue;
        }
        given++;
        if (i % 3 == 0) Plat_CancelPlay(play);
        if (i % 97 == 0) PauseSound(true);
        if (i % 97 == 1) PauseSound(false);
    }
    PauseSound(false);
    EXPECT_EQ(ORDERS, given) << refused << " refused: the ring stayed full";
    const uint64_t settle = MonotonicNs();
    int last = -1;
    while (last < 0 && MonotonicNs() - settle < 2000000000u) {
        last = Plat_PlaySample(h);
        if (last < 0) SDL_Delay(5);
    }
    EXPECT_EQ(0, last) << "the ring was emptied: " << given << " given, " << refused << " refused";
}
