// main.cpp -- the process entry: one AppState for the life of the process.
#include "app/app.h"

static AppState g_state;

int main(void) { return TolvaneMain(&g_state); }
