// pulse.cpp -- our own stream to a PulseAudio server (PulseAudio itself, or PipeWire's): a queue
// long enough to ride out a busy machine, whose future is rewritten when a note is placed in it,
// fed by a real-time thread of its own that never waits on the main thread.
//
// Threads: SoundServerWanted, OpenServerStream, WakeServerStream, CloseServerStream,
// ServerStreamNews and ServerStreamEnded run on the main thread; FeedSound and everything it
// calls (the server's callbacks, the orders) on the feeding thread; AskForRealtime on a short-lived
// thread of its own, which may outlive the feeding thread it asked for.
#include "platform/platform.h"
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
#include <sys/syscall.h>
#include <unistd.h>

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
// What the server may take of the queue past what its reports show (it takes it a part at a
// time): between being asked to stand still and standing (2 ms was seen to fall short now and
// then; less than the step due just ahead after a hold), and before a pause's fade.
constexpr uint64_t CORK_SLACK_FRAMES = MIX_RATE * 5 / 1000;
constexpr uint64_t PAUSE_SLACK_FRAMES = MIX_RATE * 10 / 1000;
// Closing waits this long for the feeding thread to end; one that does not is left behind.
constexpr int END_WAIT_MS = 2000;
// PipeWire's longest graph cycle by default (its max-quantum), at our rate.
constexpr uint32_t PIPEWIRE_LONGEST_CYCLE = 2048;
// PipeWire's PulseAudio server runs the graph at the least of its streams' latencies, and a click
// waits for the next cycle to be taken: so ours is asked short. It takes a stream's latency as half
// its queue less the refill (at half the queue's refill it was 551 frames, and the graph ran at
// 512), so the refill is sized for the cycle wanted; the queue, and what we write ahead, stay as
// long.
constexpr uint32_t PIPEWIRE_CYCLE_FRAMES = 256;

// ---- shared by the two threads, set afresh by OpenServerStream for each feeding thread

enum { SERVER_CONNECTING, SERVER_PLAYING, SERVER_NONE };
static std::atomic<int> g_state{SERVER_CONNECTING};
static std::atomic<bool> g_quit{false};
static std::atomic<bool> g_ended{false};    // the feeding thread's loop failed, and it ended
static std::atomic<bool> g_finished{false}; // the feeding thread has returned
static pa_mainloop *g_loop = nullptr;       // the main thread only wakes it
static pthread_t g_thread;
static bool g_threadStarted = false;
static bool g_threadLeft = false; // one did not end when told: it keeps the mixer, so no other

// What the feeding thread has to say, handed over without waiting: a line dropped when full.
// `warn`: a failure that is not routine, said on stderr even without --verbose.
struct NewsLine {
    char text[200];
    bool warn;
};
static Handover<NewsLine, 16> g_news; // the feeding thread puts, the main thread takes

__attribute__((format(printf, 2, 3))) static void Say(bool warn, const char *format, ...) {
    NewsLine line;
    line.warn = warn;
    va_list ap;
    va_start(ap, format);
    vsnprintf(line.text, sizeof line.text, format, ap);
    va_end(ap);
    g_news.Put(line);
}

// What the thread's scheduling came to, from the thread that asked for it (one at a time, each
// started only once the last has put its line). The main thread says a line only when it differs
// from the last one it said: a new feeding thread asks again, and mostly gets the same.
static Handover<NewsLine, 4> g_realtimeNews; // the asking thread puts, the main thread takes
static std::atomic<bool> g_realtimeAsking{false};
static char g_realtimeSaid[sizeof(NewsLine::text)]; // the main thread's

