// test_reading.cpp — the playback reading as a library call: xm_set_reading
// takes a known reading of a stopped module only (not NULL, not while the
// module plays on the device or renders offline, not an unknown value) and
// the reading then holds for whole playbacks: play starts, exact seeks by
// frame and by row, the song's length and the row search all read the song
// in it. Every comparison is made within one reading (a render in the FT2
// reading against the FT2 reading's own straight render and its own clock
// walk), so the tests hold whatever the readings' differences are.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "mix/mix_geometry.h"
#include "replay/clock.h"
#include "replay/player.h"
#include "replay_harness.h"
#include "test_playback_fixture.h"
#include "xm_test_support.h"

using namespace xmplayer;

namespace {

using namespace playback_test;

constexpr int32_t RATE = 44100;
constexpr int32_t SPEED = 6;
constexpr int32_t TICK = 882;  // frames per tick at 125 BPM and 44100 Hz

#if XM_FT2_READING
constexpr bool HAVE_FT2 = true;
#else
constexpr bool HAVE_FT2 = false;  // the size build: only the standard reading
#endif

// Where the readings part: a pattern loop (E60 / E62) with a pattern delay
// (EE1) inside it, a note delay (ED3) with an instrument and volume column,
// tone portamento with its memory (305, 300), vibrato (4A4), a sample
// offset (960) and a key off into the fadeout, an arpeggio (037) on a
// panned channel, a global volume slide (H02) and a panning slide in the
// volume column (D2).
// The song's last row is plain, at speed 6 and 125 BPM (its 6 ticks of 882
// frames end the song where it wraps to order 0).
xmw::Module reading_fixture() {
  xmw::Sample s = test_sample(3000);
  s.loop_type = 1;
  s.loop_start = 1000;
  s.loop_length = 2000;
  xmw::Instrument ins = xmw::simple_instrument(s);
  ins.fadeout = 900;
  ins.volume_env.points = {{0, 64}, {8, 32}, {24, 56}};
  ins.volume_env.sustain = 1;
  ins.volume_env.flags = 1 | 2;
  ins.vibrato_type = 0;
  ins.vibrato_sweep = 8;
  ins.vibrato_depth = 4;
  ins.vibrato_rate = 16;
  xmw::Module m;
  m.channels = 3;
  m.speed = SPEED;
  m.bpm = 125;
  m.instruments = {ins, xmw::simple_instrument(test_sample(1500, 48, 40))};
  m.patterns.push_back(xmw::parse_pattern(3, 8, R"(
C-4 01 .. ... | E-4 02 .. 037 | G-3 01 .. ...
--- .. .. E60 | --- .. .. ... | --- .. D2 ...
D-4 01 30 EE1 | --- .. .. 4A4 | --- .. .. H02
--- .. .. E62 | === .. .. ... | C-5 .. .. 305
F-4 01 20 ED3 | --- .. .. ... | --- .. .. 300
--- .. .. 960 | A-4 02 .. ... | --- .. .. ...
=== .. .. ... | --- .. .. ... | === .. .. ...
--- .. .. ... | --- .. .. ... | --- .. .. ...
)"));
  m.patterns.push_back(xmw::parse_pattern(3, 4, R"(
G-4 01 .. ... | C-4 02 .. ... | --- .. .. ...
--- .. .. 4A4 | --- .. .. ... | --- .. .. ...
--- .. .. ... | --- .. .. ... | --- .. .. ...
--- .. .. ... | --- .. .. ... | --- .. .. ...
)"));
  m.orders = {0, 1};
  return m;
}

// (order, row) -> the song frame of its first tick on its first visit, from
// a walk of the clock (up to `frames` frames) in `reading`: the replayer's
// own ticks, without the dry run that the row search and the song's length
// use.
std::map<std::pair<int, int>, int64_t> first_visits(const std::vector<uint8_t>& bytes, int32_t reading,
                                                    int64_t frames) {
  std::map<std::pair<int, int>, int64_t> visits;
  XmModule* m = load_xm_bytes(bytes);
  if (!m) return visits;
  if (xm_set_reading(m, reading)) {
    m->geometry = geometry_for(RATE);
    reset_play_state(m);
    reset_voices(m->voices);
    reset_channels(m);
    for (int64_t at = 0; at < frames;) {
      const bool row_start = m->clock.tick == 0;
      run_tick(m);
      if (row_start) visits.emplace(std::make_pair(m->clock.order, m->clock.row), at);
      at += m->clock.frames_per_tick;
    }
  }
  xm_free(m);
  return visits;
}

std::vector<int16_t> render_frames(XmModule* m, int64_t frames) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  if (xm_render(m, pcm.data(), static_cast<int32_t>(frames)) != frames) return {};
  return pcm;
}

TEST(Reading, SetOnlyAKnownReadingOfAStoppedModule) {
  install_memory_files();
  EXPECT_EQ(xm_set_reading(nullptr, XM_READING_STANDARD), 0);
  EXPECT_EQ(xm_set_reading(nullptr, XM_READING_FT2), 0);
  EXPECT_EQ(xm_get_reading(nullptr), XM_READING_STANDARD);
  XmModule* m = load_xm_module(reading_fixture());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(xm_get_reading(m), XM_READING_STANDARD);  // every module's after its load
  for (int32_t unknown : {-1, 2, 255, 0x101}) EXPECT_EQ(xm_set_reading(m, unknown), 0) << unknown;
  EXPECT_EQ(xm_get_reading(m), XM_READING_STANDARD);
  EXPECT_EQ(xm_set_reading(m, XM_READING_FT2), HAVE_FT2 ? 1 : 0);
  if (!HAVE_FT2) {
    EXPECT_EQ(xm_get_reading(m), XM_READING_STANDARD);
    xm_free(m);
    GTEST_SKIP() << "this build has no FT2 reading (XM_FT2_READING off)";
  }
  EXPECT_EQ(xm_get_reading(m), XM_READING_FT2);
  EXPECT_EQ(xm_set_reading(m, 7), 0);  // an unknown value leaves the reading as it was
  EXPECT_EQ(xm_get_reading(m), XM_READING_FT2);
  // Rendering: refused either way, and the reading stays through the render.
  ASSERT_EQ(xm_render_begin(m, RATE), 1);
  EXPECT_EQ(xm_set_reading(m, XM_READING_STANDARD), 0);
  EXPECT_EQ(xm_set_reading(m, XM_READING_FT2), 0);
  EXPECT_EQ(xm_get_reading(m), XM_READING_FT2);
  std::vector<int16_t> pcm(2 * 1000);
  ASSERT_EQ(xm_render(m, pcm.data(), 1000), 1000);
  ASSERT_EQ(xm_seek_frame(m, 5000), 1);
  EXPECT_EQ(xm_set_reading(m, XM_READING_STANDARD), 0);
  EXPECT_EQ(xm_get_reading(m), XM_READING_FT2);
  ASSERT_EQ(xm_render_end(m), 1);
  // Stopped again: either way, as often as wanted; a reading set twice is
  // still that reading.
  EXPECT_EQ(xm_set_reading(m, XM_READING_STANDARD), 1);
  EXPECT_EQ(xm_get_reading(m), XM_READING_STANDARD);
  EXPECT_EQ(xm_set_reading(m, XM_READING_FT2), 1);
  EXPECT_EQ(xm_set_reading(m, XM_READING_FT2), 1);
  EXPECT_EQ(xm_get_reading(m), XM_READING_FT2);
  // A render begun again (a new playback) keeps the reading.
  ASSERT_EQ(xm_render_begin(m, RATE), 1);
  EXPECT_EQ(xm_get_reading(m), XM_READING_FT2);
  xm_free(m);  // ends the render
}

TEST_F(VirtualDeviceTest, ReadingIsRefusedWhilePlayingOnTheDeviceAndPlaysThere) {
  if (!HAVE_FT2) GTEST_SKIP() << "this build has no FT2 reading (XM_FT2_READING off)";
  XmModule* m = load_xm_module(reading_fixture());
  XmModule* reference = load_xm_module(reading_fixture());
  ASSERT_NE(m, nullptr);
  ASSERT_NE(reference, nullptr);
  ASSERT_EQ(xm_set_reading(reference, XM_READING_FT2), 1);
  const int32_t frames = 6 * BLOCK;
  const std::vector<int16_t> expected = offline(reference, frames);
  ASSERT_TRUE(has_sound(expected));

  ASSERT_EQ(xm_set_reading(m, XM_READING_FT2), 1);
  ASSERT_TRUE(virtual_device_capture_begin(static_cast<size_t>(frames) * 4));
  ASSERT_EQ(xm_play(m), 1);
  EXPECT_EQ(xm_set_reading(m, XM_READING_STANDARD), 0);
  EXPECT_EQ(xm_set_reading(m, XM_READING_FT2), 0);
  ASSERT_TRUE(advance(frames));
  EXPECT_EQ(xm_set_reading(m, XM_READING_STANDARD), 0);
  EXPECT_EQ(xm_get_reading(m), XM_READING_FT2);
  // What the device took is the offline render in the same reading.
  ASSERT_GE(virtual_device_capture_size(), static_cast<size_t>(frames) * 4);
  EXPECT_EQ(std::memcmp(virtual_device_capture_data(), expected.data(), static_cast<size_t>(frames) * 4), 0);
  ASSERT_EQ(xm_stop(m), 1);
  EXPECT_EQ(xm_set_reading(m, XM_READING_STANDARD), 1);
  // xm_play_frames too; a seek of the playing module keeps the reading.
  ASSERT_EQ(xm_set_reading(m, XM_READING_FT2), 1);
  ASSERT_EQ(xm_play_frames(m, 3 * RATE), 1);
  ASSERT_EQ(xm_seek_frame(m, 2 * BLOCK), 1);
  EXPECT_EQ(xm_set_reading(m, XM_READING_STANDARD), 0);
  EXPECT_EQ(xm_get_reading(m), XM_READING_FT2);
  xm_free(m);
  xm_free(reference);
}

TEST(Reading, SeeksGoOnAsTheStraightRenderInTheSameReading) {
  install_memory_files();
  const std::vector<uint8_t> bytes = xmw::write_xm(reading_fixture());
  for (int32_t reading : {XM_READING_STANDARD, XM_READING_FT2}) {
    if (reading == XM_READING_FT2 && !HAVE_FT2) continue;
    SCOPED_TRACE(reading == XM_READING_FT2 ? "FT2 reading" : "standard reading");
    XmModule* m = load_xm_bytes(bytes);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(xm_set_reading(m, reading), 1);
    const int64_t song = xm_song_frames(m, RATE);
    ASSERT_GT(song, 0);
    // The straight render and the seeks in one render (the seeks start from
    // what this play start found).
    ASSERT_EQ(xm_render_begin(m, RATE), 1);
    const std::vector<int16_t> straight = render_frames(m, song + RATE);
    ASSERT_TRUE(has_sound(straight));
    // A module of its own in the same reading renders the same stream.
    XmModule* again = load_xm_bytes(bytes);
    ASSERT_EQ(xm_set_reading(again, reading), 1);
    ASSERT_EQ(xm_render_begin(again, RATE), 1);
    EXPECT_TRUE(render_frames(again, song + RATE) == straight);
    xm_free(again);

    std::vector<int16_t> got(2 * 2000);
    // Every row's first visit in this reading's own clock walk: the row
    // search lands there, the position queries name that row, and what
    // follows is the straight render from there.
    const auto visits = first_visits(bytes, reading, song);
    ASSERT_GT(visits.size(), 8u);
    for (const auto& [position, frame] : visits) {
      const std::string where = "order " + std::to_string(position.first) + " row " + std::to_string(position.second);
      EXPECT_EQ(xm_order_row_frame(m, position.first, position.second), frame) << where;
      ASSERT_EQ(xm_seek_order_row(m, position.first, position.second), 1) << where;
      EXPECT_EQ(xm_get_order(m), position.first) << where;
      EXPECT_EQ(xm_get_row(m), position.second) << where;
      ASSERT_EQ(xm_render(m, got.data(), 2000), 2000);
      EXPECT_EQ(std::memcmp(got.data(), straight.data() + frame * 2, 2000 * 4), 0) << where;
    }
    // Frames all over the song and past its end, inside ramps too.
    for (int64_t frame = 0; frame < song + RATE - 1000; frame += 211 * 17) {
      ASSERT_EQ(xm_seek_frame(m, frame), 1);
      ASSERT_EQ(xm_render(m, got.data(), 1000), 1000);
      EXPECT_EQ(std::memcmp(got.data(), straight.data() + frame * 2, 1000 * 4), 0) << "frame " << frame;
    }
    EXPECT_EQ(xm_get_reading(m), reading);
    xm_render_end(m);
    xm_free(m);
  }
}

TEST(Reading, SongLengthIsMeasuredInTheModulesReading) {
  install_memory_files();
  const std::vector<uint8_t> bytes = xmw::write_xm(reading_fixture());
  XmModule* m = load_xm_bytes(bytes);
  ASSERT_NE(m, nullptr);
  std::map<int32_t, int64_t> songs;
  for (int32_t reading : {XM_READING_STANDARD, XM_READING_FT2, XM_READING_STANDARD}) {
    if (reading == XM_READING_FT2 && !HAVE_FT2) continue;
    SCOPED_TRACE(reading == XM_READING_FT2 ? "FT2 reading" : "standard reading");
    ASSERT_EQ(xm_set_reading(m, reading), 1);
    const int64_t song = xm_song_frames(m, RATE);
    // Measured again after the other reading: the same.
    if (songs.count(reading)) {
      EXPECT_EQ(song, songs[reading]);
    }
    songs[reading] = song;
    // The walk of this reading's clock over two passes: every row is first
    // visited within the measured pass, and the pass ends with the last
    // row's 6 ticks (the wrap to order 0 comes back to a row played).
    const auto visits = first_visits(bytes, reading, 2 * song);
    ASSERT_EQ(visits.count({1, 3}), 1u);
    for (const auto& [position, frame] : visits)
      EXPECT_LT(frame, song) << "order " << position.first << " row " << position.second;
    EXPECT_EQ(song, visits.at({1, 3}) + SPEED * TICK);
    // A module of its own measures the same (the module is left as it was).
    XmModule* other = load_xm_bytes(bytes);
    ASSERT_EQ(xm_set_reading(other, reading), 1);
    EXPECT_EQ(xm_song_frames(other, RATE), song);
    xm_free(other);
  }
  xm_free(m);
}

}  // namespace
