// test_export.cpp -- the loop as files: the WAVE recording is the mixer's render of the plays the
// step clock gives, each step on its frame; the MIDI file holds what fits; the window's Ctrl+C and
// Ctrl+V take a link out and bring one in, and change nothing else.
#include "app/app.h"
#include "app/export.h"
#include "app/link.h"
#include "platform/common/mixer.h"
#include "sequencer/sequencer.h"
#include "tests/fake_platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

// Both objects are shared by the tests below and keep their contents from one to the next. Open
// refills g_s from a link, and WaveFile starts g_w from g_s and pulls the file out of it, so a
// test changes g_s between the two calls.
static AppState g_s;
static WaveExport g_w;

// The state of `link` with the fake's bank loaded.
static void Open(const char *link) {
    // The reset clears the fake's whole script, so a setting such as sampleFrames has to follow
    // Open. A link that fails to read ends only this function, and the calling test runs on.
    FakeReset();
    InitAppState(&g_s);
    LoadSampleBank(&g_s);
    char why[96] = "";
    ASSERT_EQ(0, ReadLink(link, &g_s, why, sizeof why)) << link << ": " << why;
}

static uint32_t Le32(const uint8_t *p) {
    // The casts come before the shifts, so a top byte of 0x80 or more does not land in the sign
    // bit of an int.
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The whole file, taken `part` bytes at a time.
static std::vector<uint8_t> WaveFile(int loops, int part) {
    char why[96] = "";
    const int64_t bytes = StartWaveExport(&g_w, &g_s, loops, why, sizeof why);
    // The size announced before the first byte is taken must match what the loop collects. EXPECT
    // is used because gtest's ASSERT macros cannot stand in a function that returns a value.
    EXPECT_GT(bytes, 0) << why;
    std::vector<uint8_t> file;
    std::vector<uint8_t> buffer((size_t)part);
    for (int n; (n = NextWaveBytes(&g_w, buffer.data(), part)) > 0;)
        file.insert(file.end(), buffer.begin(), buffer.begin() + n);
    EXPECT_EQ((size_t)bytes, file.size());
    return file;
}

static int16_t FrameOf(const std::vector<uint8_t> &file, size_t frame, int channel) {
    // A frame is a left and a right sample of two bytes each: channel 1 of frame 2 lies 10 bytes
    // past the header.
    const size_t at = WAVE_HEADER_BYTES + 4 * frame + 2 * (size_t)channel;
    // Going through int16_t brings the sign back: bytes FF FF read as -1, not 65535.
    return (int16_t)(file[at] | file[at + 1] << 8);
}

// Where a step sounds, counted here on its own: step j at j step lengths, to the nearest frame.
static uint64_t ExpectedFrame(int tempo, int step) {
    // A step length is in milliseconds, and 44.1 frames make one. Rounding the whole distance
    // keeps errors from adding up: with steps of 245 ms, step 2 is at frame 21609, while two steps
    // each rounded to 10805 would give 21610.
    return (uint64_t)std::floor(step * StepWaitFor(tempo) * 44.1 + 0.5);
}

TEST(WaveExport, IsTheMixersOwnRenderOfTheStepsPlays) {
    static const struct {
        const char *link;
        int loops;
        uint32_t sampleFrames;
        const char *what;
    } CASES[] = {
        {"v1/t120/s12/x---x---/--x-----/--------/--------/--------/-------x", 1, 0, "a few notes"},
        {"v1/t122/s0/x-x-x-x-/-x-x-x-x/--------/x-------/--------/--------", 2, 0,
         "a step of 245 ms, 10804.5 frames: each step on its nearest frame, two loops"},
        {"v1/t512/s24/xxxxxxxx/xxxxxxxx/xxxxxxxx/xxxxxxxx/xxxxxxxx/xxxxxxxx", 3, 30000,
         "every cell, notes longer than a loop: the fourth play of a note cuts off the first, "
         "sums saturate, and the last loop rings out"},
    };
    for (const auto &t : CASES) {
        Open(t.link);
        g_fake.sampleFrames = t.sampleFrames;
        // 1001 is no multiple of four, so pieces end in the middle of a frame and even of a
        // sample, and the export has to go on from there.
        const std::vector<uint8_t> file = WaveFile(t.loops, 1001);

        // The same plays handed to a mixer of its own, rendered in one piece.
        static Mixer m;
        MixerReset(&m);
        // Maps a pitch index to this mixer's own handle, which differs from the platform handle in
        // e2.
        int handle[NOTE_COUNT];
        for (int i = 0; i < NOTE_COUNT; i++) {
            uint32_t frames = 0;
            const int16_t *data = Plat_SampleFrames(g_s.e2[i], &frames);
            handle[i] = data ? MixerAddSample(&m, data, frames, SOUND_VOICES) : -1;
        }
        // j counts steps through all loops, so it sets the time, while its remainder picks the
        // column: in a second loop, j = 9 plays column 1.
        for (int j = 0; j < GRID_COLUMNS * t.loops; j++)
            for (int r = 0; r < GRID_ROWS; r++)
                if (g_s.CheckTbl[r][j % GRID_COLUMNS])
                    MixerPlayAt(&m, handle[PitchIndex(&g_s, r, j % GRID_COLUMNS)],
                                ExpectedFrame(g_s.Tempo, j));
        // The file lasts to the end of the last loop, or to the end of the last play if that is
        // later. In the first case the last note ends at 77175 + 4000 = 81175, so the loop's 88200
        // frames decide.
        uint64_t frames = ExpectedFrame(g_s.Tempo, GRID_COLUMNS * t.loops);
        for (int i = 0; i < m.playCount; i++) frames = std::max(frames, m.plays[i].end);
        ASSERT_EQ(WAVE_HEADER_BYTES + 4 * frames, file.size())
            << t.what << ": rings out to silence";
        std::vector<int16_t> want(2 * frames);
        MixerRenderRange(&m, 0, want.data(), (int)frames);
        // Differences are counted and checked once, so a wrong render gives one failure instead of
        // one for every sample.
        size_t differ = 0;
        for (size_t f = 0; f < frames; f++)
            for (int ch = 0; ch < 2; ch++) differ += FrameOf(file, f, ch) != want[2 * f + ch];
        EXPECT_EQ(0u, differ) << t.what;

        // The header of a 16-bit stereo file at 44.1 kHz.
        EXPECT_EQ(0, memcmp(file.data(), "RIFF", 4));
        // A RIFF size leaves out the tag and the size field itself, eight bytes together.
        EXPECT_EQ(file.size() - 8, Le32(&file[4]));
        EXPECT_EQ(0, memcmp(&file[8], "WAVEfmt ", 8));
        EXPECT_EQ(16u, Le32(&file[16]));
        // Two 16-bit fields are read as one number, the earlier in the low half: 1 at byte 20 and
        // 2 at byte 22.
        EXPECT_EQ(0x00020001u, Le32(&file[20])) << "integer PCM, two channels";
        EXPECT_EQ(44100u, Le32(&file[24]));
        EXPECT_EQ(44100u * 4, Le32(&file[28]));
        EXPECT_EQ(0x00100004u, Le32(&file[32])) << "four bytes a frame, 16 bits a sample";
        EXPECT_EQ(0, memcmp(&file[36], "data", 4));
        EXPECT_EQ(4 * frames, Le32(&file[40]));
    }
}

TEST(WaveExport, EachStepsNotesStartOnItsFrame) {
    // Notes shorter than a step: the sound is silent up to each step's frame and only there starts.
    for (int tempo : {120, 122, 510}) {
        Open("v1/t120/s12/xxxxxxxx/--------/--------/--------/--------/--------");
        g_s.Tempo = tempo;
        // Notes must end before the next step even at tempo 510; if they touched, the search below
        // would see one long note.
        g_fake.sampleFrames = 600;
        const std::vector<uint8_t> file = WaveFile(2, 1 << 16);
        std::vector<uint64_t> onsets;
        const size_t frames = (file.size() - WAVE_HEADER_BYTES) / 4;
        // A note starts at a sounding frame after a silent one, or at frame 0. This works because
        // the fake's notes hold no zero frame, which would look like a second start.
        for (size_t f = 0; f < frames; f++)
            if (FrameOf(file, f, 0) != 0 && (f == 0 || FrameOf(file, f - 1, 0) == 0))
                onsets.push_back(f);
        // Eight columns in two loops. This is an ASSERT because the next line indexes onsets up to
        // 15.
        ASSERT_EQ(16u, onsets.size()) << tempo;
        for (int j = 0; j < 16; j++) EXPECT_EQ(ExpectedFrame(tempo, j), onsets[j]) << tempo;
        EXPECT_EQ(ExpectedFrame(tempo, 16), frames) << "a note that ends within the loop";
    }
}

TEST(WaveExport, RingsOutToSilenceForAtMostThreeSeconds) {
    // Eight steps of 11025 frames make a loop of 88200, and the last step starts at 77175. A note
    // of 4000 ends inside the loop, one of 30000 extends the file to 107175, and one of 250000
    // would reach 327175 but is cut at 88200 + 132300 = 220500.
    static const struct {
        const char *link;
        uint32_t sampleFrames;
        uint64_t frames;
    } CASES[] = {
        {"v1/t120/s12/--------/--------/--------/--------/--------/--------", 0, 88200},
        {"v1/t120/s12/-------x/--------/--------/--------/--------/--------", 4000, 88200},
        {"v1/t120/s12/-------x/--------/--------/--------/--------/--------", 30000,
         7 * 11025 + 30000},
        {"v1/t120/s12/-------x/--------/--------/--------/--------/--------", 250000,
         88200 + 3 * 44100},
    };
    for (const auto &t : CASES) {
        Open(t.link);
        g_fake.sampleFrames = t.sampleFrames;
        char why[96];
        EXPECT_EQ((int64_t)(WAVE_HEADER_BYTES + 4 * t.frames),
                  StartWaveExport(&g_w, &g_s, 1, why, sizeof why))
            << t.link << " with notes of " << t.sampleFrames << " frames";
    }
}

TEST(WaveExport, RefusesANoteWithoutItsSampleAndALoopCountOutOfRange) {
    Open("v1/t120/s12/x-------/--------/--------/--------/--------/--------");
    g_fake.failLoads = "029.wav"; // the top string's E4
    // The bank is loaded again because failLoads had to be set after Open's reset. Starting the
    // state afresh also turns off the cell the link had set, so the missing sample is not needed
    // at first.
    InitAppState(&g_s);
    LoadSampleBank(&g_s);
    char why[96] = "";
    EXPECT_EQ(0, StartWaveExport(&g_w, &g_s, 1, why, sizeof why) < 0) << "nothing uses E4 yet";
    g_s.CheckTbl[0][3] = 1;
    EXPECT_EQ(-1, StartWaveExport(&g_w, &g_s, 1, why, sizeof why));
    EXPECT_NE(nullptr, strstr(why, "E4")) << why;
    // One semitone up moves the same cell off the missing sample, so the refusal depends on the
    // notes in use, not on the bank being complete.
    g_s.AllShiftUpValue = 13;
    EXPECT_LT(0, StartWaveExport(&g_w, &g_s, 1, why, sizeof why)) << "F4 has its sample";
    for (int loops : {0, -1, EXPORT_LOOPS_MAX + 1})
        EXPECT_EQ(-1, StartWaveExport(&g_w, &g_s, loops, why, sizeof why)) << loops;
    EXPECT_LT(0, StartWaveExport(&g_w, &g_s, EXPORT_LOOPS_MAX, why, sizeof why));
}

TEST(MidiExport, TheFullestGridFitsAndEveryTrackEndsWhereItSays) {
    Open("v1/t512/s24/xxxxxxxx/xxxxxxxx/xxxxxxxx/xxxxxxxx/xxxxxxxx/xxxxxxxx");
    // The 64 extra bytes keep a small overrun inside the array, where the 0xAA fill makes it
    // visible.
    static uint8_t file[MIDI_FILE_MAX + 64];
    memset(file, 0xAA, sizeof file);
    const int n = WriteMidiFile(&g_s, file);
    ASSERT_LE(n, MIDI_FILE_MAX);
    EXPECT_EQ(0xAA, file[MIDI_FILE_MAX]) << "nothing written past the room";
    // The length is given because the header contains zero bytes, at which a string comparison
    // would stop. The last two bytes, 01 E0, are 480.
    ASSERT_EQ(0, memcmp(file, "MThd\0\0\0\6\0\1\0\2\1\xE0", 14)) << "type 1, two tracks, 480";
    int at = 14;
    for (int track = 0; track < 2; track++) {
        ASSERT_EQ(0, memcmp(file + at, "MTrk", 4));
        const uint32_t length = (uint32_t)file[at + 4] << 24 | (uint32_t)file[at + 5] << 16 |
                                (uint32_t)file[at + 6] << 8 | file[at + 7];
        // A track's length leaves out its own eight-byte header, so this lands just past the
        // track, where the three bytes before must be the end-of-track event.
        at += 8 + (int)length;
        ASSERT_LE(at, n);
        EXPECT_EQ(0, memcmp(file + at - 3, "\xFF\x2F\x00", 3)) << "track " << track;
    }
    EXPECT_EQ(n, at);
}

TEST(ExportFileName, NamesTheTempoAndTransposition) {
    Open("v1/t96/s3/x-------/--------/--------/--------/--------/--------");
    char name[64];
    ExportFileName(&g_s, "wav", name, sizeof name);
    EXPECT_STREQ("tolvane-t96-s3.wav", name);
}

// ---- the window's clipboard keys

static const char *g_pressAt3 = nullptr; // "c" or "v": pressed with Ctrl, or "C"/"V" alone
static void PressAtPumpThree(int pump) {
    // The fake calls this at every pump, so g_pressAt3 must be set before the program starts, not
    // just by the third pump.
    const bool ctrl = g_pressAt3[0] == 'c' || g_pressAt3[0] == 'v';
    // Setting bit 0x20 turns a capital into its small letter, so "C" and "c" give the same key and
    // differ only in Ctrl.
    const int key = (g_pressAt3[0] | 0x20) == 'c' ? KEY_C : KEY_V;
    if (pump == 3) {
        g_fake.keys[KEY_LCTRL] = ctrl;
        g_fake.keys[key] = 1;
    }
    // Held on for a few frames: a held key is one press.
}

static int Count(FakeKind kind, const char *containing) {
    int n = 0;
    for (int i = 0; i < FakeCallCount(); i++)
        n += FakeCallAt(i).kind == kind && strstr(FakeCallAt(i).text, containing) != nullptr;
    return n;
}

TEST(ClipboardKeys, CtrlCCopiesTheLinkAndCtrlVOpensOneAndNothingElseChanges) {
    static const char START[] = "v1/t150/s7/x-------/-x------/--------/--------/--------/-------x";
    static const char OTHER[] = "v1/t96/s20/--------/--------/xxxx----/--------/--------/--------";
    // Each case starts from START and names the link the state must hold at the end. Tempo 97 is
    // refused for being odd, which leaves START in place with one warning, as an empty clipboard
    // does.
    static const struct {
        const char *press, *clipboard, *opens;
        int copies, warnings;
    } CASES[] = {
        {"c", nullptr, START, 1, 0},
        {"v", OTHER, OTHER, 0, 0},
        {"v",
         "  https://example.org/tolvane/#v1/t96/s20/--------/--------/xxxx----/--------/"
         "--------/--------\n",
         OTHER, 0, 0},
        // The address's own '#' is the last: text before it may hold one too.
        {"v",
         "Pattern #2: https://example.org/tolvane/#v1/t96/s20/--------/--------/xxxx----/"
         "--------/--------/--------",
         OTHER, 0, 0},
        {"v", "v1/t97/s20/--------/--------/xxxx----/--------/--------/--------", START, 0, 1},
        {"v", nullptr, START, 0, 1},
        {"C", OTHER, START, 0, 0},
        {"V", OTHER, START, 0, 0},
    };
    for (const auto &t : CASES) {
        FakeReset();
        // The window closes by itself after eight pumps, which lets TolvaneMain return with the
        // key still down since the third.
        g_fake.pumpsBeforeClose = 8;
        g_fake.clipboard = t.clipboard;
        g_pressAt3 = t.press;
        g_fake.onPump = PressAtPumpThree;
        static AppState s;
        EXPECT_EQ(0, TolvaneMain(&s, START));
        char link[LINK_SIZE];
        // Writing the state back as a link compares tempo, transposition and grid in one string.
        WriteLink(&s, link);
        EXPECT_STREQ(t.opens, link) << t.press << " " << (t.clipboard ? t.clipboard : "(none)");
        EXPECT_EQ(t.copies, FakeCount(FAKE_CLIPBOARD)) << t.press;
        // Together with the count above, this shows that each copied text held START and nothing
        // else was put on the clipboard.
        EXPECT_EQ(t.copies, Count(FAKE_CLIPBOARD, START)) << "the link at the time of the press";
        EXPECT_EQ(t.warnings, Count(FAKE_WARN, "clipboard")) << t.press;
        EXPECT_EQ(0, s.timerSW) << "nothing the frame's keys do";
    }
}
