// test_instances.cpp — the player as a library: each module renders on its
// own (eight at once in eight threads, one beside the device's playback of
// another), loading from memory, the exact seek by frame and by order/row,
// channel mute and float output. Real modules where the folder is present,
// otherwise the writer's fixtures alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/session.h"
#include "replay/player.h"
#include "replay/clock.h"
#include "replay_harness.h"
#include "test_playback_fixture.h"
#include "xm_test_support.h"

using namespace xmplayer;

namespace {

using namespace playback_test;

// The next `frames` frames of the module's offline render, in chunks of
// `chunk`.
std::vector<int16_t> render_more(XmModule* m, int32_t frames, int32_t chunk = 1000) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(chunk, frames - done);
    if (xm_render(m, pcm.data() + static_cast<size_t>(done) * 2, n) != n) return {};
    done += n;
  }
  return pcm;
}

// `frames` frames of the module's offline render at `rate` from play start.
std::vector<int16_t> render(XmModule* m, int32_t rate, int32_t frames, int32_t chunk = 1000) {
  if (!xm_render_begin(m, rate)) return {};
  std::vector<int16_t> pcm = render_more(m, frames, chunk);
  xm_render_end(m);
  return pcm;
}

// The modules the tests use: every real module (file name, bytes), or the
// writer's fixtures when the folder is absent.
std::vector<std::pair<std::string, std::vector<uint8_t>>> modules_to_test() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  if (shared_modules_available()) {
    for (const std::string& f : shared_module_files()) out.emplace_back(f, read_file_bytes(shared_module_path(f)));
  }
  if (out.empty()) out.emplace_back("tune", xmw::write_xm(tune()));
  return out;
}

// A fixture with what a seek must carry over: a pattern loop (E60 / E62), a
// jump (B02 in order 1 skips its rows 3..7), volume slides (ramps on every
// tick), a note released into its fadeout, a sample offset, and a finetune
// set by E5y on the 18th sample of the instrument (a seek starts from the
// finetunes play start found).
xmw::Module seek_fixture() {
  xmw::Sample s = test_sample(3000);
  s.loop_type = 1;
  s.loop_start = 1000;
  s.loop_length = 2000;
  xmw::Instrument ins = xmw::simple_instrument(s);
  // 18 samples: notes from C-5 on play the last, whose finetune E5y sets.
  for (int k = 1; k < 18; ++k) ins.samples.push_back(s);
  for (int n = 48; n < 96; ++n) ins.note_map[static_cast<size_t>(n)] = 17;
  ins.fadeout = 600;
  ins.volume_env.points = {{0, 64}, {10, 40}, {30, 64}};
  ins.volume_env.sustain = 1;
  ins.volume_env.flags = 1 | 2;
  xmw::Module m;
  m.channels = 2;
  m.speed = 4;
  m.bpm = 140;
  m.patterns.push_back(xmw::parse_pattern(2, 8, R"(
C-4 01 .. ... | E-4 01 .. A04
--- .. .. E60 | --- .. .. A40
D-4 01 .. ... | --- .. .. 904
--- .. .. E62 | === .. .. ...
)"));
  m.patterns.push_back(xmw::parse_pattern(2, 8, R"(
G-4 01 .. ... | C-5 01 .. E5C
--- .. .. A08 | === .. .. ...
--- .. .. B02 | --- .. .. ...
)"));
  m.patterns.push_back(xmw::parse_pattern(2, 8, R"(
A-4 01 .. ... | --- .. .. ...
)"));
  m.orders = {0, 1, 2};
  m.instruments = {ins};
  return m;
}

// (order, row) -> the song frame of its first tick, on its first visit,
// from a tick walk of the clock alone (up to `frames` frames).
std::map<std::pair<int, int>, int64_t> first_visits(const std::vector<uint8_t>& bytes, int32_t rate, int64_t frames) {
  std::map<std::pair<int, int>, int64_t> visits;
  XmModule* m = load_xm_bytes(bytes);
  if (!m) return visits;
  m->geometry = geometry_for(rate);
  reset_play_state(m);
  reset_voices(m->voices);
  reset_channels(m);
  for (int64_t at = 0; at < frames;) {
    const bool row_start = m->clock.tick == 0;
    run_tick(m);
    if (row_start) visits.emplace(std::make_pair(m->clock.order, m->clock.row), at);
    at += m->clock.frames_per_tick;
  }
  xm_free(m);
  return visits;
}

// ---- one player per module ------------------------------------------------

TEST(Instances, EightModulesInEightThreadsEachRenderAsAlone) {
  install_memory_files();
  auto all = modules_to_test();
  constexpr int THREADS = 8;
  constexpr int32_t FRAMES = 3 * 44100;
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < THREADS; ++i) files.push_back(all[(i * 5) % all.size()].second);
  std::vector<std::vector<int16_t>> solo(THREADS);
  for (int i = 0; i < THREADS; ++i) {
    XmModule* m = load_xm_bytes(files[i]);
    ASSERT_NE(m, nullptr);
    solo[i] = render(m, i % 2 ? 48000 : 44100, FRAMES);
    xm_free(m);
    ASSERT_TRUE(has_sound(solo[i])) << i;
  }
  std::vector<std::vector<int16_t>> together(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      XmModule* m = xm_load_memory(files[i].data(), files[i].size(), nullptr);
      if (!m) return;
      together[i] = render(m, i % 2 ? 48000 : 44100, FRAMES, 300 + 211 * i);
      xm_free(m);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < THREADS; ++i) EXPECT_TRUE(together[i] == solo[i]) << "module " << i;
}

TEST_F(VirtualDeviceTest, OneModuleRendersWhileAnotherPlaysOnTheDevice) {
  XmModule* playing = load_xm_module(tune());
  xmw::Module other_tune = tune();
  other_tune.bpm = 150;
  XmModule* rendered = load_xm_module(other_tune);
  ASSERT_NE(playing, nullptr);
  ASSERT_NE(rendered, nullptr);
  const int32_t frames = RING + 10 * BLOCK;
  const std::vector<int16_t> expected_played = offline(playing, frames);
  const std::vector<int16_t> expected_rendered = render(rendered, 22050, frames);

  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(frames) * 4));
  ASSERT_EQ(xm_play(playing), 1);
  ASSERT_EQ(xm_render_begin(rendered, 22050), 1);  // leaves the playback alone
  std::vector<int16_t> got(static_cast<size_t>(frames) * 2);
  for (int32_t done = 0; done < frames; done += 1500) {
    const int32_t n = std::min(1500, frames - done);
    ASSERT_EQ(xm_render(rendered, got.data() + static_cast<size_t>(done) * 2, n), n);
    ASSERT_TRUE(advance(static_cast<uint32_t>(n)));
  }
  EXPECT_EQ(session.playing, playing);
  EXPECT_EQ(xm_song_frames(rendered, 44100), 0);  // it renders
  ASSERT_EQ(xm_stop(playing), 1);
  EXPECT_EQ(xm_render_end(rendered), 1);
  EXPECT_TRUE(got == expected_rendered);
  ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
  EXPECT_EQ(std::memcmp(virtual_device_capture_data(), expected_played.data(), static_cast<size_t>(frames) * 4), 0);
  xm_free(playing);
  xm_free(rendered);
}

