// pulse.cpp -- our own stream to a PulseAudio server (PulseAudio itself, or PipeWire's): a queue
// long enough to ride out a busy machine, whose future is rewritten when a note is placed in it,
// fed by a real-time thread of its own that never waits on the main thread.
#include "platform/common/stream_clock.h"
#include "platform/sdl/shared.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

constexpr int FRAME_BYTES = 4; // 16-bit stereo
// What the server is asked to keep queued: its own buffer, and so how soon a click written just
// past its read position is heard, follows from this (see REFILL_PARTS), so it stays short.
constexpr int SERVER_QUEUE_MS = 50;
// What we keep written past the server's read position, beyond what it asks for: long enough that
// the machine stopping for 100 ms (seen on a busy virtual machine: nothing in it runs, and the
// server then plays the time it missed at once) does not run it dry. Where it still runs dry this
// doubles, up to the longest. A click does not wait for it: it is written into the queue's future.
constexpr int START_LEAD_MS = 200;
constexpr int LONGEST_LEAD_MS = 800;
constexpr pa_usec_t TOP_UP_EVERY_US = 20000;
constexpr uint32_t RENDER_FRAMES = (uint32_t)(MIX_RATE * 250 / 1000); // one write at most
// The server asks for more whenever a quarter of its queue has played. PulseAudio then sizes the
// sound card's own buffer to a quarter of the queue (half of what is left after two requests): a
// play written into our queue is heard that long after it. At half the queue the card's buffer
// would go to its least, where a null sink was seen to rewind all the time and run 0.17 % fast.
constexpr int REFILL_PARTS = 4;
// The server's read position is followed between its reports by the clock; asked this often, it
// stays within a fraction of a millisecond of the server's even where the two clocks drift.
constexpr pa_usec_t TIMING_EVERY_US = 50000;
constexpr pa_usec_t RECONNECT_US = 500000; // a lost server is looked for again this often
constexpr int OPEN_WAIT_MS = 3000;         // a server that answers slower than this is none

// ---- shared by the two threads: the rest below is the feeding thread's own

enum { SERVER_CONNECTING, SERVER_PLAYING, SERVER_NONE };
static std::atomic<int> g_state{SERVER_CONNECTING};
static std::atomic<bool> g_quit{false};
static pa_mainloop *g_loop = nullptr; // the main thread only wakes it
static Mixer *g_mixer = nullptr;
static pthread_t g_thread;
static bool g_threadStarted = false;

// What the feeding thread has to say, handed over without waiting: a line dropped when full.
struct NewsLine {
    char text[200];
};
static Handover<NewsLine, 16> g_news;

__attribute__((format(printf, 1, 2))) static void Say(const char *format, ...) {
    NewsLine line;
    va_list ap;
    va_start(ap, format);
    vsnprintf(line.text, sizeof line.text, format, ap);
    va_end(ap);
    g_news.Put(line);
}

bool ServerStreamNews(char *line, int size) {
    NewsLine taken;
    if (!g_news.Take(&taken)) return false;
    snprintf(line, (size_t)size, "%s", taken.text);
    return true;
}

// ---- the feeding thread's own

static pa_context *g_context = nullptr;
static pa_stream *g_stream = nullptr;
static bool g_serverLost = false, g_streamLost = false;
static bool g_everPlayed = false; // a server answered once: from then on it is waited for
static int g_serverQueueMs = SERVER_QUEUE_MS; // or the user's own, PULSE_LATENCY_MSEC
static bool g_pipewire = false;    // PipeWire's server hands sound on a graph cycle at a time
static uint32_t g_cycleFrames = 0; // that cycle, as the server's requests show it
static int g_leadMs = START_LEAD_MS;
static uint64_t g_lastGrowUs = 0;
static unsigned g_underruns = 0;
static uint64_t g_base = 0; // the mixer's frame at the stream's first byte
static uint64_t g_next = 0; // the mixer's frame at the stream's write index
static StreamClock g_clock; // the mixer's frames against the clock, by what the server plays
static int16_t g_render[2 * RENDER_FRAMES];

static uint64_t NowUs(void) { return MonotonicNs() / 1000u; }

static pa_buffer_attr QueueOf(int ms) {
    pa_buffer_attr a;
    a.maxlength = (uint32_t)-1;
    a.tlength = (uint32_t)(MIX_RATE * ms / 1000 * FRAME_BYTES);
    a.prebuf = (uint32_t)-1;
    a.minreq = a.tlength / REFILL_PARTS / FRAME_BYTES * FRAME_BYTES;
    a.fragsize = (uint32_t)-1;
    return a;
}

