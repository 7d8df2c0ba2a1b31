// link.h -- the pattern, the tempo and the transposition as a short line of text, for a page's
// address: written as they change, read when a link is opened.
#pragma once

#include "state/state.h"

// The longest line WriteLink makes, with its terminating zero.
constexpr int LINK_SIZE = 80;

// Writes the state's pattern, tempo and transposition, e.g.
// "v1/t120/s0/x-------/--------/--------/--------/--------/--------" (strings from the top, a
// step an 'x' where a note is on).
void WriteLink(const AppState *s, char link[LINK_SIZE]);
// Reads a line WriteLink made (this version's or an older one's) into the state: 0; or -1 with
// the state untouched and why in `why`.
int ReadLink(const char *link, AppState *s, char *why, int whySize);
// The link in a text a person hands over (a command line, the clipboard): the text itself, or what
// follows the '#' of a page's whole address, without the spaces and line ends around it.
void LinkInText(const char *text, char *link, int size);