bool ServerStreamNews(char *line, int size) {
    NewsLine taken;
    while (g_realtimeNews.Take(&taken)) {
        if (strcmp(g_realtimeSaid, taken.text) == 0) continue;
        snprintf(g_realtimeSaid, sizeof g_realtimeSaid, "%s", taken.text);
        snprintf(line, (size_t)size, "%s", taken.text);
        return true;
    }
    // A server looked for again and again fails the same way each time: said once.
    static char said[2][sizeof(NewsLine::text)];
    static int last = 0;
    while (g_news.Take(&taken)) {
        if (taken.warn && !g_verbose) {
            Plat_Warn("%s", taken.text);
            continue;
        }
        if (strcmp(taken.text, said[0]) == 0 || strcmp(taken.text, said[1]) == 0) continue;
        last = 1 - last;
        snprintf(said[last], sizeof said[last], "%s", taken.text);
        snprintf(line, (size_t)size, "%s", taken.text);
        return true;
    }
    return false;
}

bool ServerStreamEnded(void) { return g_ended.load(std::memory_order_acquire); }

// ---- the feeding thread's own

// What lasts across the thread's connections to the server.
struct Feeder {
    Mixer *mixer;
    uint64_t next;     // the mixer's frame at the stream's write index
    bool paused;       // held by the main thread's order, whatever the stream is doing
    bool everPlayed;   // a server answered once: from then on it is waited for
    int serverQueueMs; // ours, or the user's own, PULSE_LATENCY_MSEC
    bool realtimeAsked;
    pid_t tid;            // the thread's own id, for the one that asks for its scheduling
    unsigned connections; // made so far: a timer set for one does nothing on the next
};
static Feeder g_feed;

// One connection to the server and its stream, made anew for each connection.
struct PulseState {
    pa_context *context;
    pa_stream *stream;
    bool serverLost, streamLost; // dealt with out of the server's callbacks
    bool pipewire;               // PipeWire's server hands sound on a graph cycle at a time
    ServerCycle cycle;           // that cycle, as the steps of its read position show it
    uint32_t cycleFrames;        // the cycle as last seen; 0 for a server that has none
    int leadMs;
    uint64_t lastGrowUs;
    unsigned underruns, failedWrites;
    // The stream's own: set again for each stream on this connection.
    uint64_t base;     // the mixer's frame at the stream's first byte
    StreamClock clock; // the mixer's frames against the clock, by what the server plays
    bool corked;       // asked to stand still (or started so)
    bool corkSettled;  // and the server has said where it stands since
    // How far the server had taken the queue when it was asked to stand still. It then reports
    // the frame its sink stands at, but goes on past what it had taken, not from there.
    uint64_t takenAtCork;
    uint64_t corkedUs; // when it was asked to
    // Before the server has been seen reading the stream (a sink can take a good part of a second
    // to start), the frame the first play was placed at and when: later plays are counted from
    // there, so they keep the spacing they were given with, and the stream's start moves them all
    // alike. Without it every play was placed from the same frame as if given at once: clicks
    // given a second apart sounded together, and a step could come before the one due before it.
    bool anchored;
    uint64_t anchorFrame, anchorUs;
};
static PulseState g_pulse;
static int16_t g_render[2 * RENDER_FRAMES];

static uint64_t NowUs(void) { return MonotonicNs() / 1000u; }

static const char *ContextError(void) {
    return g_pulse.context ? pa_strerror(pa_context_errno(g_pulse.context)) : "no context";
}

// The graph cycle PipeWire's server takes a stream with queue `a` to ask for.
static uint32_t CycleAskedBy(const pa_buffer_attr &a) {
    return a.tlength / FRAME_BYTES / 2 - a.minreq / FRAME_BYTES;
}

static pa_buffer_attr QueueOf(int ms, bool pipewire) {
    pa_buffer_attr a;
    a.maxlength = (uint32_t)-1;
    a.tlength = (uint32_t)(MIX_RATE * ms / 1000 * FRAME_BYTES);
    a.prebuf = (uint32_t)-1;
    a.minreq = a.tlength / REFILL_PARTS / FRAME_BYTES * FRAME_BYTES;
    if (pipewire && CycleAskedBy(a) > PIPEWIRE_CYCLE_FRAMES)
        a.minreq = (a.tlength / FRAME_BYTES / 2 - PIPEWIRE_CYCLE_FRAMES) * FRAME_BYTES;
    a.fragsize = (uint32_t)-1;
    return a;
}

