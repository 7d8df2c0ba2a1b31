// library.js -- the JavaScript half of the browser platform: the canvas, and Web Audio.
// Linked into the program with --js-library; the functions are called from the rooms in C++.

mergeInto(LibraryManager.library, {
  $TolvanePage: {
    canvas: null,
    painter: null,
    // Sound: decoded samples, each voice's last source, the context and the mix it plays into.
    buffers: [],
    voices: [],
    plays: [], // the last plays given a time, by their number, to take one back before it starts
    pending: 0,
    wanted: [], // notes asked for, not yet looked for in their bank
    early: [], // notes played at once before the context was made
    making: false,
    context: null,
    master: null,
    paused: false,
    fading: null, // the mark that ends the fade before the context is suspended
    // Plays that began from here to there on the audio clock were not heard, or hardly (the last
    // pause's fade): they can still be taken back, to be played again after it.
    mutedFrom: -1,
    mutedTo: -1,
    decoder: null,
    banks: {}, // each folder's bank, as it arrives
    whenLoaded: [], // what waits for every note to arrive
  },

  // The canvas's own pixels are device pixels (the page's script sizes it); canvas.cpp scales
  // the frame into an image of that size.
  web_canvas_open__deps: ['$TolvanePage'],
  web_canvas_open: function(pixels, width, height) {
    var canvas = document.getElementById('screen');
    if (!canvas) return -1;
    var page = TolvanePage;
    page.canvas = canvas;
    page.painter = canvas.getContext('2d', {alpha: false});
    if (!page.painter) return -1;
    // The page's script clears the canvas when it sizes it anew: the program paints every row.
    window.tolvaneRepaint = function() { _web_canvas_repaint(); };
    // For the page's own tests: the frame as the program drew it, RGBA.
    window.tolvaneFrame = function() {
      return {bytes: HEAPU8.subarray(pixels, pixels + width * height * 4), width: width,
              height: height};
    };
    if (+canvas.dataset.width !== width || +canvas.dataset.height !== height) {
      canvas.dataset.width = width;
      canvas.dataset.height = height;
      if (window.tolvanePlace) window.tolvanePlace();
    }
    return 0;
  },

  web_canvas_size__deps: ['$TolvanePage'],
  web_canvas_size: function(width, height) {
    HEAP32[width >> 2] = TolvanePage.canvas.width;
    HEAP32[height >> 2] = TolvanePage.canvas.height;
  },

  web_canvas_put__deps: ['$TolvanePage'],
  web_canvas_put: function(pixels, width, height, y, h) {
    var page = TolvanePage;
    // An image over the program's memory, made anew when the memory or the size changes.
    if (!page.image || page.imageAt !== pixels || page.image.width !== width ||
        page.image.height !== height || page.image.data.buffer !== HEAPU8.buffer) {
      page.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4),
                                 width, height);
      page.imageAt = pixels;
    }
    page.painter.putImageData(page.image, 0, 0, 0, y, width, h);
  },

  // Pointer and touch on the canvas, through pointer events alike for mouse, pen and finger: a
  // press at the frame pixel shown under it (the layout the page's own script made), moves and
  // releases anywhere, so a drag off the canvas still ends. The calls back are input.cpp's.
  web_input_listen__deps: ['web_sound_wake'],
  web_input_listen: function() {
    var canvas = document.getElementById('screen');
    var held = function(e) {
      return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0);
    };
    // The device pixel under the pointer, from the canvas's corner.
    var x = function(e) {
      return Math.floor(e.clientX * window.tolvaneLayout.ratio) - window.tolvaneLayout.left;
    };
    var y = function(e) {
      return Math.floor(e.clientY * window.tolvaneLayout.ratio) - window.tolvaneLayout.top;
    };
    canvas.addEventListener('pointerdown', function(e) {
      // No mouse events made up after a touch (a second toggle), no selection, no focus ring.
      e.preventDefault();
      // The keyboard comes back to the program's keys, from a button or a cell it was on.
      var a = document.activeElement;
      if (a && a !== document.body && a.blur) a.blur();
      _web_pointer_down(e.button, x(e), y(e), held(e));
    });
    addEventListener('pointermove', function(e) { _web_pointer_move(x(e), y(e)); });
    var up = function(e) {
      _web_pointer_up(e.button < 0 ? 0 : e.button);
      // A finger's press only counts as the person's own gesture when it lifts: sound may start
      // then.
      if (e.pointerType !== 'mouse') _web_sound_wake();
    };
    addEventListener('pointerup', up);
    addEventListener('pointercancel', up);
    canvas.addEventListener('contextmenu', function(e) { e.preventDefault(); });
  },

  // One of the page's buttons presses keys as the keyboard does: held while a finger or a button
  // holds it (so it repeats as a held key does), a press and a release when the keyboard clicks it.
  // A hold ends when the pointer leaves the button or the browser takes it over, as a finger
  // sliding off a button does not press it.
  web_control_listen__deps: ['web_sound_wake'],
  web_control_listen: function(id, control) {
    var button = document.getElementById(UTF8ToString(id));
    if (!button) return;
    var down = -1; // the pointer that holds it
    button.addEventListener('pointerdown', function(e) {
      if (e.button !== 0 || down >= 0) return;
      // A finger is held to what it touched until it lifts, and would never leave the button.
      if (button.hasPointerCapture(e.pointerId)) button.releasePointerCapture(e.pointerId);
      // A pointer's press leaves the keyboard where it was: Space still plays after a click.
      e.preventDefault();
      down = e.pointerId;
      _web_control(control, 1);
    });
    var up = function(e) {
      if (e.pointerId !== down) return;
      down = -1;
      _web_control(control, 0);
      if (e.pointerType !== 'mouse') _web_sound_wake();
    };
    ['pointerup', 'pointercancel', 'pointerleave', 'lostpointercapture'].forEach(function(kind) {
      button.addEventListener(kind, up);
    });
    // A click that no pointer made is the keyboard's (Enter, Space) or a screen reader's.
    button.addEventListener('click', function(e) {
      if (e.detail !== 0) return;
      _web_control(control, 1);
      _web_control(control, 0);
    });
    button.addEventListener('contextmenu', function(e) { e.preventDefault(); });
  },

  // Whether the keyboard is on one of the page's controls, which take their own keys; the
  // program's keys are for the canvas and the page.
  web_focus_on_control: function() {
    var a = document.activeElement;
    return a && a !== document.body && a !== document.documentElement &&
           a !== TolvanePage.canvas ? 1 : 0;
  },

  // The grid as toggles for the keyboard and a screen reader, laid over the canvas exactly on its
  // cells and seen only as the focus ring around one: the canvas shows the program's frame alone.
  // One tab stop; the arrows move between cells; Enter and Space press the cell's toggle, which
  // clicks its middle as the mouse does. A pointer goes through to the canvas, as before.
  web_grid_open__deps: ['$TolvanePage'],
  web_grid_open: function(left, top, cell, rows, columns) {
    var page = TolvanePage;
    var grid = document.getElementById('grid');
    if (!grid || !page.canvas) return;
    var buttons = [], at = 0;
    for (var r = 0; r < rows; r++) {
      var row = document.createElement('div');
      row.setAttribute('role', 'row');
      for (var c = 0; c < columns; c++) {
        var box = document.createElement('div');
        box.setAttribute('role', 'gridcell');
        var b = document.createElement('button');
        b.type = 'button';
        b.tabIndex = buttons.length === 0 ? 0 : -1;
        b.setAttribute('aria-pressed', 'false');
        b.setAttribute('aria-label', 'string ' + (r + 1) + ', step ' + (c + 1));
        b.addEventListener('click', (function(i, x, y) {
          return function() {
            focusCell(i, false);
            _web_frame_click(x, y);
          };
        })(buttons.length, left + cell * c + (cell >> 1), top + cell * r + (cell >> 1)));
        box.appendChild(b);
        row.appendChild(box);
        buttons.push(b);
      }
      grid.appendChild(row);
    }
    var focusCell = function(i, focus) {
      buttons[at].tabIndex = -1;
      at = i;
      buttons[at].tabIndex = 0;
      if (focus) buttons[at].focus();
    };
    grid.addEventListener('keydown', function(e) {
      var r = Math.floor(at / columns), c = at % columns, to = -1;
      if (e.altKey || e.metaKey) return;
      switch (e.key) {
      case 'ArrowLeft': to = c > 0 ? at - 1 : at; break;
      case 'ArrowRight': to = c < columns - 1 ? at + 1 : at; break;
      case 'ArrowUp': to = r > 0 ? at - columns : at; break;
      case 'ArrowDown': to = r < rows - 1 ? at + columns : at; break;
      case 'Home': to = e.ctrlKey ? 0 : at - c; break;
      case 'End': to = e.ctrlKey ? buttons.length - 1 : at - c + columns - 1; break;
      case 'Enter':
      case ' ':
        // One switch a press: a held key's repeats would switch it back and forth.
        if (e.repeat) e.preventDefault();
        return;
      default: return;
      }
      e.preventDefault();
      focusCell(to, true);
    });
    page.grid = buttons;
    // Placed with the canvas, in its device pixels: each cell's box starts at the first device
    // pixel that shows the cell, as the canvas is scaled.
    window.tolvaneGridPlace = function() {
      var L = window.tolvaneLayout, s = page.canvas.style;
      var w = +page.canvas.dataset.width, h = +page.canvas.dataset.height;
      grid.style.width = s.width;
      grid.style.height = s.height;
      grid.style.transform = s.transform;
      grid.style.setProperty('--ratio', L.ratio);
      var device = function(frame, size, frameSize) {
        return _web_first_device_pixel(frame, size, frameSize);
      };
      for (var i = 0; i < buttons.length; i++) {
        var x = left + cell * (i % columns), y = top + cell * Math.floor(i / columns);
        var x0 = device(x, L.width, w), y0 = device(y, L.height, h);
        var st = buttons[i].parentNode.style;
        st.left = x0 + 'px';
        st.top = y0 + 'px';
        st.width = device(x + cell, L.width, w) - x0 + 'px';
        st.height = device(y + cell, L.height, h) - y0 + 'px';
      }
    };
    window.tolvaneGridPlace();
  },

  // The state as the program has it after a frame, shown on the page: each cell's name and
  // whether it is on, the tempo and the transposition as text, the Play button's word. The live
  // region says a start or stop at once, and a new tempo or transposition once it has settled
  // (not every repeat of a held key).
  web_state_show__deps: ['$TolvanePage', '$TolvaneSay'],
  web_state_show: function(names, nameSize, on, tempo, shift, playing) {
    var page = TolvanePage, buttons = page.grid || [];
    for (var i = 0; i < buttons.length; i++) {
      var b = buttons[i], name = UTF8ToString(names + i * nameSize);
      var pressed = HEAP32[(on >> 2) + i] ? 'true' : 'false';
      if (b.getAttribute('aria-label') !== name) b.setAttribute('aria-label', name);
      if (b.getAttribute('aria-pressed') !== pressed) b.setAttribute('aria-pressed', pressed);
    }
    var play = document.getElementById('play');
    if (play) play.textContent = playing ? 'Stop' : 'Play';
    var readout = document.getElementById('readout');
    if (readout)
      readout.textContent = 'Tempo ' + tempo + ' beats per minute, transposition ' + shift +
                            ' semitones' + (playing ? ', playing' : '');
    var said = page.said;
    if (!said) {
      page.said = {tempo: tempo, shift: shift, playing: playing};
      return;
    }
    if (playing !== said.playing) {
      said.playing = playing;
      TolvaneSay(playing ? 'Playing' : 'Stopped');
    }
    clearTimeout(page.settling);
    if (tempo === said.tempo && shift === said.shift) return;
    page.settling = setTimeout(function() {
      var parts = [];
      if (tempo !== said.tempo) parts.push('tempo ' + tempo);
      if (shift !== said.shift) parts.push('transposition ' + shift);
      said.tempo = tempo;
      said.shift = shift;
      var line = parts.join(', ');
      TolvaneSay(line.charAt(0).toUpperCase() + line.slice(1));
    }, 700);
  },

  // A line for the page's polite live region; the same line again is still said.
  $TolvaneSay: function(line) {
    var region = document.getElementById('said');
    if (region) region.textContent = region.textContent === line ? line + '\u00a0' : line;
  },

  web_say__deps: ['$TolvaneSay'],
  web_say: function(text) { TolvaneSay(UTF8ToString(text)); },

  // The pattern in the address: read at start, replaced as it changes (no new history entry for
  // every click, so Back still leaves the page).
  web_link_read: function(link, size) {
    var text = '';
    try {
      text = decodeURIComponent(location.hash.slice(1));
    } catch (e) {
      text = location.hash.slice(1); // not valid escapes: read as it stands, and turned down
    }
    stringToUTF8(text, link, size);
  },

  web_link_write: function(link) {
    history.replaceState(history.state, '', '#' + UTF8ToString(link));
  },

  // The page's bank is a few FLAC files of notes end to end, with a table of which file holds
  // each note and where. A note is played as its stretch of its part, so nothing is copied on the
  // page's thread. Samples are decoded by a context of their own that never plays and costs
  // nothing to make. The bank comes after the first frame is shown, one part at a time, each
  // fetched once the one before is decoded: the browser decodes on other threads, and on a
  // phone's few cores many parts at once would hold up the page's own thread while a person may
  // already tap.
  $TolvaneBank__deps: ['$TolvanePage'],
  $TolvaneBank: function(folder) {
    var page = TolvanePage;
    var fetched = function(url) {
      return fetch(folder + url).then(function(r) {
        if (!r.ok) throw new Error(url + ': ' + r.status + ' ' + r.statusText);
        return r;
      });
    };
    // Each request in a task of its own, as making one is not free.
    var turn = function() { return new Promise(function(go) { setTimeout(go, 0); }); };
    var part = function(p) {
      return turn()
        .then(function() { return fetched('bank-' + p + '.flac'); })
        .then(function(r) { return r.arrayBuffer(); })
        .then(function(bytes) { return page.decoder.decodeAudioData(bytes); });
    };
    return turn()
      .then(function() {
        if (!page.decoder) page.decoder = new OfflineAudioContext(1, 1, 44100);
        return fetched('bank.json');
      })
      .then(function(r) { return r.json(); })
      .then(function(t) {
        var parts = [], before = Promise.resolve();
        for (var p = 0; p < t.parts; p++) {
          parts.push(before.then(part.bind(null, p)));
          // The next part comes once this one is in, or has failed.
          before = parts[p].then(function() {}, function() {});
        }
        return {notes: t.notes, parts: parts};
      });
  },

  // The start asks for every note in one go: each is only written down then, and looked for in
  // its bank once the first frame is shown, so that the start itself stays short.
  web_sound_load__deps: ['$TolvanePage', '$TolvaneLoadNote'],
  web_sound_load: function(handle, path) {
    var page = TolvanePage;
    page.pending++;
    if (page.wanted.push([handle, UTF8ToString(path)]) > 1) return;
    requestAnimationFrame(function() {
      setTimeout(function() {
        var wanted = page.wanted;
        page.wanted = [];
        for (var i = 0; i < wanted.length; i++) TolvaneLoadNote(wanted[i][0], wanted[i][1]);
      }, 0);
    });
  },

  $TolvaneLoadNote__deps: ['$TolvanePage', '$TolvaneBank'],
  $TolvaneLoadNote: function(handle, name) {
    var page = TolvanePage;
    var slash = name.lastIndexOf('/');
    var folder = name.slice(0, slash + 1), file = name.slice(slash + 1);
    if (!page.banks[folder]) page.banks[folder] = TolvaneBank(folder);
    page.banks[folder]
      .then(function(bank) {
        var at = bank.notes[file];
        if (!at || !bank.parts[at[0]]) throw new Error('not in the bank');
        return bank.parts[at[0]].then(function(part) {
          if (at[1] + at[2] > part.length) throw new Error('beyond its part of the bank');
          page.buffers[handle] = {part: part, offset: at[1] / part.sampleRate,
                                  length: at[2] / part.sampleRate, at: at[1], frames: at[2]};
        });
      })
      .catch(function(e) { console.warn('tolvane: ' + name + ' could not be loaded: ' + e); })
      .finally(function() {
        // The page's loading line stays up until every note has arrived or failed; then the page
        // may keep its files for offline use (which fetches them again: not while notes load).
        if (--page.pending === 0) {
          var line = document.getElementById('loading');
          if (line) line.remove();
          if (window.tolvaneKeepFiles) window.tolvaneKeepFiles();
          var waiting = page.whenLoaded;
          page.whenLoaded = [];
          for (var i = 0; i < waiting.length; i++) waiting[i]();
        }
      });
  },

  // The context that plays is made at the first press, not before: making the first one in a
  // page starts the browser's audio service, which can hold the page's thread for a good part of
  // a second. It is made just after the frame that answers the press is shown, and the notes
  // played at once until then start as soon as it is there (sound.cpp keeps the timed ones).
  $TolvaneMakeContext__deps: ['$TolvanePage', '$TolvaneStart'],
  $TolvaneMakeContext: function() {
    var page = TolvanePage;
    if (page.context) return;
    // At the bank's own rate, so that a sample's frames are the context's frames.
    page.context = new AudioContext({latencyHint: 'interactive', sampleRate: 44100});
    page.master = page.context.createGain();
    page.master.connect(page.context.destination);
    // For the page's own tests and for anyone curious: the context and the mix.
    window.tolvaneSound = {context: page.context, master: page.master};
    if (page.paused) page.context.suspend(); else page.context.resume();
    var early = page.early;
    page.early = [];
    for (var i = 0; i < early.length; i++) TolvaneStart(early[i][0], early[i][1], 0, early[i][2]);
  },

  web_sound_wake__deps: ['$TolvanePage', '$TolvaneMakeContext', '$TolvaneFade'],
  web_sound_wake: function() {
    var page = TolvanePage;
    if (!page.context) {
      if (!page.making) {
        page.making = true;
        requestAnimationFrame(function() { setTimeout(TolvaneMakeContext, 0); });
      }
      return;
    }
    if (page.context.state !== 'running' && !page.paused) TolvaneFade(false);
  },

  web_sound_time__deps: ['$TolvanePage'],
  web_sound_time: function() {
    var c = TolvanePage.context;
    return c && c.state === 'running' ? c.currentTime : -1;
  },

  $TolvaneStart__deps: ['$TolvanePage'],
  $TolvaneStart: function(handle, key, when, play) {
    var page = TolvanePage;
    var note = page.buffers[handle];
    if (!note) return;
    var old = page.voices[key];
    if (old) old.stop(when);
    var source = page.context.createBufferSource();
    source.buffer = note.part;
    source.note = note;
    source.connect(page.master);
    source.start(when, note.offset, note.length);
    source.began = Math.max(when, page.context.currentTime);
    page.voices[key] = source;
    if (play >= 0) page.plays[play % 64] = {play: play, source: source, old: old, key: key,
                                            when: source.began};
  },

  web_sound_play__deps: ['$TolvanePage', '$TolvaneStart'],
  web_sound_play: function(handle, key, when, play) {
    var page = TolvanePage;
    if (page.context) TolvaneStart(handle, key, when, play);
    else if (page.early.length < 64) page.early.push([handle, key, play]);
  },

  web_sound_cancel__deps: ['$TolvanePage'],
  web_sound_cancel: function(play) {
    var page = TolvanePage;
    var p = page.plays[play % 64];
    if (!page.context || !p || p.play !== play) return -1;
    // One that began in the fade before a pause has not been heard: it can still be taken back.
    var muted = p.when >= page.mutedFrom && p.when < page.mutedTo;
    if (p.when <= page.context.currentTime && !muted) return -1;
    p.source.stop();
    p.source.disconnect();
    // The play it would have cut off rings on to its end, as if this one had never been given.
    if (p.old) p.old.stop(p.old.began + p.old.note.length);
    if (page.voices[p.key] === p.source) page.voices[p.key] = p.old;
    page.plays[play % 64] = null;
    return 0;
  },

  // A pause fades the mix out over a few milliseconds and then suspends the context, so that the
  // sound stands where it is; a resume lets the context run again and fades the mix back in. Cut
  // or started in one sample, either would click. The suspend waits for the fade's end by the
  // audio clock itself: a hidden page's timers are slowed to one a second.
  $TolvaneFade__deps: ['$TolvanePage'],
  $TolvaneFade: function(pausing) {
    var page = TolvanePage, c = page.context, gain = page.master.gain;
    var FADE = 0.005; // seconds
    var t = c.currentTime;
    if (page.fading) page.fading.onended = null;
    page.fading = null;
    gain.cancelScheduledValues(t);
    if (!pausing) {
      if (page.mutedTo === Infinity) page.mutedTo = t; // resumed before it stood
      gain.setValueAtTime(c.state === 'running' ? gain.value : 0, t);
      gain.linearRampToValueAtTime(1, t + FADE);
      c.resume();
      return;
    }
    page.mutedFrom = t;
    page.mutedTo = Infinity;
    // Where the sound stands: a note begun less than 25 ms before it lost its attack in the fade.
    var stand = function() {
      c.suspend().then(function() {
        if (!page.paused) return;
        page.mutedTo = c.currentTime;
        page.mutedFrom = page.mutedTo - 0.025;
      });
    };
    if (c.state !== 'running') {
      gain.setValueAtTime(0, t);
      stand();
      return;
    }
    gain.setValueAtTime(gain.value, t);
    gain.linearRampToValueAtTime(0, t + FADE);
    var mark = c.createConstantSource(); // silent: only its end counts
    mark.offset.value = 0;
    mark.connect(page.master);
    mark.onended = function() {
      mark.disconnect();
      if (page.fading !== mark) return;
      page.fading = null;
      stand();
    };
    page.fading = mark;
    mark.start(t);
    mark.stop(t + FADE + 128 / c.sampleRate);
  },

  web_sound_pause__deps: ['$TolvanePage', '$TolvaneFade'],
  web_sound_pause: function(paused) {
    var page = TolvanePage;
    page.paused = !!paused;
    if (page.context) TolvaneFade(page.paused);
  },

  // A recording of the loop is made from the bank's own 16-bit frames, as the desktop makes it.
  // The browser decoded each into a fraction, dividing by 32768 or, for a positive one, by 32767
  // (as Chromium does): either way undone exactly.
  web_sound_frames__deps: ['$TolvanePage'],
  web_sound_frames: function(handle) {
    var note = TolvanePage.buffers[handle];
    return note ? note.frames : -1;
  },

  web_sound_copy__deps: ['$TolvanePage'],
  web_sound_copy: function(handle, into) {
    var note = TolvanePage.buffers[handle];
    var x = note.part.getChannelData(0).subarray(note.at, note.at + note.frames);
    var out = HEAP16.subarray(into >> 1, (into >> 1) + note.frames);
    for (var i = 0; i < x.length; i++) {
      var v = x[i] * 32768;
      if (v !== Math.floor(v)) v = Math.round(x[i] * 32767);
      out[i] = v > 32767 ? 32767 : v;
    }
  },

  web_clipboard_put: function(text) {
    var line = UTF8ToString(text);
    if (navigator.clipboard) navigator.clipboard.writeText(line).catch(function(e) {
      console.warn('tolvane: the link could not be copied: ' + e);
    });
  },

  // A new history entry for the address, so that Back brings back the one before.
  web_link_push: function(link) {
    history.pushState(history.state, '', '#' + UTF8ToString(link));
  },

  // The page's buttons that take the loop out of the page or clear it; and an address changed by
  // Back, Forward or a person's hand, which opens its pattern.
  web_files_listen__deps: ['$TolvanePage'],
  web_files_listen: function() {
    var page = TolvanePage;
    var on = function(id, act) {
      var button = document.getElementById(id);
      if (button) button.addEventListener('click', act);
    };
    // The file the program writes, a part at a time, offered as a download under its name.
    var offer = function(kind, type) {
      var total = _web_file_start(kind);
      if (total < 0) return;
      var bytes = new Uint8Array(total);
      for (var at = 0; at < total;) {
        var n = _web_file_next();
        if (n <= 0) break;
        var chunk = _web_file_chunk();
        bytes.set(HEAPU8.subarray(chunk, chunk + n), at);
        at += n;
      }
      var a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([bytes], {type: type}));
      a.download = UTF8ToString(_web_file_name());
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(function() { URL.revokeObjectURL(a.href); }, 60000);
    };
    // The recording needs the notes: one asked for while they arrive comes once they are in.
    on('wav', function() {
      if (page.pending === 0) offer(0, 'audio/wav');
      else page.whenLoaded.push(function() { offer(0, 'audio/wav'); });
    });
    on('midi', function() { offer(1, 'audio/midi'); });
    on('clear', function() { _web_clear(); });
    on('copy-link', function() {
      if (!navigator.clipboard) return console.warn('tolvane: this page may not use the clipboard');
      navigator.clipboard.writeText(location.href).catch(function(e) {
        console.warn('tolvane: the link could not be copied: ' + e);
      });
    });
    addEventListener('hashchange', function() { _web_link_opened(); });
    addEventListener('popstate', function() { _web_link_opened(); });
  },
});
