// player.h — the player instance: one playback of a loaded song (the public
// handle XmModule). It owns what playing writes: the song clock, the
// channel table, the mixer voices, its own finetune table (E5y writes
// there, never into the song), the geometry of the rate it renders at, the
// renderer while it plays or renders, the mutes and the audible block's
// snapshot for the queries. The song it plays is shared and read-only.
//
// Threads: the fields up to `renderer` are touched only by the thread that
// renders the player (the application thread while it is stopped, the
// streaming thread while it streams to the device). The mute mask and the
// audible snapshot are read and written by any thread, through
// std::atomic_ref.
#pragma once
#include <stdint.h>
#include "base/limits.h"
#include "mix/mix_geometry.h"
#include "mix/mix_voice.h"
#include "replay/channel.h"
#include "replay/reading.h"
#include "song/records.h"

namespace xmplayer {

struct Renderer;  // the block renderer's buffers (engine/renderer.h)

// One tick of the player (run_tick; tests put their own).
using TickHandler = void (*)(XmModule* player);

// The song clock and position: everything of the song's course besides the
// channels and voices. Copied whole by the checkpoints and set afresh by
// play start, so a field added here follows everywhere.
struct SongClock {
  int32_t frames_left;                 // output frames before the next tick
  int32_t frames_per_tick;             // output frames per tick (set_bpm)
  int32_t global_volume;               // 0..64
  uint8_t global_volume_slide_memory;  // Hxy memory; not reset at play start
  int32_t tick;                        // tick within the row
  int32_t speed;                       // ticks per row
  int32_t bpm;
  int32_t row;                  // row being played
  int32_t order;                // order being played
  int32_t pattern_delay_ticks;  // extra ticks of EEy
  int32_t next_row;             // -1: none
  int32_t next_order;           // -1: none
  int32_t time_ms;              // elapsed playback time
  // FT2 reading: FastTracker 2's own course through the song (clock.cpp).
  // There next_order / next_row always hold its song position, which runs
  // ahead of `order` / `row` (the row last read) during a delayed row.
  int32_t ft2_break_row;     // Dxx's row (0 after Bxx); an E6y jump's row, kept after the jump
  int32_t ft2_jump_order;    // Bxx's order for this row's end; -1 none
  uint8_t ft2_loop_jump;     // an E6y jump is due at this row's end
  uint8_t ft2_order_jump;    // a Bxx or Dxx: this row's end moves to another order
  int32_t ft2_delay_passes;  // EEy of the row just read: y + 1 passes; 0 none
  int32_t ft2_passes_left;   // passes of a delayed row still to come (not read again)
};

}  // namespace xmplayer

struct XmModule {
  const xmplayer::Song* song;  // shared, never written; owned by the handle xm_load returned
  xmplayer::SongClock clock;
  xmplayer::TickHandler tick_handler;
  // How the replayer reads the song (replay/reading.h); set only while the
  // player neither plays nor renders, so a whole playback, its seeks and
  // its dry runs read the song one way.
  xmplayer::Reading reading;
  // How the mixer reads between sample values (mix/interpolation.h); set
  // as the reading is. LINEAR (zero) after the player's creation.
  xmplayer::Interpolation interpolation;
  // The listener's shaping of the output (mix/mix_output.h): stereo
  // separation in percent (100 after the load) and gain in tenths of a dB
  // (0); set, as the reading, only while the player neither plays nor
  // renders. Unused (left 0) in a build without them (XM_STEREO_GAIN off).
  int32_t stereo_separation;
  int32_t gain_tenths_db;
  // This playback's finetunes: slot 0 for the silent sample (always 0),
  // slot i for the own sample with own_index i. Set from the song at the
  // player's creation; E5y writes here.
  int8_t* finetunes;
  xmplayer::Geometry geometry;                         // of the rate it renders at
  xmplayer::Channel channels[xmplayer::MAX_CHANNELS];  // record i serves column i
  xmplayer::Voice voices[xmplayer::MAX_VOICES];        // channel i sounds on voice i or its partner
  uint8_t voice_muted[xmplayer::MAX_VOICES];           // 1: the voice is stepped, not mixed
  uint64_t applied_mute_mask;                          // the mask voice_muted was made from
  xmplayer::Renderer* renderer;                        // while playing or rendering; else null
  // During a seek: the frames each voice is still to be stepped (settled
  // voices are stepped lazily, before anything changes them); else null.
  int64_t* pending_steps;
  // ---- any thread, through std::atomic_ref ----
  // Channels muted (bit i: channel i), set by xm_set_channel_mute; the
  // renderer reads it once per block into voice_muted.
  uint64_t channel_mute_mask;
  // The audible block's position for the queries, in one word so that a
  // query never mixes two renders: bits 0-7 order, 8-15 row, 32-63
  // time_ms; 0 without a renderer.
  uint64_t audible_position;
  // The audible block's level of each channel, 0..254 (the louder of its
  // two voices' volumes doubled, 0 for an idle voice); 0 without a renderer.
  uint8_t audible_levels[xmplayer::MAX_CHANNELS];
};

namespace xmplayer {

// True where the player reads the song as FastTracker 2 does: the test
// before each of the replayer's FT2 differences.
// A build without the reading (XM_FT2_READING off: the size build) has the
// test constant, so the compiler leaves every FT2 branch out, and the FT2
// functions those branches call are not compiled there at all (a linker
// does not always drop an unreachable function: mingw's keeps them).
#if XM_FT2_READING
inline bool ft2_reading(const XmModule* player) { return player->reading == Reading::FT2; }
#else
constexpr bool ft2_reading(const XmModule*) { return false; }
#endif

// A player of `song` (not taken over), reset as after a load: its finetune
// table from the song's samples, the tick handler run_tick, the output
// unshaped (100 % separation, 0 dB). Null when out
// of memory.
XmModule* player_create(const Song* song);
// Frees the player (not its song); the renderer must be gone. Null is ignored.
void player_destroy(XmModule* player);

// Play start's resets of the song's course: the clock (Hxy memory and the
// finetune table left as they are), every voice, the song's channels. The
// geometry must be set (the tempo is timed by its rate).
void player_reset(XmModule* player);

}  // namespace xmplayer
