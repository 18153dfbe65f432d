// key_actions.cpp — the key table and what a key does to the song and to
// xmplay's own state (see key_actions.h).
#include "key_actions.h"

namespace {

// The interpolation after `mode`: nearest, linear, cubic, sinc, then
// nearest again.
int32_t next_interpolation(int32_t mode) {
  switch (mode) {
    case XM_INTERPOLATION_NEAREST: return XM_INTERPOLATION_LINEAR;
    case XM_INTERPOLATION_LINEAR: return XM_INTERPOLATION_CUBIC;
    case XM_INTERPOLATION_CUBIC: return XM_INTERPOLATION_SINC;
    // Takes sinc and also any value outside the four, so the cycle cannot get stuck.
    default: return XM_INTERPOLATION_NEAREST;
  }
}

}  // namespace

KeyBinding key_binding(TerminalKey key) {
  switch (key) {
    case KEY_QUIT: return {KeyAction::quit};
    case KEY_NEXT: return {KeyAction::next_file};
    case KEY_PREVIOUS: return {KeyAction::previous_file};
    case KEY_PAUSE: return {KeyAction::pause};
    case KEY_BACK: return {KeyAction::seek, -SEEK_SECONDS};
    case KEY_FORWARD: return {KeyAction::seek, SEEK_SECONDS};
    case KEY_BACK_LONG: return {KeyAction::seek, -SEEK_LONG_SECONDS};
    case KEY_FORWARD_LONG: return {KeyAction::seek, SEEK_LONG_SECONDS};
    case KEY_ORDER_BACK: return {KeyAction::order, -1};
    case KEY_ORDER_NEXT: return {KeyAction::order, 1};
    case KEY_BANK: return {KeyAction::bank};
    case KEY_UNMUTE_ALL: return {KeyAction::unmute_all};
    case KEY_VIEW: return {KeyAction::view};
    case KEY_READING: return {KeyAction::reading};
    case KEY_INTERPOLATION: return {KeyAction::interpolation};
    case KEY_HELP: return {KeyAction::help};
    default: break;
  }
  // The channel keys are one run of consecutive codes, so the distance from the first is the
  // channel within the bank: KEY_CHANNEL_1 + 3 gives 3. Any other key gets the default binding,
  // none.
  if (key >= KEY_CHANNEL_1 && key < KEY_CHANNEL_1 + KEY_CHANNELS) return {KeyAction::mute, key - KEY_CHANNEL_1};
  return {};
}

// Actions that the play loop must answer return their result at once; the others break out of the
// switch and are judged at the end by ok and finished.
KeyResult apply_key(TerminalKey key, Song& s, KeyState& state, int32_t rate) {
  const KeyBinding binding = key_binding(key);
  bool ok = true, finished = false;
  switch (binding.action) {
    case KeyAction::none: break;
    case KeyAction::quit: return KeyResult::quit;
    case KeyAction::next_file: return KeyResult::next_file;
    case KeyAction::previous_file: return KeyResult::previous_file;
    case KeyAction::pause:
      // Resuming starts the song again at the frame kept by the pause and hands over the mutes, so
      // it can fail where pausing cannot.
      if (s.paused) ok = song_start_at(s, state.muted, s.paused_at) == Start::ok;
      else song_pause(s);
      break;
    // The amount is widened before it is multiplied by the rate. The target is not clamped here
    // and may be negative near the start: 2 seconds in, five seconds back asks for -3 seconds.
    case KeyAction::seek: ok = song_seek_to(s, s.position() + int64_t{binding.amount} * rate, finished); break;
    case KeyAction::order: {
      if (s.paused) break;  // the orders are found on the playing module
      const int32_t order = s.order() + binding.amount;
      // A step back from the first order is held at order 0 and so replays it from its first row.
      const int64_t frame = xm_order_row_frame(s.module, order < 0 ? 0 : order, 0);
      if (frame >= 0) ok = song_seek_to(s, frame, finished);
      else if (binding.amount > 0) finished = true;  // past the last order: the song is over
      break;
    }
    case KeyAction::bank: {
      // Rounded up so that a partly filled last bank counts: with ten keys, 32 channels make 4
      // banks, and bank 3 is followed by bank 0.
      const int32_t banks = (s.channels + KEY_CHANNELS - 1) / KEY_CHANNELS;
      state.bank = banks > 0 ? (state.bank + 1) % banks : 0;
      break;
    }
    case KeyAction::unmute_all:
      state.muted = 0;
      song_apply_mutes(s, state.muted);
      break;
    case KeyAction::mute: {
      const int32_t channel = state.bank * KEY_CHANNELS + binding.amount;
      // Digits beyond the song's channels do nothing. That happens in a partly filled bank, or
      // when the bank kept from an earlier file lies past this song's channels. The second test
      // keeps the shift below within the mask.
      if (channel >= s.channels || channel >= SONG_MUTE_CHANNELS) break;
      state.muted ^= uint64_t{1} << channel;
      song_apply_mutes(s, state.muted);
      break;
    }
    case KeyAction::view: state.view = !state.view; return KeyResult::view_switched;
    case KeyAction::reading: {
      // Start::ok alone does not prove the switch, so the module is asked again afterwards, and
      // the state is changed only once it reports the wanted reading. The interpolation key works
      // the same way.
      const int32_t want = xm_get_reading(s.module) == XM_READING_FT2 ? XM_READING_STANDARD : XM_READING_FT2;
      if (song_set_reading(s, state.muted, want, rate) != Start::ok) return KeyResult::failed;
      if (xm_get_reading(s.module) != want) return KeyResult::reading_refused;
      state.ft2 = want == XM_READING_FT2;  // the next files play in it too
      return KeyResult::reading_switched;
    }
    case KeyAction::interpolation: {
      const int32_t want = next_interpolation(xm_get_interpolation(s.module));
      if (song_set_interpolation(s, state.muted, want) != Start::ok) return KeyResult::failed;
      if (xm_get_interpolation(s.module) != want) return KeyResult::interpolation_refused;
      state.interpolation = want;  // the next files play in it too
      return KeyResult::interpolation_switched;
    }
    case KeyAction::help: return KeyResult::help;
  }
  // A failure outranks the end of the song, so the loop does not move on as if the song had simply
  // finished.
  if (!ok) return KeyResult::failed;
  return finished ? KeyResult::song_over : KeyResult::go_on;
}
