// seek.cpp — the exact seek: play start again from the start state, the
// song stepped (ticked, voices advanced without mixing) block by block up
// to the block holding the frame asked for, and the ring pre-rendered from
// there. Settled voices are stepped lazily (PendingSteps, steps.cpp: the
// re-render after a mute change shares them, the seek lives on its own so
// that a program that never seeks links none of it).
#include "engine/song_run.h"

namespace xmplayer {

void playback_seek(XmModule* module, int64_t frame) {
  Renderer* r = module->renderer;
  const int32_t block_frames = module->geometry.block_frames;
  restart(module, r);
  const int64_t block = frame / block_frames;
  PendingSteps pending{};
  module->pending_steps = pending.frames;
  for (int64_t b = 0; b < block; ++b) {
    if (r->end_frame >= 0 && r->frames_rendered >= r->end_frame) {
      // Past the end nothing is ticked or stepped any more.
      r->frames_rendered = block * block_frames;
      break;
    }
    run_song_block(module, r, nullptr, &pending);  // every voice stepped, muted or not
  }
  module->pending_steps = nullptr;
  flush_steps(module, pending);
  prerender_ring(module, r);
  r->offline_frame = static_cast<int32_t>(frame - block * block_frames);
}

}  // namespace xmplayer
