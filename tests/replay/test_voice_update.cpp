// test_voice_update.cpp — the channel-to-voice update: frequency and step
// (linear and Amiga, the 100 Hz floor, the guard on a zero period), volume
// and gains, panning with the envelope, the partner-voice move on a
// retrigger, the start offset and the restart. Channels, voices and the
// module are set up directly; one test runs the replayer to show the
// pairing through real notes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "int128.h"
#include "replay/player.h"
#include "mix/mix_voice.h"
#include "replay/channel.h"
#include "replay/voice_update.h"
#include "replay_harness.h"

using namespace xmplayer;

namespace {

class VoiceUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&channel, 0, sizeof(channel));
    std::memset(&module, 0, sizeof(module));
    std::memset(&song, 0, sizeof(song));
    module.song = &song;
    module.geometry = geometry_for(44100);
    reset_voices(module.voices);
    module.clock.global_volume = 64;
    song.flags = FLAG_LINEAR;
    channel.voice = &module.voices[0];
    channel.volume_env.level = 64;
    channel.panning_env.level = 32;
    channel.fadeout_volume = 65536;
    channel.volume = 64;
    channel.panning = 128;
    std::memset(&sample, 0, sizeof(sample));
    sample.length = 2048;
    sample.loop_length = 2048;
    sample.loop_mode = LOOP_NONE;
  }

  void update(uint8_t flags) {
    channel.update_flags = flags;
    update_voice(&channel, &sample, &module);
  }

  Channel channel;
  XmModule module;
  Song song;  // the song the module plays: only its flags and channel count are read
  Sample sample;
};

// step_frac as defined: ((f mod R) 2^32 + f / R) / R, recomputed here in
// 128-bit arithmetic from the definition.
uint32_t expected_step_frac(uint32_t f, uint32_t rate) {
  const xm_int128 dividend = (xm_int128{f % rate} << 32) + xm_int128{f / rate};
  return static_cast<uint32_t>(dividend / xm_int128{rate});
}

TEST_F(VoiceUpdate, FrequencyAndStepCheckValues) {
  struct Case {
    bool linear;
    int32_t period, period_delta, rate;
    int32_t frequency;  // as stored (before the floor)
    int32_t step_int;
    uint32_t step_frac;
  };
  const Case cases[] = {
      {true, 4608, 0, 44100, 8363, 0, 814485521u},      // C-4 at 44100
      {true, 4608, 768, 44100, 16726, 0, 1628971042u},  // the delta raises a linear pitch: 4608 - 768
      {true, 3840, 0, 44100, 16726, 0, 1628971042u},
      // The low word of the dividend holds step_int: one unit above the pure fraction.
      {true, -1442, 0, 44100, 1966786, 44, 2569773403u},
      {true, -9193, 0, 44100, 2147270697, 48690, expected_step_frac(2147270697u, 44100)},
      {true, -9194, 0, 44100, INT_MIN, 0, expected_step_frac(100, 44100)},  // beyond int32: floor
      {false, 1712, 0, 44100, 8362, 0, expected_step_frac(8362, 44100)},
      {false, 1700, 12, 44100, 8362, 0, expected_step_frac(8362, 44100)},  // Amiga adds the delta
      {false, 200000, 0, 44100, 71, 0, 9739154u},                          // below 100 Hz: step of 100 Hz
      {false, -1712, 0, 44100, -8362, 0, 9739154u},                        // negative: step of 100 Hz
      {false, 1712, 0, 48000, 8362, 0, expected_step_frac(8362, 48000)},
      {false, 1712, 0, 8000, 8362, 1, expected_step_frac(8362, 8000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.linear ? "linear " : "amiga ") << c.period << " + " << c.period_delta
                                    << " at " << c.rate);
    SetUp();
    module.geometry.mix_rate = c.rate;
    song.flags = c.linear ? FLAG_LINEAR : 0;
    channel.period = c.period;
    channel.period_delta = c.period_delta;
    update(FREQ);
    EXPECT_EQ(module.voices[0].frequency, c.frequency);
    EXPECT_EQ(module.voices[0].step_int, c.step_int);
    EXPECT_EQ(module.voices[0].step_frac, c.step_frac);
    EXPECT_EQ(channel.update_flags, FREQ);
  }
}

