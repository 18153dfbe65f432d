// test_modulators.cpp — the waveform shapes (six-decimal pi sine peaking at
// 255, ramp, square; the auto-vibrato shapes), vibrato and tremolo offsets
// and their phase advance, the auto-vibrato sweep, tremor and tone
// portamento, on bare channel records.
#include <gtest/gtest.h>

#include <cstring>

#include "song/records.h"
#include "replay/channel.h"
#include "replay/modulators.h"

using namespace xmplayer;

namespace {

Channel fresh_channel() {
  Channel channel;
  std::memset(&channel, 0, sizeof(channel));
  return channel;
}

// Sine amplitude for p = 0..16; symmetric about 16, repeated for p < 0.
constexpr int32_t SINE_QUARTER[17] = {0, 25, 49, 74, 97, 120, 142, 162, 181, 197, 212, 225, 236, 244, 251, 254, 255};

TEST(WaveShape, SineHoldsTheStatedValuesAtEveryPosition) {
  for (int32_t p = -32; p <= 31; ++p) {
    const int32_t m = p < 0 ? p + 32 : p;  // 0..31 within the half cycle
    const int32_t expected = SINE_QUARTER[m <= 16 ? m : 32 - m];
    EXPECT_EQ(wave_amplitude(WAVE_SINE, p), expected) << "p " << p;
  }
}

TEST(WaveShape, RampAndSquare) {
  const struct {
    int32_t p, a;
  } ramp[] = {{0, 0}, {1, 8}, {16, 128}, {31, 248}, {-32, 255}, {-31, 247}, {-16, 127}, {-1, 7}};
  for (const auto& c : ramp) EXPECT_EQ(wave_amplitude(WAVE_RAMP, c.p), c.a) << "p " << c.p;
  for (int32_t p = -32; p <= 31; ++p) {
    EXPECT_EQ(wave_amplitude(WAVE_SQUARE, p), 255) << "p " << p;
    EXPECT_EQ(wave_amplitude(3, p), 255) << "p " << p;
  }
}

TEST(Vibrato, DepthFifteenCheckValues) {
  const struct {
    uint8_t wave;
    int8_t p;
    int32_t delta;
  } cases[] = {
      {0, 0, 0},
      {0, 8, -84},
      {0, 16, -116},
      {0, -16, 116},
      {0, -8, 84},
      {0, -32, 0},
      {1, 0, 0},
      {1, 8, -28},
      {1, 16, -60},
      {1, 31, -116},
      {1, -32, 116},
      {1, -1, 0},
      {2, 5, -116},
      {2, -5, 116},
      {3, 0, -116},  // vibrato waveform 3 is a square
      // Waveform nibbles 4..7 select the same shapes (only bits 0 and 1 count).
      {4, 8, -84},
      {0x35, 8, -28},
  };
  for (const auto& c : cases) {
    Channel ch = fresh_channel();
    ch.wave_control = c.wave;
    ch.vibrato_pos = c.p;
    ch.vibrato_depth = 15;
    ch.period_delta = 999;  // replaced, not added to
    vibrato_step(&ch);
    EXPECT_EQ(ch.period_delta, c.delta) << "wave " << int(c.wave) << " p " << int(c.p);
    EXPECT_EQ(ch.update_flags, FREQ);
    EXPECT_EQ(ch.vibrato_pos, c.p);  // vibrato_step never advances the phase
  }
}

TEST(Vibrato, AdvanceWrapsIntoMinus32To31) {
  Channel ch = fresh_channel();
  ch.vibrato_speed = 15;
  const int8_t expected[] = {15, 30, -19, -4, 11, 26, -23, -8, 7, 22, -27, -12, 3, 18, -31, -16, -1};
  for (int8_t p : expected) {
    vibrato_advance(&ch);
    EXPECT_EQ(ch.vibrato_pos, p);
  }
  ch.vibrato_pos = 31;
  ch.vibrato_speed = 1;
  vibrato_advance(&ch);
  EXPECT_EQ(ch.vibrato_pos, -32);
}

TEST(Tremolo, OffsetsAreBoundedToTheVolumeRange) {
  const struct {
    uint8_t wave;  // high nibble: tremolo waveform
    int8_t p;
    int32_t volume;
    int32_t delta;
  } cases[] = {
      {0x00, 16, 0, 59},                        // sine peak: (255 * 15) >> 6
      {0x00, -16, 64, -59}, {0x00, 16, 64, 0},  // first half at full volume: nothing to add
      {0x00, -16, 0, 0},                        // second half at silence: nothing to take
      {0x00, 16, 20, 44},                       // bounded at 64
      {0x00, -16, 20, -20},                     // bounded at 0
      {0x30, 16, 0, 59},                        // tremolo waveform 3 is a sine, not a square
      {0x30, 0, 0, 0},      {0x10, 16, 0, 30},  // ramp: (128 * 15) >> 6
      {0x20, 0, 0, 59},                         // square
  };
  for (const auto& c : cases) {
    Channel ch = fresh_channel();
    ch.wave_control = c.wave;
    ch.tremolo_pos = c.p;
    ch.tremolo_depth = 15;
    ch.volume = c.volume;
    tremolo_step(&ch);
    EXPECT_EQ(ch.volume_delta, c.delta) << "wave " << int(c.wave) << " p " << int(c.p);
    EXPECT_EQ(ch.update_flags, VOLUME);
  }
}

TEST(Tremolo, AdvancesItsOwnPhase) {
  Channel ch = fresh_channel();
  ch.tremolo_pos = 28;
  ch.tremolo_speed = 8;
  tremolo_step(&ch);
  EXPECT_EQ(ch.tremolo_pos, -28);  // 36 - 64
}

TEST(AutoVibratoShape, SineNeverReachesSixtyFour) {
  EXPECT_EQ(auto_vibrato_shape(0, 0), 0);
  EXPECT_EQ(auto_vibrato_shape(0, 64), 63);
  EXPECT_EQ(auto_vibrato_shape(0, 128), 0);
  EXPECT_EQ(auto_vibrato_shape(0, 192), -63);
  for (int32_t q = 0; q <= 255; ++q) {
    const int32_t s = auto_vibrato_shape(0, q);
    ASSERT_LE(s, 63) << q;
    ASSERT_GE(s, -63) << q;
    // Odd symmetry: truncation toward zero keeps the two halves mirrored.
    if (q > 0 && q < 128) {
      ASSERT_EQ(s, -auto_vibrato_shape(0, 256 - q)) << q;
    }
  }
}

TEST(AutoVibratoShape, SquareAndRamps) {
  const struct {
    int32_t type, q, s;
  } cases[] = {
      {1, 0, 64},    {1, 127, 64},  {1, 128, -64}, {1, 255, -64}, {2, 0, 0},    {2, 1, -1},
      {2, 127, -64}, {2, 128, 64},  {2, 255, 0},   {3, 0, 0},     {3, 1, 0},    {3, 2, 1},
      {3, 128, 64},  {3, 129, -64}, {3, 255, -1},  {4, 64, 0},    {255, 64, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auto_vibrato_shape(c.type, c.q), c.s) << "type " << c.type << " q " << c.q;
  }
}

Instrument auto_vibrato_instrument(uint8_t type, uint8_t sweep, uint8_t depth, uint8_t rate) {
  Instrument instrument;
  std::memset(&instrument, 0, sizeof(instrument));
  instrument.vibrato_type = type;
  instrument.vibrato_sweep = sweep;
  instrument.vibrato_depth = depth;
  instrument.vibrato_rate = rate;
  return instrument;
}

TEST(AutoVibrato, FullDepthWithoutSweepAddsToTheTicksDelta) {
  const Instrument ins = auto_vibrato_instrument(0, 0, 64, 16);
  Channel ch = fresh_channel();
  ch.auto_vibrato_pos = 64;
  ch.period_delta = -84;  // left by a vibrato on the same tick
  auto_vibrato(&ch, &ins);
  EXPECT_EQ(ch.period_delta, -84 + 63);  // 63 * 64 >> 6
  EXPECT_EQ(ch.auto_vibrato_pos, 80);
  EXPECT_EQ(ch.auto_vibrato_sweep_pos, 0);  // held at the sweep of 0
  EXPECT_EQ(ch.update_flags, FREQ);
}

TEST(AutoVibrato, SweepRampsTheDepthFromZero) {
  // Square type 1 at q < 128 gives 64; depth 10; sweep 4; rate 0.
  const Instrument ins = auto_vibrato_instrument(1, 4, 10, 0);
  Channel ch = fresh_channel();
  const int32_t expected[] = {0, 2, 5, 7, 10, 10};  // (640 * k / 4) >> 6, k held at 4
  for (int32_t d : expected) {
    ch.period_delta = 0;
    auto_vibrato(&ch, &ins);
    EXPECT_EQ(ch.period_delta, d);
  }
  EXPECT_EQ(ch.auto_vibrato_sweep_pos, 4);
}

TEST(AutoVibrato, NegativeSweptValueTruncatesThenRoundsDown) {
  // Type 1 at q = 200 gives -64; depth 1; sweep 3; sweep position 1:
  // -64 * 1 / 3 = -21 (toward zero), then -21 >> 6 = -1 (down).
  const Instrument ins = auto_vibrato_instrument(1, 3, 1, 0);
  Channel ch = fresh_channel();
  ch.auto_vibrato_pos = 200;
  ch.auto_vibrato_sweep_pos = 1;
  auto_vibrato(&ch, &ins);
  EXPECT_EQ(ch.period_delta, -1);
}

TEST(AutoVibrato, PositionWrapsAndUnknownTypesStillAdvance) {
  const Instrument ins = auto_vibrato_instrument(7, 2, 64, 200);
  Channel ch = fresh_channel();
  ch.auto_vibrato_pos = 100;
  auto_vibrato(&ch, &ins);
  EXPECT_EQ(ch.period_delta, 0);
  EXPECT_EQ(ch.auto_vibrato_pos, 44);  // 300 - 256
  EXPECT_EQ(ch.auto_vibrato_sweep_pos, 1);
  EXPECT_EQ(ch.update_flags, FREQ);
}

TEST(Tremor, SoundsOnTicksThenSilencesOffTicks) {
  Channel ch = fresh_channel();
  ch.volume = 40;
  ch.tremor_on = 2;  // T11: x + 1 = 2 on, y + 1 = 2 off
  ch.tremor_off = 2;
  const int32_t expected[] = {0, 0, -40, -40, 0, 0, -40};
  for (int32_t d : expected) {
    ch.volume_delta = 0;
    tremor_step(&ch);
    EXPECT_EQ(ch.volume_delta, d);
    EXPECT_EQ(ch.update_flags & VOLUME, VOLUME);
  }
}

TEST(Tremor, T00WithoutEarlierTremorSilencesEveryTick) {
  Channel ch = fresh_channel();
  ch.volume = 64;
  for (int i = 0; i < 5; ++i) {
    ch.volume_delta = 0;
    tremor_step(&ch);
    EXPECT_EQ(ch.volume_delta, -64) << i;
    EXPECT_EQ(ch.tremor_counter, 0) << i;
  }
}

TEST(TonePortamento, LandsExactlyOnTheTargetFromEitherSide) {
  const struct {
    int32_t start, target;
    uint8_t speed;
    int32_t steps[4];
  } cases[] = {
      {1000, 1030, 4, {1016, 1030, 1030, 1030}},  // up by 16, then lands
      {1030, 1000, 4, {1014, 1000, 1000, 1000}},  // down by 16, then lands
      {1000, 1030, 0, {1000, 1000, 1000, 1000}},  // speed 0: stays, still FREQ
      {500, 500, 9, {500, 500, 500, 500}},
  };
  for (const auto& c : cases) {
    Channel ch = fresh_channel();
    ch.period = c.start;
    ch.porta_target = c.target;
    ch.porta_speed = c.speed;
    ch.period_delta = 7;
    for (int32_t p : c.steps) {
      ch.update_flags = 0;
      tone_portamento(&ch);
      EXPECT_EQ(ch.period, p) << c.start << " -> " << c.target;
      EXPECT_EQ(ch.update_flags, FREQ);
    }
    EXPECT_EQ(ch.period_delta, 7);  // untouched
  }
}

}  // namespace
