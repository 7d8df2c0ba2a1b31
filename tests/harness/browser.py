"""browser.py -- the page served on 127.0.0.1 and opened in headless Chromium, driven through the
DevTools protocol: clicks and keys as a person makes them, the canvas's pixels, and the sound
through a recording tap in the page.

Every wait polls for a condition until a deadline, as the desktop's end-to-end tests do.
"""

import base64
import functools
import http.server
import json
import os
import re
import shutil
import socketserver
import subprocess
import tempfile
import threading
import time
import urllib.request

import websocket

from harness.desktop import end_process, wait_until  # noqa: F401  the desktop tests' own

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
PAGE = os.environ.get("TOLVANE_WEB", os.path.join(ROOT, "build-web", "page"))
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class _Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def end_headers(self):
        # The page's files are revalidated, as a plain static server does; the service worker
        # keeps its own copies.
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class PageServer:
    """build-web/ on a free port of 127.0.0.1, in a thread of this process."""

    def __init__(self, folder=PAGE):
        handler = functools.partial(_Quiet, directory=folder)
        self.httpd = _Server(("127.0.0.1", 0), handler)
        self.port = self.httpd.server_address[1]
        self.url = "http://127.0.0.1:%d/" % self.port
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Chromium:
    """Headless Chromium with a fresh profile, and one page in it reached by the DevTools
    protocol. The flags keep it from reaching out to a network this machine does not have."""

    def __init__(self, width=800, height=600):
        self.profile = tempfile.mkdtemp(prefix="tolvane-chromium-")
        self.log = open(os.path.join(self.profile, "stderr.txt"), "w+")
        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--mute-audio", "--user-data-dir=" + self.profile,
             "--remote-debugging-port=0", "--window-size=%d,%d" % (width, height),
             "about:blank"],
            stdout=subprocess.DEVNULL, stderr=self.log)
        self.port = wait_until("Chromium's DevTools port", self._devtools_port, 30)
        pages = wait_until("Chromium's first page", lambda: [
            t for t in self._json("/json/list") if t["type"] == "page"], 30)
        self.page = Page(pages[0]["webSocketDebuggerUrl"])

    def _devtools_port(self):
        if self.proc.poll() is not None:
            raise AssertionError("Chromium ended at once: " + self._stderr())
        path = os.path.join(self.profile, "DevToolsActivePort")
        try:
            with open(path) as f:
                return int(f.readline())
        except (OSError, ValueError):
            return None

    def _json(self, path):
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.port, path), timeout=10) as r:
            return json.load(r)

    def _stderr(self):
        self.log.seek(0)
        return self.log.read()[-2000:]

    def new_page(self):
        """A second tab: opening it hides the first."""
        req = urllib.request.Request("http://127.0.0.1:%d/json/new?about:blank" % self.port,
                                     method="PUT")
        with urllib.request.urlopen(req, timeout=10) as r:
            return Page(json.load(r)["webSocketDebuggerUrl"])

    def close(self):
        _end_browser(self.page, self.proc, self.log, self.profile)


# The tap's worklet: every 128-frame block of the mix goes to the page with its exact frame on the
# audio clock, so nothing is lost or misplaced however late the page's own thread runs. A block
# with no sound playing comes without samples. Chromium now and then leaves the worklet's
# `currentFrame` at the last block's (it updates it only when the page's thread does not hold the
# graph): a block is never before the one after the last.
TAP_WORKLET = ("class Tap extends AudioWorkletProcessor { process(inputs) {"
               " const ch = inputs[0] && inputs[0][0];"
               " this.at = this.at === undefined ? currentFrame"
               " : Math.max(currentFrame, this.at + 128);"
               " this.port.postMessage([this.at, ch ? ch.slice() : null]); return true; } }"
               " registerProcessor('tolvane-tap', Tap);")