// ---- loading from memory ----------------------------------------------------

TEST(LoadMemory, EveryModuleGivesTheSameRecordsAndRenderAsFromAFile) {
  install_memory_files();
  for (const auto& [name, bytes] : modules_to_test()) {
    SCOPED_TRACE(name);
    XmModule* a = load_xm_bytes(bytes);
    XmModule* b = xm_load_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    XmModuleInfo ia{}, ib{};
    ASSERT_EQ(xm_module_info(a, &ia), 1);
    ASSERT_EQ(xm_module_info(b, &ib), 1);
    EXPECT_EQ(std::memcmp(&ia, &ib, sizeof ia), 0);
    EXPECT_EQ(std::memcmp(a->song->order_table, b->song->order_table, 256), 0);
    for (int32_t p = 0; p < a->song->num_patterns_alloc; ++p) {
      ASSERT_EQ(a->song->patterns[p].num_rows, b->song->patterns[p].num_rows);
      ASSERT_EQ(a->song->patterns[p].cells == nullptr, b->song->patterns[p].cells == nullptr);
      if (a->song->patterns[p].cells == nullptr) continue;
      EXPECT_EQ(std::memcmp(a->song->patterns[p].cells, b->song->patterns[p].cells,
                            sizeof(Cell) * a->song->patterns[p].num_rows * a->song->num_channels),
                0)
          << "pattern " << p;
    }
    for (int32_t i = 0; i < a->song->num_instruments; ++i) {
      const Instrument& x = a->song->instruments[i];
      const Instrument& y = b->song->instruments[i];
      ASSERT_EQ(x.num_samples, y.num_samples);
      EXPECT_EQ(std::memcmp(x.volume_envelope, y.volume_envelope, sizeof x.volume_envelope), 0);
      EXPECT_EQ(x.fadeout, y.fadeout);
      for (int32_t s = 0; s < x.num_samples; ++s) {
        ASSERT_EQ(x.samples[s]->length, y.samples[s]->length);
        ASSERT_EQ(x.samples[s]->data == nullptr, y.samples[s]->data == nullptr);
        if (x.samples[s]->data == nullptr) continue;  // no data (length 0)
        EXPECT_EQ(std::memcmp(x.samples[s]->data, y.samples[s]->data, sizeof(int16_t) * x.samples[s]->length), 0);
      }
    }
    EXPECT_TRUE(render(a, 44100, 44100) == render(b, 44100, 44100));
    xm_free(a);
    xm_free(b);
  }
}

