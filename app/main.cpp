// main.cpp -- the process entry: the command line, then one AppState for the life of the process.
#include "app/app.h"
#include "app/export.h"
#include "app/link.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Parsing comes first and touches no pattern: main collects the options, then sets up the state
// and reads the link into it, so a bad argument or link ends the process with status 2 before a
// window opens or a file is created. After that the run takes one of two paths. With an export
// option, the files are made from this state and the process ends. Otherwise TolvaneMain takes
// over; it sets the state up afresh, which is why it is handed the link's text as well.
static AppState g_state;

// The limits are typed out by hand: 100 loops is EXPORT_LOOPS_MAX and 3 seconds is
// RING_OUT_MAX_MS, so a change to either constant needs one here.
static const char USAGE[] =
    "Usage: tolvane [OPTION]...\n"
    "A step sequencer for a six-string guitar, laid out like tablature: six strings by eight\n"
    "steps in one window.\n"
    "\n"
    "  left click on a cell   switch its note on or off, and hear it\n"
    "  Space                  start or stop looping the eight steps\n"
    "  Up, Down               tempo up or down by 2 beats per minute (10 to 512)\n"
    "  Shift+Up, Shift+Down   transpose every note by a semitone (0 to 24); the tempo\n"
    "                         changes with it, as with Up and Down alone\n"
    "  Ctrl+C                 put the pattern's link on the clipboard\n"
    "  Ctrl+V                 open the pattern of the link on the clipboard\n"
    "  Escape                 quit\n"
    "\n"
    "Options:\n"
    "  --pattern LINK       start with the pattern, tempo and transposition of LINK: what\n"
    "                       follows '#' in the page's address (v1/t120/s12/x-------/...), or\n"
    "                       the whole address\n"
    "  --export-wav FILE    write the loop as a WAVE file (44.1 kHz, 16-bit stereo) and end,\n"
    "                       with no window and no sound\n"
    "  --loops N            with --export-wav: N loops (1 to 100; 1 by default), then what\n"
    "                       still rings, up to 3 seconds\n"
    "  --export-midi FILE   write the loop as a Standard MIDI File and end\n"
    "                       (the pattern of the files: --pattern's, else the empty grid at\n"
    "                       tempo 120 and transposition 12)\n"
    "  -v, --verbose        say how the sound was set up, and where each note was played\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "The samples are OCT3/001.wav to OCT3/041.wav, looked for in the folder Tolvane is started\n"
    "in, then beside the program (<program's folder>/OCT3, as a build leaves them), then in the\n"
    "installed bank (<program's folder>/../share/tolvane/OCT3). GDK_SCALE=2 doubles the\n"
    "window's size.\n";

// What the command line asks for.
struct Options {
    // Pointers into argv, null where the option was not given. The loops stay text until parsing
    // ends, so --loops may stand before --export-wav.
    const char *pattern, *wavFile, *midiFile, *loops;
};

// Says what is wrong with the command line, `format` naming the argument: exit status 2.
static int Usage(const char *format, const char *what) {
    fputs("tolvane: ", stderr);
    fprintf(stderr, format, what);
    fputs("\nTry 'tolvane --help'.\n", stderr);
    return 2;
}

// Writes `bytes` to the file at `path`: 0, or -1 having said why (a part written is removed).
static int WriteWhole(const char *path, FILE *f, const uint8_t *bytes, size_t n) {
    // On success the file stays open for the next part; on failure it is already closed, so the
    // caller must not go on to Finish.
    if (fwrite(bytes, 1, n, f) == n) return 0;
    // errno is read before fclose and remove, which may change it.
    fprintf(stderr, "tolvane: %s: %s\n", path, strerror(errno));
    fclose(f);
    remove(path);
    return -1;
}

static FILE *OpenOutput(const char *path) {
    FILE *f = fopen(path, "wb");
    if (!f) fprintf(stderr, "tolvane: %s: %s\n", path, strerror(errno));
    return f;
}

// fclose writes out what is still buffered, so a full disk may show only here.
static int Finish(const char *path, FILE *f) {
    if (fclose(f) == 0) return 0;
    fprintf(stderr, "tolvane: %s: %s\n", path, strerror(errno));
    remove(path);
    return -1;
}

