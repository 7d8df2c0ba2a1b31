// test_stream_clock.cpp -- when things happen in the sound, against a clock moved by hand: the
// mapping from the clock onto the stream's frames, the page's sound-led clock, the queue's growth,
// the margin a play is written ahead of the server and the cycle it takes the queue in, the
// retries of a missing device.
#include "platform/common/stream_clock.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {
constexpr int RATE = 44100;
}

TEST(StreamClock, ADueTickIsReadAsTheWrapNearestNow) {
    StreamClock c;
    StreamClockReset(&c, RATE);
    uint64_t us = 0;
    ASSERT_TRUE(StreamTimeOfTick(1000, 900000, &us));
    EXPECT_EQ(0u, StreamClockFrameAt(&c, RATE, us)) << "no mapping";
    // Frame 0 plays when the clock reads 2^32 ms - 100 ms: the 32-bit tick counter wraps 100 ms
    // later.
    const uint64_t wrapUs = ((uint64_t)1 << 32) * 1000u;
    StreamClockObserve(&c, RATE, 0, wrapUs - 100000);
    const struct {
        const char *what;
        uint32_t dueTick;
        uint64_t nowUs;
        uint64_t frame; // at the due tick
    } cases[] = {
        {"before the wrap", 0xFFFFFFFFu - 79, wrapUs - 90000, 882},
        {"after it, seen from before", 50, wrapUs - 90000, 6615},
        {"before it, seen from after", 0xFFFFFFFFu - 49, wrapUs + 10000, 2205},
    };
    for (const auto &t : cases) {
        ASSERT_TRUE(StreamTimeOfTick(t.dueTick, t.nowUs, &us)) << t.what;
        EXPECT_NEAR((double)t.frame, (double)StreamClockFrameAt(&c, RATE, us), 1.0) << t.what;
    }
}

TEST(StreamClock, FollowsTheEarliestRenderAndSaysHowLateEachIs) {
    StreamClock c;
    StreamClockReset(&c, RATE);
    EXPECT_EQ(0u, StreamClockFrameAt(&c, RATE, 123456)) << "no mapping before a render";
    // Renders of 441 frames every 10 ms, from 1 s on; every third one 3 ms late.
    for (int k = 0; k < 300; k++) {
        const uint64_t us = 1000000 + 10000u * k + (k % 3 == 2 ? 3000 : 0);
        const double late = StreamClockObserve(&c, RATE, 441u * k, us);
        EXPECT_NEAR(k % 3 == 2 ? 132.3 : 0.0, late, 1.0) << k;
    }
    // 441 frames every 10 ms from frame 0 at 1 s: frame 0 plays at 1 s, frame 441 at 1.01 s.
    EXPECT_NEAR(44100.0 * 2, (double)StreamClockFrameAt(&c, RATE, 3000000), 2.0);
    EXPECT_EQ(11025u, StreamClockFrameAt(&c, RATE, 3250000) - StreamClockFrameAt(&c, RATE, 3000000))
        << "250 ms is exactly 11025 frames apart";
}

TEST(StreamClock, StartsAfreshOnlyWhenTheStreamStaysFarBehind) {
    // Renders of 441 frames every 10 ms from frame 0 at 1 s, then from 1.5 s on either half a
    // second behind for good (the device went away and came back where the mixer was), or 110 ms
    // behind for three renders and then on time again (reports taken as the machine stopped).
    const struct {
        const char *what;
        int behindRenders; // how many renders come late, then on time again
        double lateMs;     // how late they come
        double frame0AtS;  // the clock (s) at which frame 0 plays by the mapping at the end
    } cases[] = {
        {"the stream fell behind for good", 50, 500, 1.5},
        {"a few late reports", 3, 110, 1.0},
    };
    for (const auto &t : cases) {
        StreamClock c;
        StreamClockReset(&c, RATE);
        for (int k = 0; k < 50; k++) StreamClockObserve(&c, RATE, 441u * k, 1000000 + 10000u * k);
        for (int k = 50; k < 100; k++) {
            const bool late = k - 50 < t.behindRenders;
            const uint64_t us = 1000000 + 10000u * k + (late ? (uint64_t)(t.lateMs * 1000) : 0);
            const double behind = StreamClockObserve(&c, RATE, 441u * k, us);
            if (k == 50) {
                EXPECT_NEAR(t.lateMs * RATE / 1000, behind, 1.0) << t.what;
                EXPECT_NEAR(441.0 * 50, (double)StreamClockFrameAt(&c, RATE, 1500000), 1.0)
                    << t.what << ": one render far behind does not move the mapping yet";
            }
        }
        // Frame 44100 plays a second after frame 0.
        const uint64_t us = (uint64_t)(t.frame0AtS * 1e6) + 1000000u;
        EXPECT_NEAR(44100.0, (double)StreamClockFrameAt(&c, RATE, us), 1.0) << t.what;
    }
}