static bool StreamReady(void) {
    return g_pulse.stream && pa_stream_get_state(g_pulse.stream) == PA_STREAM_READY;
}

// The mixer's frame up to which the server has taken the queue by now: its last report of its
// read position, moved on by the time since while it plays (`running`); false until it has
// reported.
static bool TakenNow(uint64_t *frame, bool *running) {
    const pa_timing_info *t = g_pulse.stream ? pa_stream_get_timing_info(g_pulse.stream) : nullptr;
    if (!t || t->read_index < 0) return false;
    *frame = g_pulse.base + (uint64_t)(t->read_index / FRAME_BYTES);
    *running = t->playing && !g_pulse.corkSettled;
    if (*running) *frame += (uint64_t)pa_timeval_age(&t->timestamp) * MIX_RATE / 1000000u;
    return true;
}

// The earliest frame a play can still be written at: a margin past what the server has taken.
// Before the server's first report, the end of the queue.
static uint64_t EarliestWritable(void) {
    uint64_t taken = 0;
    bool running = false;
    if (!TakenNow(&taken, &running)) return g_feed.next;
    const pa_timing_info *t = pa_stream_get_timing_info(g_pulse.stream);
    uint64_t at = taken + RewriteMarginFrames(MIX_RATE, t->transport_usec, g_pulse.cycleFrames);
    if (g_pulse.pipewire) {
        // It takes a whole cycle as each cycle starts, and reports its read position at any time
        // in the cycle after: up to a cycle past the position moved on by the clock is taken.
        // Until the steps show the cycle, its longest.
        const uint64_t readIndex = (uint64_t)(t->read_index / FRAME_BYTES);
        const uint64_t read = g_pulse.base + readIndex;
        g_pulse.cycleFrames = ServerCycleSeen(&g_pulse.cycle, readIndex, PIPEWIRE_LONGEST_CYCLE);
        // Once the clock knows where its cycles start (the reports made just after a start are the
        // most ahead of late), what it has taken ends on the last cycle boundary before that line
        // where a write sent now reaches it: the frames from there are taken at the next cycle's
        // start. The most ahead, not the mapping: a cycle grown moves the line on at once.
        if (g_pulse.cycle.count >= 2 && g_pulse.clock.known && running) {
            uint64_t line = StreamClockFrontAt(&g_pulse.clock, MIX_RATE, NowUs());
            if (line < taken) line = taken;
            const uint64_t sure =
                CycleBoundaryAtOrBefore(read, g_pulse.cycleFrames,
                                        line + RewriteMarginFrames(MIX_RATE, t->transport_usec, 0));
            if (sure < at) at = sure;
        }
    }
    return at < g_feed.next ? at : g_feed.next;
}

// Writes `n` frames of the mixer from `from` where `seek` and `offset` say: false, said, when the
// server refuses them.
static bool Write(uint64_t from, int n, int64_t offset, pa_seek_mode_t seek) {
    MixerRenderRange(g_feed.mixer, from, g_render, n);
    if (pa_stream_write(g_pulse.stream, g_render, (size_t)n * FRAME_BYTES, nullptr, offset, seek) ==
        0)
        return true;
    if (g_pulse.failedWrites++ == 0)
        Say(true, "sound: the server refused what was written: %s", ContextError());
    return false;
}

// Writes the mixer's frames [from, next) again over what the queue holds there.
static void Rewrite(uint64_t from) {
    pa_seek_mode_t seek = PA_SEEK_ABSOLUTE;
    int64_t offset = (int64_t)(from - g_pulse.base) * FRAME_BYTES;
    while (from < g_feed.next) {
        const uint64_t left = g_feed.next - from;
        const int n = (int)(left < RENDER_FRAMES ? left : RENDER_FRAMES);
        if (!Write(from, n, offset, seek)) return;
        from += (uint64_t)n;
        seek = PA_SEEK_RELATIVE, offset = 0;
    }
}