TEST(LoadMemory, NeedsNoCallbacksAndRefusesWhatIsNoBuffer) {
  xm_set_file_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr);
  const std::vector<uint8_t> bytes = xmw::write_xm(tune());
  XmModule* m = xm_load_memory(bytes.data(), bytes.size(), nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_OK);
  xm_free(m);
  EXPECT_EQ(xm_load_memory(nullptr, 100, nullptr), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_OPEN_FAILED);
  EXPECT_EQ(xm_load_memory(bytes.data(), size_t{1} << 31, nullptr), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_TOO_LARGE);
  EXPECT_EQ(xm_load_memory(bytes.data(), 0, nullptr), nullptr);
  EXPECT_EQ(xm_load_error(), XM_LOAD_NOT_XM);
  // Every cut of the file: read only within the bytes given (the sanitizer
  // build sees a read past a cut copy) and the reason of the file path.
  install_memory_files();
  for (size_t cut = 0; cut < bytes.size(); cut += 37) {
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    XmModule* from_file = load_xm_bytes(part);
    const int32_t file_reason = from_file ? XM_LOAD_OK : xm_load_error();
    XmModule* from_memory = xm_load_memory(part.data(), part.size(), nullptr);
    EXPECT_EQ(from_memory ? XM_LOAD_OK : xm_load_error(), file_reason) << "cut at " << cut;
    xm_free(from_file);
    xm_free(from_memory);
  }
}

// ---- exact seek -------------------------------------------------------------

// Seeks of `m` (rendering at `rate`) to frames and to first visits of rows,
// each compared with the straight render `straight` from that frame on.
void check_seeks(XmModule* m, const std::vector<uint8_t>& bytes, int32_t rate, const std::vector<int16_t>& straight,
                 std::mt19937& rng, int frame_seeks, int row_seeks, const std::string& what) {
  const int64_t total = static_cast<int64_t>(straight.size() / 2);
  const int32_t compare = rate / 4;
  std::vector<int16_t> got(static_cast<size_t>(compare) * 2);
  auto check_from = [&](int64_t frame, const std::string& where) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(compare, total - frame));
    ASSERT_EQ(xm_render(m, got.data(), n), n);
    EXPECT_EQ(std::memcmp(got.data(), straight.data() + frame * 2, static_cast<size_t>(n) * 4), 0)
        << what << " at " << rate << " Hz, " << where;
  };
  for (int k = 0; k < frame_seeks; ++k) {
    const int64_t frame = std::uniform_int_distribution<int64_t>(0, total - 1)(rng);
    ASSERT_EQ(xm_seek_frame(m, frame), 1);
    check_from(frame, "frame " + std::to_string(frame));
  }
  const auto visits = first_visits(bytes, rate, total);
  std::vector<std::pair<std::pair<int, int>, int64_t>> rows(visits.begin(), visits.end());
  for (int k = 0; k < row_seeks && !rows.empty(); ++k) {
    const auto& [position, frame] = rows[std::uniform_int_distribution<size_t>(0, rows.size() - 1)(rng)];
    const std::string where = "order " + std::to_string(position.first) + " row " + std::to_string(position.second);
    ASSERT_EQ(xm_seek_order_row(m, position.first, position.second), 1) << where;
    check_from(frame, where);
  }
  xm_render_end(m);
}