static int ExportWave(const AppState *s, const char *path, int loops) {
    static WaveExport w;
    char why[96];
    // Comes before OpenOutput, which empties an existing file: a refused export leaves the old one
    // as it was.
    if (StartWaveExport(&w, s, loops, why, (int)sizeof why) < 0) {
        fprintf(stderr, "tolvane: %s is not written: %s\n", path, why);
        return -1;
    }
    FILE *f = OpenOutput(path);
    if (!f) return -1;
    static uint8_t part[1 << 16];
    // The first part is the 44 header bytes and 16373 frames of 4 bytes, 65536 in all; later full
    // parts hold 16384 frames.
    for (int n; (n = NextWaveBytes(&w, part, (int)sizeof part)) > 0;)
        if (WriteWhole(path, f, part, (size_t)n) != 0) return -1;
    return Finish(path, f);
}

static int ExportMidi(const AppState *s, const char *path) {
    uint8_t bytes[MIDI_FILE_MAX];
    const int n = WriteMidiFile(s, bytes);
    FILE *f = OpenOutput(path);
    if (!f || WriteWhole(path, f, bytes, (size_t)n) != 0) return -1;
    return Finish(path, f);
}

// The files asked for, with no window and no sound: 0, or 1 when one could not be written.
static int Export(const Options &o, int loops) {
    // Only a bank with nothing loaded stops here; a single missing note matters only if the
    // pattern uses it, and StartWaveExport checks that. MIDI needs no samples.
    if (o.wavFile && LoadSampleBank(&g_state) == NOTE_COUNT) {
        fprintf(stderr, "tolvane: %s is not written: no sample could be loaded\n", o.wavFile);
        return 1;
    }
    int failed = 0;
    // Each result is or-ed in as 0 or 1, so a WAVE that fails here does not keep the MIDI file
    // from being tried.
    if (o.wavFile) failed |= ExportWave(&g_state, o.wavFile, loops) != 0;
    if (o.midiFile) failed |= ExportMidi(&g_state, o.midiFile) != 0;
    return failed;
}

int main(int argc, char **argv) {
    Plat_OpenStandardStreams();
    Options o = {};
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!strcmp(arg, "-h") || !strcmp(arg, "--help")) {
            fputs(USAGE, stdout);
            return 0;
        }
        if (!strcmp(arg, "-V") || !strcmp(arg, "--version")) {
            printf("tolvane %s\n", TOLVANE_VERSION);
            return 0;
        }
        if (!strcmp(arg, "-v") || !strcmp(arg, "--verbose")) {
            Plat_SetVerbose(1);
            continue;
        }
        // The two arrays run in parallel: "--loops" is found at k = 3 and value[3] is &o.loops. A
        // new option goes at the same place in both.
        static const char *const WITH_VALUE[] = {"--pattern", "--export-wav", "--export-midi",
                                                 "--loops"};
        const char **value[] = {&o.pattern, &o.wavFile, &o.midiFile, &o.loops};
        constexpr int OPTIONS = (int)(sizeof WITH_VALUE / sizeof WITH_VALUE[0]);
        int k = 0;
        while (k < OPTIONS && strcmp(arg, WITH_VALUE[k]) != 0) k++;
        if (k == OPTIONS)
            return Usage(arg[0] == '-' ? "unknown option '%s'" : "unexpected argument '%s'", arg);
        // Whatever follows is taken as the value, even if it starts with '-'; a repeated option
        // keeps its last value.
        if (i + 1 == argc) return Usage("option '%s' needs a value", arg);
        *value[k] = argv[++i];
    }
    int loops = 1;
    if (o.loops) {
        char *end = nullptr;
        const long n = strtol(o.loops, &end, 10);
        if (!o.wavFile) return Usage("'%s' goes with --export-wav", "--loops");
        // Refuses text with no digits, a tail as in "3x", and numbers out of range, all before the
        // cast to int.
        if (end == o.loops || *end || n < 1 || n > EXPORT_LOOPS_MAX)
            return Usage("the loops are a number from 1 to 100, not '%s'", o.loops);
        loops = (int)n;
    }
    // ReadLink sets only the tempo, the transposition and the grid, so the rest must be in place
    // first.
    InitAppState(&g_state);
    // Holds 255 characters where ReadLink accepts 79, so a long unbroken line is still refused as
    // too long after being cut.
    char link[256] = "";
    if (o.pattern) {
        LinkInText(o.pattern, link, (int)sizeof link);
        char why[96];
        if (ReadLink(link, &g_state, why, (int)sizeof why) != 0) {
            fprintf(stderr, "tolvane: the pattern '%s' cannot be opened: %s\n", o.pattern, why);
            return 2; // before any window, and nothing written
        }
    }
    if (o.wavFile || o.midiFile) return Export(o, loops);
    // The window starts from the start values, then opens the link.
    return TolvaneMain(&g_state, o.pattern ? link : nullptr);
}
