// song_run.h — what the renderer, the seek and the checkpoints share inside
// the engine: running the song over one block (mixed, or stepped without
// mixing), play start's resets and the checkpoints a block saves.
#pragma once
#include <stdint.h>
#include "engine/renderer.h"
#include "mix/mix_voice.h"
#include "replay/channel.h"

namespace xmplayer {

// Frames each voice still has to be stepped, for the seek and the
// re-render after a mute change: a settled voice (no ramp running, none to
// start) steps the same over one call as over several, so its stretches
// are summed and stepped at once, when the voice update is about to change
// it (XmModule::pending_steps) or at the end. A voice in a ramp is stepped
// stretch by stretch, as mixing would cut it: the ramp levels are rounded
// at the end of each call.
struct PendingSteps {
  int64_t frames[MAX_VOICES];
};

// Steps every voice by the frames still pending for it.
void flush_steps(XmModule* player, PendingSteps& pending);
// The voices over one stretch of `span` frames, without mixing.
void step_span(XmModule* player, PendingSteps& pending, int32_t span);

// The song over one block's frames: ticks when due, mixes each stretch
// between ticks into `out` (or, with `pending`, steps the voices instead)
// and advances the player's time. With an end, the frames from the end
// frame on are neither ticked nor mixed.
void run_song_block(XmModule* player, Renderer* r, float* out, PendingSteps* pending);
// Play start's resets, from the start state the renderer keeps.
void restart(XmModule* player, Renderer* r);
// Pre-renders the whole ring, blocks 0 .. ring_blocks-1, from where the
// song stands; the first block of a fresh start runs tick 0 of order 0,
// row 0 before its first frame.
void prerender_ring(XmModule* player, Renderer* r);

// Checkpoints (device playback): the song's state at the start of song
// block `block`, saved into its slot; and the slots a ring of
// `ring_blocks` needs.
void save_checkpoint(XmModule* player, Renderer* r, int64_t block);
int32_t checkpoint_slots(int32_t ring_blocks);
// Song blocks between two checkpoints: a re-render after a mute change
// steps at most CHECKPOINT_BLOCKS - 1 blocks (without mixing) to reach the
// block it starts at.
constexpr int32_t CHECKPOINT_BLOCKS = 10;
constexpr int32_t CHECKPOINT_VOICES = MAX_VOICES;  // every voice a player can use

// The song's state at the start of one block: everything that rendering
// the song writes (the module's clock and position fields, its channels,
// the voices in use, the finetunes of its samples, kept beside it in the
// renderer) and the renderer's frame count, which the playback's end is
// measured against. The mute mask is not part of it: a muted voice is
// stepped exactly as a mixed one advances, so the state does not depend
// on the mutes.
struct PlaybackCheckpoint {
  int64_t block;  // song block (frames_rendered / block_frames) at whose start it was taken; -1: none
  int64_t frames_rendered;
  SongClock clock;
  Channel channels[MAX_CHANNELS];
  Voice voices[CHECKPOINT_VOICES];
};

}  // namespace xmplayer