TEST(StreamClock, ForgetsTheBurstThatFillsANewStreamsQueue) {
    StreamClock c;
    StreamClockReset(&c, RATE);
    StreamClockObserve(&c, RATE, 882, 1000000); // 20 ms rendered at once, ahead of its time
    for (int k = 1; k <= 300; k++)
        StreamClockObserve(&c, RATE, 882u + 441u * k, 1000000 + 10000u * k);
    // Steady renders: frame 882 + 441k at 1 s + 10k ms, so frame 882 belongs to 1 s.
    EXPECT_NEAR(882.0, (double)StreamClockFrameAt(&c, RATE, 1000000), 1.0);
}

TEST(StreamClock, ASecondOfLateRendersMovesTheMappingOnlyALittle) {
    StreamClock c;
    StreamClockReset(&c, RATE);
    uint64_t frame = 0, us = 1000000;
    auto renders = [&](int count, uint64_t lateUs) {
        for (int k = 0; k < count; k++, frame += 441, us += 10000)
            StreamClockObserve(&c, RATE, frame, us + lateUs);
    };
    // Settled: frame 0 belongs to 1 s, so frame 441000 to 11 s.
    renders(500, 0);
    auto at11s = [&] { return (double)StreamClockFrameAt(&c, RATE, 11000000) - 441000; };
    EXPECT_NEAR(0.0, at11s(), 1.0);
    renders(200, 5000); // two whole windows of renders 5 ms late
    EXPECT_LT(at11s(), 0.0);
    EXPECT_GT(at11s(), -2.5 * RATE / 1000) << "at most a millisecond a second, not the 5 ms";
    renders(400, 0);
    EXPECT_NEAR(0.0, at11s(), 1.0) << "back on time";
}

TEST(LedClock, FollowsTheSoundWhileItRunsAndNeverJumpsOrGoesBack) {
    LedClock c = {};
    double seconds = 0;
    const struct {
        const char *what;
        double pageMs, soundMs; // the sound's clock, negative while it does not run
        double ms;
    } readings[] = {
        {"the page's clock at first", 100, -1, 100},
        {"and while there is no sound", 150, -1, 150},
        {"the sound starts where the clock stands", 160, 0, 160},
        {"a sound that drops renders leads", 400, 200, 360},
        {"suspended: the page's clock from there", 500, -1, 460},
        {"resumed: the sound again, from there", 520, 200, 480},
        {"", 600, 250, 530},
        {"a sound clock read back never moves it back", 610, 240, 530},
    };
    for (const auto &r : readings) {
        EXPECT_DOUBLE_EQ(r.ms, LedClockRead(&c, r.pageMs, r.soundMs)) << r.what;
        if (r.soundMs < 0) {
            EXPECT_FALSE(LedClockSoundAt(&c, r.ms, &seconds)) << r.what;
        }
    }
    // Led, a time on the clock is a time of the sound: 25 ms ahead of the last reading.
    ASSERT_TRUE(LedClockSoundAt(&c, 555, &seconds));
    EXPECT_DOUBLE_EQ(0.275, seconds);
}

