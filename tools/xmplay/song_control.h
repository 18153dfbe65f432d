// song_control.h — one module playing on the device for xmplay, and what
// the keys do to it, through the library's exact seek and channel mute.
//
// Positions are song frames (from the song's first frame, at the output
// rate). After a seek the device plays from the start of the block holding
// the frame, and its count of frames played starts again there: the frame
// being played is `base` (that block's first frame) plus the frames played
// since. Pause stops the module at a block's start and resumes it there
// with the exact seek: the device gets silence meanwhile, and the song goes
// on from that very frame, nothing lost and nothing played twice.
#pragma once
#include <cstdint>

#include "xm_player.h"

constexpr int32_t SONG_MUTE_CHANNELS = 64;  // channels the mute mask holds

struct Song {
  XmModule* module = nullptr;
  int32_t channels = 1;
  int32_t block = 1;   // frames of the device's blocks (xm_block_frames)
  int64_t limit = -1;  // the most frames to play (--frames, --seconds), -1 none
  int32_t repeat = 1;  // passes of the song to play, 0 without end
  int64_t song = 0;    // one pass in the module's reading, 0 when not known
  int64_t end = -1;    // the end frame (xm_play_frames), -1 none: from `limit`, `repeat` and `song`
  int64_t base = 0;    // the song frame the device started at (play start or seek)
  bool paused = false;
  int64_t paused_at = 0;                     // paused: the frame play goes on from
  int32_t paused_order = 0, paused_row = 0;  // paused: the position heard last

  // The order and row being heard (paused: the ones heard last).
  int32_t order() const { return paused ? paused_order : xm_get_order(module); }
  int32_t row() const { return paused ? paused_row : xm_get_row(module); }

  // The frame being played (paused: the one play goes on from).
  int64_t position() const { return paused ? paused_at : base + xm_get_frames_played(module); }
};

// Measures one pass of the stopped module's song at `rate` in its reading
// (xm_song_frames) into `song`, and sets `end`: `repeat` passes, or
// `limit` frames if that ends sooner; without end (repeat 0) `limit` or
// none. Without a measure (out of memory) only `limit` ends the song.
void song_measure(Song& s, int32_t rate);

// The library's mutes as `muted` says (bit c: channel c).
void song_apply_mutes(const Song& s, uint64_t muted);

// Moves the playing module to the start of the block holding `frame`.
// False when the library could not (the module is stopped then).
bool song_seek_playing(Song& s, int64_t frame);

enum class Start { ok, failed, no_order };
// Starts (or resumes) the module on the device at `frame`, or at the first
// frame of order `order` when that is >= 0, with `muted` channels. The
// ring that play start renders is silenced (every channel muted) so that
// nothing of the song's beginning sounds before the seek renders it from
// where it starts; from the song's start it is rendered with `muted`.
Start song_start_at(Song& s, uint64_t muted, int64_t frame, int32_t order = -1);

// Pauses at the start of the next block: waits (at most PAUSE_WAIT_MS)
// until the device has taken the frames before it, then stops the module;
// a device that did not get there goes on from the start of its block.
void song_pause(Song& s);

// Plays the song in `reading` (XM_READING_STANDARD or XM_READING_FT2) from
// where it stands, playing or paused (then it stays paused there). The
// library sets a reading only while the module is stopped, so a playing
// module is stopped, set and started again, with `muted` channels, at the
// block holding the frame being played, moved by the difference between
// the two readings' first frame of the row being heard: where the readings
// time the song alike, that is the same frame; where they differ, play
// goes on at the same place in the row. The song is measured again in the
// new reading (song_measure). A reading the library refuses (a build
// without the FT2 reading) leaves the reading as it was, and play goes on
// there. Start::failed when the module could not start again (it is
// stopped then).
Start song_set_reading(Song& s, uint64_t muted, int32_t reading, int32_t rate);

// Plays the song with the interpolation `mode` (XM_INTERPOLATION_*) from
// where it stands, playing or paused: the library sets it only while the
// module is stopped, so a playing module is stopped, set and started again,
// with `muted` channels, at the block holding the frame being played (the
// interpolation times nothing: the frames are the same song frames). A mode
// the library refuses (a build with only the linear one) leaves it as it
// was. Start::failed when the module could not start again.
Start song_set_interpolation(Song& s, uint64_t muted, int32_t mode);

// To `frame`, clamped to the song's start; paused, where play will go on.
// A frame at or past the end sets `finished`. False as song_seek_playing.
bool song_seek_to(Song& s, int64_t frame, bool& finished);