// Fills the queue up to what the server asks for, and on to the lead past its read position.
static void Refill(void) {
    if (!StreamReady()) return;
    const size_t bytes = pa_stream_writable_size(g_pulse.stream);
    if (bytes == (size_t)-1) return;
    const uint32_t asked = (uint32_t)(bytes / FRAME_BYTES);
    uint64_t until = g_feed.next + asked, taken = 0;
    bool running = false;
    if (TakenNow(&taken, &running)) {
        const uint64_t lead = taken + (uint64_t)g_pulse.leadMs * MIX_RATE / 1000u;
        if (lead > until) until = lead;
    }
    while (g_feed.next < until) {
        const uint64_t left = until - g_feed.next;
        const int n = (int)(left < RENDER_FRAMES ? left : RENDER_FRAMES);
        if (!Write(g_feed.next, n, 0, PA_SEEK_RELATIVE)) return;
        g_feed.next += (uint64_t)n;
    }
}

static void OnCorkedTiming(pa_stream *s, int success, void *) {
    if (success && g_pulse.corked && s == g_pulse.stream) g_pulse.corkSettled = true;
}

// Once the server has stood still, where it stands is asked for, so that the resume knows it.
static void OnCorked(pa_stream *s, int success, void *) {
    if (!success || !g_pulse.corked || s != g_pulse.stream) return;
    pa_operation *o = pa_stream_update_timing_info(s, OnCorkedTiming, nullptr);
    if (o) pa_operation_unref(o);
}

static void Cork(bool corked) {
    g_pulse.corked = corked;
    g_pulse.corkSettled = false;
    pa_operation *o = pa_stream_cork(g_pulse.stream, corked, corked ? OnCorked : nullptr, nullptr);
    if (o)
        pa_operation_unref(o);
    else
        Say(true, "sound: the server would not %s the stream: %s", corked ? "pause" : "resume",
            ContextError());
}

// The hold's fade is written at the earliest frame the queue can still change; the stream stands
// still once the server has played past it and what its sink holds (which a cork gives back).
static void Pause(void) {
    if (g_feed.paused) return;
    g_feed.paused = true;
    if (!StreamReady()) {
        MixerPauseAt(g_feed.mixer, g_feed.next); // nothing is queued: held from the start
        return;
    }
    // A little past the earliest: a server that takes the queue a part at a time may have taken
    // more than its reports show, and a fade begun in what it took would click.
    uint64_t at = EarliestWritable() + PAUSE_SLACK_FRAMES;
    if (at > g_feed.next) at = g_feed.next;
    MixerPauseAt(g_feed.mixer, at);
    Rewrite(at);
}

static void CorkWhenFaded(void) {
    if (!g_feed.paused || g_pulse.corked || !StreamReady()) return;
    uint64_t taken = 0;
    bool running = false;
    const uint64_t faded = g_feed.mixer->holdFrom + MIX_FADE_FRAMES +
                           (uint64_t)g_feed.serverQueueMs * MIX_RATE / 1000u;
    if (TakenNow(&taken, &running) && taken >= faded) {
        Cork(true);
        g_pulse.takenAtCork = taken;
        g_pulse.corkedUs = NowUs();
    }
}

// The sound goes on from the earliest frame the queue can still change, fading in, past what
// the server had taken when it stood still (it goes on from there). The stream's frames from then
// on play later by the time it stood: between the two asks, which reach the server alike.
static void Resume(void) {
    if (!g_feed.paused) return;
    g_feed.paused = false;
    if (!StreamReady()) {
        MixerResumeAt(g_feed.mixer, g_feed.next);
        return;
    }
    uint64_t at = EarliestWritable();
    if (g_pulse.corked) {
        const pa_timing_info *t = pa_stream_get_timing_info(g_pulse.stream);
        const uint64_t past =
            g_pulse.takenAtCork + CORK_SLACK_FRAMES +
            RewriteMarginFrames(MIX_RATE, t ? t->transport_usec : 0, g_pulse.cycleFrames);
        if (at < past) at = past < g_feed.next ? past : g_feed.next;
    }
    MixerResumeAt(g_feed.mixer, at);
    Rewrite(g_feed.mixer->holdUntil);
    g_pulse.anchored = false; // the hold's time is no play's
    if (!g_pulse.corked) return;
    Cork(false);
    if (g_pulse.corkedUs) StreamClockStood(&g_pulse.clock, MIX_RATE, NowUs() - g_pulse.corkedUs);
    g_pulse.corkedUs = 0;
}

