// limits.h — the player's fixed table sizes, shared by every layer.
#pragma once

namespace xmplayer {

constexpr int MAX_CHANNELS = 64;  // channels per row a song may have
// Voices of one player: channel i sounds on voice i or its partner (see
// mix/mix_voice.h), so 64 channels need two voices each.
constexpr int MAX_VOICES = 2 * MAX_CHANNELS;
constexpr int MAX_SAMPLES = 32;  // sample slots of an instrument (ModPlug and OpenMPT save up to 32)

}  // namespace xmplayer