TEST_F(VoiceUpdate, ZeroPeriodSumClearsFreqAndKeepsTheOldStep) {
  for (bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "amiga");
    SetUp();
    song.flags = linear ? FLAG_LINEAR : 0;
    Voice& v = module.voices[0];
    v.frequency = 1234;
    v.step_int = 3;
    v.step_frac = 77;
    channel.period = 100;
    channel.period_delta = -100;
    update(FREQ | VOLUME);
    EXPECT_EQ(channel.update_flags, VOLUME);  // only FREQ is cleared
    EXPECT_EQ(v.frequency, 1234);
    EXPECT_EQ(v.step_int, 3);
    EXPECT_EQ(v.step_frac, 77u);
  }
}

TEST_F(VoiceUpdate, VolumeAndGains) {
  struct Case {
    int32_t env, volume, delta, fade, global, panning;
    int32_t vol, gain_right, gain_left;
  };
  const Case cases[] = {
      {64, 64, 0, 65536, 64, 128, 127, 63, 63},  // full scale, centre
      {64, 64, 0, 65536, 64, 255, 127, 127, 0},  // all in the first (left) value
      {64, 64, 0, 65536, 64, 0, 127, 0, 127},
      {64, 32, 0, 65536, 64, 128, 63, 31, 31},      // 63.75 truncated
      {37, 51, 0, 40000, 47, 128, 26, 13, 12},      // 26.33 truncated
      {64, 255, 0, 65536, 64, 128, 508, 254, 253},  // Cxx leaves volume up to 255
      {64, 60, 10, 65536, 64, 128, 139, 69, 69},    // volume + volume_delta
      {64, 0, -10, 65536, 64, 128, -19, -9, -9},    // negative sum truncates toward zero
      {64, 64, 0, 0, 64, 128, 0, 0, 0},             // faded out
      {0, 64, 0, 65536, 64, 128, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.env << " " << c.volume << "+" << c.delta << " " << c.fade << " " << c.global
                                    << " pan " << c.panning);
    SetUp();
    channel.volume_env.level = c.env;
    channel.volume = c.volume;
    channel.volume_delta = c.delta;
    channel.fadeout_volume = c.fade;
    module.clock.global_volume = c.global;
    module.voices[0].target_panning = c.panning;
    update(VOLUME);
    const Voice& v = module.voices[0];
    EXPECT_EQ(v.volume, c.vol);
    EXPECT_EQ(v.target_volume, c.vol);
    EXPECT_EQ(v.gain_right, c.gain_right);
    EXPECT_EQ(v.gain_left, c.gain_left);
  }
}

TEST_F(VoiceUpdate, PanningWithEnvelopeAndClamp) {
  struct Case {
    int32_t panning, env, pan;
  };
  const Case cases[] = {
      {128, 64, 255},                 // 128 + 32 x 4 = 256, limited
      {128, 0, 0},                    // 128 - 32 x 4 = 0
      {128, 32, 128}, {0, 64, 0},     // k = 0 at the edge: no effect
      {255, 0, 255},  {200, 0, 168},  // k = (128 - 72) / 32 = 1
      {100, 40, 124},                 // k = (128 - 28) / 32 = 3
      {300, 32, 255},                 // outside 0..255 after a pan slide: limited
      {300, 0, 255},                  // k = -44 / 32 = -1 (toward zero): 300 + 32
      {-20, 64, 0},                   // k = -20 / 32 = 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "panning " << c.panning << " env " << c.env);
    SetUp();
    channel.panning = c.panning;
    channel.panning_env.level = c.env;
    module.voices[0].target_volume = 127;
    update(PAN);
    const Voice& v = module.voices[0];
    EXPECT_EQ(v.panning, c.pan);
    EXPECT_EQ(v.target_panning, c.pan);
    EXPECT_EQ(v.gain_right, 127 * c.pan / 255);
    EXPECT_EQ(v.gain_left, 127 * (255 - c.pan) / 255);
  }
}

