// xm-wasm.js — one instance of the player's WebAssembly module (xm_web.wasm)
// and thin wrappers over its exports. Shared by the page (main thread: names,
// patterns, the WAV render) and the AudioWorklet (playback): the build packs
// this file in front of the worklet's source. Plain script, no modules, so
// that it also runs from file://.
'use strict';

// The module imports at most a notice of memory growth (and, should the C
// library ever want one, a stub of the system interface); every import is
// answered with a function that does nothing.
function xmInstantiate(wasmModule) {
  const imports = {};
  for (const imp of WebAssembly.Module.imports(wasmModule)) {
    if (imp.kind !== 'function') continue;
    if (!imports[imp.module]) imports[imp.module] = {};
    imports[imp.module][imp.name] = () => 0;
  }
  const instance = new WebAssembly.Instance(wasmModule, imports);
  if (instance.exports._initialize) instance.exports._initialize();
  return new XmWasm(instance.exports);
}

// Decodes base64 text into bytes (atob is not there in a worklet's scope).
function xmBase64Bytes(text) {
  const table = new Uint8Array(128);
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  for (let i = 0; i < 64; i++) table[alphabet.charCodeAt(i)] = i;
  let n = text.length;
  while (n > 0 && text[n - 1] === '=') n--;
  const out = new Uint8Array((n * 3) >> 2);
  let bits = 0, value = 0, o = 0;
  for (let i = 0; i < n; i++) {
    value = (value << 6) | table[text.charCodeAt(i) & 127];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (value >> bits) & 255;
    }
  }
  return out;
}

// The louder stereo side's share of a voice's volume when it is panned to
// the centre (128 of 255): the meters' scale.
const METER_CENTRE_GAIN = 128 / 255;

class XmWasm {
  constructor(exports) {
    this.e = exports;
    this.maxFrames = exports.web_max_frames();
    this.maxChannels = exports.web_max_channels();
  }

  // Views are made afresh on every use: growing the memory replaces its buffer.
  bytes(ptr, n) { return new Uint8Array(this.e.memory.buffer, ptr, n); }
  floats(ptr, n) { return new Float32Array(this.e.memory.buffer, ptr, n); }
  int16s(ptr, n) { return new Int16Array(this.e.memory.buffer, ptr, n); }

  cString(ptr) {
    const mem = new Uint8Array(this.e.memory.buffer);
    let s = '';
    for (let i = ptr; ptr && i < mem.length && mem[i] !== 0; i++) s += String.fromCharCode(mem[i]);
    return s;
  }

  // Loads a file's bytes (Uint8Array). true on success, else errorText() says why.
  load(data) {
    const ptr = this.e.web_input(data.length);
    if (!ptr) {
      this.lastError = 'not enough memory';
      return false;
    }
    this.bytes(ptr, data.length).set(data);
    const ok = this.e.web_load(data.length) === 1;
    this.lastError = ok ? '' : this.cString(this.e.web_error_text());
    return ok;
  }
  errorText() { return this.lastError; }

  start(rate) { return this.e.web_start(rate) === 1; }
  songFrames(rate) { return this.e.web_song_frames(rate); }
  frame() { return this.e.web_frame(); }
  order() { return this.e.web_order(); }
  row() { return this.e.web_row(); }
  timeMs() { return this.e.web_time_ms(); }
  channels() { return this.e.web_channels(); }

  // Renders up to maxFrames frames; returns the count. The planar floats are
  // left() and right(), valid until the next call.
  renderFloat(frames) { return this.e.web_render_float(frames); }
  left(n) { return this.floats(this.e.web_left(), n); }
  right(n) { return this.floats(this.e.web_right(), n); }
  // Renders up to maxFrames frames of 16-bit interleaved PCM: pcm(n).
  renderPcm(frames) { return this.e.web_render_pcm(frames); }
  pcm(n) { return this.int16s(this.e.web_pcm(), 2 * n); }
  // The channels' levels for the meters, 0..1 (maxChannels values). The
  // library gives the louder voice's volume doubled (0..254), whatever its
  // panning; the meters show the gain of the louder stereo side, which for
  // a voice panned to the centre is METER_CENTRE_GAIN of its volume. So a
  // centred channel looks as it always has; one panned aside shows as if
  // it were centred.
  levels() {
    const raw = this.bytes(this.e.web_levels(), this.maxChannels);
    return Float32Array.from(raw, (level) => (level / 254) * METER_CENTRE_GAIN);
  }

  // Exact seek to a song frame: true when moved (else it stays).
  seek(frame) { return this.e.web_seek(frame) === 1; }
  // Seek to the first tick of a row of an order (its first visit): the
  // frame it stands at, or -1 when the song does not reach it.
  seekOrder(order, row) { return this.e.web_seek_order(order, row); }
  // The reading of the loaded module and of every later load: 0 standard, 1
  // FT2. Ends a running render (start() again, then seek). true when set.
  setReading(reading) { return this.e.web_set_reading(reading) === 1; }
  reading() { return this.e.web_reading(); }
  // The stereo separation (0..200 %), gain (dB, -40..+20) and interpolation
  // (0 nearest, 1 linear, 2 cubic, 3 sinc: XM_INTERPOLATION_*) of the
  // loaded module and of every later load. Ends a running render, as
  // setReading. true when set.
  setSound(stereo, gain, interpolation = 1) { return this.e.web_set_sound(stereo, gain, interpolation) === 1; }
  stereo() { return this.e.web_stereo(); }
  gain() { return this.e.web_gain(); }
  interpolation() { return this.e.web_interpolation(); }
  // The song frame of a row's first tick (its first visit) in the module's
  // reading, while rendering; -1 where the song does not reach it.
  orderRowFrame(order, row) { return this.e.web_order_row_frame(order, row); }
  // Mutes the channels listed (0-based), unmutes the others.
  mute(channels) {
    const set = new Set(channels || []);
    for (let c = 0; c < this.maxChannels; c++) this.e.web_mute(c, set.has(c) ? 1 : 0);
  }

  // The song as the tracker view shows it: orders -> patterns, and a copy
  // of every pattern's cells (5 bytes per cell, `channels` cells a row).
  song() {
    const channels = this.e.web_channels();
    const orders = [];
    for (let i = 0; i < this.e.web_song_length(); i++) orders.push(this.e.web_order_pattern(i));
    const patterns = new Map();
    for (const p of orders) {
      if (p < 0 || patterns.has(p)) continue;
      const rows = this.e.web_pattern_rows(p);
      const ptr = this.e.web_pattern_cells(p);
      patterns.set(p, { rows, cells: ptr ? this.bytes(ptr, rows * channels * 5).slice() : new Uint8Array(rows * channels * 5) });
    }
    return {
      channels, orders, patterns,
      instruments: this.e.web_instruments(),
      speed: this.e.web_speed(), bpm: this.e.web_bpm(), linear: this.e.web_linear() === 1,
    };
  }
}
