// shared.h -- what the rooms of the SDL platform tell each other; each room's statics stay its own.
#pragma once

#include "platform/common/config.h"
#include "platform/common/frame.h"
#include "platform/common/mixer.h"

#include <SDL.h>

#include <atomic>
#include <cstdint>

// ---- the configuration recorded before start-up (platform/common/config.h)
extern int g_verbose; // --verbose: say how the sound was set up, and where each play was placed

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
// From now on, a second start calls `show` (on a thread of the lock's own) before it ends.
void ListenForSecondStarts(void (*show)(void));
// One spelling per display: ":73", ":73.0" and "unix:73" are the same local display; a host name
// is kept, since "otherhost:73" is another machine's.
void NormaliseDisplayName(const char *display, char *out, size_t size);
// A real folder (not a link) owned by this user that nobody else may enter or write: the only
// kind the lock file is kept in.
bool IsPrivateFolder(const char *path);

// ---- window.cpp: the window, its state and the presenter
// Whether SDL is asked for its Wayland driver first: the window is then on WAYLAND_DISPLAY.
bool WantsWayland(void);
extern SDL_Window *g_window;
extern SDL_Surface *g_frame; // the picture, kept from frame to frame
extern int g_closed;         // the window was closed: final
int OpenWindow(void);
// Lets pass the X error SDL's wake-up event brings when it meets a window just destroyed; before
// SDL starts.
void FilterXErrors(void);
void CloseWindow(void);
bool VideoDriverIsInvisible(void);
void HandleWindowEvent(const SDL_WindowEvent &e);
bool WindowInactive(void);
// Shows the window again if it was minimised, above the others, for a second start.
void BringWindowForward(void);
// Whole-number factor by which every frame pixel is shown as an s x s block (1 to 4).
int DisplayScale(void);
// Paints the rows whose drawing changed and pushes them to the window, each pixel an s x s block.
void PresentChangedRows(void);

// ---- input.cpp: SDL's input events into the latch
void HandleInputEvent(const SDL_Event &e);

// ---- samples.cpp: the sample files
// The rate every sample is converted to and the sound plays at.
constexpr int MIX_RATE = 44100;
// Reads a WAVE file into mono 16-bit frames at the mixer's rate, held until shut-down: the frames,
// or null for anything that is not one audible note.
const int16_t *ReadSampleFile(const char *path, uint32_t *frames);
// Frees every sample read.
void ReleaseSampleFiles(void);

// ---- sound.cpp: the seam's sound calls, the orders they hand the thread that feeds the sound,
// and the choice between the server stream and SDL's audio device
void OpenAudio(void);
void CloseAudio(void);
void PauseSound(bool paused);
// Reopens the device after it went away.
void HandleSoundEvent(const SDL_Event &e);
// Called at every pump: tries again, now and then, to open a device that went away, and says
// what the sound's thread reported.
void KeepSoundDevice(void);
// How many times a stream or device has been opened since start-up, and how many times one was
// tried, to tell a reopening and a retry.
int SoundOpenings(void);
int SoundOpenAttempts(void);

// A fixed ring between two threads that never waits: one thread puts, the other takes (each
// instance says which). The counts run on through their wrap, which only keeps the ring's places
// in step where N divides 2^32.
template <typename T, uint32_t N> struct Handover {
    static_assert(N > 0 && (N & (N - 1)) == 0, "a handover's size is a power of two");
    T items[N];
    std::atomic<uint32_t> put{0}, taken{0};
    // False when full.
    bool Put(const T &x) {
        const uint32_t p = put.load(std::memory_order_relaxed);
        if (p - taken.load(std::memory_order_acquire) == N) return false;
        items[p % N] = x;
        put.store(p + 1, std::memory_order_release);
        return true;
    }
    // False when empty.
    bool Take(T *x) {
        const uint32_t t = taken.load(std::memory_order_relaxed);
        if (t == put.load(std::memory_order_acquire)) return false;
        *x = items[t % N];
        taken.store(t + 1, std::memory_order_release);
        return true;
    }
    // Forgets what was put; only while nothing takes.
    void Clear(void) { taken.store(put.load()); }
};

enum SoundOrderKind { ORDER_PLAY, ORDER_CANCEL, ORDER_PAUSE, ORDER_RESUME };
struct SoundOrder {
    int kind;
    int handle, id; // the sample, and the play's name for a cancel
    uint64_t atUs;  // when a play should sound, on MonotonicNs's clock in microseconds; 0: at once
};
// The feeding thread's side: the next order, or false when there is none.
bool TakeSoundOrder(SoundOrder *o);
// The feeding thread's side: adds to its mixer the samples loaded since it last looked.
void TakeNewSamples(Mixer *m);
// A play placed at frame `at` of the sound stream while the server or device was reading frame
// `readAt`, a write taking `transportUs` to reach it, to show with --verbose: the feeding
// thread's side, which never waits; the main thread prints them.
void NoteSoundFrame(int id, uint64_t at, uint64_t readAt, uint64_t transportUs);

// ---- pulse.cpp: our own stream to a PulseAudio server (PulseAudio itself or PipeWire's)
// True unless SDL_AUDIODRIVER names another driver than the sound server's.
bool SoundServerWanted(void);
// Connects to the server and starts the feeding thread on `m`, held from the start if `paused`:
// true once the stream is playing, false when no server answers. The thread then keeps the
// stream, reconnecting when it is lost.
bool OpenServerStream(Mixer *m, bool paused);
// Wakes the feeding thread for the orders just given.
void WakeServerStream(void);
// Stops the thread and closes the stream; the mixer is the caller's again.
void CloseServerStream(void);
// What the feeding thread has to say, once each: the path, the scheduling it got, a queue grown.
// Fills `line` and returns true while there is something.
bool ServerStreamNews(char *line, int size);
// True once the feeding thread has ended by itself (its loop failed): the stream is then lost.
bool ServerStreamEnded(void);

// ---- device.cpp: SDL's audio device, where no sound server answers
// Opens SDL's default device on `m`, held from the start if `paused`: false when there is none
// (SDL_GetError says why).
bool OpenDeviceStream(Mixer *m, bool paused);
// Wakes the device's thread for the orders just given.
void WakeDeviceStream(void);
// Closes the device; the mixer is the caller's again.
void CloseDeviceStream(void);
// What the device has to say, once: its driver and buffer.
bool DeviceStreamNews(char *line, int size);
// True for the event that says the open device went away.
bool DeviceStreamRemoved(const SDL_Event &e);
// Ends SDL's audio, after the last device closed.
void QuitDeviceAudio(void);

// ---- realtime.cpp: real-time scheduling for the feeding thread
// Makes the thread `tid` of this process real-time, as far as it may: a line for --verbose
// saying what it got (read back after asking) and, where a way was refused, why. Bounded: rtkit
// on the system bus is given at most a few seconds in all, connecting included.
void MakeThreadRealtime(int tid, char *said, int size);
