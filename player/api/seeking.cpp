// seeking.cpp — the exact seek (by frame, by order and row) and the frame
// of an order and row, on the application thread. With the player
// streaming, the seek stops the streaming thread first and starts a new
// one after.
#include "device/session.h"
#include "engine/renderer.h"
#include "xm_player.h"

namespace xmplayer {

namespace {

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