# Run in the page before its own scripts: the page's audio context taps its mix from its very first
# block. The context runs as soon as the tap is in, but the page sees it as still starting (as on a
# browser whose audio service is slow to start) until the tap has had its first block: a worklet's
# processor starts some time after its node is made, and what played before it would be lost.
EARLY_TAP = """(() => {
    const Base = window.AudioContext;
    if (!Base) return;
    const code = %s;
    window.AudioContext = class extends Base {
        constructor(options) {
            super(options);
            // A context made after a press runs at once, before the tap is in: a note started
            // then (on a busy machine the tap's module took long to load) began before the
            // recording did. It stands still until the tap is connected.
            Base.prototype.suspend.call(this);
            const module = URL.createObjectURL(new Blob([code], {type: 'application/javascript'}));
            this.tapIn = this.audioWorklet.addModule(module).then(() => {
                const node = new AudioWorkletNode(this, 'tolvane-tap');
                const tap = {rate: this.sampleRate, blocks: []};
                node.port.onmessage = (e) => {
                    tap.blocks.push(e.data);
                    this.tapHeard = true;
                };
                node.connect(this.destination);
                window.tolvaneSound.master.connect(node);
                window.tolvaneTap = tap;
                Base.prototype.resume.call(this);
            });
        }
        get state() { return this.tapHeard ? super.state : 'suspended'; }
        resume() { return this.tapIn.then(() => Base.prototype.resume.call(this)); }
    };
})();""" % json.dumps(TAP_WORKLET)

# How many seconds the tap holds, and where its recording starts on the audio clock (frames).
TAP_SECONDS = ("(() => { const t = window.tolvaneTap, b = t ? t.blocks : []; return b.length ?"
               " (b[b.length - 1][0] + 128 - b[0][0]) / t.rate : 0; })()")
TAP_FIRST = "window.tolvaneTap.blocks[0][0]"
# The recording so far as [rate, 16-bit samples in base64], each block at its own frame.
TAPPED = """(() => {
    const t = window.tolvaneTap, b = t.blocks, first = b[0][0];
    const out = new Int16Array(b[b.length - 1][0] + 128 - first);
    for (const [at, d] of b) {
        if (!d) continue;
        for (let i = 0; i < d.length; i++)
            out[at - first + i] = Math.max(-32768, Math.min(32767, Math.round(d[i] * 32767)));
    }
    let s = ''; const bytes = new Uint8Array(out.buffer);
    for (let i = 0; i < bytes.length; i += 8192)
        s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return [t.rate, btoa(s)];
})()"""

# The middle of the page's button labelled %s, in CSS pixels.
BUTTON_MIDDLE = ("(() => { const b = [...document.querySelectorAll('#controls button')].find("
                 "b => b.textContent === %s); const r = b.getBoundingClientRect();"
                 " return [r.left + r.width / 2, r.top + r.height / 2]; })()")


# The program's frame as packed RGB bytes, in base64.
FRAME_RGB = ("(() => { const d = window.tolvaneFrame().bytes; let s = '';"
             " for (let i = 0; i < d.length; i += 4)"
             " s += String.fromCharCode(d[i], d[i + 1], d[i + 2]); return btoa(s); })()")