TEST(Seek, EveryRowAndFrameOfTheFixtureGivesTheStraightRender) {
  const std::vector<uint8_t> bytes = xmw::write_xm(seek_fixture());
  for (int32_t rate : {44100, 22050}) {
    XmModule* m = xm_load_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(m, nullptr);
    const int64_t song = xm_song_frames(m, rate);
    // The straight render and the seeks in one render: the seeks start from
    // what this play start found (the straight render changes a finetune).
    ASSERT_EQ(xm_render_begin(m, rate), 1);
    const std::vector<int16_t> straight = render_more(m, static_cast<int32_t>(song + rate));
    ASSERT_TRUE(has_sound(straight));
    // Every row's first visit: into the loop, after the jump, in a fadeout.
    const auto visits = first_visits(bytes, rate, song);
    std::vector<int16_t> got(2 * 2000);
    for (const auto& [position, frame] : visits) {
      ASSERT_EQ(xm_seek_order_row(m, position.first, position.second), 1) << position.first << "/" << position.second;
      ASSERT_EQ(xm_render(m, got.data(), 2000), 2000);
      EXPECT_EQ(std::memcmp(got.data(), straight.data() + frame * 2, 2000 * 4), 0)
          << "order " << position.first << " row " << position.second << " at " << rate;
    }
    EXPECT_EQ(visits.count({1, 5}), 0u);
    EXPECT_EQ(xm_seek_order_row(m, 1, 5), 0);  // skipped by the jump: never played
    EXPECT_EQ(xm_seek_order_row(m, 9, 0), 0);  // beyond the song
    EXPECT_EQ(xm_seek_order_row(m, 0, 200), 0);
    EXPECT_EQ(xm_seek_frame(m, -1), 0);
    // Frames all over the song, also inside ramps (every 211th frame).
    for (int64_t frame = 0; frame < song; frame += 211 * 13) {
      ASSERT_EQ(xm_seek_frame(m, frame), 1);
      ASSERT_EQ(xm_render(m, got.data(), 1000), 1000);
      EXPECT_EQ(std::memcmp(got.data(), straight.data() + frame * 2, 1000 * 4), 0) << "frame " << frame;
    }
    xm_render_end(m);
    EXPECT_EQ(xm_seek_frame(m, 0), 0);  // neither plays nor renders
    xm_free(m);
  }
}

TEST(Seek, RandomRowsAndFramesOfEveryRealModuleAtTwoRates) {
  XM_REQUIRE_SHARED_MODULES();
  install_memory_files();
  std::mt19937 rng(15);
  for (const auto& [name, bytes] : modules_to_test()) {
    for (int32_t rate : {44100, 22050}) {
      XmModule* m = load_xm_bytes(bytes);
      ASSERT_NE(m, nullptr) << name;
      const int64_t song = xm_song_frames(m, rate);
      const int32_t frames = static_cast<int32_t>(std::min<int64_t>(song, int64_t{20} * rate));
      ASSERT_EQ(xm_render_begin(m, rate), 1);
      const std::vector<int16_t> straight = render_more(m, frames);
      ASSERT_FALSE(straight.empty()) << name;
      check_seeks(m, bytes, rate, straight, rng, 3, 3, name);
      xm_free(m);
    }
  }
}

TEST_F(VirtualDeviceTest, SeekWhilePlayingGoesOnFromTheBlockHoldingTheFrameOrRow) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  const int32_t frames = 3 * RING;
  const std::vector<int16_t> straight = offline(m, frames);
  const auto visits = first_visits(xmw::write_xm(tune()), 44100, frames);
  ASSERT_EQ(visits.count({1, 3}), 1u);
  // One capture from play start (set up while nothing plays): the frames
  // played before the first seek, between the seeks, and after the second.
  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(2 * RING) * 4));
  ASSERT_EQ(xm_play(m), 1);
  const int32_t before = 5 * BLOCK;
  ASSERT_TRUE(advance(before));
  const int64_t target = 2 * RING + 3 * BLOCK + 100;
  ASSERT_EQ(xm_seek_frame(m, target), 1);
  EXPECT_EQ(session.playing, m);
  int32_t between = 0;
  for (; between < RING / 2; between += 2000) ASSERT_TRUE(advance(2000));

  // By row: the search runs beside the streaming thread; a row the song
  // never reaches leaves the playback as it is, a reached one moves it.
  EXPECT_EQ(xm_seek_order_row(m, 9, 0), 0);
  EXPECT_EQ(session.playing, m);
  ASSERT_TRUE(advance(2000));
  between += 2000;
  ASSERT_EQ(xm_seek_order_row(m, 1, 3), 1);
  int32_t after = 0;
  for (; after < RING / 2; after += 2000) ASSERT_TRUE(advance(2000));
  ASSERT_EQ(xm_stop(m), 1);

  const int64_t block_start = target / BLOCK * BLOCK;
  const int64_t row_block = visits.at({1, 3}) / BLOCK * BLOCK;
  ASSERT_EQ(virtual_device_capture_size(), static_cast<size_t>(before + between + after) * 4);
  const int16_t* got = reinterpret_cast<const int16_t*>(virtual_device_capture_data());
  EXPECT_EQ(std::memcmp(got, straight.data(), static_cast<size_t>(before) * 4), 0);
  EXPECT_EQ(std::memcmp(got + before * 2, straight.data() + block_start * 2, static_cast<size_t>(between) * 4), 0);
  EXPECT_EQ(std::memcmp(got + (before + between) * 2, straight.data() + row_block * 2, static_cast<size_t>(after) * 4),
            0);
  xm_free(m);
}

// ---- channel mute -----------------------------------------------------------