TEST(QueueAfterUnderrun, DoublesUpToTheLongestOnceForEachStall) {
    uint64_t last = 0;
    const struct {
        const char *what;
        double atS;
        int queueMs;
    } reports[] = {
        {"the first underrun doubles it", 5.0, 100},
        {"the same stall's next report, a frame later, does not", 5.016, 100},
        {"nor any within the next two seconds", 6.9, 100},
        {"a stall later doubles it again", 7.1, 200},
        {"up to the longest", 9.2, 250},
        {"and no further", 20.0, 250},
    };
    int queue = 50;
    for (const auto &r : reports) {
        queue = QueueAfterUnderrun(queue, 250, (uint64_t)(r.atS * 1e6), &last);
        EXPECT_EQ(r.queueMs, queue) << r.what;
    }
    // A frame's worth of reports for a whole second grows the queue once.
    uint64_t since = 0;
    int q = 50;
    for (int frame = 0; frame < 60; frame++)
        q = QueueAfterUnderrun(q, 250, 1000000 + (uint64_t)frame * 16667, &since);
    EXPECT_EQ(100, q);
}

TEST(RewriteMargin, TheWritesJourneyTwiceAndTheServersCycle) {
    const struct {
        uint64_t transportUs;
        uint32_t cycle;
        uint32_t margin;
    } cases[] = {
        {0, 0, 44},           // at least a millisecond
        {300, 0, 44},         // a quick local server: still the millisecond
        {1500, 0, 132},       // 3 ms: twice the journey
        {300, 256, 44 + 256}, // PipeWire: a graph cycle on top
        {4000, 1024, 352 + 1024},
    };
    for (const auto &t : cases)
        EXPECT_EQ(t.margin, RewriteMarginFrames(RATE, t.transportUs, t.cycle))
            << t.transportUs << " us, cycle " << t.cycle;
}

TEST(ServerCycle, TheGreatestCommonStepOfTheReadPositionsLatelyReported) {
    constexpr uint32_t UNKNOWN = 2048;
    const struct {
        const char *what;
        std::vector<uint64_t> reads; // read positions reported, in frames
        uint32_t cycle;
    } cases[] = {
        {"one step says nothing yet", {0, 2048}, UNKNOWN},
        {"four and five cycles of 512", {0, 2048, 4608, 6656}, 512},
        {"a report with no step is no step", {0, 0, 1024, 1024, 2048}, 1024},
        {"a cycle of 256, then the graph's cycle grew to 512",
         {0, 1280, 2816, 4096, 5632, 7680, 10240, 12288, 14848, 16896, 19456, 21504, 24064},
         512},
        {"a new stream starts afresh", {0, 1024, 2048, 100}, UNKNOWN},
        {"a new stream's own steps", {0, 1024, 2048, 100, 612, 1636}, 512},
    };
    for (const auto &t : cases) {
        ServerCycle c = {};
        uint32_t cycle = 0;
        for (uint64_t r : t.reads) cycle = ServerCycleSeen(&c, r, UNKNOWN);
        EXPECT_EQ(t.cycle, cycle) << t.what;
    }
}

