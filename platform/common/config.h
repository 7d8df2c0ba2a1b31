// config.h -- the configuration the program records before start-up, the same on every platform.
#pragma once

extern int g_width, g_height, g_rate; // the frame's size; the display rate to assume
extern char g_title[256];