TEST(Mute, AMutedChannelAddsNothingAndAnUnmuteGoesOnExactly) {
  xmw::Module both = seek_fixture();
  xmw::Module first_only = both;
  for (auto& p : first_only.patterns)
    for (int r = 0; r < p.rows; ++r)
      p.at(r, 1) = {};  // channel 1 emptied (it has no song-wide effects... B/E6 are in 0)
  const std::vector<uint8_t> a = xmw::write_xm(both), b = xmw::write_xm(first_only);
  XmModule* m = xm_load_memory(a.data(), a.size(), nullptr);
  XmModule* alone = xm_load_memory(b.data(), b.size(), nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(alone, nullptr);
  const int32_t block = geometry_for(44100).block_frames;
  const int32_t frames = 40 * block;
  const std::vector<int16_t> straight = render(m, 44100, frames);
  const std::vector<int16_t> without = render(alone, 44100, frames);
  ASSERT_TRUE(straight != without);

  // Muted from block 10 to block 25 (set between two blocks' worth of frames).
  ASSERT_EQ(xm_render_begin(m, 44100), 1);
  std::vector<int16_t> got(static_cast<size_t>(frames) * 2);
  ASSERT_EQ(xm_render(m, got.data(), 10 * block - 1), 10 * block - 1);
  EXPECT_EQ(xm_set_channel_mute(m, 1, 1), 1);
  EXPECT_EQ(xm_get_channel_mute(m, 1), 1);
  ASSERT_EQ(xm_render(m, got.data() + (10 * block - 1) * 2, 15 * block), 15 * block);
  EXPECT_EQ(xm_set_channel_mute(m, 1, 0), 1);
  ASSERT_EQ(xm_render(m, got.data() + (25 * block - 1) * 2, 15 * block + 1), 15 * block + 1);
  xm_render_end(m);
  const size_t b10 = static_cast<size_t>(10 * block) * 2, b25 = static_cast<size_t>(25 * block) * 2;
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + b10, straight.begin()));
  EXPECT_TRUE(std::equal(got.begin() + b10, got.begin() + b25, without.begin() + b10)) << "muted: channel 0 alone";
  EXPECT_TRUE(std::equal(got.begin() + b25, got.end(), straight.begin() + b25)) << "unmuted: as if never muted";

  EXPECT_EQ(xm_set_channel_mute(m, -1, 1), 0);
  EXPECT_EQ(xm_set_channel_mute(m, 2, 1), 0);  // the module has channels 0 and 1
  EXPECT_EQ(xm_set_channel_mute(m, 64, 1), 0);
  EXPECT_EQ(xm_set_channel_mute(nullptr, 0, 1), 0);
  EXPECT_EQ(xm_get_channel_mute(m, 1), 0);
  // All channels muted: silence, from the first block.
  for (int c = 0; c < 2; ++c) xm_set_channel_mute(m, c, 1);
  EXPECT_FALSE(has_sound(render(m, 44100, 10 * block)));
  xm_free(m);
  xm_free(alone);
}

// The largest real module (the most channels and samples of the folder's
// big files), or the writer's tune when the folder is absent.
std::vector<uint8_t> largest_module(std::string* name) {
  std::string best;
  uintmax_t best_size = 0;
  if (shared_modules_available()) {
    for (const std::string& f : shared_module_files()) {
      const uintmax_t size = std::filesystem::file_size(shared_module_path(f));
      if (size > best_size) best = f, best_size = size;
    }
  }
  if (best.empty()) {
    *name = "tune";
    return xmw::write_xm(tune());
  }
  *name = best;
  return read_file_bytes(shared_module_path(best));
}

// The offline render of `frames` frames with channel `channel` muted from
// block `from` to block `to` (-1: never unmuted): each mask set after the
// block before it was handed out, which is when it is read.
std::vector<int16_t> render_muted(XmModule* m, int32_t frames, int32_t channel, int64_t from, int64_t to) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  if (!xm_render_begin(m, 44100)) return {};
  int32_t done = 0;
  auto upto = [&](int64_t frame) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(frame, frames)) - done;
    if (n > 0 && xm_render(m, pcm.data() + static_cast<size_t>(done) * 2, n) == n) done += n;
  };
  upto((from - 1) * BLOCK);
  xm_set_channel_mute(m, channel, 1);
  if (to >= 0) {
    upto((to - 1) * BLOCK);
    xm_set_channel_mute(m, channel, 0);
  }
  upto(frames);
  xm_render_end(m);
  xm_set_channel_mute(m, channel, 0);
  if (done != frames) return {};
  return pcm;
}

// The first frame at or after `from` where two streams differ (-1: none).
int64_t first_difference(const int16_t* a, const std::vector<int16_t>& b, int64_t from, int64_t frames) {
  for (int64_t f = from; f < frames; ++f)
    if (a[f * 2] != b[static_cast<size_t>(f) * 2] || a[f * 2 + 1] != b[static_cast<size_t>(f) * 2 + 1]) return f;
  return -1;
}

