// main.cpp -- the process entry: the command line, then one AppState for the life of the process.
#include "app/app.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

static AppState g_state;

static const char USAGE[] =
    "Usage: tolvane [OPTION]\n"
    "A step sequencer for a six-string guitar, laid out like tablature: six strings by eight\n"
    "steps in one window.\n"
    "\n"
    "  left click on a cell   switch its note on or off, and hear it\n"
    "  Space                  start or stop looping the eight steps\n"
    "  Up, Down               tempo up or down by 2 beats per minute (10 to 512)\n"
    "  Shift+Up, Shift+Down   transpose every note by a semitone (0 to 24); the tempo\n"
    "                         changes with it, as with Up and Down alone\n"
    "  Escape                 quit\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "The samples are OCT3/001.wav to OCT3/041.wav, looked for in the folder Tolvane is started\n"
    "in, then beside the program (<program's folder>/OCT3, as a build leaves them), then in the\n"
    "installed bank (<program's folder>/../share/tolvane/OCT3). GDK_SCALE=2 doubles the\n"
    "window's size.\n";

int main(int argc, char **argv) {
    Plat_OpenStandardStreams();
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
            fputs(USAGE, stdout);
            return 0;
        }
        if (!strcmp(argv[i], "-V") || !strcmp(argv[i], "--version")) {
            printf("tolvane %s\n", TOLVANE_VERSION);
            return 0;
        }
        if (!strcmp(argv[i], "-v") || !strcmp(argv[i], "--verbose")) {
            Plat_SetVerbose(1);
            continue;
        }
        fprintf(stderr, "tolvane: %s '%s'\nTry 'tolvane --help'.\n",
                argv[i][0] == '-' ? "unknown option" : "unexpected argument", argv[i]);
        return 2;
    }
    return TolvaneMain(&g_state);
}
