// generated_modules.cpp — the seeded module generator (see the header). Each
// module has a focus effect (seed mod 36) that fills about half of its
// effect cells; the rest of the cells draw effects, parameters, volume
// column bytes, notes and instruments at random, so that the whole set,
// not each module, covers every command.
#include "generated_modules.h"

#include <algorithm>
#include <cmath>

namespace {

// splitmix64: a fixed, portable sequence for every seed.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n - 1 (n >= 1)
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  int32_t range(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(below(static_cast<uint32_t>(hi - lo + 1))); }
  bool chance(uint32_t percent) { return below(100) < percent; }
};

xmw::Sample make_sample(Random& r) {
  static const uint32_t lengths[] = {1, 2, 3, 5, 16, 64, 100, 777, 2000, 4000};
  xmw::Sample s;
  const uint32_t length = lengths[r.below(10)];
  s.sixteen_bit = r.chance(50);
  s.data.resize(length);
  const int kind = static_cast<int>(r.below(3));
  const double cycles = 1 + r.below(12);
  for (uint32_t i = 0; i < length; ++i) {
    int32_t v;
    if (kind == 0) {
      v = static_cast<int32_t>(r.next() & 0xFFFF) - 32768;  // noise, full scale
    } else if (kind == 1) {
      // EXACT enough: only the writer's integers reach the file.
      v = static_cast<int32_t>(std::lrint(30000.0 * std::sin(6.283185307179586 * cycles * i / length)));
    } else {
      v = (i * 2 < length) ? 32767 : -32768;  // square, extremes
    }
    if (!s.sixteen_bit) v &= ~0xFF;
    s.data[i] = static_cast<int16_t>(v);
  }
  s.loop_type = static_cast<uint8_t>(r.below(3));
  if (s.loop_type != 0) {
    s.loop_start = r.below(length);
    const uint32_t room = length - s.loop_start;
    const uint32_t pick = r.below(4);
    s.loop_length = pick == 0 ? 1 : pick == 1 ? std::min<uint32_t>(2, room) : 1 + r.below(room);
  }
  s.volume = static_cast<uint8_t>(r.chance(80) ? r.range(0, 64) : r.range(65, 255));
  s.finetune = static_cast<int8_t>(r.range(-128, 127));
  s.panning = static_cast<uint8_t>(r.below(256));
  // Mostly near the middle; sometimes very high or very low.
  s.relative_note = static_cast<int8_t>(r.chance(75) ? r.range(-12, 12) : r.range(-96, 96));
  return s;
}

xmw::Envelope make_envelope(Random& r, int top) {
  xmw::Envelope e;
  if (!r.chance(60)) return e;
  const int points = r.range(1, 12);
  uint16_t tick = 0;
  for (int p = 0; p < points; ++p) {
    e.points.emplace_back(tick, static_cast<uint16_t>(r.range(0, top)));
    tick = static_cast<uint16_t>(tick + r.range(1, 24));
  }
  e.flags = 1;
  if (r.chance(50)) e.flags |= 2;
  if (r.chance(50)) e.flags |= 4;
  e.sustain = static_cast<uint8_t>(r.below(static_cast<uint32_t>(points)));
  e.loop_start = static_cast<uint8_t>(r.below(static_cast<uint32_t>(points)));
  e.loop_end = static_cast<uint8_t>(r.range(e.loop_start, points - 1));
  return e;
}

