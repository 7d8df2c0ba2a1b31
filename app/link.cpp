// link.cpp -- the pattern, the tempo and the transposition as a short line of text. The first
// field names the format's version, so that a link made today still opens after the format grows.
#include "app/link.h"

#include "input/input.h"

#include <cstdio>
#include <cstring>

static const char VERSION[] = "v1";
static const char ON = 'x', OFF = '-';

void WriteLink(const AppState *s, char link[LINK_SIZE]) {
    int n = snprintf(link, LINK_SIZE, "%s/t%d/s%d", VERSION, s->Tempo, s->AllShiftUpValue);
    for (int r = 0; r < GRID_ROWS && n + 1 + GRID_COLUMNS < LINK_SIZE; r++) {
        link[n++] = '/';
        for (int c = 0; c < GRID_COLUMNS; c++) link[n++] = s->CheckTbl[r][c] ? ON : OFF;
    }
    link[n] = '\0';
}

// Reads `tag` then 1 to 3 digits up to the next '/' or the end; the number, or -1.
static int ReadNumber(const char **at, char tag) {
    const char *p = *at;
    if (*p++ != tag) return -1;
    int value = 0, digits = 0;
    for (; *p >= '0' && *p <= '9'; p++, digits++) {
        if (digits == 3) return -1;
        value = value * 10 + (*p - '0');
    }
    if (digits == 0 || (*p != '/' && *p != '\0')) return -1;
    *at = p;
    return value;
}

static int Fail(char *why, int whySize, const char *what) {
    snprintf(why, (size_t)whySize, "%s", what);
    return -1;
}

int ReadLink(const char *link, AppState *s, char *why, int whySize) {
    // Said first: a long line cut short anywhere would otherwise be refused for what it lacks.
    if (strlen(link) >= (size_t)LINK_SIZE) {
        snprintf(why, (size_t)whySize, "it is too long: a link is at most %d characters",
                 LINK_SIZE - 1);
        return -1;
    }
    const size_t v = sizeof VERSION - 1;
    if (strncmp(link, VERSION, v) != 0 || link[v] != '/') {
        const char *p = link[0] == 'v' ? link + 1 : link;
        while (*p >= '0' && *p <= '9') p++;
        if (p > link + 1 && *p == '/')
            return Fail(why, whySize, "it is of a newer version than this page reads");
        return Fail(why, whySize, "it does not start with \"v1/\"");
    }
    const char *p = link + v + 1;
    const int tempo = ReadNumber(&p, 't');
    // Only what the keys can reach: an odd tempo is a hand-edited one.
    if (tempo < TEMPO_MIN || tempo > TEMPO_MAX || tempo % TEMPO_STEP != 0)
        return Fail(why, whySize, "its tempo is not an even number from 10 to 512");
    if (*p++ != '/') return Fail(why, whySize, "it ends after the tempo");
    const int shift = ReadNumber(&p, 's');
    if (shift < TRANSPOSE_MIN || shift > TRANSPOSE_MAX)
        return Fail(why, whySize, "its transposition is not a number from 0 to 24");
    int cells[GRID_ROWS][GRID_COLUMNS];
    for (int r = 0; r < GRID_ROWS; r++) {
        if (*p++ != '/') {
            snprintf(why, (size_t)whySize, "it has %d strings, fewer than 6", r);
            return -1;
        }
        for (int c = 0; c < GRID_COLUMNS; c++, p++) {
            if (*p != ON && *p != OFF) {
                snprintf(why, (size_t)whySize, "string %d is not 8 steps of 'x' and '-'", r + 1);
                return -1;
            }
            cells[r][c] = *p == ON;
        }
    }
    if (*p != '\0') return Fail(why, whySize, "there is more after the 6th string");
    s->Tempo = tempo;
    s->AllShiftUpValue = shift;
    memcpy(s->CheckTbl, cells, sizeof cells);
    return 0;
}

void LinkInText(const char *text, char *link, int size) {
    const char *hash = strrchr(text, '#');
    const char *p = hash ? hash + 1 : text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    int n = 0;
    for (; p[n] && n + 1 < size; n++) link[n] = p[n];
    while (n > 0 && (link[n - 1] == ' ' || link[n - 1] == '\t' || link[n - 1] == '\n' ||
                     link[n - 1] == '\r'))
        n--;
    link[n] = '\0';
}