// Takes the main thread's orders: each play is placed on its frame, and where that frame is
// already queued the queue is written again from there.
static void TakeOrders(void) {
    TakeNewSamples(g_feed.mixer);
    const bool playing = StreamReady();
    // The steps are placed by the server's read position against the clock: between two of its
    // reports that moves on with the clock, so the mapping follows the server's own figures. A
    // stream waiting to start (or corked) stands still, and says nothing of the pace.
    uint64_t taken = 0;
    bool running = false;
    const bool reported = playing && !g_pulse.corked && TakenNow(&taken, &running);
    if (reported && running) StreamClockObserve(&g_pulse.clock, MIX_RATE, taken, NowUs());
    uint64_t earliest = playing ? EarliestWritable() : g_feed.next;
    // After a hold nothing is placed before the fade in: the queue before it is already final.
    Mixer *m = g_feed.mixer;
    if (m->hasHold && !m->held && earliest < m->holdUntil && m->holdUntil <= g_feed.next)
        earliest = m->holdUntil;
    m->clock = earliest;
    uint64_t rewriteFrom = UINT64_MAX;
    SoundOrder o;
    const uint64_t nowUs = NowUs();
    while (TakeSoundOrder(&o)) {
        if (o.kind == ORDER_PAUSE) {
            Pause();
        } else if (o.kind == ORDER_RESUME) {
            Resume();
            if (playing && earliest < m->holdUntil) earliest = m->holdUntil;
        } else if (!playing) {
            continue; // nothing plays: neither does a note given now
        } else if (o.kind == ORDER_PLAY) {
            uint64_t at = earliest;
            if (o.atUs && g_pulse.clock.known) {
                at = StreamClockFrameAt(&g_pulse.clock, MIX_RATE, o.atUs);
            } else if (!g_pulse.clock.known) {
                if (!g_pulse.anchored) {
                    g_pulse.anchored = true;
                    g_pulse.anchorFrame = earliest;
                    g_pulse.anchorUs = nowUs;
                }
                const uint64_t us = o.atUs ? o.atUs : nowUs;
                at = g_pulse.anchorFrame;
                if (us > g_pulse.anchorUs) at += (us - g_pulse.anchorUs) * MIX_RATE / 1000000u;
            }
            if (at < earliest) at = earliest;
            if (MixerPlayAt(m, o.handle, at, o.id) != 0) continue;
            NoteSoundFrame(o.id, at - g_pulse.base, (reported ? taken : earliest) - g_pulse.base,
                           reported ? pa_stream_get_timing_info(g_pulse.stream)->transport_usec
                                    : 0);
            if (at < rewriteFrom) rewriteFrom = at;
        } else if (o.kind == ORDER_CANCEL) {
            for (int i = 0; i < m->playCount; i++) {
                const MixPlay &p = m->plays[i];
                if (p.id != o.id) continue;
                const uint64_t start = p.start;
                if (MixerCancel(m, o.id) == 0 && start < rewriteFrom) rewriteFrom = start;
                break;
            }
        }
    }
    if (rewriteFrom < earliest) rewriteFrom = earliest;
    if (playing && rewriteFrom < g_feed.next) Rewrite(rewriteFrom);
    if (playing) CorkWhenFaded();
    MixerForget(m, earliest);
}

static void OnWritable(pa_stream *, size_t, void *) { Refill(); }

// A timer of the feeding thread's own, due again `us` from now.
static void DueAgainIn(pa_mainloop_api *api, pa_time_event *e, pa_usec_t us) {
    struct timeval tv;
    pa_timeval_add(pa_gettimeofday(&tv), us);
    api->time_restart(e, &tv);
}

