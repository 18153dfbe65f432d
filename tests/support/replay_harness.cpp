// replay_harness.cpp — the tick-by-tick replay driver for tests.
#include "replay_harness.h"

#include "replay/clock.h"
#include "xm_test_support.h"

using namespace xmplayer;

ReplayHarness::ReplayHarness(const xmw::Module& m) {
  module_ = load_xm_module(m);
  start();
}

ReplayHarness::ReplayHarness(const std::vector<uint8_t>& bytes) {
  module_ = load_xm_bytes(bytes);
  start();
}

// A failed load leaves module_ null and this returns early; the tick and row methods use module_
// unchecked, so ok() has to be asked first.
void ReplayHarness::start() {
  if (module_ == nullptr) return;
  // The play start, without the device: geometry, play state, channels, voices.
  module_->geometry = geometry_for(44100);
  reset_voices(module_->voices);
  reset_play_state(module_);
  reset_channels(module_);
}

ReplayHarness::~ReplayHarness() {
  if (module_ != nullptr) xm_free(module_);
}

void ReplayHarness::tick(int n) {
  for (int i = 0; i < n; ++i) run_tick(module_);
}

// Does nothing when the clock already stands at tick 0, so a repeated call runs no extra ticks.
// The longest row is 480 ticks, well inside the 4096 limit.
void ReplayHarness::finish_row() {
  // A row lasts at most 15 + 15 * 31 ticks; guard against a clock that
  // never returns to tick 0.
  for (int guard = 0; module_->clock.tick != 0 && guard < 4096; ++guard) run_tick(module_);
}

std::vector<std::pair<int, int>> ReplayHarness::play_rows(int n) {
  std::vector<std::pair<int, int>> rows;
  finish_row();
  for (int i = 0; i < n; ++i) {
    // This call handles tick 0 of the new row, so the clock is read straight after it; finish_row
    // then runs the remaining ticks and stops short of the next row.
    run_tick(module_);
    rows.emplace_back(module_->clock.order, module_->clock.row);
    finish_row();
  }
  return rows;
}

xmw::Sample test_sample(uint32_t length, uint8_t volume, uint8_t panning) {
  xmw::Sample s;
  s.sixteen_bit = true;
  s.data.resize(length);
  // A 64-value ramp that repeats: -16384 at i = 0, 15872 at i = 63, then -16384 again at i = 64.
  for (uint32_t i = 0; i < length; ++i) s.data[i] = static_cast<int16_t>((i % 64) * 512 - 16384);
  s.volume = volume;
  s.panning = panning;
  return s;
}

xmw::Module test_module(int channels, const std::vector<std::string>& patterns, int rows,
                        std::vector<xmw::Instrument> instruments) {
  xmw::Module m;
  m.channels = channels;
  for (size_t i = 0; i < patterns.size(); ++i) {
    // Pattern i sits at order i, so an order reported by play_rows is also the index into
    // patterns.
    m.orders.push_back(static_cast<uint8_t>(i));
    m.patterns.push_back(xmw::parse_pattern(channels, rows, patterns[i]));
  }
  if (instruments.empty()) instruments.push_back(xmw::simple_instrument(test_sample()));
  m.instruments = std::move(instruments);
  return m;
}