// Played through the device, a mute and an unmute mid-song are heard from
// the block after the one the device plays when the streaming thread sees
// them (not a ring later): the ring ahead is rendered again from there, and
// the stream is then exactly the offline render with the mask set from that
// block. The mute lands while the device plays the ring's last block, so
// the re-render starts at the ring's first.
void mute_and_unmute_on_the_device(const std::string& name, const std::vector<uint8_t>& bytes) {
  // Each render on a module just loaded: play start keeps the finetunes
  // that E5y wrote in an earlier render of the same module.
  auto render_fresh = [&](auto how) {
    XmModule* r = xm_load_memory(bytes.data(), bytes.size(), nullptr);
    std::vector<int16_t> pcm = r ? how(r) : std::vector<int16_t>{};
    xm_free(r);
    return pcm;
  };
  XmModule* m = xm_load_memory(bytes.data(), bytes.size(), nullptr);
  ASSERT_NE(m, nullptr) << name;
  const int64_t mute_at = RING + 99 * BLOCK + 300;  // ring block 99, song block 199
  const int64_t unmute_at = mute_at + 37 * BLOCK + 500;
  const int32_t frames = static_cast<int32_t>(unmute_at + RING + 3 * BLOCK);
  const int64_t muted_from = mute_at / BLOCK + 1, unmuted_from = unmute_at / BLOCK + 1;
  const std::vector<int16_t> straight = render_fresh([&](XmModule* r) { return offline(r, frames); });
  ASSERT_FALSE(straight.empty());
  // A channel that sounds in both first blocks of a change, so that both
  // show where they were heard.
  int32_t channel = -1;
  std::vector<int16_t> muted_only;
  for (int32_t c = 0; c < m->song->num_channels && channel < 0; ++c) {
    muted_only = render_fresh([&](XmModule* r) { return render_muted(r, frames, c, muted_from, -1); });
    const size_t a = static_cast<size_t>(muted_from * BLOCK) * 2, b = static_cast<size_t>(unmuted_from * BLOCK) * 2;
    if (!std::equal(muted_only.begin() + a, muted_only.begin() + a + BLOCK * 2, straight.begin() + a) &&
        !std::equal(muted_only.begin() + b, muted_only.begin() + b + BLOCK * 2, straight.begin() + b))
      channel = c;
  }
  ASSERT_GE(channel, 0) << name << ": no channel sounds in both blocks";
  const std::vector<int16_t> expected =
      render_fresh([&](XmModule* r) { return render_muted(r, frames, channel, muted_from, unmuted_from); });
  ASSERT_FALSE(expected.empty());

  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(frames) * 4));
  ASSERT_EQ(xm_play(m), 1);
  auto play_to = [&](int64_t frame) {
    for (int64_t at = static_cast<int64_t>(virtual_device_frames_played()); at < frame; at += 8000)
      if (!advance(static_cast<uint32_t>(std::min<int64_t>(8000, frame - at)))) return false;
    return true;
  };
  ASSERT_TRUE(play_to(mute_at));
  ASSERT_EQ(xm_set_channel_mute(m, channel, 1), 1);
  ASSERT_TRUE(settle());  // the thread has looked at the mask and rendered the ring again
  ASSERT_TRUE(play_to(unmute_at));
  ASSERT_EQ(xm_set_channel_mute(m, channel, 0), 1);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(play_to(frames));
  ASSERT_EQ(xm_stop(m), 1);

  ASSERT_EQ(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
  const int16_t* got = reinterpret_cast<const int16_t*>(virtual_device_capture_data());
  // Heard from the first frame of the block after the playing one, each time.
  EXPECT_EQ(first_difference(got, straight, 0, frames), muted_from * BLOCK) << name << " channel " << channel;
  EXPECT_EQ(first_difference(got, muted_only, muted_from * BLOCK, frames), unmuted_from * BLOCK) << name;
  EXPECT_EQ(std::memcmp(got, expected.data(), static_cast<size_t>(frames) * 4), 0) << name;
  xm_free(m);
}