class Firefox:
    """Headless Firefox with a fresh profile, driven through WebDriver BiDi (its own protocol):
    one tab, scripts evaluated in it, screenshots of it."""

    def __init__(self, width=800, height=600, env=None):
        self.profile = tempfile.mkdtemp(prefix="tolvane-firefox-")
        self.log = open(os.path.join(self.profile, "stderr.txt"), "w+")
        self.proc = subprocess.Popen(
            [shutil.which("firefox-esr") or "firefox-esr", "--headless", "--no-remote",
             "--profile", self.profile, "--remote-debugging-port=0",
             "--window-size=%d,%d" % (width, height)],
            stdout=subprocess.DEVNULL, stderr=self.log,
            env=dict(env or os.environ, MOZ_HEADLESS="1"))
        url = wait_until("Firefox's WebDriver BiDi address", self._address, 60)
        # A Firefox that starts on a busy machine (the other tests' browsers beside it) was seen to
        # take over 30 s to answer its first call.
        self.ws = websocket.create_connection(url + "/session", timeout=120, suppress_origin=True)
        self.next_id = 0
        self.call("session.new", capabilities={})
        # A tab of its own, in front: the first one never has the keyboard's focus, and a button
        # there ignores the keys that press it.
        first = self.call("browsingContext.getTree")["contexts"][0]["context"]
        self.context = self.call("browsingContext.create", type="tab",
                                 background=False)["context"]
        self.call("browsingContext.close", context=first)
        self.call("browsingContext.setViewport", context=self.context,
                  viewport={"width": width, "height": height})

    def _address(self):
        if self.proc.poll() is not None:
            raise AssertionError("Firefox ended at once")
        self.log.seek(0)
        m = re.search(r"WebDriver BiDi listening on (ws://\S+)", self.log.read())
        return m.group(1) if m else None

    def call(self, method, **params):
        self.next_id += 1
        mine = self.next_id
        self.ws.send(json.dumps({"id": mine, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == mine:
                if message.get("type") == "error":
                    raise AssertionError("%s: %s" % (method, message.get("message")))
                return message.get("result", {})

    def navigate(self, url):
        self.call("browsingContext.navigate", context=self.context, url=url, wait="complete")

    def evaluate(self, expression, awaited=False):
        result = self.call("script.evaluate", expression=expression, awaitPromise=awaited,
                           target={"context": self.context},
                           resultOwnership="none", serializationOptions={"maxObjectDepth": 2})
        if result.get("type") == "exception":
            raise AssertionError("the page threw: %s" % result.get("exceptionDetails"))
        return _bidi_value(result["result"])

    def tap_from_start(self):
        """Every page opened from now on taps its mix from its context's first block."""
        self.call("script.addPreloadScript", functionDeclaration="() => {%s}" % EARLY_TAP)

    def key(self, name):
        """A key pressed and let go, as the keyboard does."""
        self.call("input.performActions", context=self.context, actions=[
            {"type": "key", "id": "keyboard", "actions": [
                {"type": "keyDown", "value": self.KEYS[name]},
                {"type": "keyUp", "value": self.KEYS[name]}]}])

    def press_button(self, name):
        """Presses the page's button labelled `name` as a mouse does."""
        x, y = self.evaluate(BUTTON_MIDDLE % json.dumps(name))
        self.call("input.performActions", context=self.context, actions=[
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
             "actions": [{"type": "pointerMove", "x": round(x), "y": round(y)},
                         {"type": "pointerDown", "button": 0},
                         {"type": "pointerUp", "button": 0}]}])

    def tap_seconds(self):
        return self.evaluate(TAP_SECONDS)

    def tapped(self):
        """The recording so far as (rate, 16-bit samples), each block at its own frame."""
        rate, b64 = self.evaluate(TAPPED)
        return rate, base64.b64decode(b64)

    # WebDriver's own characters for the keys the tests press; any other key is its character.
    KEYS = {"space": " ", "a": "a", "Tab": "\ue004", "Enter": "\ue007", "Space": " ",
            "Shift": "\ue008", "Control": "\ue009", "End": "\ue010", "Home": "\ue011",
            "ArrowLeft": "\ue012", "ArrowUp": "\ue013", "ArrowRight": "\ue014",
            "ArrowDown": "\ue015"}

    def keys(self, *names):
        """Presses and lets go of each key in turn, as the keyboard does; "Shift+X" holds Shift
        around X, "Control+X" Control."""
        steps = []
        for name in names:
            held, _, key = name.rpartition("+")
            value = self.KEYS.get(key, key)
            if held:
                steps.append({"type": "keyDown", "value": self.KEYS[held]})
            steps += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
            if held:
                steps.append({"type": "keyUp", "value": self.KEYS[held]})
        self.call("input.performActions", context=self.context,
                  actions=[{"type": "key", "id": "keyboard", "actions": steps}])

    def pointer(self, *steps, kind="mouse"):
        """Moves, presses or lets go of the mouse (or a finger) at viewport points: each step
        ("move", x, y), ("down",) or ("up",). What is held stays held between calls."""
        actions = []
        for step in steps:
            if step[0] == "move":
                actions.append({"type": "pointerMove", "x": round(step[1]), "y": round(step[2]),
                                "origin": "viewport"})
            else:
                actions.append({"type": "pointer" + step[0].capitalize(), "button": 0})
        self.call("input.performActions", context=self.context, actions=[
            {"type": "pointer", "id": kind, "parameters": {"pointerType": kind},
             "actions": actions}])

    def accessible(self, **value):
        """The elements the browser's accessibility tree holds with that role and or name, in the
        page's order, as WebDriver BiDi serializes them."""
        return self.call("browsingContext.locateNodes", context=self.context,
                         locator={"type": "accessibility", "value": value})["nodes"]

    def screenshot(self):
        """What the tab shows, in device pixels: (width, height, RGB bytes)."""
        png = base64.b64decode(self.call("browsingContext.captureScreenshot",
                                         context=self.context)["data"])
        return _ppm(png)

    def close(self):
        _end_browser(self.ws, self.proc, self.log, self.profile)


def _end_browser(connection, proc, log, profile):
    """Closes the protocol's connection, ends the browser and removes its profile."""
    try:
        connection.close()
    except Exception:
        pass
    end_process(proc)
    log.close()
    shutil.rmtree(profile, ignore_errors=True)


def _bidi_value(v):
    """A WebDriver BiDi remote value as Python."""
    kind = v.get("type")
    if kind == "array":
        return [_bidi_value(x) for x in v.get("value", [])]
    if kind == "object":
        return {k: _bidi_value(x) for k, x in v.get("value", [])}
    return v.get("value")


def _ppm(png):
    out = subprocess.run(["/usr/bin/convert", "png:-", "ppm:-"], input=png,
                         capture_output=True, check=True).stdout
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", out)
    return int(m.group(1)), int(m.group(2)), out[m.end():]


class Page:
    """One tab, through the DevTools protocol: commands answered in order, events kept."""

    def __init__(self, ws_url):
        self.ws = websocket.create_connection(ws_url, timeout=30, suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.call("Page.enable")
        self.call("Runtime.enable")
        self.call("Log.enable")

    def call(self, method, **params):
        self.next_id += 1
        mine = self.next_id
        self.ws.send(json.dumps({"id": mine, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == mine:
                if "error" in message:
                    raise AssertionError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def close(self):
        self.ws.close()

    def evaluate(self, expression, awaited=False):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=awaited)
        if "exceptionDetails" in result:
            raise AssertionError("the page threw: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    def next_frames(self, count=2):
        """Returns after `count` display refreshes of the page: input as fast as a person gives
        it, one frame or more apart."""
        self.evaluate("new Promise(r => { let n = %d; const f = () => --n > 0 ?"
                      " requestAnimationFrame(f) : r(0); requestAnimationFrame(f); })" % count,
                      awaited=True)

    def pump(self):
        """Takes in the events that have arrived, without waiting for more."""
        self.evaluate("0")

    def wait_for_event(self, method, since, timeout=30):
        """The first event `method` at or after index `since` of the events, waiting for it."""
        deadline = time.monotonic() + timeout
        while True:
            found = next((e for e in self.events[since:] if e.get("method") == method), None)
            if found:
                return found
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for " + method)
            self.ws.settimeout(left)
            try:
                message = json.loads(self.ws.recv())
            finally:
                self.ws.settimeout(30)
            if "method" in message:
                self.events.append(message)

    def navigate(self, url):
        """Opens `url` and returns once its load event has fired: until then the page's context
        may be the old one, and a script run in it would be lost with it."""
        since = len(self.events)
        self.call("Page.navigate", url=url)
        self.wait_for_event("Page.loadEventFired", since)

    def reload(self, **params):
        """Reloads the page, returning as `navigate` does."""
        since = len(self.events)
        self.call("Page.reload", **params)
        self.wait_for_event("Page.loadEventFired", since)

    def set_ratio(self, ratio, width=800, height=600, phone=False):
        """A window of `width` x `height` CSS pixels at `ratio` device pixels to one; a phone's
        also has a touch screen and honours the page's viewport."""
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=ratio, mobile=phone)
        self.call("Emulation.setTouchEmulationEnabled", enabled=phone, maxTouchPoints=5)

    def console_problems(self):
        """Errors the page logged or threw, in the order they came."""
        self.pump()
        found = []
        for e in self.events:
            if e["method"] == "Runtime.exceptionThrown":
                found.append(e["params"]["exceptionDetails"].get("text", "exception"))
            elif e["method"] == "Runtime.consoleAPICalled" and e["params"]["type"] == "error":
                found.append(" ".join(str(a.get("value", a.get("description")))
                                      for a in e["params"]["args"]))
            elif e["method"] == "Log.entryAdded" and e["params"]["entry"]["level"] == "error":
                found.append(e["params"]["entry"]["text"])
        return found

    # ---- what a person does: through the browser's own input, so each is a user gesture

    def canvas_box(self):
        """The canvas's place in CSS pixels: left, top, width, height."""
        return self.evaluate("(() => { const r = document.getElementById('screen')"
                             ".getBoundingClientRect(); return [r.left, r.top, r.width, "
                             "r.height]; })()")

    def box(self, selector):
        """An element's place in CSS pixels: left, top, width, height."""
        return self.evaluate("(() => { const r = document.querySelector(%s)"
                             ".getBoundingClientRect(); return [r.left, r.top, r.width, "
                             "r.height]; })()" % json.dumps(selector))

    def click_at(self, x, y):
        """A left click at (x, y) in CSS pixels."""
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                      clickCount=1)

    def tap_at(self, x, y):
        """A finger's tap at (x, y) in CSS pixels."""
        self.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
        self.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def button_middle(self, name):
        """The middle of the page's button labelled `name`, in CSS pixels."""
        x, y = self.evaluate(BUTTON_MIDDLE % json.dumps(name))
        return x, y

    def press_button(self, name, hold=None):
        """Presses the page's button labelled `name` as a mouse does, letting go at once or
        after `hold()` returns."""
        x, y = self.button_middle(name)
        self.call("Input.dispatchMouseEvent", type="mousePressed", x=x, y=y, button="left",
                  clickCount=1)
        if hold:
            hold()
        self.call("Input.dispatchMouseEvent", type="mouseReleased", x=x, y=y, button="left",
                  clickCount=1)

    def click_frame(self, x, y, within=0.5):
        """A left click on frame pixel (x, y): at its middle, or `within` of the way across and
        down it (0.99: its last device pixel)."""
        left, top, w, h = self.canvas_box()
        px, py = left + (x + within) * w / 640, top + (y + within) * h / 480
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=px, y=py, button="left",
                      clickCount=1)

    KEYS = {"space": (" ", "Space", 32), "Up": ("ArrowUp", "ArrowUp", 38),
            "Down": ("ArrowDown", "ArrowDown", 40), "Shift": ("Shift", "ShiftLeft", 16),
            "Control": ("Control", "ControlLeft", 17), "a": ("a", "KeyA", 65)}
    SHIFT = 8
    MODIFIERS = {"Shift": SHIFT, "Control": 2}

    # Key, code, key code and text of the keys `keys` presses by name.
    NAMED_KEYS = {"Tab": ("Tab", "Tab", 9, ""), "Enter": ("Enter", "Enter", 13, "\r"),
                  "Space": (" ", "Space", 32, " "), "ArrowLeft": ("ArrowLeft", "ArrowLeft", 37, ""),
                  "ArrowUp": ("ArrowUp", "ArrowUp", 38, ""),
                  "ArrowRight": ("ArrowRight", "ArrowRight", 39, ""),
                  "ArrowDown": ("ArrowDown", "ArrowDown", 40, ""),
                  "Home": ("Home", "Home", 36, ""), "End": ("End", "End", 35, "")}

    def keys(self, *names):
        """Presses and lets go of each key in turn, as the keyboard does (Enter and Space with
        the text they type, so that they press a focused button); "Shift+X" holds Shift around
        X, "Control+X" Control."""
        for name in names:
            held, _, named = name.rpartition("+")
            key, code, vk, text = self.NAMED_KEYS[named]
            modifiers = self.MODIFIERS[held] if held else 0
            if held:
                self.key_down(held, modifiers)
            self.call("Input.dispatchKeyEvent", type="keyDown" if text else "rawKeyDown",
                      key=key, code=code, windowsVirtualKeyCode=vk, text=text,
                      modifiers=modifiers)
            self.call("Input.dispatchKeyEvent", type="keyUp", key=key, code=code,
                      windowsVirtualKeyCode=vk, modifiers=modifiers)
            if held:
                self.key_up(held)

    def accessible_buttons(self):
        """The buttons of the browser's accessibility tree, in the page's order: (name, pressed),
        pressed None for a button that is not a toggle."""
        self.call("Accessibility.enable")
        found = []
        for n in self.call("Accessibility.getFullAXTree")["nodes"]:
            if n.get("ignored") or n.get("role", {}).get("value") != "button":
                continue
            states = {p["name"]: p["value"].get("value") for p in n.get("properties", [])}
            pressed = states.get("pressed")
            found.append((n.get("name", {}).get("value"),
                          None if pressed is None else pressed == "true"))
        return found

    def key(self, name, modifiers=0):
        key, code, vk = self.KEYS[name]
        for kind in ("rawKeyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                      windowsVirtualKeyCode=vk, modifiers=modifiers)

    def key_down(self, name, modifiers=0):
        key, code, vk = self.KEYS[name]
        self.call("Input.dispatchKeyEvent", type="rawKeyDown", key=key, code=code,
                  windowsVirtualKeyCode=vk, modifiers=modifiers)

    def key_up(self, name, modifiers=0):
        key, code, vk = self.KEYS[name]
        self.call("Input.dispatchKeyEvent", type="keyUp", key=key, code=code,
                  windowsVirtualKeyCode=vk, modifiers=modifiers)

    # ---- what the page shows and plays

    def frame_rgb(self):
        """The program's 640 x 480 frame as it last put it on the canvas, as packed RGB bytes."""
        return base64.b64decode(self.evaluate(FRAME_RGB))

    def screenshot(self):
        """What the page looks like on screen, in device pixels: (width, height, RGB bytes)."""
        return _ppm(base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"]))

    def wait_for_grid(self, timeout=20):
        """Waits until the grey background is drawn."""
        def grid():
            rgb = self.evaluate("(() => { if (!window.tolvaneFrame) return null;"
                                " const f = window.tolvaneFrame(), at = (200 * f.width + 600) * 4;"
                                " return Array.from(f.bytes.slice(at, at + 3)); })()")
            return rgb == [200, 200, 200]
        wait_until("the grid on the canvas", grid, timeout)

    # The tap, for a context that is running already: from the next block of the mix on.
    TAP = """(async () => {
        const sound = window.tolvaneSound;
        if (!sound) return false;
        const ctx = sound.context;
        await ctx.audioWorklet.addModule(URL.createObjectURL(
            new Blob([%s], {type: 'application/javascript'})));
        const node = new AudioWorkletNode(ctx, 'tolvane-tap');
        const tap = {rate: ctx.sampleRate, blocks: []};
        node.port.onmessage = (e) => tap.blocks.push(e.data);
        sound.master.connect(node);
        node.connect(ctx.destination);
        window.tolvaneTap = tap;
        return true;
    })()""" % json.dumps(TAP_WORKLET)

    def tap_from_start(self):
        """Every page opened from now on taps its mix from its context's first block."""
        self.call("Page.addScriptToEvaluateOnNewDocument", source=EARLY_TAP)

    def wait_for_notes_loaded(self, timeout=20):
        """Waits until the page's loading line is gone: every note has arrived."""
        wait_until("the notes to arrive",
                   lambda: self.evaluate("!document.getElementById('loading')"), timeout)

    def start_tap(self):
        """Records the page's mix from now on; the sound must have been woken by a press."""
        self.wait_for_notes_loaded()
        wait_until("the page's sound", lambda: self.evaluate(
            "!!(window.tolvaneSound && window.tolvaneSound.context.state === 'running')"))
        assert self.evaluate(self.TAP, awaited=True)

    def tap_seconds(self):
        return self.evaluate(TAP_SECONDS)

    def tapped(self):
        """The recording so far as (rate, 16-bit samples), each block at its own frame."""
        rate, b64 = self.evaluate(TAPPED)
        return rate, base64.b64decode(b64)