// A server that takes a graph cycle's frames as each cycle starts and reports its read position at
// any moment of the cycle after (PipeWire's PulseAudio server), its cycle growing from 256 frames
// to 512 halfway (a stream that asks for more joined the graph): the clock, fed the reports moved
// on by the time since, finds where the cycles start, and a write sent at any moment lands on the
// first frame not yet taken when it arrives, one cycle later only just after a cycle starts.
// Steered by the mapping, which follows a server's new pace slowly, it lands in a cycle taken.
TEST(CycleBoundary, AWriteLandsOnTheFirstFrameTheServerHasNotTaken) {
    constexpr uint64_t TRAVEL_US = 100;    // a write's way to the server
    constexpr uint64_t GROWN_AFTER = 1000; // cycles of 256 frames, then of 512
    const double shortUs = 256 * 1e6 / RATE, grownAt = GROWN_AFTER * shortUs;
    // What the server has taken at `us`: the cycles started by then, and the one starting.
    auto taken = [&](uint64_t us) {
        if (us < grownAt) return (uint64_t)(us / shortUs + 1) * 256;
        return GROWN_AFTER * 256 + (uint64_t)((us - grownAt) / (2 * shortUs) + 1) * 512;
    };
    StreamClock c;
    StreamClockReset(&c, RATE);
    ServerCycle seen = {};
    uint32_t cycle = 0;
    uint64_t reportUs = 0, reportRead = 0;
    int onTime = 0, queries = 0;
    for (uint64_t us = 1000; us < 2 * grownAt; us += 997) { // the feeding thread's wakes
        if (us - reportUs >= 50000 || reportUs == 0) {      // a report asked for now and then
            reportUs = us - 300, reportRead = taken(reportUs);
            cycle = ServerCycleSeen(&seen, reportRead, 2048);
        }
        const uint64_t interpolated = reportRead + (us - reportUs) * RATE / 1000000;
        StreamClockObserve(&c, RATE, interpolated, us);
        // The clock has seen a good many reports, and a second of them since the cycle grew: until
        // one comes just after a cycle's start, nothing shows where the longer cycles start.
        if (us < 2500000 || (us >= grownAt && us < grownAt + 1000000)) continue;
        uint64_t line = StreamClockFrontAt(&c, RATE, us);
        if (line < interpolated) line = interpolated;
        const uint64_t at = CycleBoundaryAtOrBefore(reportRead, cycle,
                                                    line + RewriteMarginFrames(RATE, TRAVEL_US, 0));
        const uint64_t free = taken(us + TRAVEL_US);
        ASSERT_GE(at, free) << "written into a cycle taken at " << us << " us";
        ASSERT_LE(at, free + 512) << "at " << us << " us";
        onTime += at == free;
        queries++;
    }
    EXPECT_GT(onTime, queries * 8 / 10) << "most land on the next cycle, not the one after";
}

TEST(CycleBoundary, NeverBeforeTheReportedPositionAndNoneWithoutACycle) {
    const struct {
        uint64_t read, line;
        uint32_t cycle;
        uint64_t at;
    } cases[] = {
        {1024, 1500, 512, 1024}, {1024, 1536, 512, 1536}, {1024, 2100, 256, 2048},
        {1024, 900, 512, 1024},  {1024, 5000, 0, 1024},
    };
    for (const auto &t : cases)
        EXPECT_EQ(t.at, CycleBoundaryAtOrBefore(t.read, t.cycle, t.line))
            << t.read << " " << t.line << " " << t.cycle;
}

TEST(RetryDue, AtOnceThenEveryHalfSecondAcrossTheWrap) {
    const struct {
        uint32_t now, last;
        bool due;
    } cases[] = {
        {1000, 0, true},
        {1000, 1000, false},
        {1499, 1000, false},
        {1500, 1000, true},
        {1501, 1000, true},
        {0xF0u, 0xFFFFFF00u, false}, // 496 ms on, past the wrap
        {0x1F4u, 0xFFFFFFFFu, true}, // 501 ms on, past the wrap
        {0x0u, 0xFFFFFFFFu, false},  // one tick after the last, across the wrap
    };
    for (auto &t : cases) EXPECT_EQ(t.due, RetryDue(t.now, t.last, 500)) << t.now << " " << t.last;
}

// A stream that stood still (held in the background) plays its frames later by the time it stood:
// the mapping moves with it at once, and stays settled, so the next renders on time are on time.
TEST(StreamClock, AStreamThatStoodStillPlaysItsFramesThatMuchLater) {
    StreamClock c;
    StreamClockReset(&c, 1000);
    for (uint64_t t = 0; t <= 3000000; t += 10000) StreamClockObserve(&c, 1000, t / 1000, t);
    EXPECT_EQ(3500u, StreamClockFrameAt(&c, 1000, 3500000));
    StreamClockStood(&c, 1000, 2000000); // stood at frame 3000 for two seconds
    EXPECT_EQ(3500u, StreamClockFrameAt(&c, 1000, 5500000));
    EXPECT_NEAR(0.0, StreamClockObserve(&c, 1000, 3100, 5100000), 0.5) << "on time";
    EXPECT_EQ(3500u, StreamClockFrameAt(&c, 1000, 5500000));
}
