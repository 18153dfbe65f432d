// song_control.cpp — one module playing on the device for xmplay: start,
// seek, pause, mutes (see song_control.h).
#include "song_control.h"

#include <chrono>
#include <thread>

namespace {

constexpr int PAUSE_WAIT_MS = 200;  // the most a pause waits for its block's end (a block is about 20 ms)

void mute_all(const Song& s) {
  for (int32_t c = 0; c < s.channels && c < SONG_MUTE_CHANNELS; ++c) xm_set_channel_mute(s.module, c, 1);
}

// The first frame of `row` of order `order` in the stopped module's
// reading, -1 where one pass does not reach it: the row search needs a
// module that renders, so an offline render is begun for it and ended.
int64_t stopped_row_frame(XmModule* module, int32_t rate, int32_t order, int32_t row) {
  if (!xm_render_begin(module, rate)) return -1;
  const int64_t frame = xm_order_row_frame(module, order, row);
  xm_render_end(module);
  return frame;
}

}  // namespace

void song_measure(Song& s, int32_t rate) {
  s.song = xm_song_frames(s.module, rate);
  s.end = s.limit;
  if (s.repeat > 0 && s.song > 0) {
    const int64_t passes = s.song * s.repeat;
    if (s.end < 0 || s.end > passes) s.end = passes;
  }
}

void song_apply_mutes(const Song& s, uint64_t muted) {
  for (int32_t c = 0; c < s.channels && c < SONG_MUTE_CHANNELS; ++c)
    xm_set_channel_mute(s.module, c, static_cast<int32_t>((muted >> c) & 1));
}

bool song_seek_playing(Song& s, int64_t frame) {
  const int64_t at = frame - frame % s.block;
  if (!xm_seek_frame(s.module, at)) return false;
  s.base = at;
  return true;
}

Start song_start_at(Song& s, uint64_t muted, int64_t frame, int32_t order) {
  const bool moving = frame > 0 || order >= 0;
  // From the start, the ring that play start renders is what plays first:
  // its mutes are set before it is rendered.
  if (moving) mute_all(s);
  else song_apply_mutes(s, muted);
  const bool playing = xm_play_frames(s.module, s.end) != 0;
  if (playing && order >= 0) frame = xm_order_row_frame(s.module, order, 0);
  song_apply_mutes(s, muted);
  s.paused = false;
  s.base = 0;
  if (!playing) return Start::failed;
  if (frame < 0) return Start::no_order;
  return !moving || song_seek_playing(s, frame) ? Start::ok : Start::failed;
}

void song_pause(Song& s) {
  const int64_t at = (s.position() + s.block - 1) / s.block * s.block;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PAUSE_WAIT_MS);
  int64_t now = s.position();
  while (now < at && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    now = s.position();
  }
  s.paused_order = xm_get_order(s.module);
  s.paused_row = xm_get_row(s.module);
  xm_stop(s.module);
  s.paused = true;
  // A device that did not get there in time goes on from the start of the
  // block it was in: a few frames again rather than any lost.
  s.paused_at = now >= at ? at : now - now % s.block;
}

Start song_set_reading(Song& s, uint64_t muted, int32_t reading, int32_t rate) {
  if (xm_get_reading(s.module) == reading) return Start::ok;
  const bool paused = s.paused;
  const int32_t order = s.order(), row = s.row();
  int64_t frame = s.position();
  xm_stop(s.module);
  const int64_t before = stopped_row_frame(s.module, rate, order, row);
  if (xm_set_reading(s.module, reading)) {
    const int64_t after = stopped_row_frame(s.module, rate, order, row);
    if (before >= 0 && after >= 0) frame += after - before;
    if (frame < 0) frame = 0;
    song_measure(s, rate);
  }
  if (paused) {
    s.paused_at = frame;
    return Start::ok;
  }
  return song_start_at(s, muted, frame);
}

Start song_set_interpolation(Song& s, uint64_t muted, int32_t mode) {
  if (xm_get_interpolation(s.module) == mode) return Start::ok;
  if (s.paused) {
    xm_set_interpolation(s.module, mode);  // stopped already: play goes on at paused_at
    return Start::ok;
  }
  const int64_t frame = s.position();
  xm_stop(s.module);
  xm_set_interpolation(s.module, mode);
  return song_start_at(s, muted, frame);
}

bool song_seek_to(Song& s, int64_t frame, bool& finished) {
  if (frame < 0) frame = 0;
  if (s.end >= 0 && frame >= s.end) {
    finished = true;
    return true;
  }
  if (s.paused) {
    s.paused_at = frame;
    return true;
  }
  return song_seek_playing(s, frame);
}