// A new timer of the feeding thread's own, due once, a retry's wait from now.
static void RetryLater(pa_time_event_cb_t due, void *userdata) {
    pa_mainloop_api *api = pa_mainloop_get_api(g_loop);
    struct timeval tv;
    pa_timeval_add(pa_gettimeofday(&tv), RECONNECT_US);
    api->time_new(api, &tv, due, userdata);
}

static void OnTimingTick(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *) {
    if (StreamReady()) {
        pa_operation *o = pa_stream_update_timing_info(g_pulse.stream, nullptr, nullptr);
        if (o)
            pa_operation_unref(o);
        else
            Say(false, "sound: the server's timing could not be asked for: %s", ContextError());
    }
    DueAgainIn(api, e, TIMING_EVERY_US);
}

static void OnTopUpTick(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *) {
    Refill();
    DueAgainIn(api, e, TOP_UP_EVERY_US);
}

static void OnUnderflow(pa_stream *, void *) {
    g_pulse.underruns++;
    const int before = g_pulse.leadMs;
    g_pulse.leadMs =
        QueueAfterUnderrun(g_pulse.leadMs, LONGEST_LEAD_MS, NowUs(), &g_pulse.lastGrowUs);
    if (g_pulse.leadMs != before)
        Say(false, "sound: the server ran dry (%u so far); %d ms written ahead", g_pulse.underruns,
            g_pulse.leadMs);
    else
        Say(false, "sound: the server ran dry (%u so far)", g_pulse.underruns);
}

static void OpenStream(void);

// What the server is decides the stream asked of it: it is opened once the server has said.
static void OnServerInfo(pa_context *, const pa_server_info *i, void *) {
    if (!i) {
        Say(false, "sound: the server did not say what it is: %s", ContextError());
    } else {
        g_pulse.pipewire = i->server_name && strstr(i->server_name, "PipeWire");
        const pa_buffer_attr a = QueueOf(g_feed.serverQueueMs, g_pulse.pipewire);
        char path[80];
        if (g_pulse.pipewire)
            snprintf(path, sizeof path, ", the graph's cycle asked %u/%d (refill %u frames)",
                     CycleAskedBy(a), MIX_RATE, a.minreq / FRAME_BYTES);
        else
            snprintf(path, sizeof path, ", refill every %u frames", a.minreq / FRAME_BYTES);
        Say(false, "sound: %s %s, queue %d ms%s, %d ms written ahead",
            i->server_name ? i->server_name : "sound server",
            i->server_version ? i->server_version : "", g_feed.serverQueueMs, path, g_pulse.leadMs);
    }
    OpenStream();
}

// The thread's scheduling is asked for from a thread of its own, so that a slow or silent
// system bus holds up neither the sound nor the start.
static void *AskForRealtime(void *tid) {
    NewsLine line = {};
    MakeThreadRealtime((int)(intptr_t)tid, line.text, sizeof line.text);
    g_realtimeNews.Put(line);
    g_realtimeAsking.store(false, std::memory_order_release);
    return nullptr;
}

static void StartAskingForRealtime(void) {
    if (g_feed.realtimeAsked || g_realtimeAsking.exchange(true, std::memory_order_acq_rel)) return;
    g_feed.realtimeAsked = true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t asker;
    if (pthread_create(&asker, &attr, AskForRealtime, (void *)(intptr_t)g_feed.tid) != 0) {
        g_realtimeAsking.store(false);
        Say(false, "sound thread: not real-time; no thread to ask for it");
    }
    pthread_attr_destroy(&attr);
}

static void OnStreamState(pa_stream *s, void *) {
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
        g_feed.everPlayed = true;
        g_state.store(SERVER_PLAYING, std::memory_order_release);
        // A stream started while held (or held while it connected) stands still until resumed;
        // one resumed while it connected starts now.
        if (g_feed.paused && !g_pulse.corked) Cork(true);
        if (!g_feed.paused && g_pulse.corked) Cork(false);
        Refill();
        StartAskingForRealtime();
        break;
    case PA_STREAM_FAILED:
        Say(false, "sound: the stream failed: %s", ContextError());
        g_pulse.streamLost = true;
        break;
    default:
        break;
    }
}