// A voice that is sounding: every field distinct, so that a copy shows.
void make_busy(Voice& v, Sample* s) {
  const int32_t index = v.index;
  v.volume = 90;
  v.target_volume = 90;
  v.frequency = 12345;
  v.panning = 60;
  v.target_panning = 60;
  v.start_offset = 0;
  v.sample = s;
  v.gain_right = 21;
  v.gain_left = 68;
  v.position = 700;
  v.position_frac = 0x12345678;
  v.step_frac = 0x9abcdef0;
  v.step_int = 2;
  v.direction = VOICE_BACKWARD;
  v.ramp_target_right = 21;
  v.ramp_target_left = 68;
  v.ramp_level_right = 5000;
  v.ramp_level_left = 17000;
  v.ramp_step_right = 0.25f;
  v.ramp_step_left = -0.125f;
  v.ramp_remaining = 40;
  v.index = index;
}

TEST_F(VoiceUpdate, TriggerOnBusyVoiceMovesToThePartnerAndFadesTheOld) {
  struct Case {
    int from, to;
  };
  for (const Case c : {Case{5, 37}, Case{40, 8}, Case{31, 63}, Case{32, 0}}) {
    SCOPED_TRACE(testing::Message() << "voice " << c.from);
    SetUp();
    Sample old_sample = sample;
    Voice& v = module.voices[c.from];
    make_busy(v, &old_sample);
    v.start_offset = 300;  // a pending 9xx travels with the copy
    const Voice before = v;
    channel.voice = &v;
    update(TRIGGER);

    Voice& p = module.voices[c.to];
    EXPECT_EQ(channel.voice, &p);
    // The partner: a copy with its own index, the new sample from the offset.
    EXPECT_EQ(p.index, c.to);
    EXPECT_EQ(p.sample, &sample);
    EXPECT_EQ(p.position, 300);
    EXPECT_EQ(p.position_frac, 0u);
    EXPECT_EQ(p.direction, VOICE_FORWARD);
    EXPECT_EQ(p.start_offset, 0u);
    EXPECT_EQ(p.ramp_level_right, 0);
    EXPECT_EQ(p.ramp_level_left, 0);
    EXPECT_EQ(p.ramp_remaining, 0);
    // ... keeping the old gains and step when the tick brings no VOLUME, PAN or FREQ.
    EXPECT_EQ(p.gain_right, before.gain_right);
    EXPECT_EQ(p.gain_left, before.gain_left);
    EXPECT_EQ(p.target_volume, before.target_volume);
    EXPECT_EQ(p.step_int, before.step_int);
    EXPECT_EQ(p.step_frac, before.step_frac);
    EXPECT_EQ(p.ramp_target_right, before.ramp_target_right);
    EXPECT_EQ(p.ramp_step_right, before.ramp_step_right);

    // The old voice: silent target, everything else as it was.
    Voice expected_old = before;
    expected_old.volume = 0;
    expected_old.target_volume = 0;
    expected_old.gain_right = 0;
    expected_old.gain_left = 0;
    EXPECT_EQ(std::memcmp(&v, &expected_old, sizeof(Voice)), 0);
  }
}

TEST_F(VoiceUpdate, TriggerOnIdleVoiceStaysAndStartsAtTheOffset) {
  Voice& v = module.voices[3];
  channel.voice = &v;
  v.start_offset = 1000;
  v.gain_right = 40;
  update(TRIGGER);
  EXPECT_EQ(channel.voice, &v);
  EXPECT_EQ(v.sample, &sample);
  EXPECT_EQ(v.position, 1000);
  EXPECT_EQ(v.start_offset, 0u);
  EXPECT_EQ(v.direction, VOICE_FORWARD);
  EXPECT_EQ(v.gain_right, 40);
  EXPECT_EQ(module.voices[35].sample, nullptr);  // no copy
}

