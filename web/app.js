// app.js — the player page: opening and dropping files, the transport (play,
// pause, seek, order/row), the reading (standard, or FT2: as FastTracker 2
// plays; remembered in localStorage), the stereo separation, gain and
// interpolation (remembered so too), the tracker view with channel meters
// and mute / solo, the instrument list and the WAV download. The sound comes from the
// AudioWorklet "xm-player" (xm-worklet.js), which owns its own instance of
// the WebAssembly player; the page's instance (xm-wasm.js) serves names,
// patterns, the song's length and the WAV render. Needs assets.js (the
// player module, track.xm and the worklet source) loaded first.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const RATE = 44100;                 // what the page asks of the audio context
  const ROW_HEIGHT = 16;
  const HEADER_HEIGHT = 40;
  const CHAR = 8;                      // monospace cell width in pixels
  const CHANNEL_CHARS = 14;            // "C-4 01 40 A0F" and a gap
  const NUMBER_CHARS = 4;
  const NOTE_NAMES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
  const SEEK_SMALL_S = 5, SEEK_LARGE_S = 30;
  const READING_STANDARD = 0, READING_FT2 = 1;  // XM_READING_* of xm_player.h
  const READING_KEY = 'xm-player.reading';     // localStorage: 'ft2' or 'standard'
  const STEREO_KEY = 'xm-player.stereo';       // localStorage: the separation in percent, 0..200
  const GAIN_KEY = 'xm-player.gain';           // localStorage: the gain in dB, -40..+20
  const INTERPOLATION_KEY = 'xm-player.interpolation';  // localStorage: one of INTERPOLATIONS
  const INTERPOLATIONS = ['nearest', 'linear', 'cubic', 'sinc'];  // by XM_INTERPOLATION_* value
  const LINEAR = 1;

  const wasmBytes = xmBase64Bytes(XM_ASSETS.wasm);
  let info = null;          // the page's player instance
  let ctx = null;           // AudioContext
  let node = null;          // AudioWorkletNode
  let rate = RATE;
  let song = null;          // {name, channels, orders, patterns, ...} of the loaded module
  let songFrames = 0;
  let fileName = '';
  let fileBytes = null;
  let playing = false;
  let mutes = new Set();    // channels muted by the user (0-based)
  let solo = -1;            // channel soloed, -1 none
  let reading = storedReading();  // the reading every module plays in
  let stereo = storedNumber(STEREO_KEY, 0, 200, 100);  // the separation every module plays with (percent)
  let gain = storedNumber(GAIN_KEY, -40, 20, 0);       // and the gain (dB)
  let interpolation = storedInterpolation();          // and the interpolation (XM_INTERPOLATION_*)
  let loadId = 0;
  let pending = new Map();  // id -> resolve, for loads and seeks
  let positions = [];       // worklet position messages, oldest first
  let shown = null;         // the position drawn last
  let meters = new Float32Array(64);
  let dirty = true;
  let playClickTime = -1;   // performance.now() of the press of play
  let lastStartLatencyMs = -1;
  const captured = [];      // test hook: blocks the worklet handed to the output

  // ---------------------------------------------------------------- reading
  // The reading chosen last, from localStorage (a page without storage, as
  // some file:// or private windows are, starts with the standard one and
  // remembers nothing).
  function storedReading() {
    try {
      return window.localStorage.getItem(READING_KEY) === 'ft2' ? READING_FT2 : READING_STANDARD;
    } catch (e) {
      return READING_STANDARD;
    }
  }
  function storeReading(r) {
    try {
      window.localStorage.setItem(READING_KEY, r === READING_FT2 ? 'ft2' : 'standard');
    } catch (e) {
      // Nowhere to remember it: it holds for this page only.
    }
  }

  // ---------------------------------------------------------------- sound
  // The stereo separation and gain chosen last (a value missing, out of
  // range or not a number gives the default: 100 %, 0 dB).
  function storedNumber(key, lowest, highest, fallback) {
    try {
      const text = window.localStorage.getItem(key);
      const v = text === null ? NaN : Number(text);
      return Number.isFinite(v) && v >= lowest && v <= highest ? v : fallback;
    } catch (e) {
      return fallback;
    }
  }
  function storeSetting(key, v) {
    try {
      window.localStorage.setItem(key, String(v));
    } catch (e) {
      // Nowhere to remember it: it holds for this page only.
    }
  }
  function storedInterpolation() {
    try {
      const i = INTERPOLATIONS.indexOf(window.localStorage.getItem(INTERPOLATION_KEY));
      return i < 0 ? LINEAR : i;
    } catch (e) {
      return LINEAR;
    }
  }
  function showSound() {
    $('interpolation').value = INTERPOLATIONS[interpolation];
    $('stereo').value = stereo;
    $('gain').value = gain;
    $('stereo-value').textContent = `${stereo} %`;
    $('gain-value').textContent = `${gain > 0 ? '+' : ''}${gain.toFixed(1)} dB`;
  }

  // ---------------------------------------------------------------- names
  // The texts an XM file holds but the player does not keep: the module's
  // name and tracker (header bytes 17..36, 38..57) and each instrument's
  // name (22 bytes after its header size). Walks the headers with a bound
  // check at every step; a file too short for a field just has no more names.
  function text(bytes, at, n) {
    let s = '';
    for (let i = at; i < at + n && i < bytes.length; i++) {
      const c = bytes[i];
      s += c >= 32 && c < 127 ? String.fromCharCode(c) : (c === 0 ? '\0' : '?');
    }
    return s.replace(/\0.*$/s, '').replace(/\s+$/, '');
  }
  // Versions 1.02 and 1.03 keep the instrument headers (with their sample
  // headers) right after the module header, the sample data after the
  // patterns; every other version is read as 1.04: patterns first, each
  // instrument's sample data after its headers.
  function xmTexts(bytes) {
    const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const u32 = (o) => (o + 4 <= bytes.length ? dv.getUint32(o, true) : -1);
    const u16 = (o) => (o + 2 <= bytes.length ? dv.getUint16(o, true) : -1);
    const out = { name: text(bytes, 17, 20), tracker: text(bytes, 38, 20), instruments: [] };
    const version = u16(58), headerSize = u32(60);
    const patterns = u16(70), instruments = u16(72);
    if (headerSize < 0 || patterns < 0 || instruments < 0) return out;
    const early = version === 0x0102 || version === 0x0103;
    let at = 60 + headerSize;
    if (!early) {
      for (let p = 0; p < patterns; p++) {
        const length = u32(at), packed = u16(at + 7);
        if (length < 0 || packed < 0) return out;
        at += length + packed;
      }
    }
    for (let i = 0; i < instruments && i < 256; i++) {
      const size = u32(at);
      if (size < 0 || at + 4 >= bytes.length) break;
      out.instruments.push(text(bytes, at + 4, 22));
      const samples = size >= 29 ? u16(at + 27) : 0;
      if (samples > 0) {
        const sampleHeader = u32(at + 29);
        if (sampleHeader < 0) break;
        let data = 0;
        for (let s = 0; s < samples; s++) {
          const length = u32(at + size + s * sampleHeader);
          if (length < 0) break;
          data += length;
        }
        at += size + samples * sampleHeader + (early ? 0 : data);
      } else {
        at += size;
      }
    }
    return out;
  }

  // ---------------------------------------------------------------- audio
  // The worklet's source comes from assets.js as text, loaded as a data:
  // URL: a page from file:// may not load a worklet module from a file or
  // from a blob: URL (its origin is opaque), but a data: URL it may.
  const workletUrl = 'data:text/javascript;base64,' + XM_ASSETS.worklet;
  function addWorklet(context) {
    return context.audioWorklet.addModule(workletUrl);
  }

  async function startAudio() {
    if (ctx) return;
    try {
      ctx = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
    } catch (e) {
      ctx = new AudioContext({ latencyHint: 'interactive' });
    }
    rate = ctx.sampleRate;
    await addWorklet(ctx);
    node = new AudioWorkletNode(ctx, 'xm-player', {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
      processorOptions: { wasm: wasmBytes.buffer.slice(0) },
    });
    node.port.onmessage = (event) => workletMessage(event.data);
    node.connect(ctx.destination);
  }

  function workletMessage(msg) {
    switch (msg.type) {
      case 'loaded':
      case 'paused':
      case 'seeked':
      case 'readingSet':
      case 'soundSet': {
        const done = pending.get(msg.id);
        if (done) {
          pending.delete(msg.id);
          done(msg);
        }
        break;
      }
      case 'pos':
        positions.push(msg);
        if (positions.length > 512) positions.splice(0, positions.length - 512);
        if (!msg.playing) { playing = false; updatePlayButton(); }
        dirty = true;
        break;
      case 'started':
        if (playClickTime >= 0) {
          lastStartLatencyMs = contextFrameToPerformance(msg.contextFrame) - playClickTime;
          playClickTime = -1;
          status(`first sound ${lastStartLatencyMs.toFixed(0)} ms after play`);
        }
        break;
      case 'ended':
        playing = false;
        updatePlayButton();
        break;
      case 'block':
        captured.push(msg);
        break;
    }
  }

  // When a context frame is heard, in performance.now() time.
  function contextFrameToPerformance(frame) {
    const ts = ctx.getOutputTimestamp();
    const latency = (ctx.outputLatency || 0) * 1000;
    return ts.performanceTime + (frame / rate - ts.contextTime) * 1000 + latency;
  }

  // The context frame being heard now.
  function heardFrame() {
    if (!ctx) return 0;
    const ts = ctx.getOutputTimestamp();
    const ahead = (performance.now() - ts.performanceTime) / 1000;
    return (ts.contextTime + Math.max(0, ahead)) * rate - (ctx.outputLatency || 0) * rate;
  }

  function post(msg) {
    if (node) node.port.postMessage(msg);
  }

  function request(msg) {
    const id = ++loadId;
    return new Promise((resolve) => {
      pending.set(id, resolve);
      post({ ...msg, id });
    });
  }

  // ---------------------------------------------------------------- files
  function showMessage(textContent) {
    const m = $('message');
    m.textContent = textContent;
    m.hidden = !textContent;
  }
  function status(s) { $('status').textContent = s; }

  async function loadBytes(name, bytes) {
    await ready;
    info.setReading(reading);  // the song's length is measured in the reading it plays in
    info.setSound(stereo, gain, interpolation);  // the WAV download renders with them
    if (!info.load(bytes)) {
      // The page keeps the module it had: nothing is replaced by a file
      // that does not load.
      showMessage(`${name}: ${info.errorText()}`);
      if (fileBytes) info.load(fileBytes);
      return false;
    }
    const frames = info.songFrames(rate);
    const facts = info.song();
    const texts = xmTexts(bytes);
    await startAudio();
    const reply = await request({ type: 'load', bytes: bytes.slice().buffer, songFrames: frames, reading, stereo, gain, interpolation });
    if (!reply.ok) {
      showMessage(`${name}: ${reply.error}`);
      if (fileBytes) info.load(fileBytes);
      return false;
    }
    showMessage('');
    fileName = name;
    fileBytes = bytes.slice();
    songFrames = frames;
    song = { ...facts, name: texts.name, tracker: texts.tracker, instrumentNames: texts.instruments };
    playing = false;
    mutes = new Set();
    solo = -1;
    positions = [];
    shown = null;
    meters.fill(0);
    showSong();
    updatePlayButton();
    dirty = true;
    return true;
  }

  async function loadFile(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    return loadBytes(file.name, bytes);
  }

  function showSong() {
    document.title = `${song.name || fileName} — GRUNDEL XM player`;
    $('module-name').textContent = song.name || fileName;
    const seconds = songFrames / rate;
    $('module-facts').textContent =
      `${fileName} · ${song.tracker || 'unknown tracker'} · ${song.channels} channels · ` +
      `${song.orders.length} orders · ${song.instruments} instruments · speed ${song.speed}, ${song.bpm} BPM · ` +
      `${song.linear ? 'linear' : 'Amiga'} frequencies`;
    $('duration').textContent = clock(seconds, false);
    const list = $('instruments');
    list.textContent = '';
    song.instrumentNames.forEach((n, i) => {
      const li = document.createElement('li');
      const num = document.createElement('span');
      num.className = 'n';
      num.textContent = (i + 1).toString(16).toUpperCase().padStart(2, '0');
      li.append(num, n || '');
      if (!n) li.classList.add('empty');
      list.append(li);
    });
    for (const id of ['play', 'seek', 'wav']) $(id).disabled = false;
    const canvas = $('tracker');
    canvas.width = (NUMBER_CHARS + CHANNEL_CHARS * song.channels) * CHAR + 8;
  }

  // ---------------------------------------------------------------- transport
  async function play() {
    if (!song) return;
    await startAudio();
    playClickTime = performance.now();
    if (ctx.state !== 'running') await ctx.resume();
    post({ type: 'play' });
    playing = true;
    updatePlayButton();
  }
  // Resolves once the worklet has stopped, with the frame it stands at.
  function pause() {
    playing = false;
    updatePlayButton();
    return request({ type: 'pause' }).then((reply) => reply.frame);
  }
  function togglePlay() { if (playing) pause(); else play(); }
  function updatePlayButton() {
    $('play').textContent = playing ? '❚❚' : '▶';
    $('play').title = playing ? 'Pause (Space)' : 'Play (Space)';
  }

  async function seekFrame(frame) {
    if (!song) return;
    frame = Math.max(0, Math.min(Math.round(frame), songFrames));
    positions = [];
    status('seeking…');
    const reply = await request({ type: 'seek', frame });
    status('');
    return reply.frame;
  }
  function currentFrame() {
    const p = shown || positions[positions.length - 1];
    return p ? p.frame : 0;
  }
  function seekBy(seconds) { return seekFrame(currentFrame() + seconds * rate); }

  // Up / Down: the previous / next order, from its first row (the
  // library's exact seek to an order and row).
  async function seekOrderRow(order, row) {
    if (!song) return -1;
    positions = [];
    const reply = await request({ type: 'seekOrder', order, row });
    return reply.frame;
  }
  function seekOrder(delta) {
    if (!song) return;
    const now = shown ? shown.order : 0;
    return seekOrderRow(Math.max(0, Math.min(song.orders.length - 1, now + delta)), 0);
  }

  function setMutes() {
    const channels = song ? song.channels : 0;
    const muted = [];
    for (let c = 0; c < channels; c++) if (channelMuted(c)) muted.push(c);
    post({ type: 'mute', channels: muted });
    dirty = true;
  }
  function toggleMute(ch) {
    if (!song || ch >= song.channels) return;
    solo = -1;
    if (mutes.has(ch)) mutes.delete(ch); else mutes.add(ch);
    setMutes();
  }
  function toggleSolo(ch) {
    if (!song || ch >= song.channels) return;
    solo = solo === ch ? -1 : ch;
    mutes = new Set();
    setMutes();
  }
  function channelMuted(ch) {
    return solo >= 0 ? ch !== solo : mutes.has(ch);
  }

  // The FT2 reading on or off: remembered, and applied to the module
  // loaded: its length measured again, and the worklet's player stopped,
  // set and started again where it stood (playing or paused, it stays so).
  async function setReading(r) {
    reading = r === READING_FT2 ? READING_FT2 : READING_STANDARD;
    storeReading(reading);
    $('ft2').checked = reading === READING_FT2;
    if (!song) return;
    info.setReading(reading);
    const frames = info.songFrames(rate);
    positions = [];
    const reply = await request({ type: 'reading', reading, songFrames: frames });
    songFrames = frames;
    $('duration').textContent = clock(songFrames / rate, false);
    dirty = true;
    return reply.frame;
  }

  // The stereo separation, gain and interpolation: remembered, and applied
  // to the module loaded (the worklet's player stopped, set and started
  // again at the frame where it stood; the song's length does not change).
  async function setSound(s, g, m = interpolation) {
    if (!(s >= 0 && s <= 200) || !(g >= -40 && g <= 20) || !(m >= 0 && m < INTERPOLATIONS.length)) return -1;
    stereo = s;
    gain = g;
    interpolation = m;
    storeSetting(STEREO_KEY, stereo);
    storeSetting(GAIN_KEY, gain);
    storeSetting(INTERPOLATION_KEY, INTERPOLATIONS[interpolation]);
    showSound();
    info.setSound(stereo, gain, interpolation);
    if (!song) return -1;
    positions = [];
    const reply = await request({ type: 'sound', stereo, gain, interpolation });
    dirty = true;
    return reply.frame;
  }

  // ---------------------------------------------------------------- WAV
  async function downloadWav() {
    if (!song) return;
    const button = $('wav'), bar = $('wav-progress');
    button.disabled = true;
    bar.hidden = false;
    const frames = songFrames;
    const data = new Int16Array(frames * 2);
    info.start(rate);
    let done = 0, last = performance.now();
    while (done < frames) {
      const n = info.renderPcm(Math.min(info.maxFrames, frames - done));
      if (n <= 0) break;
      data.set(info.pcm(n), done * 2);
      done += n;
      if (performance.now() - last > 30) {
        bar.value = done / frames;
        await new Promise((r) => setTimeout(r, 0));
        last = performance.now();
      }
    }
    const header = new DataView(new ArrayBuffer(44));
    const put = (o, s) => { for (let i = 0; i < 4; i++) header.setUint8(o + i, s.charCodeAt(i)); };
    put(0, 'RIFF'); header.setUint32(4, 36 + data.byteLength, true); put(8, 'WAVE');
    put(12, 'fmt '); header.setUint32(16, 16, true); header.setUint16(20, 1, true); header.setUint16(22, 2, true);
    header.setUint32(24, rate, true); header.setUint32(28, rate * 4, true); header.setUint16(32, 4, true);
    header.setUint16(34, 16, true); put(36, 'data'); header.setUint32(40, data.byteLength, true);
    const blob = new Blob([header.buffer, data.buffer], { type: 'audio/wav' });
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = fileName.replace(/\.xm$/i, '') + '.wav';
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
    bar.hidden = true;
    button.disabled = false;
    status(`${a.download}: ${(blob.size / 1048576).toFixed(1)} MB, ${clock(frames / rate, false)}`);
  }

  // ---------------------------------------------------------------- view
  function clock(seconds, tenths) {
    const m = Math.floor(seconds / 60), s = seconds - m * 60;
    return `${m}:${(tenths ? s.toFixed(1) : Math.floor(s).toString()).padStart(tenths ? 4 : 2, '0')}`;
  }
  const hex = (v, n) => v.toString(16).toUpperCase().padStart(n, '0');
  function noteText(n) {
    if (n === 0) return '···';
    if (n === 97 || n === 255) return '== ';
    if (n > 96) return '???';
    return NOTE_NAMES[(n - 1) % 12] + Math.floor((n - 1) / 12);
  }
  const VOLUME_SYMBOLS = ['-', '+', 'D', 'U', 'S', 'V', 'P', 'L', 'R', 'M'];
  function volumeText(v) {
    if (v >= 0x10 && v <= 0x50) return hex(v - 0x10, 2);
    if (v >= 0x60) return VOLUME_SYMBOLS[(v >> 4) - 6] + hex(v & 15, 1);
    return '··';
  }
  function effectText(e, p) {
    if (e === 0 && p === 0) return '···';
    return (e < 36 ? e.toString(36).toUpperCase() : '?') + hex(p, 2);
  }

  // The position being heard: the last message whose block has reached the
  // output (all of them while paused: nothing is queued then).
  function heardPosition() {
    if (!positions.length) return shown;
    const now = heardFrame();
    let pick = null;
    while (positions.length > 1 && positions[1].contextFrame <= now) positions.shift();
    if (positions[0].contextFrame <= now || !positions[0].playing) pick = positions[0];
    return pick || shown;
  }

  function draw() {
    const canvas = $('tracker');
    const wrap = $('tracker-wrap');
    const want = Math.max(200, wrap.clientHeight - 2);
    if (canvas.height !== want) canvas.height = want;
    const g = canvas.getContext('2d');
    g.fillStyle = '#0b0e11';
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.font = `13px ${getComputedStyle(document.body).getPropertyValue('--mono')}`;
    g.textBaseline = 'middle';
    if (!song) {
      g.fillStyle = '#7d8896';
      g.fillText('Open or drop an .xm file, or press track.xm', 16, canvas.height / 2);
      return;
    }
    const p = shown;
    const order = p ? Math.min(p.order, song.orders.length - 1) : 0;
    const row = p ? p.row : 0;
    const pattern = song.patterns.get(song.orders[order]);
    const rows = pattern ? pattern.rows : 64;
    const visible = Math.floor((canvas.height - HEADER_HEIGHT) / ROW_HEIGHT);
    const middle = HEADER_HEIGHT + Math.floor(visible / 2) * ROW_HEIGHT;
    // Channel headers: number, M / S boxes, level meter.
    for (let c = 0; c < song.channels; c++) {
      const x = (NUMBER_CHARS + c * CHANNEL_CHARS) * CHAR;
      const muted = channelMuted(c);
      g.fillStyle = muted ? '#1a1d22' : '#181d23';
      g.fillRect(x + 1, 0, CHANNEL_CHARS * CHAR - 4, HEADER_HEIGHT - 4);
      g.fillStyle = muted ? '#4c5561' : '#d8dee6';
      g.fillText(`${c + 1}`.padStart(2, ' ') + (muted ? ' muted' : ''), x + 6, 11);
      g.fillStyle = solo === c ? '#f2b33d' : '#2a323c';
      g.fillRect(x + CHANNEL_CHARS * CHAR - 22, 3, 16, 16);
      g.fillStyle = solo === c ? '#101317' : '#7d8896';
      g.fillText('S', x + CHANNEL_CHARS * CHAR - 18, 11);
      const level = muted ? 0 : meters[c];
      const width = CHANNEL_CHARS * CHAR - 14;
      g.fillStyle = '#222a33';
      g.fillRect(x + 6, 25, width, 8);
      const grad = g.createLinearGradient(x + 6, 0, x + 6 + width, 0);
      grad.addColorStop(0, '#3ddc84');
      grad.addColorStop(0.7, '#f2b33d');
      grad.addColorStop(1, '#ff6b6b');
      g.fillStyle = grad;
      g.fillRect(x + 6, 25, width * Math.min(1, level), 8);
    }
    // The current row's band.
    g.fillStyle = '#26303b';
    g.fillRect(0, middle, canvas.width, ROW_HEIGHT);
    for (let i = -Math.floor(visible / 2); i <= visible - Math.floor(visible / 2); i++) {
      const r = row + i;
      if (r < 0 || r >= rows) continue;
      const y = middle + i * ROW_HEIGHT + ROW_HEIGHT / 2;
      if (y < HEADER_HEIGHT) continue;
      g.fillStyle = r % 4 === 0 ? '#f2b33d' : '#7d8896';
      g.fillText(hex(r, 2), 6, y);
      if (!pattern) continue;
      for (let c = 0; c < song.channels; c++) {
        const x = (NUMBER_CHARS + c * CHANNEL_CHARS) * CHAR;
        const at = (r * song.channels + c) * 5;
        const cell = pattern.cells;
        const muted = channelMuted(c);
        g.globalAlpha = muted ? 0.35 : (i === 0 ? 1 : 0.8);
        g.fillStyle = '#e8edf2';
        g.fillText(noteText(cell[at]), x + 6, y);
        g.fillStyle = '#4fc3f7';
        g.fillText(cell[at + 1] ? hex(cell[at + 1], 2) : '··', x + 6 + 4 * CHAR, y);
        g.fillStyle = '#3ddc84';
        g.fillText(volumeText(cell[at + 2]), x + 6 + 7 * CHAR, y);
        g.fillStyle = '#f2b33d';
        g.fillText(effectText(cell[at + 3], cell[at + 4]), x + 6 + 10 * CHAR, y);
        g.globalAlpha = 1;
      }
    }
    // Column rules.
    g.fillStyle = '#1c232b';
    for (let c = 0; c <= song.channels; c++) {
      g.fillRect((NUMBER_CHARS + c * CHANNEL_CHARS) * CHAR - 2, HEADER_HEIGHT, 1, canvas.height);
    }
  }

  let seekDragging = false;
  function frameLoop() {
    const p = heardPosition();
    if (p && p !== shown) {
      shown = p;
      dirty = true;
      for (let c = 0; c < p.levels.length && c < meters.length; c++) meters[c] = Math.max(p.levels[c], meters[c] * 0.85);
    } else if (playing) {
      for (let c = 0; c < meters.length; c++) meters[c] *= 0.92;
      dirty = true;
    }
    if (dirty) {
      dirty = false;
      if (song && shown) {
        const seconds = Math.min(shown.frame, songFrames) / rate;
        $('time').textContent = clock(seconds, true);
        if (!seekDragging) $('seek').value = songFrames ? Math.round((shown.frame / songFrames) * 1000) : 0;
        $('order').textContent = `${hex(shown.order, 2)}/${hex(song.orders.length - 1, 2)}`;
        const pattern = song.patterns.get(song.orders[Math.min(shown.order, song.orders.length - 1)]);
        $('row').textContent = `${hex(shown.row, 2)}/${hex((pattern ? pattern.rows : 64) - 1, 2)}`;
      }
      draw();
    }
    requestAnimationFrame(frameLoop);
  }

  // ---------------------------------------------------------------- events
  $('file-input').addEventListener('change', (e) => {
    const file = e.target.files[0];
    if (file) loadFile(file);
    e.target.value = '';
  });
  $('demo-track').addEventListener('click', () => loadBytes('track.xm', xmBase64Bytes(XM_ASSETS.track)));
  $('play').addEventListener('click', togglePlay);
  $('ft2').checked = reading === READING_FT2;
  $('ft2').addEventListener('change', (e) => setReading(e.target.checked ? READING_FT2 : READING_STANDARD));
  showSound();
  $('stereo').addEventListener('input', (e) => { $('stereo-value').textContent = `${e.target.value} %`; });
  $('stereo').addEventListener('change', (e) => setSound(Number(e.target.value), gain));
  $('gain').addEventListener('input', (e) => {
    const g = Number(e.target.value);
    $('gain-value').textContent = `${g > 0 ? '+' : ''}${g.toFixed(1)} dB`;
  });
  $('gain').addEventListener('change', (e) => setSound(stereo, Number(e.target.value)));
  $('interpolation').addEventListener('change', (e) => setSound(stereo, gain, INTERPOLATIONS.indexOf(e.target.value)));
  $('wav').addEventListener('click', downloadWav);
  const seekBar = $('seek');
  seekBar.addEventListener('input', () => {
    seekDragging = true;
    $('time').textContent = clock((seekBar.value / 1000) * songFrames / rate, true);
  });
  seekBar.addEventListener('change', async () => {
    await seekFrame((seekBar.value / 1000) * songFrames);
    seekDragging = false;
  });

  $('tracker').addEventListener('click', (e) => {
    if (!song) return;
    const rect = e.target.getBoundingClientRect();
    const x = e.clientX - rect.left, y = e.clientY - rect.top;
    const c = Math.floor((x / CHAR - NUMBER_CHARS) / CHANNEL_CHARS);
    if (c < 0 || c >= song.channels || y > HEADER_HEIGHT + ROW_HEIGHT * 2) return;
    const inColumn = x - (NUMBER_CHARS + c * CHANNEL_CHARS) * CHAR;
    if (inColumn > CHANNEL_CHARS * CHAR - 24 && y < 22) toggleSolo(c);
    else toggleMute(c);
  });
  $('tracker').addEventListener('dblclick', (e) => e.preventDefault());

  document.addEventListener('keydown', (e) => {
    if (e.target instanceof HTMLInputElement && e.target.type !== 'range' && e.target.type !== 'checkbox') return;
    // The separation's and gain's sliders and the interpolation's list take
    // their own arrow keys.
    if (['stereo', 'gain', 'interpolation'].includes(e.target.id) && e.key.startsWith('Arrow')) return;
    const large = e.shiftKey || e.ctrlKey;
    switch (e.key) {
      case ' ': togglePlay(); break;
      case 'ArrowLeft': seekBy(-(large ? SEEK_LARGE_S : SEEK_SMALL_S)); break;
      case 'ArrowRight': seekBy(large ? SEEK_LARGE_S : SEEK_SMALL_S); break;
      case 'ArrowUp': case 'PageUp': seekOrder(-1); break;
      case 'ArrowDown': case 'PageDown': seekOrder(1); break;
      case '!': mutes = new Set(); solo = -1; setMutes(); break;
      case 'f': case 'F':
        if (e.ctrlKey || e.metaKey || e.altKey) return;  // the browser's own (find)
        setReading(reading === READING_FT2 ? READING_STANDARD : READING_FT2);
        break;
      case 'i': case 'I':  // the next interpolation, as xmplay's key
        if (e.ctrlKey || e.metaKey || e.altKey) return;
        setSound(stereo, gain, (interpolation + 1) % INTERPOLATIONS.length);
        break;
      default:
        if (e.key >= '0' && e.key <= '9' && !e.ctrlKey && !e.altKey) {
          toggleMute(e.key === '0' ? 9 : e.key.charCodeAt(0) - 49);
          break;
        }
        return;
    }
    e.preventDefault();
  });

  // Space on a focused button or the reading's box would also press it (on
  // key up): the key is the page's play / pause only.
  document.addEventListener('keyup', (e) => {
    const pressable = e.target instanceof HTMLButtonElement ||
      (e.target instanceof HTMLInputElement && e.target.type === 'checkbox');
    if (e.key === ' ' && pressable) e.preventDefault();
  });

  // The audio thread runs on while the tab is hidden; coming back, the view
  // takes up the position heard now. A context the browser suspended (or
  // interrupted) is resumed where it stopped: the worklet has not moved on.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible' || !ctx) return;
    if (playing && ctx.state !== 'running') ctx.resume();
    while (positions.length > 1 && positions[1].contextFrame <= heardFrame()) positions.shift();
    dirty = true;
  });
  // The first gesture starts the audio path, so that play sounds at once.
  const warm = () => { startAudio().then(() => ctx.state !== 'running' && ctx.resume()).catch(() => {}); };
  document.addEventListener('pointerdown', warm, { once: true });
  document.addEventListener('keydown', warm, { once: true });

  let dragDepth = 0;
  window.addEventListener('dragenter', (e) => { e.preventDefault(); dragDepth++; $('drop').hidden = false; });
  window.addEventListener('dragleave', () => { if (--dragDepth <= 0) { dragDepth = 0; $('drop').hidden = true; } });
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    dragDepth = 0;
    $('drop').hidden = true;
    const file = e.dataTransfer.files[0];
    if (file) loadFile(file);
  });

  const ready = WebAssembly.compile(wasmBytes).then((m) => { info = xmInstantiate(m); });

  // ---------------------------------------------------------------- test hooks
  // For the browser tests (tests/web/): load, transport, capture of what the
  // worklet hands to the output, offline renders through the same worklet,
  // and the render speed of the page's instance. Offline renders are in the
  // page's reading.
  async function renderOffline(bytes, seconds, muted = []) {
    await ready;
    info.setReading(reading);
    info.setSound(stereo, gain, interpolation);
    if (!info.load(bytes)) return { error: info.errorText() };
    const frames = info.songFrames(RATE);
    const length = Math.round(seconds * RATE);
    const offline = new OfflineAudioContext({ numberOfChannels: 2, length, sampleRate: RATE });
    await addWorklet(offline);
    const n = new AudioWorkletNode(offline, 'xm-player', {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
      processorOptions: {
        wasm: wasmBytes.buffer.slice(0), bytes: bytes.slice().buffer, songFrames: frames, autoplay: true, mutes: muted,
        reading, stereo, gain, interpolation,
      },
    });
    n.connect(offline.destination);
    const started = performance.now();
    const buffer = await offline.startRendering();
    const ms = performance.now() - started;
    return { pcm: floatsToBase64(buffer.getChannelData(0), buffer.getChannelData(1)), ms };
  }
  // A float of the output as the library's 16-bit conversion makes it:
  // times 32768, to nearest with ties to even, clipped.
  function toPcm16(x) {
    const v = x * 32768;
    let r = Math.round(v);
    if (r - v === 0.5 && (r & 1)) r -= 1;
    return r > 32767 ? 32767 : r < -32768 ? -32768 : r;
  }
  function floatsToBase64(left, right) {
    const pcm = new Int16Array(left.length * 2);
    for (let i = 0; i < left.length; i++) {
      pcm[2 * i] = toPcm16(left[i]);
      pcm[2 * i + 1] = toPcm16(right[i]);
    }
    const bytes = new Uint8Array(pcm.buffer);
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }
  window.xmPage = {
    ready,
    loadBytes: (name, base64) => loadBytes(name, xmBase64Bytes(base64)),
    loadTrack: () => loadBytes('track.xm', xmBase64Bytes(XM_ASSETS.track)),
    play, pause, seekFrame, seekOrderRow, toggleMute, toggleSolo,
    mute(channels) { mutes = new Set(channels); solo = -1; setMutes(); },
    capture(on) { captured.length = 0; post({ type: 'capture', on }); },
    // The blocks captured (only those whose `key` — the reading unless
    // said, or 'stereo', 'gain', 'interpolation' — is `only`, when given); `contiguous` says
    // whether each began where the one before ended.
    captured(only, key = 'reading') {
      const blocks = only === undefined ? captured : captured.filter((b) => b[key] === only);
      const frames = blocks.reduce((n, b) => n + b.left.length, 0);
      const left = new Float32Array(frames), right = new Float32Array(frames);
      let at = 0, contiguous = true;
      for (const b of blocks) {
        if (at > 0 && b.frame !== blocks[0].frame + at) contiguous = false;
        left.set(b.left, at); right.set(b.right, at); at += b.left.length;
      }
      return { first: blocks.length ? blocks[0].frame : 0, frames, contiguous, pcm: floatsToBase64(left, right) };
    },
    setReading: (ft2) => setReading(ft2 ? READING_FT2 : READING_STANDARD),
    setSound,
    state: () => ({
      loaded: !!song, playing, songFrames, rate, message: $('message').hidden ? '' : $('message').textContent,
      frame: shown ? shown.frame : 0, order: shown ? shown.order : 0, row: shown ? shown.row : 0,
      lastStartLatencyMs, contextState: ctx ? ctx.state : 'none',
      channels: song ? song.channels : 0,
      muted: song ? [...Array(song.channels).keys()].filter(channelMuted) : [], solo,
      reading: reading === READING_FT2 ? 'ft2' : 'standard',
      stereo, gain, interpolation: INTERPOLATIONS[interpolation],
      baseLatency: ctx ? ctx.baseLatency : 0, outputLatency: ctx ? ctx.outputLatency : 0,
    }),
    renderOffline: (base64, seconds, muted) => renderOffline(xmBase64Bytes(base64), seconds, muted),
    wasmSize: wasmBytes.length,
    // Renders `seconds` of a module on the page's instance; ms of work.
    async bench(base64, seconds) {
      await ready;
      const bytes = xmBase64Bytes(base64);
      const t0 = performance.now();
      if (!info.load(bytes) || !info.start(RATE)) return -1;
      let left = Math.round(seconds * RATE);
      while (left > 0) left -= info.renderPcm(Math.min(info.maxFrames, left));
      return performance.now() - t0;
    },
  };

  requestAnimationFrame(frameLoop);
  // The demo's own tune is ready to play when the page opens.
  ready.then(() => { if (!song) return loadBytes('track.xm', xmBase64Bytes(XM_ASSETS.track)); });
  status('Open an .xm file, drop one here, or press track.xm');
})();
