// test_song_end.cpp — the song's length (xm_song_frames: one pass, up to the
// tick that comes back to a row already played, pattern-loop repeats not
// counted), that the dry run leaves everything as it was, and playback with
// an end (xm_play_frames: the device gets the offline stream up to the end
// frame, then exact silence) with its frame count (xm_get_frames_played).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "replay/player.h"
#include "mix/mix_voice.h"
#include "replay/channel.h"
#include "test_playback_fixture.h"

using namespace xmplayer;

using namespace playback_test;

namespace {

// A one-channel song whose patterns come from text (4 rows each unless the
// text says more); a short looped sample so that notes sound.
xmw::Module song(const std::vector<std::string>& patterns, std::vector<uint8_t> orders, int speed, int rows = 4,
                 uint16_t restart = 0) {
  xmw::Sample s;
  for (int i = 0; i < 32; ++i) s.data.push_back(static_cast<int16_t>(i * 2000 - 32000));
  s.loop_length = 32;
  s.loop_type = 1;
  xmw::Module m;
  m.channels = 2;
  m.speed = static_cast<uint16_t>(speed);
  m.bpm = 125;
  m.restart_position = restart;
  m.instruments = {xmw::simple_instrument(s)};
  for (const std::string& text : patterns) m.patterns.push_back(xmw::parse_pattern(2, rows, text));
  m.orders = std::move(orders);
  return m;
}

int64_t song_frames_of(const xmw::Module& m, int32_t rate = 44100) {
  XmModule* module = load_xm_module(m);
  if (!module) return -1;
  const int64_t frames = xm_song_frames(module, rate);
  xm_free(module);
  return frames;
}

constexpr int64_t TICK = 882;  // frames per tick at 125 BPM, 44100 Hz

TEST(SongFrames, OnePassUpToTheRowThatPlaysAgain) {
  install_memory_files();
  const std::string plain = "C-4 01 .. ...\n";
  struct Case {
    const char* what;
    xmw::Module module;
    int64_t frames;
  };
  const Case cases[] = {
      {"two orders of one pattern are two passes of its rows, then the wrap to 0", song({plain}, {0, 0}, 3),
       8 * 3 * TICK},
      {"the wrap to the restart position ends the song", song({plain, plain, plain}, {0, 1, 2}, 2, 4, 1),
       12 * 2 * TICK},
      {"a backward Bxx ends it at the jump", song({plain, plain, "---\n--- .. .. B01\n"}, {0, 1, 2}, 2), 10 * 2 * TICK},
      {"a forward Dxx skips rows and is no end", song({"---\n--- .. .. D02\n", plain}, {0, 1}, 2), 4 * 2 * TICK},
      {"Dxx on the last order goes to order 0: coming back", song({plain, "--- .. .. D00\n"}, {0, 1}, 2), 5 * 2 * TICK},
      {"E60 .. E62: rows 1-3 play three times in one pass",
       song({"---\n--- .. .. E60\n---\n--- .. .. E62\n"}, {0}, 1, 8), (1 + 9 + 4) * TICK},
      {"E61 without E60 loops to row 0 (play start)", song({"---\n---\n--- .. .. E61\n"}, {0}, 1), 7 * TICK},
      {"after a loop has run out, jumping back into its rows ends the song",
       song({"---\n--- .. .. E60\n--- .. .. E61\n---\n--- .. .. B00|--- .. .. D01\n"}, {0}, 1, 6), 7 * TICK},
      {"a tempo set at tick 0 times that tick; speed from its row on",
       song({"C-4 01 .. F96\n--- .. .. F04\n"}, {0}, 2, 3), (2 + 4 + 4) * 735},
      {"EEy adds y x speed ticks to its row", song({"--- .. .. EE2\n"}, {0}, 2, 3), (6 + 2 + 2) * TICK},
      {"speed 0: one tick per row", song({plain}, {0}, 0), 4 * TICK},
      {"F00 mid-song: one tick per row from there on", song({"C-4 01 .. F00\n"}, {0}, 3), 4 * TICK},
      // A row with E6y and a break: the break chooses the next row, the
      // loop jumps nowhere (its rows are no part of the pass twice).
      {"E61 and D00 in one row: the break to order 0 ends the song",
       song({"---\n--- .. .. E60\n--- .. .. E61|--- .. .. D00\n---\n"}, {0}, 1), 3 * TICK},
      {"D02 before E61 in one row: rows 2-3 of the next order, then the wrap",
       song({"---\n--- .. .. E60\n--- .. .. D02|--- .. .. E61\n---\n", plain}, {0, 1}, 1), (3 + 2) * TICK},
      {"B01 and E61 in one row: order 1 from row 0, then the wrap",
       song({"---\n--- .. .. E60\n--- .. .. B01|--- .. .. E61\n---\n", plain}, {0, 1}, 1), (3 + 4) * TICK},
  };
  for (const Case& c : cases) EXPECT_EQ(song_frames_of(c.module), c.frames) << c.what;

  // The rate sets the tick length: 960 frames at 48000 Hz, 441 at 22050.
  const xmw::Module two_orders = song({plain}, {0, 0}, 3);
  EXPECT_EQ(song_frames_of(two_orders, 48000), 8 * 3 * 960);
  EXPECT_EQ(song_frames_of(two_orders, 22050), 8 * 3 * 441);
}

TEST(SongFrames, ASongLongerThanTheCapIsCutThere) {
  install_memory_files();
  // 256 orders of a 256-row pattern at speed 31, BPM 32: about 44 hours.
  xmw::Module m = song({""}, std::vector<uint8_t>(256, 0), 31, 256);
  m.bpm = 32;
  EXPECT_EQ(song_frames_of(m, XM_RATE_MIN), int64_t{XM_SONG_MAX_SECONDS} * XM_RATE_MIN);
}

TEST(SongFrames, RefusesNullBadRatesAndWhileTheTablesAreInUse) {
  install_memory_files();
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(xm_song_frames(nullptr, 44100), 0);
  EXPECT_EQ(xm_song_frames(m, XM_RATE_MIN - 1), 0);
  EXPECT_EQ(xm_song_frames(m, XM_RATE_MAX + 1), 0);
  const int64_t frames = xm_song_frames(m, 44100);
  EXPECT_GT(frames, 0);

  ASSERT_EQ(xm_render_begin(m, 44100), 1);
  EXPECT_EQ(xm_song_frames(m, 44100), 0);  // an offline render owns channels and voices
  ASSERT_EQ(xm_render_end(m), 1);
  EXPECT_EQ(xm_song_frames(m, 44100), frames);

  alloc_fail_after(1);
  EXPECT_EQ(xm_song_frames(m, 44100), 0);
  alloc_fail_reset();
  xm_free(m);
}

// Everything the dry run writes is put back: the module record, the
// finetunes (E5y), the global volume slide memory (Hxy, kept across plays),
// the module's channels, voices and geometry; a render after it equals one
// without it.
TEST(SongFrames, LeavesModuleChannelsVoicesAndGeometryAsTheyWere) {
  install_memory_files();
  xmw::Module with_effects = tune();
  with_effects.patterns[1].at(1, 1) = {xmw::note_number("C-4"), 2, 0, 14, 0x57};  // E57 finetune
  with_effects.patterns[1].at(2, 1) = {0, 0, 0, 17, 0x0F};                        // H0F memory
  XmModule* m = load_xm_module(with_effects);
  ASSERT_NE(m, nullptr);
  const std::vector<int16_t> fresh = offline(m, RING);  // also leaves channels and voices busy
  ASSERT_TRUE(has_sound(fresh));

  XmModule* dry = load_xm_module(with_effects);
  ASSERT_NE(dry, nullptr);
  static XmModule module_before;
  module_before = *dry;
  // The player's finetune table (what E5y writes) and the song's loaded
  // finetunes (never written).
  const auto finetunes = [&] {
    std::vector<int8_t> all(dry->finetunes, dry->finetunes + dry->song->own_samples + 1);
    for (int i = 0; i < dry->song->num_instruments; ++i)
      for (int s = 0; s < dry->song->instruments[i].num_samples; ++s)
        all.push_back(dry->song->instruments[i].samples[s]->finetune);
    return all;
  };
  ASSERT_GT(dry->song->own_samples, 0);
  const std::vector<int8_t> finetunes_before = finetunes();

  ASSERT_GT(xm_song_frames(dry, 22050), 0);

  EXPECT_EQ(std::memcmp(&module_before, dry, sizeof(XmModule)), 0);
  EXPECT_EQ(finetunes(), finetunes_before);
  EXPECT_EQ(offline(dry, RING), fresh);
  xm_free(dry);
  xm_free(m);
}

TEST(SongFrames, RealModulesEndWithinTheCapAndRenderAsBefore) {
  XM_REQUIRE_SHARED_MODULES();
  install_memory_files();
  for (const std::string& file : shared_module_files()) {
    XmModule* m = xm_load(shared_module_path(file).c_str(), nullptr);
    ASSERT_NE(m, nullptr) << file;
    const std::vector<int16_t> before = offline(m, 44100);
    const int64_t frames = xm_song_frames(m, 44100);
    EXPECT_GT(frames, 44100) << file;
    EXPECT_LT(frames, int64_t{XM_SONG_MAX_SECONDS} * 44100) << file;
    EXPECT_EQ(offline(m, 44100), before) << file;
    xm_free(m);
  }
}

// ---- playback with an end, on the virtual device with a manual clock ----

class PlayFrames : public VirtualDeviceTest {
 protected:
  // Plays `module` with an end, lets the device play `frames` frames in
  // irregular steps, stops, and returns what the device played.
  std::vector<int16_t> play_and_capture(XmModule* module, int64_t end, int32_t frames) {
    if (!virtual_device_capture_begin(static_cast<size_t>(frames) * 4)) return {};
    if (xm_play_frames(module, end) != 1) return {};
    uint32_t step = 11;
    for (int64_t played = 0; played < frames; played += step) {
      step = (step * 7919 + 13) % 6000 + 1;
      if (!advance(step)) return {};
    }
    xm_stop(module);
    if (virtual_device_capture_size() < static_cast<size_t>(frames) * 4) return {};
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    std::memcpy(pcm.data(), virtual_device_capture_data(), pcm.size() * 2);
    return pcm;
  }
};

bool silent_from(const std::vector<int16_t>& pcm, int64_t frame) {
  for (size_t i = static_cast<size_t>(frame) * 2; i < pcm.size(); ++i)
    if (pcm[i] != 0) return false;
  return true;
}

TEST_F(PlayFrames, TheDevicePlaysTheOfflineStreamUpToTheEndThenSilence) {
  XmModule* short_song = load_xm_module(song({"C-4 01 .. ...|E-4 01 .. ...\n---\nG-4 01 .. ...\n"}, {0, 0}, 3));
  XmModule* long_song = load_xm_module(tune());
  ASSERT_NE(short_song, nullptr);
  ASSERT_NE(long_song, nullptr);
  const int64_t song_end = xm_song_frames(short_song, 44100);
  ASSERT_EQ(song_end, 8 * 3 * TICK);
  struct Case {
    XmModule* module;
    int64_t end;
    int32_t frames;
  };
  // Within a tick, on the song's end (a tick boundary), at once, and past
  // the pre-rendered ring (made on the streaming thread).
  const Case cases[] = {{short_song, 5000, 30000},
                        {short_song, song_end, 30000},
                        {short_song, 0, 3000},
                        {long_song, RING + 1000, RING + 3 * BLOCK}};
  for (const Case& c : cases) {
    const std::vector<int16_t> expected = offline(c.module, c.frames);
    ASSERT_TRUE(has_sound(std::vector<int16_t>(expected.begin() + 2 * c.end, expected.end())));
    const std::vector<int16_t> played = play_and_capture(c.module, c.end, c.frames);
    ASSERT_EQ(played.size(), expected.size()) << "end " << c.end;
    EXPECT_EQ(std::memcmp(played.data(), expected.data(), static_cast<size_t>(c.end) * 4), 0) << "end " << c.end;
    EXPECT_TRUE(silent_from(played, c.end)) << "end " << c.end;
  }
  xm_free(short_song);
  xm_free(long_song);
}

TEST_F(PlayFrames, TheEndHoldsForOnePlaybackOnly) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  const int32_t frames = 3 * BLOCK;
  const std::vector<int16_t> expected = offline(m, frames);
  ASSERT_EQ(xm_play_frames(m, 100), 1);
  ASSERT_EQ(xm_stop(m), 1);
  EXPECT_EQ(offline(m, frames), expected);  // an offline render has no end

  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(frames) * 4));
  ASSERT_EQ(xm_play(m), 1);  // neither has a plain xm_play
  ASSERT_TRUE(advance(frames));
  ASSERT_EQ(xm_stop(m), 1);
  ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
  EXPECT_EQ(std::memcmp(virtual_device_capture_data(), expected.data(), static_cast<size_t>(frames) * 4), 0);

  EXPECT_EQ(xm_play_frames(nullptr, 10), 0);
  xm_free(m);
}

TEST_F(PlayFrames, FramesPlayedFollowTheDeviceAcrossItsCounterWrap) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(xm_get_frames_played(m), 0);  // stopped
  // The 32-bit byte counter wraps 1000 frames into the playback.
  virtual_device_set_counter_origin(0u - 4000u);
  ASSERT_EQ(xm_play_frames(m, -1), 1);
  EXPECT_EQ(xm_get_frames_played(m), 0);
  for (uint32_t step : {999u, 1u, 1u, 5000u}) {
    const int64_t before = xm_get_frames_played(m);
    ASSERT_TRUE(advance(step));
    EXPECT_EQ(xm_get_frames_played(m), before + step);
  }
  EXPECT_EQ(xm_get_frames_played(nullptr), 0);
  ASSERT_EQ(xm_stop(m), 1);
  EXPECT_EQ(xm_get_frames_played(m), 0);

  ASSERT_EQ(xm_render_begin(m, 44100), 1);
  EXPECT_EQ(xm_get_frames_played(m), 0);  // offline: no device
  ASSERT_EQ(xm_render_end(m), 1);
  xm_free(m);
}

}  // namespace
