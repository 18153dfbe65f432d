// play.cpp — play and stop on the open device, the frames it has played,
// and the exact seek (by frame, by order and row), which with the player
// streaming stops the streaming thread first and starts a new one after.
// All on the application thread.
#include "api/lifecycle.h"
#include "device/session.h"
#include "engine/renderer.h"
#include "xm_player.h"

namespace xmplayer {

void stop_all(XmModule* player) {
  if (player == session.playing) stop_streaming();
  playback_release(player);
}

namespace {

// xm_play and xm_play_frames: play start with an end (-1: none).
int32_t play_start(XmModule* player, int64_t end_frames) {
  if (!player) return 0;
  stop_all(player);
  if (session.playing) stop_all(session.playing);  // the device serves one player
  const AudioDeviceOps* device = session.opened;
  if (!device) return 0;
  if (!playback_prepare(player, session.rate, buffer_blocks_for(session.rate), end_frames)) return 0;
  return start_streaming(player, device);
}

int32_t seek_to(XmModule* player, int64_t frame) {
  if (player != session.playing) {
    playback_seek(player, frame);
    return 1;
  }
  const AudioDeviceOps* device = session.streaming_device;
  stop_streaming();
  playback_seek(player, frame);
  return start_streaming(player, device);
}

bool valid_order_row(int32_t order, int32_t row) { return order >= 0 && order <= 255 && row >= 0 && row <= 65535; }

}  // namespace

}  // namespace xmplayer

using namespace xmplayer;

extern "C" {

int32_t xm_play(XmModule* module) { return play_start(module, -1); }

int32_t xm_play_frames(XmModule* module, int64_t end_frames) {
  return play_start(module, end_frames < 0 ? -1 : end_frames);
}

int32_t xm_stop(XmModule* module) {
  if (!module) return 0;
  stop_all(module);
  return 1;
}

int64_t xm_get_frames_played(XmModule* module) { return streamed_frames(module); }

int32_t xm_seek_frame(XmModule* module, int64_t frame) {
  if (!module || !module->renderer || frame < 0) return 0;
  return seek_to(module, frame);
}

int64_t xm_order_row_frame(XmModule* module, int32_t order, int32_t row) {
  if (!module || !module->renderer || !valid_order_row(order, row)) return -1;
  return order_row_frame(module, order, row);
}

int32_t xm_seek_order_row(XmModule* module, int32_t order, int32_t row) {
  if (!module || !module->renderer || !valid_order_row(order, row)) return 0;
  const int64_t frame = order_row_frame(module, order, row);
  return frame < 0 ? 0 : seek_to(module, frame);
}

}  // extern "C"