TEST_F(VoiceUpdate, StartOffsetAtOrBeyondTheLoopEndStartsAtZero) {
  struct Case {
    uint32_t offset;
    int32_t position;
  };
  // loop_start + loop_length = 2048
  for (const Case c : {Case{4096, 0}, Case{2048, 0}, Case{2047, 2047}, Case{0x80000000u, 0}}) {
    SCOPED_TRACE(c.offset);
    SetUp();
    sample.loop_mode = LOOP_FORWARD;
    sample.loop_start = 1000;
    sample.loop_length = 1048;
    module.voices[0].start_offset = c.offset;
    update(TRIGGER);
    EXPECT_EQ(module.voices[0].position, c.position);
    EXPECT_EQ(module.voices[0].start_offset, 0u);
  }
}

TEST_F(VoiceUpdate, TriggerWithVolumeComputesTheNewGainsAfterTheMove) {
  Sample old_sample = sample;
  make_busy(module.voices[5], &old_sample);
  channel.voice = &module.voices[5];
  module.voices[5].target_panning = 128;
  channel.period = 4608;
  update(TRIGGER | VOLUME | PAN | FREQ);
  EXPECT_EQ(channel.voice, &module.voices[37]);
  EXPECT_EQ(module.voices[5].gain_right, 0);
  EXPECT_EQ(module.voices[5].gain_left, 0);
  EXPECT_EQ(module.voices[5].target_volume, 0);
  EXPECT_EQ(module.voices[5].step_int, 2);  // the fading voice keeps its pitch
  EXPECT_EQ(module.voices[37].gain_right, 63);
  EXPECT_EQ(module.voices[37].gain_left, 63);
  EXPECT_EQ(module.voices[37].frequency, 8363);
  EXPECT_EQ(module.voices[37].step_frac, 814485521u);
}

TEST_F(VoiceUpdate, RestartRewindsWithoutATrigger) {
  Voice& v = module.voices[0];
  make_busy(v, &sample);
  v.start_offset = 99;
  const Voice before = v;
  update(RESTART);
  EXPECT_EQ(v.position, 0);
  EXPECT_EQ(v.position_frac, 0u);
  EXPECT_EQ(v.start_offset, 0u);
  EXPECT_EQ(v.sample, before.sample);
  EXPECT_EQ(v.direction, VOICE_BACKWARD);
  EXPECT_EQ(v.gain_right, before.gain_right);
  EXPECT_EQ(v.ramp_level_right, before.ramp_level_right);
  EXPECT_EQ(v.ramp_remaining, before.ramp_remaining);
}

TEST_F(VoiceUpdate, NoFlagsChangesNothing) {
  make_busy(module.voices[0], &sample);
  const Voice before = module.voices[0];
  channel.period = 4608;
  update(0);
  EXPECT_EQ(std::memcmp(&before, &module.voices[0], sizeof(Voice)), 0);
}

// Through the replayer: notes while the voice still sounds alternate the
// channel between voice 2 and voice 34.
TEST(VoiceUpdatePairing, ConsecutiveNotesAlternateBetweenThePair) {
  ReplayHarness h(test_module(3, {R"(
--- .. .. ... | --- .. .. ... | C-4 01 .. ...
--- .. .. ... | --- .. .. ... | D-4 01 .. ...
--- .. .. ... | --- .. .. ... | E-4 01 .. ...
)"}));
  ASSERT_TRUE(h.ok());
  h.play_rows(1);
  EXPECT_EQ(h.channel(2).voice, &h.module()->voices[2]);
  EXPECT_EQ(h.module()->voices[2].gain_right, 63);
  h.play_rows(1);
  EXPECT_EQ(h.channel(2).voice, &h.module()->voices[34]);
  EXPECT_EQ(h.module()->voices[2].gain_right, 0);  // fading
  EXPECT_NE(h.module()->voices[2].sample, nullptr);
  h.play_rows(1);
  EXPECT_EQ(h.channel(2).voice, &h.module()->voices[2]);
}

}  // namespace
