// scale.h -- the window's whole-number scale on a high-resolution desktop: what the user and the
// desktop ask for, and what fits the screen; and a frame scaled by any amount onto device pixels,
// nearest neighbour, as the page shows it. No SDL here, so tests check it with a table.
#pragma once

constexpr int MAX_SCALE = 4;

// The scale GDK_SCALE asks for, as GTK reads it: a whole number from 1 to MAX_SCALE; 0 where it
// is unset or anything else.
int ScaleFromSetting(const char *gdkScale);
// The scale the desktop's Xft.dpi asks for: 2 from 144 dpi (150 %), 3 from 240 dpi; 1 below and
// where there is none (0).
int ScaleFromDpi(double dpi);
// The largest whole scale up to `asked` at which a width x height frame fits in the display's
// usable area (zero when unknown: then `asked` stands); never below 1.
int ScaleThatFits(int asked, int width, int height, int usableWidth, int usableHeight);

// The frame pixel (of `frameSize` along one side) that device pixel `device` (of `deviceSize`)
// shows: the one under the device pixel's middle, the lower one where the middle falls on a
// boundary. Counted in whole numbers, so a pointer on a device pixel maps back to exactly the
// frame pixel it shows.
int ShownPixel(int device, int deviceSize, int frameSize);
// The first device pixel that shows frame pixel `frame` or one after it (`deviceSize` past the
// last).
int FirstDevicePixel(int frame, int deviceSize, int frameSize);