TEST_F(VirtualDeviceTest, MuteAndUnmuteOnTheDeviceAreHeardFromTheNextBlock) {
  std::string name;
  const std::vector<uint8_t> bytes = largest_module(&name);
  mute_and_unmute_on_the_device(name, bytes);
  // The seek fixture: a pattern loop, a jump, ramps, a fadeout and an E5y
  // finetune within the stretch the re-render steps through.
  mute_and_unmute_on_the_device("seek fixture", xmw::write_xm(seek_fixture()));
  // E5y changing a sample's finetune every few blocks, so that the ring
  // ahead holds notes played at both finetunes: the re-render takes the
  // finetune back to what the block it starts at had.
  xmw::Sample looped = test_sample(3000);
  looped.loop_type = 1;
  looped.loop_start = 500;
  looped.loop_length = 2500;
  xmw::Module finetunes;
  finetunes.channels = 2;
  finetunes.speed = 3;
  finetunes.bpm = 125;
  finetunes.instruments = {xmw::simple_instrument(looped)};
  finetunes.patterns.push_back(xmw::parse_pattern(2, 8, R"(
C-4 01 .. E52 | G-3 01 .. ...
D-4 01 .. ... | --- .. .. ...
E-4 01 .. E5E | --- .. .. ...
F-4 01 .. ... | --- .. .. ...
)"));
  finetunes.orders = {0};
  mute_and_unmute_on_the_device("finetune fixture", xmw::write_xm(finetunes));
}

// Right after a seek while playing, the state the re-render starts from is
// the one the seek reached (its block is no multiple of the checkpoints'
// spacing): a mute a few blocks later is still exact.
TEST_F(VirtualDeviceTest, MuteSoonAfterASeekWhilePlayingIsExactToo) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  const int64_t target = 2 * RING + 13 * BLOCK + 100;  // song block 213
  const int64_t seek_block = target / BLOCK;
  const int32_t after = 4 * BLOCK + 200;  // the device in song block 217
  const int64_t muted_from = seek_block + after / BLOCK + 1;
  const int32_t tail = RING + 2 * BLOCK;
  const int32_t frames = static_cast<int32_t>(seek_block * BLOCK) + after + tail;
  const std::vector<int16_t> straight = offline(m, frames);
  int32_t channel = -1;
  for (int32_t c = 0; c < m->song->num_channels && channel < 0; ++c) {
    const std::vector<int16_t> muted = render_muted(m, frames, c, muted_from, -1);
    const size_t a = static_cast<size_t>(muted_from * BLOCK) * 2;
    if (!std::equal(muted.begin() + a, muted.begin() + a + BLOCK * 2, straight.begin() + a)) channel = c;
  }
  ASSERT_GE(channel, 0);
  const std::vector<int16_t> expected = render_muted(m, frames, channel, muted_from, -1);

  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(5 * BLOCK + after + tail) * 4));
  ASSERT_EQ(xm_play(m), 1);
  ASSERT_TRUE(advance(5 * BLOCK));
  ASSERT_EQ(xm_seek_frame(m, target), 1);
  ASSERT_TRUE(advance(after));
  ASSERT_EQ(xm_set_channel_mute(m, channel, 1), 1);
  ASSERT_TRUE(settle());
  for (int32_t done = 0; done < tail; done += 2000)
    ASSERT_TRUE(advance(static_cast<uint32_t>(std::min(2000, tail - done))));
  ASSERT_EQ(xm_stop(m), 1);
  ASSERT_EQ(virtual_device_capture_size(), static_cast<size_t>(5 * BLOCK + after + tail) * 4);
  const int16_t* got = reinterpret_cast<const int16_t*>(virtual_device_capture_data()) + 5 * BLOCK * 2;
  EXPECT_EQ(std::memcmp(got, expected.data() + seek_block * BLOCK * 2, static_cast<size_t>(after + tail) * 4), 0);
  xm_free(m);
}