// The mixer's frame up to which the server has taken the queue by now: its last report of its
// read position, moved on by the time since while it plays (`running`); false until it has
// reported.
static bool TakenNow(uint64_t *frame, bool *running) {
    const pa_timing_info *t = g_stream ? pa_stream_get_timing_info(g_stream) : nullptr;
    if (!t || t->read_index < 0) return false;
    *frame = g_base + (uint64_t)(t->read_index / FRAME_BYTES);
    *running = t->playing;
    if (t->playing) *frame += (uint64_t)pa_timeval_age(&t->timestamp) * MIX_RATE / 1000000u;
    return true;
}

// The earliest frame a play can still be written at: a margin past what the server has taken.
// Before the server's first report, the end of the queue.
static uint64_t EarliestWritable(void) {
    uint64_t taken = 0;
    bool running = false;
    if (!TakenNow(&taken, &running)) return g_next;
    const pa_timing_info *t = pa_stream_get_timing_info(g_stream);
    const uint64_t at = taken + RewriteMarginFrames(MIX_RATE, t->transport_usec, g_cycleFrames);
    return at < g_next ? at : g_next;
}

// Writes the mixer's frames [from, g_next) again over what the queue holds there.
static void Rewrite(uint64_t from) {
    pa_seek_mode_t seek = PA_SEEK_ABSOLUTE;
    int64_t offset = (int64_t)(from - g_base) * FRAME_BYTES;
    while (from < g_next) {
        const uint64_t left = g_next - from;
        const int n = (int)(left < RENDER_FRAMES ? left : RENDER_FRAMES);
        MixerRenderRange(g_mixer, from, g_render, n);
        pa_stream_write(g_stream, g_render, (size_t)n * FRAME_BYTES, nullptr, offset, seek);
        from += (uint64_t)n;
        seek = PA_SEEK_RELATIVE, offset = 0;
    }
}

// Fills the queue up to what the server asks for, and on to the lead past its read position.
static void Refill(void) {
    if (!g_stream || pa_stream_get_state(g_stream) != PA_STREAM_READY) return;
    const size_t bytes = pa_stream_writable_size(g_stream);
    if (bytes == (size_t)-1) return;
    const uint32_t asked = (uint32_t)(bytes / FRAME_BYTES);
    if (g_pipewire && asked > 0 && (g_cycleFrames == 0 || asked < g_cycleFrames))
        g_cycleFrames = asked;
    uint64_t until = g_next + asked, taken = 0;
    bool running = false;
    if (TakenNow(&taken, &running)) {
        const uint64_t lead = taken + (uint64_t)g_leadMs * MIX_RATE / 1000u;
        if (lead > until) until = lead;
    }
    while (g_next < until) {
        const uint64_t left = until - g_next;
        const int n = (int)(left < RENDER_FRAMES ? left : RENDER_FRAMES);
        MixerRenderRange(g_mixer, g_next, g_render, n);
        if (pa_stream_write(g_stream, g_render, (size_t)n * FRAME_BYTES, nullptr, 0,
                            PA_SEEK_RELATIVE) < 0)
            return;
        g_next += (uint64_t)n;
    }
}

static void Cork(int paused) {
    pa_operation *o = pa_stream_cork(g_stream, paused, nullptr, nullptr);
    if (o) pa_operation_unref(o);
}

