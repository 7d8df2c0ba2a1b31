// test_sound_retry.cpp -- a sound device that cannot be opened is tried again every half second,
// neither at every frame nor never, while the window runs on. A process of its own: the audio
// driver is one that does not exist.
#include "platform/platform.h"
#include "platform/sdl/shared.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

TEST(SoundRetry, AMissingDeviceIsTriedAgainEveryHalfSecond) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    // A lock folder of this run's own, so another run of this test is not taken for a second copy.
    char runtime[] = "/tmp/tolvane-retry-run-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(runtime));
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    Plat_Configure(640, 480, 60, "Tolvane retry test");
    ASSERT_EQ(0, Plat_Init()) << "the window opens without sound";
    Plat_SetFramePacing(0);
    const int first = SoundOpenAttempts();
    const uint64_t start = MonotonicNs();
    int pumps = 0;
    while (MonotonicNs() - start < 1300000000u) {
        Plat_PumpEvents();
        pumps++;
        const timespec pause = {0, 5000000};
        nanosleep(&pause, nullptr);
    }
    const double elapsedMs = (double)(MonotonicNs() - start) / 1e6;
    const int retries = SoundOpenAttempts() - first;
    EXPECT_EQ(0, SoundOpenings());
    EXPECT_GE(retries, 1) << "tried again within " << elapsedMs << " ms";
    EXPECT_LE(retries, (int)(elapsedMs / 500) + 1) << "not at every one of " << pumps << " pumps";
    Plat_End();
    EXPECT_EQ(0, std::system((std::string("rm -rf '") + runtime + "'").c_str()));
}
