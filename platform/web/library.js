// library.js -- the JavaScript half of the browser platform: the canvas, and Web Audio.
// Linked into the program with --js-library; the functions are called from the rooms in C++.

mergeInto(LibraryManager.library, {
  $TolvanePage: {
    canvas: null,
    painter: null,
    // Sound: decoded samples, each voice's last source, the context and the mix it plays into.
    buffers: [],
    voices: [],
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

  // Samples are decoded by a context of their own that never plays: the one that plays may only
  // start on a press, and the samples should be ready before that.
  web_sound_load__deps: ['$TolvanePage'],
  web_sound_load: function(handle, url) {
    var page = TolvanePage;
    var name = UTF8ToString(url);
    if (!page.decoder) page.decoder = new OfflineAudioContext(1, 1, 44100);
    page.pending++;
    fetch(name)
      .then(function(response) {
        if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
        return response.arrayBuffer();
      })
      .then(function(bytes) { return page.decoder.decodeAudioData(bytes); })
      .then(function(buffer) { page.buffers[handle] = buffer; })
      .catch(function(e) { console.warn('tolvane: ' + name + ' could not be loaded: ' + e); })
      .finally(function() { page.pending--; });
  },

  web_sound_pending__deps: ['$TolvanePage'],
  web_sound_pending: function() { return TolvanePage.pending; },

  web_sound_wake__deps: ['$TolvanePage'],
  web_sound_wake: function() {
    var page = TolvanePage;
    if (!page.context) {
      // At the bank's own rate, so that a sample's frames are the context's frames.
      page.context = new AudioContext({latencyHint: 'interactive', sampleRate: 44100});
      page.master = page.context.createGain();
      page.master.connect(page.context.destination);
      // For the page's own tests and for anyone curious: the context and the mix.
      window.tolvaneSound = {context: page.context, master: page.master};
    }
    if (page.context.state !== 'running' && !page.paused) page.context.resume();
  },

  web_sound_time__deps: ['$TolvanePage'],
  web_sound_time: function() {
    var c = TolvanePage.context;
    return c && c.state === 'running' ? c.currentTime : -1;
  },

  web_sound_play__deps: ['$TolvanePage'],
  web_sound_play: function(handle, voice, when) {
    var page = TolvanePage;
    var buffer = page.buffers[handle];
    if (!page.context || !buffer) return;
    var key = handle * 8 + voice;
    var old = page.voices[key];
    if (old) old.stop(when);
    var source = page.context.createBufferSource();
    source.buffer = buffer;
    source.connect(page.master);
    source.start(when);
    page.voices[key] = source;
  },

  web_sound_pause__deps: ['$TolvanePage'],
  web_sound_pause: function(paused) {
    var page = TolvanePage;
    page.paused = !!paused;
    if (!page.context) return;
    if (paused) page.context.suspend(); else page.context.resume();
  },
});