// Takes the main thread's orders: each play is placed on its frame, and where that frame is
// already queued the queue is written again from there.
static void TakeOrders(void) {
    TakeNewSamples(g_mixer);
    const bool playing = g_stream && pa_stream_get_state(g_stream) == PA_STREAM_READY;
    // The steps are placed by the server's read position against the clock: between two of its
    // reports that moves on with the clock, so the mapping follows the server's own figures. A
    // stream waiting to start (or corked) stands still, and says nothing of the pace.
    uint64_t taken = 0;
    bool running = false;
    const bool reported = playing && TakenNow(&taken, &running);
    if (reported && running) StreamClockObserve(&g_clock, MIX_RATE, taken, NowUs());
    const uint64_t earliest = playing ? EarliestWritable() : g_next;
    g_mixer->clock = earliest;
    uint64_t rewriteFrom = UINT64_MAX;
    SoundOrder o;
    const uint64_t nowUs = NowUs();
    while (TakeSoundOrder(&o)) {
        if (o.kind == ORDER_PAUSE || o.kind == ORDER_RESUME) {
            if (g_stream) Cork(o.kind == ORDER_PAUSE);
        } else if (!playing) {
            continue; // nothing plays: neither does a note given now
        } else if (o.kind == ORDER_PLAY) {
            // Before the mapping has settled, a play for later is that far past the earliest.
            uint64_t at = earliest;
            if (o.atUs && g_clock.known)
                at = StreamClockFrameAt(&g_clock, MIX_RATE, o.atUs);
            else if (o.atUs > nowUs)
                at = earliest + (o.atUs - nowUs) * MIX_RATE / 1000000u;
            if (at < earliest) at = earliest;
            if (MixerPlayAt(g_mixer, o.handle, at, o.id) != 0) continue;
            NoteSoundFrame(o.id, at - g_base, (reported ? taken : earliest) - g_base,
                           reported ? pa_stream_get_timing_info(g_stream)->transport_usec : 0);
            if (at < rewriteFrom) rewriteFrom = at;
        } else if (o.kind == ORDER_CANCEL) {
            for (int i = 0; i < g_mixer->playCount; i++) {
                const MixPlay &p = g_mixer->plays[i];
                if (p.id != o.id) continue;
                const uint64_t start = p.start;
                if (MixerCancel(g_mixer, o.id) == 0 && start < rewriteFrom) rewriteFrom = start;
                break;
            }
        }
    }
    if (rewriteFrom < g_next) Rewrite(rewriteFrom);
    MixerForget(g_mixer, earliest);
}

static void OnWritable(pa_stream *, size_t, void *) { Refill(); }

// A timer of the feeding thread's own, due again `us` from now.
static void DueAgainIn(pa_mainloop_api *api, pa_time_event *e, pa_usec_t us) {
    struct timeval tv;
    pa_timeval_add(pa_gettimeofday(&tv), us);
    api->time_restart(e, &tv);
}

static void OnTimingTick(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *) {
    if (g_stream && pa_stream_get_state(g_stream) == PA_STREAM_READY) {
        pa_operation *o = pa_stream_update_timing_info(g_stream, nullptr, nullptr);
        if (o) pa_operation_unref(o);
    }
    DueAgainIn(api, e, TIMING_EVERY_US);
}

static void OnTopUpTick(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *) {
    Refill();
    DueAgainIn(api, e, TOP_UP_EVERY_US);
}

static void OnUnderflow(pa_stream *, void *) {
    g_underruns++;
    const int before = g_leadMs;
    g_leadMs = QueueAfterUnderrun(g_leadMs, LONGEST_LEAD_MS, NowUs(), &g_lastGrowUs);
    if (g_leadMs != before)
        Say("sound: the server ran dry (%u so far); %d ms written ahead", g_underruns, g_leadMs);
    else
        Say("sound: the server ran dry (%u so far)", g_underruns);
}

static void OnServerInfo(pa_context *, const pa_server_info *i, void *) {
    if (!i) return;
    g_pipewire = i->server_name && strstr(i->server_name, "PipeWire");
    Say("sound: %s %s, queue %d ms, %d ms written ahead",
        i->server_name ? i->server_name : "sound server",
        i->server_version ? i->server_version : "", g_serverQueueMs, g_leadMs);
}

static void OpenStream(void);

static void OnStreamState(pa_stream *s, void *) {
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
        g_everPlayed = true;
        g_state.store(SERVER_PLAYING, std::memory_order_release);
        Refill();
        break;
    case PA_STREAM_FAILED:
        g_streamLost = true; // dealt with out of the server's callbacks
        break;
    default:
        break;
    }
}

// A new stream goes on where the mixer is.
static void OpenStream(void) {
    pa_sample_spec spec = {PA_SAMPLE_S16NE, MIX_RATE, 2};
    g_stream = pa_stream_new(g_context, "Tolvane", &spec, nullptr);
    if (!g_stream) return;
    g_base = g_next;
    StreamClockReset(&g_clock, MIX_RATE);
    pa_stream_set_state_callback(g_stream, OnStreamState, nullptr);
    pa_stream_set_write_callback(g_stream, OnWritable, nullptr);
    pa_stream_set_underflow_callback(g_stream, OnUnderflow, nullptr);
    const pa_buffer_attr a = QueueOf(SERVER_QUEUE_MS);
    const pa_stream_flags_t flags =
        (pa_stream_flags_t)(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                            PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(g_stream, nullptr, &a, flags, nullptr, nullptr) < 0) {
        pa_stream_unref(g_stream);
        g_stream = nullptr;
    }
}

static void Connect(void);

static void OnRetry(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *) {
    api->time_free(e);
    Connect();
}