// Mutes toggled from another thread while the device plays on its steady
// clock: once the last change (all unmuted) has been seen, the stream is
// the plain render again.
TEST_F(VirtualDeviceTest, MutesFromAnotherThreadWhilePlayingInRealTime) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  const size_t capacity = static_cast<size_t>(8 * 44100);
  ASSERT_TRUE(virtual_device_capture_begin(capacity * 4));
  virtual_device_set_manual_clock(0);
  ASSERT_EQ(xm_play(m), 1);
  std::thread toggler([m] {
    for (int i = 0; i < 200; ++i) {
      xm_set_channel_mute(m, i % 4, (i / 4) % 2 == 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int c = 0; c < 4; ++c) xm_set_channel_mute(m, c, 0);
  });
  toggler.join();
  // Well past the block the last change is heard from (the thread looks
  // every 5 ms; a busy machine may delay it).
  const int64_t plain_from = (static_cast<int64_t>(virtual_device_frames_played()) / BLOCK + 25) * BLOCK;
  const int64_t frames = plain_from + 44100;
  ASSERT_LT(static_cast<size_t>(frames), capacity) << "the toggles took too long";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (virtual_device_capture_size() < static_cast<size_t>(frames) * 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(xm_stop(m), 1);
  ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
  const std::vector<int16_t> straight = offline(m, static_cast<int32_t>(frames));
  const int16_t* got = reinterpret_cast<const int16_t*>(virtual_device_capture_data());
  EXPECT_EQ(
      std::memcmp(got + plain_from * 2, straight.data() + plain_from * 2, static_cast<size_t>(frames - plain_from) * 4),
      0);
  EXPECT_NE(std::memcmp(got, straight.data(), static_cast<size_t>(plain_from) * 4), 0) << "the mutes were heard";
  xm_free(m);
}

// The search for a row runs while the streaming thread renders the player
// in real time: it plays a fresh player on the shared, read-only song and
// reads of the playing one only the start state its renderer keeps (the
// thread-sanitizer build makes every copy a call it sees, so a copy of
// what the thread writes would be reported), and finds the same frame each
// time.
TEST_F(VirtualDeviceTest, RowSearchesBesideTheStreamingThreadInRealTime) {
  XmModule* m = load_xm_module(tune());
  ASSERT_NE(m, nullptr);
  virtual_device_set_manual_clock(0);
  ASSERT_EQ(xm_play(m), 1);
  const int64_t first = xm_order_row_frame(m, 1, 3);
  ASSERT_GT(first, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) ASSERT_EQ(xm_order_row_frame(m, 1, 3), first);
  ASSERT_EQ(xm_stop(m), 1);
  xm_free(m);
}

// Above 32 channels a channel's partner voice is 64 away: muting channel 35
// silences voices 35 and 99 and nothing else.
TEST(Mute, WideModulesMuteBothVoicesOfTheChannel) {
  xmw::Module wide;
  wide.channels = 40;
  wide.orders = {0};
  wide.patterns.push_back(xmw::empty_pattern(40, 16));
  for (int r = 0; r < 16; r += 2) {
    wide.patterns[0].at(r, 0) = {static_cast<uint8_t>(49 + r), 1, 0, 0, 0};
    wide.patterns[0].at(r, 35) = {static_cast<uint8_t>(37 + r), 1, 0, 0, 0};  // retriggers: voice 35, then 99
  }
  wide.instruments.push_back(xmw::simple_instrument(test_sample(4000)));
  xmw::Module without = wide;
  for (int r = 0; r < 16; ++r) without.patterns[0].at(r, 35) = {};
  const std::vector<uint8_t> a = xmw::write_xm(wide), b = xmw::write_xm(without);
  XmModule* m = xm_load_memory(a.data(), a.size(), nullptr);
  XmModule* alone = xm_load_memory(b.data(), b.size(), nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(alone, nullptr);
  const int32_t frames = 3 * 44100;
  const std::vector<int16_t> straight = render(m, 44100, frames);
  ASSERT_EQ(xm_set_channel_mute(m, 35, 1), 1);
  EXPECT_EQ(xm_set_channel_mute(m, 40, 1), 0);
  const std::vector<int16_t> muted = render(m, 44100, frames);
  EXPECT_TRUE(muted != straight);
  EXPECT_TRUE(muted == render(alone, 44100, frames));
  xm_free(m);
  xm_free(alone);
}

// ---- float output -----------------------------------------------------------

TEST(FloatOutput, TimesTwoToTheFifteenthRoundedIsTheSixteenBitStream) {
  install_memory_files();
  long compared = 0, clipped = 0;
  for (const auto& [name, bytes] : modules_to_test()) {
    XmModule* m = load_xm_bytes(bytes);
    ASSERT_NE(m, nullptr) << name;
    const int32_t frames = 2 * 44100;
    const std::vector<int16_t> pcm = render(m, 44100, frames);
    std::vector<float> floats(static_cast<size_t>(frames) * 2);
    ASSERT_EQ(xm_render_begin(m, 44100), 1);
    for (int32_t done = 0; done < frames; done += 777) {
      const int32_t n = std::min(777, frames - done);
      ASSERT_EQ(xm_render_float(m, floats.data() + static_cast<size_t>(done) * 2, n), n);
    }
    EXPECT_EQ(xm_render_float(m, nullptr, 5), 0);
    xm_render_end(m);
    EXPECT_EQ(xm_render_float(m, floats.data(), 5), 0);  // not rendering
    for (size_t k = 0; k < floats.size(); ++k) {
      const float x = floats[k] * 32768.0f;
      if (x > 32767.0f || x < -32768.0f) {
        ++clipped;
        continue;  // handed out as it is; the 16-bit value saturates
      }
      ASSERT_EQ(static_cast<int16_t>(std::nearbyint(x)), pcm[k]) << name << " value " << k;
      ++compared;
    }
    xm_free(m);
  }
  std::printf("float values compared: %ld, beyond full scale: %ld\n", compared, clipped);
}

}  // namespace