xmw::Instrument make_instrument(Random& r) {
  xmw::Instrument ins;
  const int samples = r.chance(80) ? 1 : r.range(2, 3);
  for (int k = 0; k < samples; ++k) ins.samples.push_back(make_sample(r));
  for (auto& slot : ins.note_map) slot = static_cast<uint8_t>(r.below(static_cast<uint32_t>(samples)));
  ins.volume_env = make_envelope(r, 64);
  ins.panning_env = make_envelope(r, 64);
  if (r.chance(40)) {
    ins.vibrato_type = static_cast<uint8_t>(r.below(4));
    ins.vibrato_sweep = static_cast<uint8_t>(r.below(256));
    ins.vibrato_depth = static_cast<uint8_t>(r.below(16));
    ins.vibrato_rate = static_cast<uint8_t>(r.below(64));
  }
  static const uint16_t fadeouts[] = {0, 1, 64, 512, 4095, 32767};
  ins.fadeout = fadeouts[r.below(6)];
  return ins;
}

uint8_t volume_column(Random& r) {
  const uint32_t pick = r.below(3);
  if (pick == 0) return static_cast<uint8_t>(r.range(0x10, 0x50));  // set volume
  return static_cast<uint8_t>(r.range(0x60, 0xFF));                 // the commands
}

// A parameter for `effect` that keeps a generated song short: no tempo
// below 32 BPM or speed above 8, pattern loops and delays of a few rows.
uint8_t parameter(Random& r, uint8_t effect) {
  uint8_t p = static_cast<uint8_t>(r.below(256));
  if (effect == 0x0F)
    p = r.chance(50) ? static_cast<uint8_t>(r.range(1, 8)) : static_cast<uint8_t>(r.range(0x20, 0xFF));
  if (effect == 0x0E) {
    const uint8_t sub = static_cast<uint8_t>(r.below(16));
    uint8_t y = static_cast<uint8_t>(r.below(16));
    if (sub == 0x6 || sub == 0xE) y &= 3;
    p = static_cast<uint8_t>(sub << 4 | y);
  }
  if (effect == 33) p = static_cast<uint8_t>((r.chance(50) ? 0x10 : 0x20) | r.below(16));  // X1y / X2y
  return p;
}

}  // namespace

xmw::Module generated_module(uint32_t seed) {
  Random r(seed);
  xmw::Module m;
  m.name = "generated " + std::to_string(seed);
  m.channels = r.chance(85) ? r.range(1, 8) : r.range(9, 16);
  m.flags = (seed & 1) == 0 ? 1 : 0;  // linear / Amiga periods
  m.speed = static_cast<uint16_t>(r.range(1, 6));
  m.bpm = static_cast<uint16_t>(r.range(90, 255));
  const uint8_t focus = static_cast<uint8_t>(seed % 36);

  const int instruments = r.range(1, 4);
  for (int i = 0; i < instruments; ++i) m.instruments.push_back(make_instrument(r));

  const int patterns = r.range(1, 2);
  for (int p = 0; p < patterns; ++p) {
    xmw::Pattern pat = xmw::empty_pattern(m.channels, r.range(8, 20));
    for (int row = 0; row < pat.rows; ++row) {
      for (int ch = 0; ch < m.channels; ++ch) {
        xmw::Cell& c = pat.at(row, ch);
        if (r.chance(40)) {
          c.note = r.chance(90) ? static_cast<uint8_t>(r.range(1, 96)) : 97;
          // Now and then an instrument the module lacks.
          if (r.chance(70)) c.instrument = static_cast<uint8_t>(r.range(1, instruments + (r.chance(5) ? 1 : 0)));
        } else if (r.chance(10)) {
          c.instrument = static_cast<uint8_t>(r.range(1, instruments));
        }
        if (r.chance(30)) c.volume = volume_column(r);
        if (r.chance(50)) {
          c.effect = r.chance(50) ? focus : static_cast<uint8_t>(r.below(36));
          c.param = parameter(r, c.effect);
        }
      }
    }
    m.patterns.push_back(std::move(pat));
  }
  const int orders = r.range(1, 3);
  for (int o = 0; o < orders; ++o) m.orders.push_back(static_cast<uint8_t>(r.below(static_cast<uint32_t>(patterns))));
  m.restart_position = static_cast<uint16_t>(r.below(static_cast<uint32_t>(orders)));
  return m;
}
