"""test_sound_server.py -- through a real PulseAudio server: notes sound, the server dies and comes
back, and notes sound again without restarting Tolvane; the stream asks for a short queue (or the
user's) and keeps a long one written; a fresh start plays without a silence; every step and click
is heard at the frame it was written to in the queue, the loop's steps to the millisecond. The
server's null sink runs on the system clock, so its recording is the sound's own timeline."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness.desktop import (BUILD, MISSED_FIT, RATE, E2ETest, PipeWireServer, PulseServer,
                             Recorder, clicked_note_is_heard, covered, fit_onsets, follow_loop,
                             holds, loudest, loudest_next_to, read_raw, recording_in_silence,
                             silent_gaps, top_string_on_every_step, wait_until)

RED = (255, 0, 0)
DOT = (0, 200, 255)
CLICK_FIT = 0.05  # what the fit of a whole note leaves, at most


def click_margin(transport_us):
    """How far past the server's read position a click goes, in frames, at most: the way there
    and back of a write, a millisecond at least (PulseAudio itself has no cycle to wait for)."""
    return max(RATE // 1000, 2 * transport_us * RATE // 1000000) + 1


@unittest.skipUnless(shutil.which("pulseaudio") and shutil.which("parec"),
                     "PulseAudio is not installed")
class SoundServerTest(E2ETest):
    RECORDER_MS = 5  # how much the sink's recorder reads at a time

    def setUp(self):
        super().setUp()
        self.log = tempfile.NamedTemporaryFile(prefix="tolvane-pulse-log-", delete=False).name
        self.addCleanup(os.unlink, self.log)
        self.pulse = PulseServer(log_path=self.log)
        self.addCleanup(self.pulse.stop)

    def clicked_note_is_heard(self, app, recording, colour):
        clicked_note_is_heard(app, self.pulse, recording, colour)

    def test_notes_sound_again_after_the_server_restarts(self):
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        self.clicked_note_is_heard(app, os.path.join(self.pulse.tmp, "before.raw"), RED)
        self.pulse.kill()
        self.pulse.start()
        wait_until("Tolvane to play into the new server", self.pulse.playing_clients)
        self.one_stream_stays()
        self.clicked_note_is_heard(app, os.path.join(self.pulse.tmp, "after.raw"), DOT)
        self.assertEqual("", app.stderr_text(), "nothing to say: the sound came back by itself")
        app.key("Escape")
        status = app.wait_exit()
        self.assertEqual(0, status, app.stderr_text()[-4000:])

    def test_a_sink_gone_and_back_is_played_into_without_a_busy_loop(self):
        """The sink goes away with no other to move to: the server refuses a new stream until one
        comes, and Tolvane waits for it without keeping a core busy. Once the sink is back, a new
        stream on the same connection plays a click, and holds no more than the lead written
        ahead: its frames are counted from its own start, not the last stream's (a click would
        then write again all the sound since that one began)."""
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        self.clicked_note_is_heard(app, os.path.join(self.pulse.tmp, "before.raw"), RED)
        begun = time.monotonic()  # the last stream plays a few seconds first
        wait_until("3 s of the first stream", lambda: time.monotonic() > begun + 3.0)
        modules = subprocess.run(["pactl", "list", "short", "modules"], env=self.pulse.env,
                                 capture_output=True, text=True, check=True).stdout
        sink = next(line.split()[0] for line in modules.splitlines() if "module-null-sink" in line)
        subprocess.run(["pactl", "unload-module", sink], env=self.pulse.env, check=True)
        wait_until("the stream gone", lambda: not self.pulse.playing_clients())
        cpu, since = app.cpu_seconds(), time.monotonic()
        wait_until("a second with no sink", lambda: time.monotonic() > since + 1.0)
        self.assertLess(app.cpu_seconds() - cpu, 0.3, "no busy loop while there is no sink")
        subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=tolvane_test",
                        "rate=44100", "channels=2"], env=self.pulse.env, check=True,
                       capture_output=True)
        subprocess.run(["pactl", "set-default-sink", "tolvane_test"], env=self.pulse.env,
                       check=True)
        wait_until("Tolvane to play into the sink again", self.pulse.playing_clients)
        self.clicked_note_is_heard(app, os.path.join(self.pulse.tmp, "after.raw"), DOT)
        self.assertLess(max(self.buffered_ms()), 1000, "what the new stream holds, in ms")
        app.key("Escape")
        self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])

    def test_clicks_at_once_after_the_start_keep_their_spacing(self):
        """Clicked as soon as the window shows, before the server may have begun to read the new
        stream (with nothing else playing into the sink, that was seen to take a second): each
        click is placed on a frame of its own, later than the one before, so they sound apart as
        they were clicked, not all together when the stream starts."""
        app = self.started(audio=False, extra_env=self.pulse.client_env(), args=["--verbose"])
        for _ in range(3):
            app.click(55, 55 + 48 * 5)
        frames = wait_until("three plays placed", lambda: app.placed_frames()[2:] and
                            app.placed_frames()[:3])
        self.assertTrue(frames[0] < frames[1] < frames[2], frames)

    def test_a_server_that_starts_after_tolvane_is_used(self):
        self.pulse.kill()  # not up yet, as at login
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        self.assertIn("no sound", app.stderr_text())
        said = app.stderr_text()
        self.pulse.start()
        wait_until("Tolvane to find the server", self.pulse.playing_clients)
        self.one_stream_stays()
        self.clicked_note_is_heard(app, os.path.join(self.pulse.tmp, "late.raw"), RED)
        self.assertEqual(said, app.stderr_text(), "one line for the missing server, no more")

    @unittest.skipUnless(shutil.which("prlimit"), "prlimit is not installed")
    def test_the_feeding_threads_end_is_noticed_and_the_sound_comes_back(self):
        """The feeding thread's loop fails (its poll refused while the process may hold one file
        open): the stream is opened again once it can be, and a click sounds."""
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        wait_until("the program's sound stream", self.pulse.playing_clients)

        def open_files(soft):
            subprocess.run(["prlimit", "--pid", str(app.proc.pid), "--nofile=%d:" % soft],
                           check=True)
        open_files(1)
        try:
            wait_until("the loop to fail", lambda: "loop failed" in app.stderr_text())
        finally:
            open_files(1024)
        wait_until("Tolvane to play into the server again", self.pulse.playing_clients)
        self.clicked_note_is_heard(app, os.path.join(self.pulse.tmp, "again.raw"), RED)
        app.key("Escape")
        self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])

    def one_stream_stays(self):
        """Exactly one stream of Tolvane's plays into the server, and goes on doing so: a reopen
        that lost count would add one every half second."""
        for _ in range(15):
            streams = self.pulse.playing_clients().splitlines()
            self.assertEqual(1, len(streams), streams)
            time.sleep(0.1)  # a second and a half of watching; nothing to wait for

    def requested_queues(self):
        """Each queue length a stream asked the server for, in ms, from the server's log."""
        with open(self.log) as f:
            return [float(line.split("Requested tlength=")[1].split(" ms")[0])
                    for line in f if "Requested tlength=" in line]

    def buffered_ms(self):
        """How much of each playing stream the server holds, in ms, as it reports it."""
        out = subprocess.run(["pactl", "list", "sink-inputs"], env=self.pulse.env,
                             capture_output=True, text=True).stdout
        return [int(line.split(":")[1].split()[0]) / 1000 for line in out.splitlines()
                if line.strip().startswith("Buffer Latency:")]

    def test_stream_asks_for_a_short_queue_and_keeps_a_long_one_written(self):
        """The server is asked for 50 ms (or the user's choice), which sets how soon a click is
        heard; what is written ahead goes on to 200 ms past the server's read position either
        way, so a machine that stops for a tenth of a second does not run it dry."""
        for env, asked_ms in [({}, 50), ({"PULSE_LATENCY_MSEC": "40"}, 40)]:
            with self.subTest(env=env):
                app = self.started(audio=False, extra_env=self.pulse.client_env(**env))
                wait_until("the program's sound stream", self.pulse.playing_clients)
                wait_until("150 ms or more held", lambda: min(self.buffered_ms() or [0]) >= 150)
                app.key("Escape")
                status = app.wait_exit()
                self.assertEqual(0, status, app.stderr_text()[-4000:])
                self.assertAlmostEqual(asked_ms, self.requested_queues()[-1], delta=0.05)

    def held_ms(self, app):
        """How much of Tolvane's stream the server holds, as it reports it."""
        return min(self.buffered_ms() or [0])

    def ran_dry(self, app):
        """The server's own log says Tolvane's stream had nothing ready."""
        with open(self.log, errors="replace") as log:
            return "Implicit underrun of 'Tolvane'" in log.read()

    def test_the_lead_grows_after_the_server_runs_dry(self):
        """Tolvane stopped for longer than it writes ahead (as a busy machine stops it): the
        server runs dry, and from then on more is kept written ahead."""
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        wait_until("the program's sound stream", self.pulse.playing_clients)
        wait_until("150 ms or more held", lambda: self.held_ms(app) >= 150)
        self.assertLess(self.held_ms(app), 300, "no more than the first lead at first")
        self.run_dry(app)
        app.key("Escape")
        self.assertEqual(0, app.wait_exit(), app.stderr_text()[-4000:])

    def run_dry(self, app):
        """Stops Tolvane until the server has run dry, and waits for 300 ms or more written ahead:
        what is kept written past the read position has grown."""
        app.proc.send_signal(signal.SIGSTOP)
        try:
            wait_until("the server to run dry", lambda: self.ran_dry(app))
        finally:
            app.proc.send_signal(signal.SIGCONT)
        wait_until("300 ms or more held", lambda: self.held_ms(app) >= 300)

    def test_a_fresh_start_plays_without_a_silence(self):
        """Six notes placed and Space pressed at once, as a new user does: from the first note
        on, the sound never stops for 15 s."""
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        wait_until("the program's sound stream", self.pulse.playing_clients)
        path = os.path.join(self.pulse.tmp, "fresh.raw")
        recorder = Recorder(self.pulse, path, self.RECORDER_MS)
        self.addCleanup(recorder.stop)
        wait_until("the recorder", lambda: recorder.frames > 0)
        for c in range(6):  # one note on each string, in the first six steps
            app.click(60 + 48 * c, 60 + 48 * c)
        app.key("space")
        first = wait_until("the first note", lambda: first_sound(path, 0), timeout=20)
        wait_until("15 s from the first note", lambda: recorder.frames > first + 15 * RATE,
                   timeout=60)
        gaps = [(g, n) for g, n in silent_gaps(path, first, min_frames=16)
                if g < first + 15 * RATE]
        self.assertEqual([], ["%.1f ms of silence %.2f s in" % (n * 1000 / RATE, (g - first) / RATE)
                              for g, n in gaps])
        app.key("space")

    def test_loop_and_clicks_sound_at_the_frames_they_were_written_to(self):
        """Every step of the loop and every click is heard in the sink's recording at the frame
        of the stream Tolvane wrote it to (the stream's frames and the recording's keep one
        offset: nothing broke in between), the steps 250 ms apart to the millisecond."""
        app = self.started(audio=False, extra_env=self.pulse.client_env(), args=["--verbose"])
        wait_until("the program's sound stream", self.pulse.playing_clients)
        top_string_on_every_step(app)
        path, recorder = recording_in_silence(self.pulse, "loop.raw", self, self.RECORDER_MS)
        start = recorder.frames
        app.key("space")
        # Counted from the first note, not from the key: a busy machine can be slow to hand it over.
        first = wait_until("the first step", lambda: first_sound(path, start), timeout=20)
        wait_until("24 steps", lambda: recorder.frames > first + 25 * RATE // 4, timeout=60)
        app.key("space")
        e4 = os.path.join(BUILD, "OCT3", "029.wav")
        steps = follow_loop(path, start, RATE // 4, [e4])[:24]
        self.assertEqual([], [i for i, (_, fit) in enumerate(steps) if fit > MISSED_FIT],
                         "every step sounds")
        # From past the first note's quiet start to the last step judged: what follows is the
        # ring-out after Space, which a busy machine can leave time to fall silent before this.
        self.assertEqual([], [g for g in silent_gaps(path, steps[0][0] + 1024, min_frames=16)
                              if g[0] < steps[-1][0] + RATE // 4], "no dropout")
        lengths = [(b - a) * 1000 / RATE for (a, _), (b, _) in zip(steps, steps[1:])]
        self.assertEqual([], [round(ms, 2) for ms in lengths if abs(ms - 250) > 1.0],
                         "steps 250 ms apart within 1 ms")
        clicks = self.clicks_to_sound(app, recorder, path)
        # Where the stream's frames stand in the recording, from the steps alone: every step
        # must then fall on a frame Tolvane says it wrote a play to.
        written = app.placed_frames()
        heard = [at for at, _ in steps]
        offsets = [heard[0] - f for f in written]
        best = max(offsets, key=lambda o: sum(any(abs(h - o - f) <= 2 for f in written)
                                              for h in heard))
        self.assertEqual([], [h for h in heard if not any(abs(h - best - f) <= 2 for f in written)],
                         "steps heard where no play was written")
        # The clicks were the last five plays: each is heard whole on the frame it was written
        # to, and that frame is just past the one the server was reading as it was placed (a
        # shift of every click, in what is written and said alike, keeps one offset).
        placed = app.placed_plays()[-len(clicks):]
        self.assertEqual([], [(i, h - best - at, round(fit, 3), ms) for i, ((h, fit, ms), (at, _, _))
                              in enumerate(zip(clicks, placed))
                              if abs(h - best - at) > 2 or fit > CLICK_FIT],
                         "clicks heard off their frames or cut (frames off, fit, ms)")
        self.assertEqual([], [(i, at - read, us) for i, (at, read, us) in enumerate(placed)
                              if not self.click_placed_well(at - read, us, app)],
                         "clicks placed further past the read position than a write's way "
                         "there and back (frames, us away)")

    def test_stop_takes_its_next_step_back_out_of_the_queue(self):
        """Space pressed just after a step, as the next one is handed over a step ahead: that one
        is already written in the server's queue (once the queue has run dry, what is kept
        written ahead grows past a step), and after Stop it is not heard: the queue is written
        again without it. Space comes most of a step before it is due, however busy the
        machine."""
        app = self.started(audio=False, extra_env=self.pulse.client_env(), args=["--verbose"])
        wait_until("the program's sound stream", self.pulse.playing_clients)
        self.run_dry(app)  # more than a step written ahead from now on
        top_string_on_every_step(app)
        path, recorder = recording_in_silence(self.pulse, "stop.raw", self, self.RECORDER_MS)
        e4 = os.path.join(BUILD, "OCT3", "029.wav")
        judged, offset = [], None
        for _ in range(3):
            placed = len(app.placed_frames())
            quiet = recorder.frames
            app.key("space")
            if offset is None:  # the stream's frames in the recording, from the first step
                first = wait_until("the first step", lambda: first_sound(path, quiet))
                offset = first - wait_until("it placed", lambda: app.placed_frames()[placed:])[0]
            # Two steps on, the moment the next is handed over.
            count = len(wait_until("two steps", lambda: app.placed_frames()[placed + 3:] and
                                   app.placed_frames()))
            wait_until("the next step handed over", lambda: len(app.placed_frames()) > count,
                       every=0.002)
            app.key("space")
            ahead = app.placed_frames()[-1]
            wait_until("past the step", lambda: recorder.frames > ahead + offset + RATE // 2)
            ahead = app.placed_frames()[-1]  # a later one, where Stop came after a step
            before, at = fit_onsets(path, e4, [ahead + offset - RATE // 4, ahead + offset], 5, 5)
            judged.append((round(before[1], 2), round(at[1], 2)))
        # The fits of the step before Stop and of the one after: a note found, or none.
        self.assertEqual([], [j for j in judged if j[0] > MISSED_FIT], "the step before Stop missed")
        self.assertEqual([], [j for j in judged if j[1] <= MISSED_FIT],
                         "the step taken back by Stop heard")

    def click_placed_well(self, past_read, transport_us, app):
        """A click `past_read` frames past the server's read position (moved on by the clock) as
        it was placed: PulseAudio takes the queue a little at a time, so just past it."""
        return 0 <= past_read <= click_margin(transport_us)

    def clicks_to_sound(self, app, recorder, path):
        """Clicks the bottom-left cell five times with the loop stopped: for each, where its note
        begins in the recording and the ms from just before the click was sent to its arrival."""
        e3 = os.path.join(BUILD, "OCT3", "017.wav")
        clicks = []
        for _ in range(5):
            wait_until("silence", lambda: loudest(path, 2 * (recorder.frames - RATE // 10)) == 0,
                       timeout=20)
            quiet = recorder.frames
            sent = time.monotonic_ns()
            app.click(60, 60 + 48 * 5)
            # The note itself is waited for, not a time after the click: a busy machine was seen
            # to take more than half a second to hand the click over.
            heard = wait_until("the note", lambda: first_sound(path, quiet), timeout=20)
            wait_until("the note recorded", lambda: recorder.frames > heard + RATE // 2)
            onset, fit = follow_loop(path, heard - RATE // 10, RATE, [e3])[0]
            clicks.append((onset, fit, round((recorder.arrival_ns(onset) - sent) / 1e6, 1)))
        return clicks


@unittest.skipUnless(shutil.which("pipewire-pulse") and shutil.which("wireplumber"),
                     "PipeWire is not installed")
class PipeWireSoundServerTest(SoundServerTest):
    """The same through PipeWire's PulseAudio server, as a Debian 12 desktop has it. It has no log
    to read, and runs its graph in cycles as short as the least latency of its streams: Tolvane asks
    for a short one, and says so."""

    CYCLE = 256  # frames: the graph's cycle Tolvane asks for there
    # A recorder reading 5 ms at a time would set the whole graph's cycle to 128 itself (and,
    # on a busy machine, was seen to lose a cycle of the recording): it reads 30 ms.
    RECORDER_MS = 30

    def setUp(self):
        E2ETest.setUp(self)
        self.pulse = PipeWireServer()
        self.addCleanup(self.pulse.stop)

    # Nothing shows the server running dry while Tolvane stands stopped: it keeps no log, and
    # Tolvane's own word of it waits for Tolvane to run again.
    test_the_lead_grows_after_the_server_runs_dry = None
    # It keeps a stream whose sink went away, waiting for another: nothing is refused.
    test_a_sink_gone_and_back_is_played_into_without_a_busy_loop = None
    # It needs more than a step written ahead, which only running dry brings.
    test_stop_takes_its_next_step_back_out_of_the_queue = None

    def held_ms(self, app):
        """This server reports no buffer: how far Tolvane says it writes ahead, by --verbose."""
        said = re.findall(r"(\d+) ms written ahead", app.stderr_text())
        return int(said[-1]) if said else 0

    def node_latencies(self):
        """The graph cycle each playing stream asked for, as the server shows it."""
        out = subprocess.run(["pactl", "list", "sink-inputs"], env=self.pulse.env,
                             capture_output=True, text=True).stdout
        return re.findall(r'node\.latency = "(\d+)/44100"', out)

    def test_stream_asks_for_a_short_queue_and_keeps_a_long_one_written(self):
        """The graph's cycle is asked short, --verbose says so, the server takes it as asked, and
        200 ms is kept written ahead all the same (its --verbose lines are what this server's
        log would have said)."""
        app = self.started(audio=False, extra_env=self.pulse.client_env(), args=["--verbose"])
        wait_until("the program's sound stream", self.pulse.playing_clients)
        wait_until("150 ms or more held", lambda: self.held_ms(app) >= 150)
        said = re.search(r"the graph's cycle asked (\d+)/44100", app.stderr_text())
        self.assertIsNotNone(said, app.stderr_text()[-2000:])
        self.assertEqual(str(self.CYCLE), said.group(1))
        self.assertEqual([said.group(1)], self.node_latencies())

    def click_placed_well(self, past_read, transport_us, app):
        """It takes the queue a graph cycle at a time, as each cycle starts: a click goes on the
        first frame of the next cycle it has not taken, up to a cycle before the read position
        moved on by the clock, or at most a cycle past it."""
        return -self.CYCLE <= past_read <= self.CYCLE + click_margin(transport_us)


class HoldTest(E2ETest):
    """Through a real PulseAudio server, the loop held in the background: the sound fades out and
    in, the stream stands still while held, and a hold ordered while no server plays stands."""

    RECORDER_MS = 5  # how much the sink's recorder reads at a time

    def setUp(self):
        super().setUp()
        self.pulse = PulseServer()
        self.addCleanup(self.pulse.stop)

    def corked(self):
        out = subprocess.run(["pactl", "list", "sink-inputs"], env=self.pulse.env,
                             capture_output=True, text=True).stdout
        return [line.split(":")[1].strip() for line in out.splitlines()
                if line.strip().startswith("Corked:")]

    def looping(self, app):
        top_string_on_every_step(app)
        app.key("space")

    def test_a_hold_fades_out_and_in_and_the_stream_stands_still(self):
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        wait_until("the program's sound stream", self.pulse.playing_clients)
        top_string_on_every_step(app)
        # Judged from once the clicks' own notes have died away: on a busy machine the loop
        # can start after they have, and the silence between would be counted as a hold's.
        path, recorder = recording_in_silence(self.pulse, "hold.raw", self, self.RECORDER_MS)
        quiet = recorder.frames
        app.key("space")
        wait_until("the loop", lambda: loudest(path, 2 * max(0, recorder.frames - RATE // 10)) > 0.05,
                   timeout=20)
        for cycle in range(3):
            with covered(app):
                wait_until("the stream to stand still", lambda: self.corked() == ["yes"])
                held = recorder.frames
                wait_until("a tenth of a second held",
                           lambda: recorder.frames > held + RATE // 10, timeout=20)
            wait_until("the stream to play again", lambda: self.corked() == ["no"])
            wait_until("the sound again", lambda: loudest(path, 2 * recorder.frames - RATE // 5) > 0.05,
                       timeout=20)
        app.key("space")
        values = read_raw(path)
        begun = next(i for i, v in enumerate(values) if i >= quiet and abs(v) > 1000)
        found = [h for h in holds(values) if h[0] > begun]
        self.assertEqual(3, len(found), "one silence for each hold")
        edges = [e for h in found for e in h]
        self.assertLessEqual(loudest_next_to(values, edges), 300,
                             "no click where the sound stops or comes back")

    def test_a_hold_ordered_while_no_server_plays_stands(self):
        """The server restarts while Tolvane is in the background: the new stream plays nothing
        of the loop until Tolvane is in front again."""
        app = self.started(audio=False, extra_env=self.pulse.client_env())
        wait_until("the program's sound stream", self.pulse.playing_clients)
        self.looping(app)
        self.pulse.kill()
        with covered(app):
            self.pulse.start()
            wait_until("Tolvane to play into the new server", self.pulse.playing_clients)
            path = os.path.join(self.pulse.tmp, "background.raw")
            recorder = Recorder(self.pulse, path, self.RECORDER_MS)
            self.addCleanup(recorder.stop)
            wait_until("a second in the background", lambda: recorder.frames > RATE, timeout=20)
            self.assertEqual(0, loudest(path), "nothing heard in the background")
        wait_until("the loop again", lambda: loudest(path) > 0.05, timeout=20)
        app.key("space")


@unittest.skipUnless(shutil.which("pipewire-pulse") and shutil.which("wireplumber"),
                     "PipeWire is not installed")
class PipeWireHoldTest(HoldTest):
    """The same through PipeWire's PulseAudio server, as a Debian 12 desktop has it."""

    RECORDER_MS = PipeWireSoundServerTest.RECORDER_MS

    def setUp(self):
        E2ETest.setUp(self)
        self.pulse = PipeWireServer()
        self.addCleanup(self.pulse.stop)


def first_sound(path, start):
    """The first frame from `start` on that is not silent, or None."""
    with open(path, "rb") as f:
        f.seek(2 * start)
        data = f.read()
    m = re.search(rb"[^\0]", data[:len(data) // 2 * 2])
    return None if m is None else start + m.start() // 2


if __name__ == "__main__":
    unittest.main()