// A new stream goes on where the mixer is, standing still from the start while held.
static void OpenStream(void) {
    pa_sample_spec spec = {PA_SAMPLE_S16NE, MIX_RATE, 2};
    g_pulse.stream = pa_stream_new(g_pulse.context, "Tolvane", &spec, nullptr);
    if (!g_pulse.stream) {
        Say(true, "sound: no stream to the server: %s", ContextError());
        return;
    }
    g_pulse.base = g_feed.next;
    StreamClockReset(&g_pulse.clock, MIX_RATE);
    g_pulse.cycle = ServerCycle{};
    g_pulse.anchored = false;
    g_pulse.corked = g_feed.paused;
    g_pulse.corkSettled = false;
    pa_stream_set_state_callback(g_pulse.stream, OnStreamState, nullptr);
    pa_stream_set_write_callback(g_pulse.stream, OnWritable, nullptr);
    pa_stream_set_underflow_callback(g_pulse.stream, OnUnderflow, nullptr);
    const pa_buffer_attr a = QueueOf(SERVER_QUEUE_MS, g_pulse.pipewire);
    const pa_stream_flags_t flags =
        (pa_stream_flags_t)(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                            PA_STREAM_ADJUST_LATENCY |
                            (g_feed.paused ? PA_STREAM_START_CORKED : 0));
    if (pa_stream_connect_playback(g_pulse.stream, nullptr, &a, flags, nullptr, nullptr) < 0) {
        Say(true, "sound: the stream did not connect: %s", ContextError());
        pa_stream_unref(g_pulse.stream);
        g_pulse.stream = nullptr;
    }
}

static void Connect(void);

// A lost stream opened again, on the connection it was lost on while that lasts.
static void OnReopen(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *on) {
    api->time_free(e);
    if ((uintptr_t)on != g_feed.connections || g_pulse.stream || !g_pulse.context ||
        pa_context_get_state(g_pulse.context) != PA_CONTEXT_READY)
        return;
    OpenStream();
}

static void OnRetry(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *) {
    api->time_free(e);
    Connect();
}

static void Disconnect(void) {
    if (g_pulse.stream) {
        pa_stream_disconnect(g_pulse.stream);
        pa_stream_unref(g_pulse.stream);
    }
    if (g_pulse.context) {
        pa_context_disconnect(g_pulse.context);
        pa_context_unref(g_pulse.context);
    }
    g_pulse.stream = nullptr;
    g_pulse.context = nullptr;
}

static void OnContextState(pa_context *c, void *) {
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
        pa_operation *o = pa_context_get_server_info(c, OnServerInfo, nullptr);
        if (o)
            pa_operation_unref(o);
        else
            OpenStream();
    } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        Say(false, "sound: the server went away: %s", pa_strerror(pa_context_errno(c)));
        g_pulse.serverLost = true;
    }
}

// The server went away (restarted, or never there): looked for again now and then once it has
// answered before, and the mixer goes on where it was when it comes back.
static void ServerLost(void) {
    Disconnect();
    if (!g_feed.everPlayed) {
        g_state.store(SERVER_NONE, std::memory_order_release);
        return;
    }
    RetryLater(OnRetry, nullptr);
}

