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
    context: null,
    master: null,
    paused: false,
    decoder: null,
  },

  web_canvas_open__deps: ['$TolvanePage'],
  web_canvas_open: function(width, height) {
    var canvas = document.getElementById('screen');
    if (!canvas) return -1;
    canvas.width = width;
    canvas.height = height;
    TolvanePage.canvas = canvas;
    TolvanePage.painter = canvas.getContext('2d', {alpha: false});
    return TolvanePage.painter ? 0 : -1;
  },

  web_canvas_put__deps: ['$TolvanePage'],
  web_canvas_put: function(pixels, width, y, h) {
    var bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * h * 4);
    TolvanePage.painter.putImageData(new ImageData(bytes, width, h), 0, y);
  },

  web_canvas_place__deps: ['$TolvanePage'],
  web_canvas_place: function(left, top, width, height) {
    var style = TolvanePage.canvas.style;
    style.left = left + 'px';
    style.top = top + 'px';
    style.width = width + 'px';
    style.height = height + 'px';
  },

  web_page_size: function(width, height) {
    HEAPF64[width >> 3] = document.documentElement.clientWidth || window.innerWidth;
    HEAPF64[height >> 3] = document.documentElement.clientHeight || window.innerHeight;
  },

  // The page's bank is a few FLAC files of notes end to end, with a table of which file holds
  // each note and where: a few requests and decodes side by side instead of one a note. Samples
  // are decoded by a context of their own that never plays: the one that plays may only start on
  // a press, and the samples should be ready before that.
  web_sound_load__deps: ['$TolvanePage', '$TolvaneMakeContext'],
  web_sound_load: function(handle, path) {
    var page = TolvanePage;
    var name = UTF8ToString(path);
    var slash = name.lastIndexOf('/');
    var folder = name.slice(0, slash + 1), file = name.slice(slash + 1);
    var fetched = function(url) {
      return fetch(folder + url).then(function(r) {
        if (!r.ok) throw new Error(url + ': ' + r.status + ' ' + r.statusText);
        return r;
      });
    };
    if (!page.banks) page.banks = {};
    if (!page.banks[folder]) {
      if (!page.decoder) page.decoder = new OfflineAudioContext(1, 1, 44100);
      var table = fetched('bank.json').then(function(r) { return r.json(); });
      // The table says how many parts; their requests start as soon as it has come.
      page.banks[folder] = table.then(function(t) {
        var parts = [];
        for (var p = 0; p < t.parts; p++) {
          parts.push(fetched('bank-' + p + '.flac')
            .then(function(r) { return r.arrayBuffer(); })
            .then(function(bytes) { return page.decoder.decodeAudioData(bytes); }));
        }
        return {notes: t.notes, parts: parts};
      });
    }
    page.pending++;
    page.banks[folder]
      .then(function(bank) {
        var at = bank.notes[file];
        if (!at || !bank.parts[at[0]]) throw new Error('not in the bank');
        return bank.parts[at[0]].then(function(part) {
          if (at[1] + at[2] > part.length) throw new Error('beyond its part of the bank');
          var note = new AudioBuffer({length: at[2], numberOfChannels: 1,
                                      sampleRate: part.sampleRate});
          note.copyToChannel(part.getChannelData(0).subarray(at[1], at[1] + at[2]), 0);
          page.buffers[handle] = note;
        });
      })
      .catch(function(e) { console.warn('tolvane: ' + name + ' could not be loaded: ' + e); })
      .finally(function() {
        // The page's loading line stays up until every note has arrived or failed.
        if (--page.pending === 0) {
          var line = document.getElementById('loading');
          if (line) line.remove();
          // Made now, while nobody waits on it, so that the first press only resumes it.
          TolvaneMakeContext();
        }
      });
  },

  // Makes the context that plays; the browser keeps it suspended until a press resumes it.
  $TolvaneMakeContext__deps: ['$TolvanePage'],
  $TolvaneMakeContext: function() {
    var page = TolvanePage;
    if (!page.context) {
      // At the bank's own rate, so that a sample's frames are the context's frames.
      page.context = new AudioContext({latencyHint: 'interactive', sampleRate: 44100});
      page.master = page.context.createGain();
      page.master.connect(page.context.destination);
      // For the page's own tests and for anyone curious: the context and the mix.
      window.tolvaneSound = {context: page.context, master: page.master};
    }
  },

  web_sound_wake__deps: ['$TolvanePage', '$TolvaneMakeContext'],
  web_sound_wake: function() {
    var page = TolvanePage;
    TolvaneMakeContext();
    if (page.context.state !== 'running' && !page.paused) page.context.resume();
  },

  web_sound_time__deps: ['$TolvanePage'],
  web_sound_time: function() {
    var c = TolvanePage.context;
    return c && c.state === 'running' ? c.currentTime : -1;
  },

  web_sound_play__deps: ['$TolvanePage'],
  web_sound_play: function(handle, key, when, play) {
    var page = TolvanePage;
    var buffer = page.buffers[handle];
    if (!page.context || !buffer) return;
    var old = page.voices[key];
    if (old) old.stop(when);
    var source = page.context.createBufferSource();
    source.buffer = buffer;
    source.connect(page.master);
    source.start(when);
    page.voices[key] = source;
    if (play >= 0) page.plays[play % 64] = {play: play, source: source, old: old, key: key, when: when};
  },

  web_sound_cancel__deps: ['$TolvanePage'],
  web_sound_cancel: function(play) {
    var page = TolvanePage;
    var p = page.plays[play % 64];
    if (!page.context || !p || p.play !== play || p.when <= page.context.currentTime) return -1;
    p.source.stop();
    p.source.disconnect();
    // The play it would have cut off rings on to its end, as if this one had never been given.
    if (p.old) p.old.stop(p.when + p.old.buffer.duration);
    if (page.voices[p.key] === p.source) page.voices[p.key] = p.old;
    page.plays[play % 64] = null;
    return 0;
  },

  web_sound_pause__deps: ['$TolvanePage'],
  web_sound_pause: function(paused) {
    var page = TolvanePage;
    page.paused = !!paused;
    if (!page.context) return;
    if (paused) page.context.suspend(); else page.context.resume();
  },
});
