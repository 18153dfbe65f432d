// xm_web.cpp — the WebAssembly face of the player for the web page: one
// module per instance (the page runs one instance in its AudioWorklet for
// playback and one on the main thread for names, patterns and the WAV
// render). Owns the input buffer the page copies a file into, the loaded
// module, the output scratch buffers, the copies of levels and pattern
// cells handed to the page, and the frame counter of the render. Reaches
// the module only through the library's public calls (xm_player.h): its
// facts (xm_module_info, read once at load), orders, patterns and cells,
// its channel levels (xm_get_channel_levels), its reading (xm_set_reading:
// the page's choice, kept for every load, as the mutes are), its stereo
// separation, gain and interpolation (xm_set_stereo_separation,
// xm_set_gain_db, xm_set_interpolation: kept so too).
//
// Output formats: 16-bit stereo interleaved (web_render_pcm), or two planar
// float channels (web_render_float), the library's float output: the mix in
// 16-bit units times exactly 2^-15, so rounding value * 32768 to nearest
// (ties to even) and clipping gives the 16-bit stream bit for bit.
#include <emscripten/emscripten.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "xm_player.h"

namespace {

uint8_t* input = nullptr;    // the bytes of the file being loaded
int32_t input_size = 0;      // bytes of `input` that hold the file
int32_t input_capacity = 0;  // bytes allocated

// ---- the module and its render ----
constexpr int32_t MAX_FRAMES = 8192;  // most frames one render call hands out
constexpr int32_t MAX_CHANNELS = 64;  // most channels a module has (xm_load refuses more)
constexpr int32_t CELL_BYTES = 5;     // note, instrument, volume, effect, parameter

XmModule* module = nullptr;  // the loaded module; null before a load succeeds
XmModuleInfo info{};         // what the loaded module declares (all 0 without one)
bool rendered = false;       // the module has rendered since it was loaded
int32_t load_error = XM_LOAD_OK;
int32_t render_rate = 0;      // rate of the running render; 0 when none
double frames_out = 0;        // frames handed out since web_start (exact up to 2^53)
int16_t pcm[MAX_FRAMES * 2];  // interleaved 16-bit output of the last call
float mix[MAX_FRAMES * 2];    // interleaved float output of the last call
uint8_t mutes[MAX_CHANNELS];  // 1: channel muted; kept across the reloads of one file
float left[MAX_FRAMES];       // planar float output of the last call
float right[MAX_FRAMES];
uint8_t levels[MAX_CHANNELS];  // the library's channel levels (0..254), as last asked for
uint8_t* cells = nullptr;      // one pattern's cells, as last asked for
size_t cells_capacity = 0;     // bytes allocated

// The reading every load plays in (web_set_reading), kept across loads as
// the mutes are.
int32_t reading = XM_READING_STANDARD;
// The stereo separation (percent), gain (dB) and interpolation
// (XM_INTERPOLATION_*) every load plays with (web_set_sound), kept across
// loads as the reading is.
int32_t stereo = XM_STEREO_SEPARATION_DEFAULT;
float gain_db = 0.0f;
int32_t interpolation = XM_INTERPOLATION_LINEAR;

int32_t clamp_frames(int32_t frames) { return frames > MAX_FRAMES ? MAX_FRAMES : frames; }

void apply_mutes(void) {
  for (int32_t c = 0; c < MAX_CHANNELS; ++c) xm_set_channel_mute(module, c, mutes[c]);
}

}  // namespace

