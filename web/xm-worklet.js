// xm-worklet.js — the AudioWorklet processor "xm-player": owns the player
// instance that makes the sound. Each render quantum pulls that many frames
// of float stereo from the WebAssembly player (the 16-bit stream times 2^-15)
// straight into the output, on the audio thread, so a busy or hidden page
// never starves it. Tells the page, through its port, where the render
// stands (order, row, levels) and at which context frame each block plays.
// The build packs xm-wasm.js in front of this file (xmInstantiate).
'use strict';

const POSITION_EVERY = 2;       // quanta between position messages (~5.8 ms at 44.1 kHz)

class XmPlayerProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.player = xmInstantiate(new WebAssembly.Module(options.processorOptions.wasm));
    this.loaded = false;
    this.playing = false;
    this.songFrames = 0;      // where the song ends (the library's dry run)
    this.quanta = 0;
    this.capture = false;     // test hook: hand copies of every output block to the page
    this.startPending = false;
    this.mutes = [];          // channels muted (0-based)
    this.port.onmessage = (event) => this.command(event.data);
    // A module given at construction (the offline renders of the tests)
    // plays from the first quantum on, with no message in between.
    const given = options.processorOptions;
    if (given.bytes) {
      this.command({
        type: 'load', bytes: given.bytes, songFrames: given.songFrames, mutes: given.mutes, reading: given.reading,
        stereo: given.stereo, gain: given.gain, interpolation: given.interpolation, id: 0,
      });
      if (given.autoplay) this.command({ type: 'play' });
    }
  }

  command(msg) {
    const p = this.player;
    switch (msg.type) {
      case 'load': {
        this.playing = false;
        // A new file starts with the mutes it is given (none unless said),
        // set before the render's first block.
        this.mutes = msg.mutes || [];
        p.mute(this.mutes);
        p.setReading(msg.reading || 0);  // the standard reading unless said
        // 100 %, 0 dB, linear unless said
        p.setSound(msg.stereo === undefined ? 100 : msg.stereo, msg.gain || 0,
                   msg.interpolation === undefined ? 1 : msg.interpolation);
        const ok = p.load(new Uint8Array(msg.bytes)) && p.start(sampleRate);
        this.loaded = ok;
        this.songFrames = msg.songFrames;
        this.port.postMessage({ type: 'loaded', id: msg.id, ok, error: ok ? '' : p.errorText() });
        this.position(true);
        break;
      }
      case 'play':
        if (!this.loaded) break;
        if (p.frame() >= this.songFrames) p.seek(0);  // played to its end: from the start again
        this.playing = true;
        this.startPending = true;
        break;
      case 'pause':
        this.playing = false;
        this.position(true);
        // After every block handed out before it: the page knows then that
        // nothing more comes.
        this.port.postMessage({ type: 'paused', id: msg.id, frame: p.frame() });
        break;
      case 'seek':
        if (!this.loaded) break;
        // The library's exact seek, between two quanta.
        p.seek(Math.max(0, Math.min(msg.frame, this.songFrames)));
        this.port.postMessage({ type: 'seeked', id: msg.id, frame: p.frame() });
        this.position(true);
        break;
      case 'seekOrder': {
        if (!this.loaded) break;
        const frame = p.seekOrder(msg.order, msg.row);
        this.port.postMessage({ type: 'seeked', id: msg.id, frame: frame >= 0 ? frame : p.frame() });
        this.position(true);
        break;
      }
      case 'reading': {
        // The library sets a reading only while the module does not render:
        // the render stops, the module starts again in the new reading (its
        // mutes kept) and goes on where it stood, moved by the difference
        // between the two readings' first frame of the row being rendered
        // (none where they time the song alike). Playing or paused, it stays so.
        const frame = p.frame(), order = p.order(), row = p.row();
        const before = this.loaded ? p.orderRowFrame(order, row) : -1;
        const set = p.setReading(msg.reading);
        if (this.loaded) {
          this.loaded = p.start(sampleRate);
          const after = this.loaded ? p.orderRowFrame(order, row) : -1;
          const to = before >= 0 && after >= 0 ? frame + after - before : frame;
          this.songFrames = msg.songFrames;
          if (this.loaded) p.seek(Math.max(0, Math.min(to, this.songFrames)));
        }
        this.port.postMessage({ type: 'readingSet', id: msg.id, ok: set, frame: p.frame() });
        this.position(true);
        break;
      }
      case 'sound': {
        // Set, as the reading, only while the module does not render: the
        // render stops, starts again with the new separation and gain and
        // goes on at the frame where it stood (the song's timing is the
        // same). Playing or paused, it stays so.
        const frame = p.frame();
        const set = p.setSound(msg.stereo, msg.gain, msg.interpolation === undefined ? 1 : msg.interpolation);
        if (this.loaded) {
          this.loaded = p.start(sampleRate);
          if (this.loaded) p.seek(Math.max(0, Math.min(frame, this.songFrames)));
        }
        this.port.postMessage({ type: 'soundSet', id: msg.id, ok: set, frame: p.frame() });
        this.position(true);
        break;
      }
      case 'mute':
        this.mutes = msg.channels || [];
        p.mute(this.mutes);
        break;
      case 'capture':
        this.capture = !!msg.on;
        break;
    }
  }

  // Posts the render's position: the frame the next block starts at, its
  // order and row, the channel levels, and the context frame at which that
  // block will be played.
  position(force) {
    if (!force && (this.quanta % POSITION_EVERY) !== 0) return;
    const p = this.player;
    this.port.postMessage({
      type: 'pos', contextFrame: currentFrame + 128, frame: p.frame(), order: p.order(), row: p.row(),
      timeMs: p.timeMs(), playing: this.playing,
      levels: Float32Array.from(p.levels()),
    });
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0], right = out[1] || out[0];
    const frames = left.length;
    this.quanta++;
    if (!this.loaded || !this.playing) {
      left.fill(0);
      right.fill(0);
      return true;
    }
    const p = this.player;
    const left_in_song = this.songFrames - p.frame();
    const want = Math.min(frames, Math.max(0, left_in_song));
    const n = want > 0 ? p.renderFloat(want) : 0;
    if (n > 0) {
      left.set(p.left(n));
      right.set(p.right(n));
    }
    left.fill(0, n);
    right.fill(0, n);
    if (this.startPending && n > 0) {
      this.startPending = false;
      this.port.postMessage({ type: 'started', contextFrame: currentFrame });
    }
    if (this.capture && n > 0) {
      this.port.postMessage({
        type: 'block', frame: p.frame() - n, reading: p.reading(), stereo: p.stereo(), gain: p.gain(),
        interpolation: p.interpolation(), left: left.slice(0, n), right: right.slice(0, n),
      });
    }
    if (p.frame() >= this.songFrames) {
      this.playing = false;
      this.port.postMessage({ type: 'ended' });
      this.position(true);
    } else {
      this.position(false);
    }
    return true;
  }
}

registerProcessor('xm-player', XmPlayerProcessor);
