// replay_harness.h — drives the replayer tick by tick for tests: loads a
// module built with the XM writer, resets the play state, the channels and
// the voices as play start does (at 44100 Hz), and exposes the channel and
// voice records and the module for inspection. No audio device, no thread.
// Test-only; the player never includes it.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "replay/player.h"
#include "mix/mix_voice.h"
#include "replay/channel.h"
#include "tools/xm_writer/xm_writer.h"

using namespace xmplayer;

class ReplayHarness {
 public:
  // Loads `m` (check ok() before use) and resets everything for playback.
  explicit ReplayHarness(const xmw::Module& m);
  // The same for the bytes of an XM file (a real module).
  explicit ReplayHarness(const std::vector<uint8_t>& bytes);
  ~ReplayHarness();
  ReplayHarness(const ReplayHarness&) = delete;
  ReplayHarness& operator=(const ReplayHarness&) = delete;

  bool ok() const { return module_ != nullptr; }
  XmModule* module() { return module_; }
  Channel& channel(int i) { return module_->channels[i]; }
  Voice& voice(int i) { return *module_->channels[i].voice; }

  // Runs `n` calls of the tick handler.
  void tick(int n = 1);
  // Runs ticks until the next call would begin a new row (module tick 0).
  void finish_row();
  // Plays `n` whole rows (finishing the current one first) and returns the
  // (order, row) that each row's tick 0 entered.
  std::vector<std::pair<int, int>> play_rows(int n);

 private:
  void start();

  XmModule* module_ = nullptr;
};

// ---- fixture builders ----

// A sample of `length` 16-bit values (a plain ramp, audible), no loop.
xmw::Sample test_sample(uint32_t length = 2000, uint8_t volume = 64, uint8_t panning = 128);
// A module of `channels` channels, one pattern per text in `patterns`
// (orders 0, 1, 2, ...), `rows` rows each, and the given instruments
// (one test_sample() instrument when none are given).
xmw::Module test_module(int channels, const std::vector<std::string>& patterns, int rows = 16,
                        std::vector<xmw::Instrument> instruments = {});