// Each connection starts from nothing of the last: a server restarted may be another one.
static void Connect(void) {
    g_feed.connections++;
    g_pulse = PulseState{};
    g_pulse.leadMs = START_LEAD_MS;
    g_pulse.context = pa_context_new(pa_mainloop_get_api(g_loop), "Tolvane");
    if (!g_pulse.context) {
        Say(true, "sound: no context for the server");
        g_pulse.serverLost = true;
        return;
    }
    pa_context_set_state_callback(g_pulse.context, OnContextState, nullptr);
    if (pa_context_connect(g_pulse.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        Say(false, "sound: no server: %s", ContextError());
        g_pulse.serverLost = true;
    }
}

static void *FeedSound(void *) {
    g_feed.tid = (pid_t)syscall(SYS_gettid);
    Connect();
    pa_mainloop_api *api = pa_mainloop_get_api(g_loop);
    struct timeval tv;
    api->time_new(api, pa_gettimeofday(&tv), OnTimingTick, nullptr);
    api->time_new(api, pa_gettimeofday(&tv), OnTopUpTick, nullptr);
    while (!g_quit.load(std::memory_order_acquire) &&
           g_state.load(std::memory_order_acquire) != SERVER_NONE) {
        if (pa_mainloop_iterate(g_loop, 1, nullptr) < 0) {
            // The main thread hears of it and opens the sound again, as for a lost device.
            Say(true, "sound: the feeding thread's loop failed; the sound is opened again");
            g_ended.store(true, std::memory_order_release);
            break;
        }
        if (g_quit.load(std::memory_order_acquire)) break;
        if (g_pulse.serverLost) {
            g_pulse.serverLost = g_pulse.streamLost = false;
            ServerLost();
        } else if (g_pulse.streamLost) {
            // The sink went away with no other to move to: a new stream on the default one, once
            // there may be one again (a server left with no sink refuses a new stream at once,
            // and opening it again at once kept the thread busy for as long as none came).
            g_pulse.streamLost = false;
            pa_stream_unref(g_pulse.stream);
            g_pulse.stream = nullptr;
            RetryLater(OnReopen, (void *)(uintptr_t)g_feed.connections);
        }
        TakeOrders();
    }
    Disconnect();
    g_finished.store(true, std::memory_order_release);
    return nullptr;
}

bool SoundServerWanted(void) {
    const char *driver = getenv("SDL_AUDIODRIVER");
    return !driver || !*driver || strcmp(driver, "pulseaudio") == 0 || strcmp(driver, "pulse") == 0;
}

static void SleepMs(int ms) {
    const timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

bool OpenServerStream(Mixer *m, bool paused) {
    if (g_threadLeft) return false;
    g_loop = pa_mainloop_new();
    if (!g_loop) return false;
    g_state.store(SERVER_CONNECTING);
    g_quit.store(false);
    g_ended.store(false);
    g_finished.store(false);
    g_feed = Feeder{};
    g_feed.mixer = m;
    g_feed.next = m->clock;
    g_feed.paused = paused;
    if (paused) MixerPauseAt(m, m->clock);
    // libpulse itself asks for the user's queue in place of ours.
    const char *chosen = getenv("PULSE_LATENCY_MSEC");
    const int chosenMs = chosen ? atoi(chosen) : 0;
    g_feed.serverQueueMs = chosenMs > 0 ? chosenMs : SERVER_QUEUE_MS;
    if (pthread_create(&g_thread, nullptr, FeedSound, nullptr) != 0) {
        pa_mainloop_free(g_loop);
        g_loop = nullptr;
        return false;
    }
    g_threadStarted = true;
    // A server is there or not at once; one that is there answers in a few milliseconds.
    for (int waited = 0; waited < OPEN_WAIT_MS; waited++) {
        if (g_state.load(std::memory_order_acquire) != SERVER_CONNECTING) break;
        SleepMs(1);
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
    g_threadStarted = false;
    for (int waited = 0; !g_finished.load(std::memory_order_acquire); waited++) {
        if (waited == END_WAIT_MS) {
            // Stuck where nothing wakes it: left to end by itself, with its loop and the mixer.
            Plat_Warn("sound: the feeding thread did not end; the sound server is not used again");
            pthread_detach(g_thread);
            g_threadLeft = true;
            g_loop = nullptr;
            return;
        }
        pa_mainloop_wakeup(g_loop);
        SleepMs(1);
    }
    pthread_join(g_thread, nullptr);
    pa_mainloop_free(g_loop);
    g_loop = nullptr;
    g_feed.mixer->clock = g_feed.next;
}
