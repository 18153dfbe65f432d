// play_end.cpp — playback with an end (xm_play_frames) and the frames the
// device has played (xm_get_frames_played). The end is made by the module's
// tick handler: for one playback it is replaced by end_tick, which runs
// xm_tick, shortens the tick that would cross the end so that a tick begins
// exactly on the end frame, and from there on runs no more ticks and leaves
// every voice idle, so the renderer mixes exact zeros. The renderer itself
// is untouched: it calls the handler through the module's field as always.
//
// Threads: xm_play_frames and the frames query run on the application
// thread. end_tick runs where the renderer runs: on the application thread
// during xm_play's pre-render (where it takes the armed end), then on the
// streaming thread; the end state below is that thread's while it plays.
#include "load/xm_records.h"
#include "mix/mix_voice.h"
#include "output/audio_device.h"
#include "output/audio_geometry.h"
#include "output/playback.h"
#include "replay/xm_clock.h"
#include "xm_player.h"

namespace {

// ---- armed by xm_play_frames, taken by the first tick of that playback ----
XmModule* armed_module = nullptr;  // the module about to start; null when none
int64_t armed_end_frames = -1;

// ---- the end of the running playback (rendering thread) ----
XmTickHandler inner_handler = xm_tick;  // the handler end_tick stands in for
int64_t end_frames = -1;                // -1: no end
int64_t ticked_frames = 0;              // frames of the ticks begun so far
bool silent = false;                    // past the end: no ticks, voices idle

// ---- the frames count of the running playback (application thread) ----
XmModule* counted_module = nullptr;  // playback begun by xm_play_frames; null otherwise
uint32_t counted_last_bytes = 0;     // the device counter at the last query
uint64_t counted_bytes = 0;          // bytes played, beyond 32 bits

void end_tick(XmModule* module) {
  // next_row is -1 only before the first tick after the play-state reset
  // (every tick 0 sets it again): a playback or offline render has begun.
  if (module->next_row == -1 && module->tick == 0) {
    if (module == armed_module) {
      armed_module = nullptr;
      end_frames = armed_end_frames;
      ticked_frames = 0;
      silent = false;
    } else {
      // Begun by xm_play or xm_render_begin: no end, and the module gets its
      // own handler back for good.
      module->tick_handler = inner_handler;
      if (module == counted_module) counted_module = nullptr;
      inner_handler(module);
      return;
    }
  }
  if (!silent && end_frames >= 0 && ticked_frames >= end_frames) {
    // The end frame: nothing sounds from here on. Idle voices add nothing,
    // so the mix buffer keeps its zeros.
    silent = true;
    xm_reset_voices();
    // With an end at frame 0 no tick of the song has run, and the test
    // above would take the next call for a new playback: mark this one as
    // begun (the next play-state reset sets -1 again).
    if (module->next_row < 0) module->next_row = 0;
  }
  if (silent) {
    // Any positive length serves; a block's worth keeps the calls few.
    module->samples_per_tick = block_frames > 0 ? block_frames : 1;
    return;
  }
  inner_handler(module);
  if (end_frames >= 0 && end_frames - ticked_frames < module->samples_per_tick) {
    // The renderer reads samples_per_tick after this call: the tick that
    // would cross the end stops at it. No tick of the song follows, so the
    // tempo's own tick length is not needed again.
    module->samples_per_tick = static_cast<int32_t>(end_frames - ticked_frames);
  }
  ticked_frames += module->samples_per_tick;
}

}  // namespace

extern "C" {

int32_t xm_play_frames(XmModule* module, int64_t frames) {
  if (!module) return 0;
  xm_stop(module);  // nothing renders now: the handler and the end state are ours
  if (module->tick_handler != end_tick) {
    inner_handler = module->tick_handler ? module->tick_handler : xm_tick;
    module->tick_handler = end_tick;
  }
  armed_module = module;
  armed_end_frames = frames < 0 ? -1 : frames;
  counted_module = module;
  // The device is reset now (or just opened): its counter stands where the
  // ring will start.
  counted_last_bytes = audio_open_device ? audio_open_device->position_bytes() : 0;
  counted_bytes = 0;
  const int32_t started = xm_play(module);
  armed_module = nullptr;  // taken by the pre-render, or the start failed
  if (!started) counted_module = nullptr;
  return started;
}

int64_t xm_get_frames_played(XmModule* module) {
  if (!module || !playing_module || !audio_open_device) return 0;
  // No streaming thread: stopped, or an offline render.
  if (thread_exited.load(std::memory_order_acquire)) return 0;
  const uint32_t bytes = audio_open_device->position_bytes();
  if (playing_module != counted_module || playing_module->tick_handler != end_tick) {
    return static_cast<int64_t>(bytes / 4);
  }
  // The counter wraps modulo 2^32; its steps between two queries are far
  // below that, so the unsigned difference is the bytes played meanwhile.
  counted_bytes += static_cast<uint32_t>(bytes - counted_last_bytes);
  counted_last_bytes = bytes;
  return static_cast<int64_t>(counted_bytes / 4);
}

}  // extern "C"
