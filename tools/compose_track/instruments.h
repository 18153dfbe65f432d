// The instruments of the demo tune: synthesised samples plus their
// envelopes, fadeouts and auto-vibrato, as data. Instrument numbers as the
// patterns use them (1-based).
#pragma once

#include <cstdint>
#include <vector>

#include "xm_writer.h"

namespace compose {

enum : uint8_t {
    INS_KICK = 1,  // 16-bit one-shot, swept sine
    INS_SNARE,     // 8-bit one-shot, tone and noise
    INS_HAT,       // 8-bit one-shots: closed (notes below C-5), open (C-5 and up)
    INS_BASS,      // 8-bit single-cycle saw/square, forward loop, plucked envelope
    INS_LEAD,      // 16-bit PWM pulse, forward loop, auto-vibrato, swaying pan
    INS_ARP,       // 8-bit 25% pulse, forward loop, looped gate envelope
    INS_PAD,       // 16-bit detuned saws, ping-pong loop, slow swell, looped auto-pan
    INS_ECHO,      // the lead's sound, quieter and panned away: its delayed copy
    INS_HARMONY,   // the lead's sound, panned the other way: the second voice of the last chorus
    NUM_INSTRUMENTS = INS_HARMONY
};

// The pad sample's volume: the breakdown fades the pad out and the build
// fades it back in to exactly this level.
inline constexpr uint8_t PAD_VOLUME = 23;

std::vector<xmw::Instrument> make_instruments();

}  // namespace compose