extern "C" {

// A buffer of at least `bytes` bytes for the page to copy a file into; null
// when it cannot be had (then the earlier buffer is kept).
EMSCRIPTEN_KEEPALIVE uint8_t* web_input(int32_t bytes) {
  if (bytes < 0) return nullptr;
  if (bytes > input_capacity) {
    uint8_t* grown = static_cast<uint8_t*>(malloc(static_cast<size_t>(bytes)));
    if (!grown) return nullptr;
    free(input);
    input = grown;
    input_capacity = bytes;
  }
  input_size = bytes;
  return input;
}

// Loads the `bytes` bytes of the input buffer as a module, in place of the
// one loaded before (released first). 1 on success; 0 with web_error().
EMSCRIPTEN_KEEPALIVE int32_t web_load(int32_t bytes) {
  if (module) {
    xm_free(module);
    module = nullptr;
  }
  info = XmModuleInfo{};
  render_rate = 0;
  frames_out = 0;
  rendered = false;
  if (bytes < 0 || bytes > input_capacity) {
    load_error = XM_LOAD_OPEN_FAILED;
    return 0;
  }
  input_size = bytes;
  module = xm_load_memory(input, static_cast<size_t>(bytes), nullptr);
  load_error = module ? XM_LOAD_OK : xm_load_error();
  if (module) {
    xm_module_info(module, &info);
    apply_mutes();
    xm_set_reading(module, reading);
    xm_set_stereo_separation(module, stereo);
    xm_set_gain_db(module, gain_db);
    xm_set_interpolation(module, interpolation);
  }
  return module ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int32_t web_error(void) { return load_error; }
EMSCRIPTEN_KEEPALIVE const char* web_error_text(void) { return xm_load_error_text(load_error); }

// Starts the render at `rate` from the song's first frame. 1 or 0. A module
// that has rendered before is loaded afresh from the input buffer first: a
// render writes the finetunes of its samples (E5y), and a second pass over
// the same records would not repeat the first one's bytes.
EMSCRIPTEN_KEEPALIVE int32_t web_start(int32_t rate) {
  if (module && rendered && !web_load(input_size)) return 0;
  render_rate = 0;
  frames_out = 0;
  if (!module || !xm_render_begin(module, rate)) return 0;
  rendered = true;
  render_rate = rate;
  return 1;
}

// Up to MAX_FRAMES frames of 16-bit interleaved output into web_pcm().
EMSCRIPTEN_KEEPALIVE int32_t web_render_pcm(int32_t frames) {
  if (!module || render_rate == 0 || frames <= 0) return 0;
  const int32_t n = xm_render(module, pcm, clamp_frames(frames));
  frames_out += n;
  return n;
}

// Up to MAX_FRAMES frames of the library's float output into web_left() /
// web_right().
EMSCRIPTEN_KEEPALIVE int32_t web_render_float(int32_t frames) {
  if (!module || render_rate == 0 || frames <= 0) return 0;
  const int32_t n = xm_render_float(module, mix, clamp_frames(frames));
  frames_out += n;
  for (int32_t i = 0; i < n; ++i) {
    left[i] = mix[2 * i];
    right[i] = mix[2 * i + 1];
  }
  return n;
}

// Moves the render to `frame` frames from the song's start with the
// library's exact seek. 1 when moved; 0 when refused or nothing renders
// (the render then stays where it was).
EMSCRIPTEN_KEEPALIVE int32_t web_seek(double frame) {
  if (!module || render_rate == 0) return 0;
  if (frame < 0) frame = 0;
  if (!xm_seek_frame(module, static_cast<int64_t>(frame))) return 0;
  frames_out = static_cast<double>(static_cast<int64_t>(frame));
  return 1;
}

// Moves the render to the first tick of `row` of order `order` (its first
// visit), exactly. Returns the song frame it stands at, or -1 when one pass
// of the song does not reach that row.
EMSCRIPTEN_KEEPALIVE double web_seek_order(int32_t order, int32_t row) {
  if (!module || render_rate == 0) return -1;
  const int64_t frame = xm_order_row_frame(module, order, row);
  if (frame < 0 || !xm_seek_frame(module, frame)) return -1;
  frames_out = static_cast<double>(frame);
  return frames_out;
}

// Mutes (`muted` 1) or unmutes channel `channel` (0-based) with the
// library's channel mute; kept for the module's reloads (web_start).
EMSCRIPTEN_KEEPALIVE void web_mute(int32_t channel, int32_t muted) {
  if (channel < 0 || channel >= MAX_CHANNELS) return;
  mutes[channel] = muted ? 1 : 0;
  xm_set_channel_mute(module, channel, mutes[channel]);
}

// The reading of the loaded module and of every later load: 0 standard, 1
// FT2 (XM_READING_*). The library sets a reading only while the module
// does not render, so a running render is ended here: start it again with
// web_start (which loads the module afresh in the new reading) and seek to
// where it stood. 1 when set; 0 for a reading the library does not know
// (nothing changes then).
EMSCRIPTEN_KEEPALIVE int32_t web_set_reading(int32_t wanted) {
  if (wanted != XM_READING_STANDARD && wanted != XM_READING_FT2) return 0;
  if (module && render_rate != 0) {
    xm_render_end(module);
    render_rate = 0;
  }
  if (module && !xm_set_reading(module, wanted)) return 0;
  reading = wanted;
  return 1;
}

EMSCRIPTEN_KEEPALIVE int32_t web_reading(void) { return reading; }

// The stereo separation (0..200 percent), gain (-40..+20 dB, kept to the
// nearest 0.1 dB) and interpolation (XM_INTERPOLATION_NEAREST .. SINC) of
// the loaded module and of every later load. As with the reading, a
// running render is ended here (web_start, then seek). 1 when set; 0 for
// values the library refuses (nothing changes then).
EMSCRIPTEN_KEEPALIVE int32_t web_set_sound(int32_t percent, float db, int32_t mode) {
  if (percent < 0 || percent > XM_STEREO_SEPARATION_MAX || !(db >= XM_GAIN_DB_MIN && db <= XM_GAIN_DB_MAX) ||
      mode < XM_INTERPOLATION_NEAREST || mode > XM_INTERPOLATION_SINC)
    return 0;
  if (module && render_rate != 0) {
    xm_render_end(module);
    render_rate = 0;
  }
  if (module) {
    const int32_t was = xm_get_interpolation(module);
    if (!xm_set_interpolation(module, mode)) return 0;
    if (!xm_set_stereo_separation(module, percent) || !xm_set_gain_db(module, db)) {
      xm_set_interpolation(module, was);
      return 0;
    }
  }
  stereo = percent;
  gain_db = db;
  interpolation = mode;
  return 1;
}

EMSCRIPTEN_KEEPALIVE int32_t web_stereo(void) { return stereo; }
EMSCRIPTEN_KEEPALIVE float web_gain(void) { return gain_db; }
EMSCRIPTEN_KEEPALIVE int32_t web_interpolation(void) { return interpolation; }

// The song frame of the first tick of `row` of order `order` (its first
// visit) in the module's reading, without moving; -1 where one pass of the
// song does not reach it or nothing renders.
EMSCRIPTEN_KEEPALIVE double web_order_row_frame(int32_t order, int32_t row) {
  if (!module || render_rate == 0) return -1;
  return static_cast<double>(xm_order_row_frame(module, order, row));
}

EMSCRIPTEN_KEEPALIVE double web_frame(void) { return frames_out; }
EMSCRIPTEN_KEEPALIVE int16_t* web_pcm(void) { return pcm; }
EMSCRIPTEN_KEEPALIVE float* web_left(void) { return left; }
EMSCRIPTEN_KEEPALIVE float* web_right(void) { return right; }
EMSCRIPTEN_KEEPALIVE int32_t web_max_frames(void) { return MAX_FRAMES; }
EMSCRIPTEN_KEEPALIVE int32_t web_max_channels(void) { return MAX_CHANNELS; }

// The level of each channel (web_max_channels() bytes, 0 beyond the
// module's channels) in the block of the next frame handed out: the
// library's, the louder voice's volume doubled, 0..254; all 0 when nothing
// renders.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_levels(void) {
  memset(levels, 0, sizeof levels);
  xm_get_channel_levels(module, levels, MAX_CHANNELS);
  return levels;
}

// Position of the next frame handed out (the library's per-block snapshot).
EMSCRIPTEN_KEEPALIVE int32_t web_order(void) { return xm_get_order(module); }
EMSCRIPTEN_KEEPALIVE int32_t web_row(void) { return xm_get_row(module); }
EMSCRIPTEN_KEEPALIVE int32_t web_time_ms(void) { return xm_get_time_ms(module); }

// One pass of the song at `rate`, in frames (0 when nothing is loaded). Not
// while a render runs (the library refuses then): call before web_start.
EMSCRIPTEN_KEEPALIVE double web_song_frames(int32_t rate) { return static_cast<double>(xm_song_frames(module, rate)); }

// ---- what the tracker view shows: the song's orders and pattern cells ----
EMSCRIPTEN_KEEPALIVE int32_t web_channels(void) { return info.channels; }
EMSCRIPTEN_KEEPALIVE int32_t web_song_length(void) { return info.song_length; }
EMSCRIPTEN_KEEPALIVE int32_t web_instruments(void) { return info.instruments; }
EMSCRIPTEN_KEEPALIVE int32_t web_speed(void) { return info.speed; }
EMSCRIPTEN_KEEPALIVE int32_t web_bpm(void) { return info.bpm; }
EMSCRIPTEN_KEEPALIVE int32_t web_linear(void) { return info.linear_frequencies; }

// The pattern that order `order` plays; -1 outside the song.
EMSCRIPTEN_KEEPALIVE int32_t web_order_pattern(int32_t order) {
  const int32_t p = xm_order_pattern(module, order);
  return p < info.patterns ? p : -1;
}

EMSCRIPTEN_KEEPALIVE int32_t web_pattern_rows(int32_t pattern) { return xm_pattern_rows(module, pattern); }

// The pattern's cells, five bytes each (note, instrument, volume, effect,
// parameter), row by row, web_channels() cells a row, copied into a buffer
// of this file's that holds them until the next call; null when the pattern
// has no rows or the buffer cannot be had.
EMSCRIPTEN_KEEPALIVE const uint8_t* web_pattern_cells(int32_t pattern) {
  const int32_t rows = xm_pattern_rows(module, pattern);
  if (rows <= 0) return nullptr;
  const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(info.channels) * CELL_BYTES;
  if (bytes > cells_capacity) {
    uint8_t* grown = static_cast<uint8_t*>(malloc(bytes));
    if (!grown) return nullptr;
    free(cells);
    cells = grown;
    cells_capacity = bytes;
  }
  uint8_t* at = cells;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < info.channels; ++c, at += CELL_BYTES) {
      XmCell cell{};
      xm_get_cell(module, pattern, r, c, &cell);
      at[0] = cell.note;
      at[1] = cell.instrument;
      at[2] = cell.volume;
      at[3] = cell.effect;
      at[4] = cell.param;
    }
  }
  return cells;
}

}  // extern "C"
