// The instruments of the demo tune (see instruments.h). Timing units: one
// tick is 2.5/130 s (19.2 ms) at the tune's 130 BPM, one row 6 ticks.
// Envelope values 0..64 (panning: 32 = centre); fadeouts are the file's
// values (the player subtracts twice that from 65536 per tick after key off).
#include "instruments.h"

#include <utility>

#include "synth.h"

namespace compose {

namespace {

constexpr uint8_t ENV_ON = 1, ENV_SUSTAIN = 2, ENV_LOOP = 4;
constexpr uint8_t LOOP_NONE = 0, LOOP_FORWARD = 1, LOOP_PINGPONG = 2;
constexpr uint8_t AUTO_VIBRATO_SINE = 0;

// Every pitched sample: C-4 plays 261.6 Hz. The cycles are 32 * 2^k values
// long (relative note +12k); finetune 3 lifts the 8363 Hz grid (2 cents flat
// of A = 440 Hz) to within half a cent.
constexpr int8_t PITCHED_FINETUNE = 3;

struct SampleSpec {
    const char* name;
    bool sixteen_bit;
    uint8_t loop_type;
    uint32_t loop_start, loop_length;  // values; loop_length 0 = the rest of the sample
    uint8_t volume, panning;
    int8_t relative_note, finetune;
};

xmw::Sample make_sample(const SampleSpec& spec, const Wave& wave, double peak) {
    xmw::Sample s;
    s.name = spec.name;
    s.sixteen_bit = spec.sixteen_bit;
    s.data = to_pcm(wave, peak, spec.sixteen_bit);
    s.loop_type = spec.loop_type;
    if (spec.loop_type != LOOP_NONE) {
        s.loop_start = spec.loop_start;
        s.loop_length = spec.loop_length ? spec.loop_length : static_cast<uint32_t>(s.data.size()) - spec.loop_start;
    }
    s.volume = spec.volume;
    s.panning = spec.panning;
    s.relative_note = spec.relative_note;
    s.finetune = spec.finetune;
    return s;
}

xmw::Envelope envelope(std::vector<std::pair<uint16_t, uint16_t>> points, uint8_t flags, uint8_t sustain = 0,
                       uint8_t loop_start = 0, uint8_t loop_end = 0) {
    xmw::Envelope e;
    e.points = std::move(points);
    e.flags = flags;
    e.sustain = sustain;
    e.loop_start = loop_start;
    e.loop_end = loop_end;
    return e;
}

xmw::Instrument one_sample(const char* name, xmw::Sample sample) {
    xmw::Instrument ins;
    ins.name = name;
    ins.samples.push_back(std::move(sample));
    ins.note_map.fill(0);
    return ins;
}

xmw::Instrument kick_instrument() {
    const SampleSpec spec{"sine sweep kick", true, LOOP_NONE, 0, 0, 58, 128, 24, 0};
    return one_sample("kick", make_sample(spec, kick(DRUM_RATE), 0.96));
}

xmw::Instrument snare_instrument() {
    const SampleSpec spec{"noise snare", false, LOOP_NONE, 0, 0, 46, 120, 24, 0};
    return one_sample("snare", make_sample(spec, snare(DRUM_RATE), 0.95));
}

xmw::Instrument hat_instrument() {
    const SampleSpec closed{"closed hat", false, LOOP_NONE, 0, 0, 34, 152, 24, 0};
    // The open hat is played an octave up (C-5), so it carries one octave less.
    const SampleSpec open{"open hat", false, LOOP_NONE, 0, 0, 30, 152, 12, 0};
    xmw::Instrument ins;
    ins.name = "hihat";
    ins.samples.push_back(make_sample(closed, hihat(DRUM_RATE, 0.018, 0.07, 0x00C0FFEEu), 0.9));
    ins.samples.push_back(make_sample(open, hihat(DRUM_RATE, 0.11, 0.32, 0x0BADCAFEu), 0.9));
    for (int note = 0; note < 96; ++note) ins.note_map[note] = note < 60 ? 0 : 1;
    return ins;
}

xmw::Instrument bass_instrument() {
    // One 256-value cycle: C-4 at relative note +36.
    const SampleSpec spec{"saw square bass", false, LOOP_FORWARD, 0, 0, 42, 128, 36, PITCHED_FINETUNE};
    xmw::Instrument ins = one_sample("bass", make_sample(spec, bass_cycle(256, 48), 0.95));
    // Pluck: a quick drop to a held body, released over 12 ticks.
    ins.volume_env = envelope({{0, 64}, {6, 46}, {24, 34}, {36, 0}}, ENV_ON | ENV_SUSTAIN, 2);
    ins.fadeout = 0x600;
    return ins;
}

// The lead and its echo share everything but volume and panning.
xmw::Instrument lead_instrument(const char* name, uint8_t volume, uint8_t panning) {
    // 64 cycles of 128 values with the pulse width sweeping once: C-4 at +24.
    const SampleSpec spec{"pwm lead", true, LOOP_FORWARD, 0, 0, volume, panning, 24, PITCHED_FINETUNE};
    xmw::Instrument ins = one_sample(name, make_sample(spec, pwm_lead(128, 64, 16), 0.9));
    ins.volume_env = envelope({{0, 64}, {4, 56}, {16, 46}, {40, 0}}, ENV_ON | ENV_SUSTAIN, 2);
    // A slow sway around the channel's panning, 96 ticks a cycle.
    ins.panning_env = envelope({{0, 32}, {24, 26}, {72, 38}, {96, 32}}, ENV_ON | ENV_LOOP, 0, 0, 3);
    // Delayed vibrato: grows over 36 ticks to 1/8 semitone at about 4 Hz.
    ins.vibrato_type = AUTO_VIBRATO_SINE;
    ins.vibrato_sweep = 36;
    ins.vibrato_depth = 8;
    ins.vibrato_rate = 20;
    ins.fadeout = 0x300;
    return ins;
}

xmw::Instrument arp_instrument() {
    const SampleSpec spec{"25% pulse", false, LOOP_FORWARD, 0, 0, 32, 96, 24, PITCHED_FINETUNE};
    xmw::Instrument ins = one_sample("arp", make_sample(spec, pulse_cycle(128, 0.25, 14), 0.9));
    // Trance gate: a 12-tick (eighth-note) saw of volume, looped while the note holds.
    ins.volume_env = envelope({{0, 60}, {10, 14}, {12, 60}}, ENV_ON | ENV_LOOP, 0, 0, 2);
    ins.fadeout = 0x400;
    return ins;
}

xmw::Instrument pad_instrument() {
    // 32768 values, 256 cycles of 128: C-4 at +24; ping-pong over all but the onset.
    const SampleSpec spec{"detuned saw pad", true, LOOP_PINGPONG, 4096, 0, PAD_VOLUME, 128, 24, PITCHED_FINETUNE};
    xmw::Instrument ins = one_sample("pad", make_sample(spec, pad_wave(128, 32768, 24), 0.9));
    // Slow swell to a held level, released over 32 ticks.
    ins.volume_env = envelope({{0, 0}, {24, 52}, {64, 64}, {96, 0}}, ENV_ON | ENV_SUSTAIN, 2);
    // Wide slow auto-pan, 144 ticks a cycle.
    ins.panning_env = envelope({{0, 32}, {48, 20}, {96, 44}, {144, 32}}, ENV_ON | ENV_LOOP, 0, 0, 3);
    ins.vibrato_type = AUTO_VIBRATO_SINE;
    ins.vibrato_sweep = 0;
    ins.vibrato_depth = 3;
    ins.vibrato_rate = 6;
    ins.fadeout = 0x180;
    return ins;
}

}  // namespace

std::vector<xmw::Instrument> make_instruments() {
    std::vector<xmw::Instrument> list;
    list.push_back(kick_instrument());                          // INS_KICK
    list.push_back(snare_instrument());                         // INS_SNARE
    list.push_back(hat_instrument());                           // INS_HAT
    list.push_back(bass_instrument());                          // INS_BASS
    list.push_back(lead_instrument("lead", 64, 136));           // INS_LEAD
    list.push_back(arp_instrument());                           // INS_ARP
    list.push_back(pad_instrument());                           // INS_PAD
    list.push_back(lead_instrument("lead echo", 22, 0x58));     // INS_ECHO
    list.push_back(lead_instrument("lead harmony", 34, 0xA8));  // INS_HARMONY
    return list;
}

}  // namespace compose
