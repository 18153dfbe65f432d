// play.cpp — play and stop on the open device and the frames it has
// played, on the application thread. The seek is seeking.cpp's: a program
// that never seeks (the demo) then links neither it nor the dry run that
// finds an order and row.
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

}  // extern "C"
