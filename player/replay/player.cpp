// player.cpp — creating and freeing a player instance on a loaded song.
#include "replay/player.h"

#include "base/alloc.h"
#include "mix/mix_output.h"
#include "mix/mix_voice.h"
#include "replay/clock.h"

namespace xmplayer {

XmModule* player_create(const Song* song) {
  XmModule* player = static_cast<XmModule*>(alloc_zeroed(1, sizeof(XmModule)));
  if (!player) return nullptr;
  player->finetunes = static_cast<int8_t*>(alloc_zeroed(static_cast<size_t>(song->own_samples) + 1, 1));
  if (!player->finetunes) {
    dealloc(player);
    return nullptr;
  }
  for_each_own_sample(song, [&](const Sample* s) { player->finetunes[s->own_index] = s->finetune; });
  player->song = song;
  player->tick_handler = run_tick;
#if XM_STEREO_GAIN
  player->stereo_separation = SEPARATION_DEFAULT;  // (the size build keeps no setting: nothing to set)
#endif
  return player;
}

void player_destroy(XmModule* player) {
  if (!player) return;
  dealloc(player->finetunes);
  dealloc(player);
}

void player_reset(XmModule* player) {
  reset_play_state(player);
  reset_voices(player->voices);
  reset_channels(player);
}

}  // namespace xmplayer
