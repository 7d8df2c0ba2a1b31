// shared.h -- what the rooms of the SDL platform tell each other; each room's statics stay its own.
#pragma once

#include "platform/common/config.h"
#include "platform/common/frame.h"

#include <SDL.h>

#include <cstdint>

// ---- the configuration recorded before start-up (platform/common/config.h)

// ---- system.cpp: events
// Handles an event that arrived while waiting for the next frame: true for a press or a close,
// which should not wait.
bool HandleEventWhileWaiting(const SDL_Event &e);

// ---- time.cpp: the clock and frame pacing
// Nanoseconds on the clock Plat_GetTickCount counts in milliseconds.
uint64_t MonotonicNs(void);
// Paces frames at this many a second.
void SetFrameRate(int rate);
// Starts pacing afresh from now: the next frame need not wait (first frame, back from inactive).
void RestartPacing(void);
// Waits until the next frame is due, or a key or button is pressed; not at all with pacing off.
void WaitForNextFrame(void);

// ---- instance.cpp: one copy per user and display
int TakeInstanceLock(void);
void ReleaseInstanceLock(void);
// One spelling per display: ":73", ":73.0" and "unix:73" are the same local display; a host name
// is kept, since "otherhost:73" is another machine's.
void NormaliseDisplayName(const char *display, char *out, size_t size);
// A real folder (not a link) owned by this user that nobody else may enter or write: the only
// kind the lock file is kept in.
bool IsPrivateFolder(const char *path);

// ---- window.cpp: the window, its state and the presenter
extern SDL_Window *g_window;
extern SDL_Surface *g_frame; // the picture, kept from frame to frame
extern int g_closed; // the window was closed: final
int OpenWindow(void);
void CloseWindow(void);
bool VideoDriverIsInvisible(void);
void HandleWindowEvent(const SDL_WindowEvent &e);
bool WindowInactive(void);
// Whole-number factor by which every frame pixel is shown as an s x s block (1 to 4).
int DisplayScale(void);
// Paints the rows whose drawing changed and pushes them to the window, each pixel an s x s block.
void PresentChangedRows(void);

// ---- input.cpp: SDL's input events into the latch
void HandleInputEvent(const SDL_Event &e);

// ---- sound.cpp: samples and their voices
// Reads a WAVE file into mono 16-bit frames at the mixer's rate, held until shut-down: the frames,
// or null for anything that is not one audible note.
const int16_t *ReadSampleFile(const char *path, uint32_t *frames);
void OpenAudio(void);
void CloseAudio(void);
void PauseSound(bool paused);
// Reopens the device after it went away.
void HandleSoundEvent(const SDL_Event &e);
// Called at every pump: tries again, now and then, to open a device that went away.
void KeepSoundDevice(void);