static void Disconnect(void) {
    if (g_stream) {
        pa_stream_disconnect(g_stream);
        pa_stream_unref(g_stream);
    }
    if (g_context) {
        pa_context_disconnect(g_context);
        pa_context_unref(g_context);
    }
    g_stream = nullptr;
    g_context = nullptr;
}

static void OnContextState(pa_context *c, void *) {
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
        pa_operation *o = pa_context_get_server_info(c, OnServerInfo, nullptr);
        if (o) pa_operation_unref(o);
        OpenStream();
    } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        g_serverLost = true; // dealt with out of the server's callbacks
    }
}

// The server went away (restarted, or never there): looked for again now and then once it has
// answered before, and the mixer goes on where it was when it comes back.
static void ServerLost(void) {
    Disconnect();
    if (!g_everPlayed) {
        g_state.store(SERVER_NONE, std::memory_order_release);
        return;
    }
    pa_mainloop_api *api = pa_mainloop_get_api(g_loop);
    struct timeval tv;
    pa_timeval_add(pa_gettimeofday(&tv), RECONNECT_US);
    api->time_new(api, &tv, OnRetry, nullptr);
}

static void Connect(void) {
    g_context = pa_context_new(pa_mainloop_get_api(g_loop), "Tolvane");
    if (!g_context) {
        g_serverLost = true;
        return;
    }
    pa_context_set_state_callback(g_context, OnContextState, nullptr);
    if (pa_context_connect(g_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        g_serverLost = true;
}

static void *FeedSound(void *) {
    char said[sizeof(NewsLine::text)];
    MakeThreadRealtime(said, sizeof said);
    Say("%s", said);
    Connect();
    pa_mainloop_api *api = pa_mainloop_get_api(g_loop);
    struct timeval tv;
    api->time_new(api, pa_gettimeofday(&tv), OnTimingTick, nullptr);
    api->time_new(api, pa_gettimeofday(&tv), OnTopUpTick, nullptr);
    while (!g_quit.load(std::memory_order_acquire) &&
           g_state.load(std::memory_order_acquire) != SERVER_NONE) {
        if (pa_mainloop_iterate(g_loop, 1, nullptr) < 0) break;
        if (g_serverLost) {
            g_serverLost = g_streamLost = false;
            ServerLost();
        } else if (g_streamLost) {
            // The sink went away with no other to move to: a new stream on the default one.
            g_streamLost = false;
            pa_stream_unref(g_stream);
            g_stream = nullptr;
            OpenStream();
        }
        TakeOrders();
    }
    Disconnect();
    return nullptr;
}

bool SoundServerWanted(void) {
    const char *driver = getenv("SDL_AUDIODRIVER");
    return !driver || !*driver || strcmp(driver, "pulseaudio") == 0 || strcmp(driver, "pulse") == 0;
}

bool OpenServerStream(Mixer *m) {
    g_loop = pa_mainloop_new();
    if (!g_loop) return false;
    g_mixer = m;
    g_state.store(SERVER_CONNECTING);
    g_quit.store(false);
    g_everPlayed = g_serverLost = g_streamLost = false;
    // libpulse itself asks for the user's queue in place of ours.
    const char *chosen = getenv("PULSE_LATENCY_MSEC");
    const int chosenMs = chosen ? atoi(chosen) : 0;
    g_serverQueueMs = chosenMs > 0 ? chosenMs : SERVER_QUEUE_MS;
    g_leadMs = START_LEAD_MS;
    g_lastGrowUs = 0;
    g_underruns = 0;
    g_cycleFrames = 0;
    g_next = m->clock;
    if (pthread_create(&g_thread, nullptr, FeedSound, nullptr) != 0) {
        pa_mainloop_free(g_loop);
        g_loop = nullptr;
        return false;
    }
    g_threadStarted = true;
    // A server is there or not at once; one that is there answers in a few milliseconds.
    for (int waited = 0; waited < OPEN_WAIT_MS; waited++) {
        if (g_state.load(std::memory_order_acquire) != SERVER_CONNECTING) break;
        const timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    if (g_state.load(std::memory_order_acquire) == SERVER_PLAYING) return true;
    CloseServerStream();
    return false;
}

void WakeServerStream(void) {
    if (g_loop) pa_mainloop_wakeup(g_loop);
}

void CloseServerStream(void) {
    if (!g_threadStarted) return;
    g_quit.store(true, std::memory_order_release);
    pa_mainloop_wakeup(g_loop);
    pthread_join(g_thread, nullptr);
    g_threadStarted = false;
    pa_mainloop_free(g_loop);
    g_loop = nullptr;
    g_mixer->clock = g_next;
}
