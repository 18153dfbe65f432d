// test_playback_fixture.h — what the playback, render and device tests
// share: a small tune built with the XM writer (looped samples, notes,
// effects, two patterns), and a fixture that opens the virtual device with
// a manual clock and helpers that move it and wait for the streaming thread.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "device/session.h"
#include "device/audio_device.h"
#include "engine/renderer.h"
#include "testing/alloc_hooks.h"
#include "testing/playback_hooks.h"
#include "testing/virtual_device_controls.h"
#include "xm_player.h"
#include "xm_test_support.h"

using namespace xmplayer;

namespace playback_test {

constexpr int32_t BLOCK = 884;   // block_frames at 44100 Hz
constexpr int32_t RING = 88400;  // buffer_frames at 44100 Hz
constexpr int32_t BLOCKS = 100;

// A full-range 16-bit saw of 64 values, rising from -32768 in steps of
// 1024, on a forward loop of all of them, at full volume and centred.
inline xmw::Sample looped_saw() {
  xmw::Sample saw;
  saw.sixteen_bit = true;
  for (int i = 0; i < 64; ++i) saw.data.push_back(static_cast<int16_t>(i * 1024 - 32768));
  saw.loop_start = 0;
  saw.loop_length = 64;
  saw.loop_type = 1;
  return saw;
}

// A looped saw (16-bit) and a looped square (8-bit), so that every block
// holds sound from several voices, with retriggers, slides and key offs.
inline xmw::Module tune() {
  xmw::Sample saw = looped_saw();
  saw.volume = 48;
  xmw::Sample square;
  for (int i = 0; i < 32; ++i) square.data.push_back(static_cast<int16_t>(i < 16 ? 0x5000 : -0x5000));
  square.loop_start = 0;
  square.loop_length = 32;
  square.loop_type = 2;
  square.volume = 40;
  square.panning = 40;

  xmw::Module m;
  m.channels = 4;
  m.speed = 6;
  m.bpm = 125;
  m.instruments = {xmw::simple_instrument(saw), xmw::simple_instrument(square)};
  m.patterns.push_back(xmw::parse_pattern(4, 16, R"(
C-4 01 .. ...|C-3 02 .. ...|--- .. .. ...|--- .. .. ...
--- .. .. 443|--- .. .. ...|E-4 01 30 ...|--- .. .. ...
--- .. .. A02|--- .. .. ...|--- .. .. ...|G-2 02 .. ...
--- .. .. ...|=== .. .. ...|--- .. .. 120|--- .. .. ...
D-4 01 .. ...|--- .. .. ...|--- .. .. ...|--- .. .. ...
--- .. .. ...|A-3 02 .. E92|--- .. .. ...|--- .. .. ...
)"));
  m.patterns.push_back(xmw::parse_pattern(4, 8, R"(
F-4 01 .. F88|--- .. .. ...|C-5 02 .. ...|--- .. .. ...
--- .. .. 0C7|--- .. .. ...|--- .. .. ...|--- .. .. ...
=== .. .. ...|--- .. .. ...|--- .. .. 302|C-4 01 .. ...
)"));
  m.orders = {0, 1, 0};
  return m;
}

// Virtual device with a manual clock, opened at 44100 Hz.
class VirtualDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_memory_files();
    virtual_device_restore_defaults();
    virtual_device_set_manual_clock(1);
    audio_device_override(&audio_device_virtual);
    ASSERT_EQ(xm_audio_open(44100, 0), 1);
  }
  void TearDown() override {
    if (session.playing) xm_stop(session.playing);  // whatever a failed test left playing
    xm_audio_close();
    audio_device_override(nullptr);
    virtual_device_restore_defaults();
    alloc_fail_reset();
  }
};

// Waits until the streaming thread has asked the device for its position
// three more times. The second of those asks began after this call, so it
// saw every advance made before; the third began after the catch-up that the
// second started. The thread is then idle until the clock moves again, and
// what it wrote is visible here (the device's query count is an atomic the
// thread writes after each ask).
inline bool settle() {
  const uint32_t start = virtual_device_position_queries();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (virtual_device_position_queries() - start < 3) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The streaming renderer's blocks (the module playing on the device).
inline int32_t play_block() { return session.playing ? session.playing->renderer->play_block.load() : -1; }
inline int32_t fill_block() { return session.playing ? session.playing->renderer->fill_block.load() : -1; }
inline PositionSnapshot* position_snapshots() {
  return session.playing ? session.playing->renderer->position_snapshots : nullptr;
}
inline float* mix_buffer() { return session.playing ? session.playing->renderer->mix_buffer : nullptr; }

inline bool advance(uint32_t frames) {
  virtual_device_advance(frames);
  return settle();
}

// The first `frames` frames of the module's offline render at 44100 Hz, in
// one call.
inline std::vector<int16_t> offline(XmModule* module, int32_t frames) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  if (!xm_render_begin(module, 44100)) return {};
  const int32_t got = xm_render(module, pcm.data(), frames);
  xm_render_end(module);
  if (got != frames) return {};
  return pcm;
}

inline bool has_sound(const std::vector<int16_t>& pcm) {
  for (int16_t v : pcm)
    if (v != 0) return true;
  return false;
}

}  // namespace playback_test
