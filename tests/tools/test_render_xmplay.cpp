// test_render_xmplay.cpp — the xmplay tool run as a program: its offline
// render (raw, standard output, WAV; to the song's end, for a length, at
// another rate) is the library's offline stream byte for byte; --info tells
// what a file holds; live playback plays the files in turn, each to its
// end, and keys quit or skip; errors name the file and the reason with the
// documented exit status; under a pseudo-terminal the keyboard is raw and
// restored on every way out.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <thread>
#endif
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "status.h"
#include "test_playback_fixture.h"
#include "xmplay_run.h"

using namespace playback_test;

using namespace xmplay_test;

namespace {

TEST_F(Xmplay, RendersTheOfflineStreamAsRawPcmToAFileOrStandardOutput) {
  const int32_t frames = RING + 777;
  const std::vector<int16_t> expect = library_render(tune_path, frames);
  ASSERT_TRUE(has_sound(expect));
  const std::string expect_bytes = bytes_of(expect);

  const std::string raw = work_dir() + "/out.raw";
  Outcome r = run(xmplay_path() + " -o " + raw + " --frames " + std::to_string(frames) + " " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(raw), expect_bytes);

  r = run(xmplay_path() + " -o - --frames " + std::to_string(frames) + " " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expect_bytes);

  r = run(xmplay_path() + " -o /dev/null --frames 1000 " + tune_path);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Xmplay, WavFileHasTheCanonicalHeaderThenTheSameData) {
  const int32_t frames = 5000;
  const std::string wav = work_dir() + "/out.WAV";  // the suffix in any case
  Outcome r = run(xmplay_path() + " -o " + wav + " --frames " + std::to_string(frames) + " " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = slurp(wav);
  ASSERT_EQ(bytes.size(), 44u + frames * 4);
  // clang-format off
  const uint8_t header[44] = {'R', 'I', 'F', 'F', 0x44, 0x4E, 0, 0,  // 36 + 20000
                              'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                              0x44, 0xAC, 0, 0,  // 44100
                              0x10, 0xB1, 2, 0,  // 176400 bytes per second
                              4, 0, 16, 0, 'd', 'a', 't', 'a', 0x20, 0x4E, 0, 0};
  // clang-format on
  EXPECT_EQ(std::memcmp(bytes.data(), header, 44), 0);
  const std::vector<int16_t> expect = library_render(tune_path, frames);
  EXPECT_EQ(std::memcmp(bytes.data() + 44, expect.data(), expect.size() * 2), 0);
}

TEST_F(Xmplay, WithoutALengthTheSongRendersToItsEndCutAtTheExactFrame) {
  const int64_t song = library_song_frames(tune_path);
  ASSERT_EQ(song, 201312);  // 16 rows at 125 BPM, then 24 at 136, speed 6
  const std::string raw = work_dir() + "/song.raw";
  Outcome r = run(xmplay_path() + " -o " + raw + " " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress bar where standard error is no terminal
  EXPECT_EQ(slurp(raw), bytes_of(library_render(tune_path, static_cast<int32_t>(song))));

  // A WAV header counts those frames too; -q changes nothing in the file.
  r = run(xmplay_path() + " -q -o song.wav " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string wav = slurp(work_dir() + "/song.wav");
  ASSERT_EQ(wav.size(), 44u + static_cast<size_t>(song) * 4);
  EXPECT_EQ(wav.substr(44), slurp(raw));
}

TEST_F(Xmplay, SecondsAndRateSetTheLengthAndTheGeometry) {
  // --seconds converts exactly, rounding down to a frame: 0.5 s is 22050
  // frames at 44100 Hz; 0.00003 s is 1 frame.
  Outcome r = run(xmplay_path() + " -o - --seconds 0.5 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, bytes_of(library_render(tune_path, 22050)));
  r = run(xmplay_path() + " -o - --seconds .00003 " + tune_path);
  EXPECT_EQ(r.out.size(), 4u);

  // At 22050 Hz: the header's rates, the library's stream at that rate, and
  // the song's end measured at that rate.
  r = run(xmplay_path() + " --rate 22050 -o out.wav --seconds 1 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string wav = slurp(work_dir() + "/out.wav");
  ASSERT_EQ(wav.size(), 44u + 22050u * 4);
  EXPECT_EQ(wav.substr(24, 8), std::string("\x22\x56\0\0\x88\x58\x01\0", 8));  // 22050, 88200 bytes/s
  EXPECT_EQ(wav.substr(44), bytes_of(library_render(tune_path, 22050, 22050)));
  r = run(xmplay_path() + " --rate 22050 -o - " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(static_cast<int64_t>(r.out.size()), library_song_frames(tune_path, 22050) * 4);
}

TEST_F(Xmplay, InfoTellsWhatTheFileHoldsAndHowLongItPlays) {
#if defined(_WIN32)
  const std::string plain_locale;  // the names stay ASCII there
#else
  const std::string plain_locale = "LC_ALL=C ";  // no UTF-8: names in ASCII
#endif
  const Outcome r = run(plain_locale + xmplay_path() + " --info " + tune_path + " missing.xm " + short_path);
  EXPECT_EQ(r.status, 1);  // one file failed, the others were described
  EXPECT_NE(r.err.find("missing.xm: cannot open the file"), std::string::npos) << r.err;
  for (const char* line :
       {"  name          Test?[2Jtune\n", "  tracker       grundel xm_writer (format 1.04)\n", "  channels      4\n",
        "  patterns      2\n", "  instruments   2\n", "  samples       2\n", "  frequencies   linear\n",
        "  speed, BPM    6, 125\n", "  song length   3 orders, restart at 0\n",
        "  duration      0:04.564 (201312 frames at 44100 Hz)\n", "  name          Short\n", "  speed, BPM    3, 125\n",
        "  duration      0:00.480 (21168 frames at 44100 Hz)\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << r.out;
  }
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find("warning"), std::string::npos);
#if !defined(_WIN32)
  // From a pipe, which cannot seek: read in full first, then the same.
  for (const char* input : {"/dev/stdin", "-"}) {
    const Outcome piped = run("cat short.xm | " + xmplay_path() + " --info " + input);
    EXPECT_EQ(piped.status, 0) << input << ": " << piped.err;
    EXPECT_NE(piped.out.find("  duration      0:00.480 (21168 frames at 44100 Hz)\n"), std::string::npos)
        << input << ": " << piped.out;
  }
#endif
}

TEST_F(Xmplay, InfoWarnsOfInstrumentsTheFileLacks) {
  // A converter's file: 31 instruments declared, the file holds the first.
  xmw::Module m = short_tune();
  m.num_instruments_override = 31;
  const std::string path = work_dir() + "/declares31.xm";
  ASSERT_TRUE(xmw::save_xm(m, path));
  const Outcome r = run(xmplay_path() + " --info " + path);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string first = std::to_string(m.instruments.size() + 1);
  EXPECT_NE(r.out.find("  instruments   31\n"), std::string::npos) << r.out;
  const std::string warning =
      "  warning       the file is cut short: instruments " + first + " to 31 are missing and play empty\n";
  EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
}

// The library's render of `path` from song frame `from` (0: the start) for
// `frames` frames, with `muted` channels (bit c: channel c) muted.
std::vector<int16_t> library_render_from(const std::string& path, int64_t from, int32_t frames, uint64_t muted = 0) {
  XmModule* m = xm_load(path.c_str(), nullptr);
  if (!m) return {};
  for (int32_t c = 0; c < 64; ++c)
    if (muted >> c & 1) xm_set_channel_mute(m, c, 1);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  const bool ok =
      xm_render_begin(m, 44100) && (from == 0 || xm_seek_frame(m, from)) && xm_render(m, pcm.data(), frames) == frames;
  xm_render_end(m);
  xm_free(m);
  return ok ? pcm : std::vector<int16_t>{};
}

TEST_F(Xmplay, SeekStartOrderMuteAndSoloWithOutputGiveTheLibrarysBytes) {
  const int64_t song = library_song_frames(tune_path);
  ASSERT_GT(song, 3 * 44100 / 2);
  const int32_t song_frames = static_cast<int32_t>(song);
  const std::string full = bytes_of(library_render(tune_path, song_frames));
  // --seek: exactly the whole render from frame 1.5 x 44100 on, to the end.
  Outcome r = run(xmplay_path() + " -o - --seek 1.5 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, full.substr(66150 * 4));
  r = run(xmplay_path() + " -o - --seek=1.5 --frames=1000 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, full.substr(66150 * 4, 4000));
  // --start-order: from the first frame of order 1, as the library finds it.
  XmModule* m = xm_load(tune_path.c_str(), nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(xm_render_begin(m, 44100));
  const int64_t order1 = xm_order_row_frame(m, 1, 0);
  EXPECT_EQ(xm_order_row_frame(m, 200, 0), -1);
  xm_render_end(m);
  xm_free(m);
  ASSERT_GT(order1, 0);
  r = run(xmplay_path() + " -o - --start-order 1 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, full.substr(static_cast<size_t>(order1) * 4));
  r = run(xmplay_path() + " -o - --start-order 200 " + tune_path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("does not reach order 200"), std::string::npos) << r.err;
  // --mute 2,4 and --solo 1,3: the library's render with channels 2 and 4 muted.
  const std::string muted = bytes_of(library_render_from(tune_path, 0, song_frames, 0b1010));
  ASSERT_NE(muted, full);
  for (const char* option : {"--mute 2,4", "--solo 1,3", "--solo=1-3 --mute=2,4"}) {
    r = run(xmplay_path() + " -o - " + option + " " + tune_path);
    ASSERT_EQ(r.status, 0) << option << ": " << r.err;
    EXPECT_EQ(r.out, muted) << option;
  }
  // With a seek too.
  r = run(xmplay_path() + " -o - --mute 2,4 --seek 1 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, bytes_of(library_render_from(tune_path, 44100, song_frames - 44100, 0b1010)));
  // --repeat 2: two passes (the second from the restart position, as the
  // song goes on), each counted as long as the first.
  r = run(xmplay_path() + " -o - --repeat 2 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, bytes_of(library_render(tune_path, 2 * song_frames)));
}

// The library's render of `path` in `reading` from song frame `from` (0:
// the start) for `frames` frames, and one pass of its song in that reading.
std::vector<int16_t> library_render_in(const std::string& path, int32_t reading, int64_t from, int64_t frames) {
  XmModule* m = xm_load(path.c_str(), nullptr);
  if (!m) return {};
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  const bool ok = xm_set_reading(m, reading) && xm_render_begin(m, 44100) && (from == 0 || xm_seek_frame(m, from)) &&
                  xm_render(m, pcm.data(), static_cast<int32_t>(frames)) == frames;
  xm_render_end(m);
  xm_free(m);
  return ok ? pcm : std::vector<int16_t>{};
}

int64_t library_song_frames_in(const std::string& path, int32_t reading) {
  XmModule* m = xm_load(path.c_str(), nullptr);
  if (!m) return -1;
  const int64_t frames = xm_set_reading(m, reading) ? xm_song_frames(m, 44100) : -1;
  xm_free(m);
  return frames;
}

// --ft2 reads the song as FastTracker 2 does: the render, its seeks, its
// length and --info's duration are the library's in that reading. (The
// tune's slides, retriggers and tone portamento are where the readings
// part, so every comparison is with the library's FT2 reading, never with
// the standard one.)
TEST_F(Xmplay, Ft2RendersAndDescribesTheSongInTheFt2Reading) {
#if !XM_FT2_READING
  // A build without that reading says so, for every use of --ft2.
  for (const char* args : {" -o - --ft2 ", " --info --ft2 "}) {
    const Outcome r = run(xmplay_path() + args + tune_path);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("tune.xm: the FT2 reading is not in this build"), std::string::npos) << args << r.err;
    EXPECT_EQ(r.out.find("reading"), std::string::npos) << args;
  }
  GTEST_SKIP() << "this build has no FT2 reading (XM_FT2_READING off)";
#endif
  const int64_t song = library_song_frames_in(tune_path, XM_READING_FT2);
  const int64_t standard_song = library_song_frames_in(tune_path, XM_READING_STANDARD);
  ASSERT_GT(song, 44100);
  const std::string full = bytes_of(library_render_in(tune_path, XM_READING_FT2, 0, song));
  ASSERT_EQ(full.size(), static_cast<size_t>(song) * 4);
  Outcome r = run(xmplay_path() + " -o - --ft2 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, full);
  // A seek lands where the library's seek in that reading lands, and what
  // follows is its straight render from there.
  r = run(xmplay_path() + " -o - --ft2 --seek 1 --frames 30000 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, bytes_of(library_render_in(tune_path, XM_READING_FT2, 44100, 30000)));
  EXPECT_EQ(r.out, full.substr(44100 * 4, 30000 * 4));
  XmModule* m = xm_load(tune_path.c_str(), nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(xm_set_reading(m, XM_READING_FT2) && xm_render_begin(m, 44100));
  const int64_t order1 = xm_order_row_frame(m, 1, 0);
  xm_free(m);
  ASSERT_GT(order1, 0);
  r = run(xmplay_path() + " --ft2 --start-order 1 -o - " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, full.substr(static_cast<size_t>(order1) * 4));
  r = run(xmplay_path() + " --ft2 -o ft2.wav " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(work_dir() + "/ft2.wav").substr(44), full);

  // --info names the reading and measures the duration in it.
  const auto duration = [](int64_t frames) {
    return "  duration      " + format_duration(frames, 44100) + " (" + std::to_string(frames) +
           " frames at 44100 Hz)\n";
  };
  r = run(xmplay_path() + " --info --ft2 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  reading       FastTracker 2\n" + duration(song)), std::string::npos) << r.out;
  r = run(xmplay_path() + " --info " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  reading       standard\n" + duration(standard_song)), std::string::npos) << r.out;
  r = run(xmplay_path() + " --info --json --ft2 " + tune_path + " " + short_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.out, "    \"reading\": \"ft2\",\n"), 2u) << r.out;
  EXPECT_NE(r.out.find("    \"frames\": " + std::to_string(song) + ",\n"), std::string::npos) << r.out;
  r = run(xmplay_path() + " --info --json " + tune_path);
  EXPECT_NE(r.out.find("    \"reading\": \"standard\",\n"), std::string::npos) << r.out;
  r = run(xmplay_path() + " --help");
  for (const char* listed : {"--ft2", "  f               FT2 reading on / off"})
    EXPECT_NE(r.out.find(listed), std::string::npos) << listed;
  r = run(xmplay_path() + " --ft2=1 " + tune_path);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--ft2 takes no value"), std::string::npos) << r.err;
}

// --interpolation renders what the library renders in that mode (-o and a
// seek), --info and --json name it, a name it does not know is refused, and
// linear is the default.
TEST_F(Xmplay, InterpolationRendersAndDescribesTheChosenMode) {
  const auto library = [&](int32_t mode, int64_t from, int32_t frames) {
    XmModule* m = xm_load(tune_path.c_str(), nullptr);
    std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
    const bool ok = m && xm_set_interpolation(m, mode) && xm_render_begin(m, 44100) &&
                    (from == 0 || xm_seek_frame(m, from)) && xm_render(m, pcm.data(), frames) == frames;
    xm_free(m);
    return ok ? bytes_of(pcm) : std::string();
  };
#if !XM_INTERPOLATIONS
  const Outcome refused = run(xmplay_path() + " -o - --interpolation sinc " + tune_path);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("only the linear interpolation is in this build"), std::string::npos) << refused.err;
  const std::vector<std::pair<const char*, int32_t>> modes = {{"linear", XM_INTERPOLATION_LINEAR}};
#else
  const std::vector<std::pair<const char*, int32_t>> modes = {{"nearest", XM_INTERPOLATION_NEAREST},
                                                              {"linear", XM_INTERPOLATION_LINEAR},
                                                              {"cubic", XM_INTERPOLATION_CUBIC},
                                                              {"sinc", XM_INTERPOLATION_SINC}};
#endif
  for (const auto& [name, mode] : modes) {
    Outcome r = run(xmplay_path() + " -o - --frames 30000 --interpolation " + name + " " + tune_path);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, library(mode, 0, 30000)) << name;
    r = run(xmplay_path() + " -o - --seek 1 --frames 20000 --interpolation=" + name + " " + tune_path);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, library(mode, 44100, 20000)) << name;
    r = run(xmplay_path() + " --info --interpolation " + name + " " + tune_path);
    EXPECT_NE(r.out.find(std::string("  interpolation ") + name + "\n"), std::string::npos) << r.out;
    r = run(xmplay_path() + " --info --json --interpolation " + name + " " + tune_path);
    EXPECT_NE(r.out.find(std::string("    \"interpolation\": \"") + name + "\",\n"), std::string::npos) << r.out;
  }
  Outcome r = run(xmplay_path() + " --info " + tune_path);
  EXPECT_NE(r.out.find("  interpolation linear\n"), std::string::npos) << r.out;
  EXPECT_EQ(run(xmplay_path() + " -o - --frames 30000 " + tune_path).out, library(XM_INTERPOLATION_LINEAR, 0, 30000));
  r = run(xmplay_path() + " --interpolation spline " + tune_path);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--interpolation needs nearest, linear, cubic or sinc"), std::string::npos) << r.err;
  r = run(xmplay_path() + " --help");
  for (const char* listed : {"--interpolation M", "  i               next interpolation"})
    EXPECT_NE(r.out.find(listed), std::string::npos) << listed;
}

// The library's render of `path` at 44100 Hz with a stereo separation and a
// gain, `frames` frames from the start.
std::vector<int16_t> library_render_shaped(const std::string& path, int32_t percent, float db, int64_t frames) {
  XmModule* m = xm_load(path.c_str(), nullptr);
  if (!m) return {};
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  const bool ok = xm_set_stereo_separation(m, percent) && xm_set_gain_db(m, db) && xm_render_begin(m, 44100) &&
                  xm_render(m, pcm.data(), static_cast<int32_t>(frames)) == frames;
  xm_free(m);
  return ok ? pcm : std::vector<int16_t>{};
}

// --stereo and --gain: -o (raw and WAV) and --render give the library's
// render with the same settings, --info and --json show them, and values
// out of range are usage errors.
TEST_F(Xmplay, StereoAndGainRenderAndDescribeAsTheLibrarySetsThem) {
  const struct {
    const char* args;
    const char* error;
  } refused[] = {{"--stereo 201", "--stereo needs a stereo separation from 0 to 200"},
                 {"--stereo -5", "--stereo needs"},
                 {"--stereo 50%", "--stereo needs"},
                 {"--gain 20.1", "--gain needs a gain in dB from -40 to +20"},
                 {"--gain -40.5", "--gain needs"},
                 {"--gain 6dB", "--gain needs"},
                 {"--gain=", "--gain needs"},
                 {"--gain", "--gain needs"}};
  for (const auto& c : refused) {
    const Outcome r = run(xmplay_path() + " -o - " + c.args + " " + tune_path);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args << ": " << r.err;
  }
#if !XM_STEREO_GAIN
  const Outcome left_out = run(xmplay_path() + " -o - --gain 3 " + tune_path);
  EXPECT_EQ(left_out.status, 1);
  EXPECT_NE(left_out.err.find("tune.xm: a gain other than 0 dB is not in this build"), std::string::npos)
      << left_out.err;
  GTEST_SKIP() << "this build has no stereo separation or gain (XM_STEREO_GAIN off)";
#endif
  const int64_t song = library_song_frames(tune_path);
  const std::string shaped = bytes_of(library_render_shaped(tune_path, 40, -3.5f, song));
  ASSERT_EQ(shaped.size(), static_cast<size_t>(song) * 4);
  EXPECT_NE(shaped, bytes_of(library_render(tune_path, song)));
  Outcome r = run(xmplay_path() + " -o - --stereo 40 --gain -3.5 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, shaped);
  r = run(xmplay_path() + " --stereo=40 --gain=-3.5 -o shaped.wav " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(work_dir() + "/shaped.wav").substr(44), shaped);
  std::filesystem::create_directories(work_dir() + "/mods");
  std::filesystem::copy_file(tune_path, work_dir() + "/mods/a.xm");
  r = run(xmplay_path() + " --render --format raw --stereo 40 --gain -3.5 mods/a.xm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(work_dir() + "/mods/a.raw"), shaped);
  // Past full scale the 16-bit output saturates.
  r = run(xmplay_path() + " -o - --stereo 200 --gain +20 --frames 20000 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, bytes_of(library_render_shaped(tune_path, 200, 20.0f, 20000)));

  r = run(xmplay_path() + " --info --stereo 0 --gain 6 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  stereo        0 %\n  gain          +6.0 dB\n"), std::string::npos) << r.out;
  r = run(xmplay_path() + " --info " + tune_path);
  EXPECT_NE(r.out.find("  stereo        100 %\n  gain          0.0 dB\n"), std::string::npos) << r.out;
  r = run(xmplay_path() + " --info --json --stereo 150 --gain -12.25 " + tune_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    \"stereo_separation\": 150,\n    \"gain_db\": -12.3,\n"), std::string::npos) << r.out;
  r = run(xmplay_path() + " --help");
  for (const char* listed : {"--stereo P", "--gain DB"}) EXPECT_NE(r.out.find(listed), std::string::npos) << listed;
    // Playing takes them too (on the virtual device; a variable per command
    // needs a POSIX shell).
#if !defined(_WIN32)
  r = run("XM_AUDIO_DRIVER=virtual " + xmplay_path() + " -q --seconds 0.2 --stereo 0 --gain 2 " + short_path +
          " </dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
#endif
}

TEST_F(Xmplay, OptionsTakeEqualsSignsShortFormsAndVersion) {
  Outcome r = run(xmplay_path() + " --version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("xmplay ", 0), 0u) << r.out;
  const std::string half = bytes_of(library_render(tune_path, 22050));
  for (const char* length : {"-t 0.5", "--seconds=0.5", "--frames=22050", "-l -t 0.5", "--repeat=0 --seconds 0.5"}) {
    r = run(xmplay_path() + " -o - " + length + " " + tune_path);
    ASSERT_EQ(r.status, 0) << length << ": " << r.err;
    EXPECT_EQ(r.out, half) << length;
  }
  struct Refused {
    const char* args;
    const char* message;
  };
  for (const Refused& c : std::vector<Refused>{
           {"--bogus=1", "unknown option '--bogus'"},
           {"--loop=1", "--loop takes no value"},
           {"--mute 0", "--mute needs channels from 1 to 64"},
           {"--solo 3-1", "--solo needs channels"},
           {"--seek x", "--seek needs a time"},
           {"--json", "--json goes with --info"},
           {"--view grid", "--view needs 'pattern'"},
           {"--loop --repeat 3", "--loop and --repeat 3 disagree"},
           {"--seek 1 --start-order 1", "--seek and --start-order both give the start"},
       }) {
    r = run(xmplay_path() + " " + c.args + " " + tune_path);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  r = run(xmplay_path() + " --help");
  for (const char* listed : {"Space", "Left, Right", "Up, Down", "p  previous file", "openmpt123's n differs",
                             "1..9, 0", "Tab", "--seek", "--start-order", "--mute", "--solo", "--repeat",
                             "--view pattern", "--json", "--version", "-l", "-t S", "--option=value"})
    EXPECT_NE(r.out.find(listed), std::string::npos) << listed;
}

TEST_F(Xmplay, InfoListsInstrumentAndSampleNamesAndJsonCarriesThem) {
  xmw::Module m = tune();
  m.instruments[0].name = "Greetings to";
  m.instruments[0].samples[0].name = "all \"friends\"";
  m.instruments[1].name = "";
  m.instruments[1].samples[0].name = "square\\wave";
  const std::string path = work_dir() + "/named.xm";
  ASSERT_TRUE(xmw::save_xm(m, path));
  Outcome r = run(xmplay_path() + " --info " + path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  instrument and sample names:\n    1  Greetings to\n        1  all \"friends\"\n    2\n"
                       "        1  square\\wave\n"),
            std::string::npos)
      << r.out;
  r = run(xmplay_path() + " --info --json " + path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("{\"number\": 1, \"name\": \"Greetings to\", \"samples\": [{\"number\": 1, \"name\": "
                       "\"all \\\"friends\\\"\"}]}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"name\": \"square\\\\wave\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.rfind("[\n  {\n", 0), 0u) << r.out;
}

TEST_F(Xmplay, ErrorsNameTheFileAndTheReason) {
  const std::string junk = work_dir() + "/junk.xm";
  {
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("this is not a module", f);
    std::fclose(f);
  }
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
    {"", 2, "no XM file given"},
    {"--bogus " + tune_path, 2, "unknown option '--bogus'"},
    {"-o x.raw --frames ten " + tune_path, 2, "--frames needs a whole number"},
    {"-o x.raw --frames", 2, "--frames needs a whole number"},
    {"-o x.raw --seconds 1.2.3 " + tune_path, 2, "--seconds needs a number of seconds"},
    {"-o x.raw --seconds 1.0000000001 " + tune_path, 2, "--seconds needs a number of seconds"},
    {"-o x.raw --frames 10 --seconds 1 " + tune_path, 2, "use one"},
    {"--rate 300 " + tune_path, 2, "--rate needs a rate from 345 to 768000"},
    {"-o x.raw " + tune_path + " " + tune_path, 2, "-o renders one FILE (2 given)"},
    {"--loop -o x.raw " + tune_path, 2, "--loop without end cannot fill a file"},
    {"--info -o x.raw " + tune_path, 2, "--info renders nothing"},
    {"-o", 2, "-o needs a file name"},
    {"-o /dev/null --frames 10 " + work_dir() + "/missing.xm", 1, "missing.xm: cannot open the file"},
    {"-o /dev/null --frames 10 " + junk, 1, "junk.xm: not an XM file"},
    {"-o " + work_dir() + "/no/such/dir.wav --frames 10 " + tune_path, 1, "dir.wav: cannot open for writing"},
    // Loading: a folder is a folder; a pipe or standard input is read
    // first and then loads as a file does.
    {"--info " + work_dir(), 1, work_dir() + ": is a directory"},
    {"-o /dev/null " + work_dir(), 1, ": is a directory"},
#if !defined(_WIN32)
    {"--info - < " + junk, 1, "standard input: not an XM file"},
    {"--info /dev/stdin < /dev/null", 1, "/dev/stdin: "},
#endif
  };
  for (const Case& c : cases) {
    const Outcome r = run(xmplay_path() + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find("xmplay: "), std::string::npos) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << " gave: " << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(work_dir() + "/x.raw"));  // a usage error writes nothing
  const Outcome help = run(xmplay_path() + " --help");
  EXPECT_EQ(help.status, 0);
  for (const char* topic : {"Usage: xmplay", "--info", "--loop", "--seconds", "--rate", "Examples:", "Exit status"})
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  // The version of the header xmplay was built with and of the library it
  // runs with (the same for this static build).
  const Outcome version = run(xmplay_path() + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(xm_version(), XM_PLAYER_VERSION);
  const std::string v = std::to_string(XM_PLAYER_VERSION_MAJOR) + "." + std::to_string(XM_PLAYER_VERSION_MINOR) + "." +
                        std::to_string(XM_PLAYER_VERSION_PATCH);
  EXPECT_EQ(version.out, "xmplay " + v + " (player library " + v + ")\n");
}

TEST_F(Xmplay, LivePlaybackPlaysEachFileToItsEndAndKeysQuitOrSkip) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell (pipes, variables per command); scripts/windows-tests.sh runs it under Wine";
#endif
  const std::string play = "XM_AUDIO_DRIVER=virtual " + xmplay_path();
  // Each file once to its end (the short one lasts 0.48 s); a file that
  // cannot be loaded is named, the others still play, and the status is 1.
  // Standard output is no terminal: no status line reaches it.
  auto started = std::chrono::steady_clock::now();
  Outcome r = run(play + " short.xm missing.xm short.xm </dev/null");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("xmplay: missing.xm: cannot open the file"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_GT(seconds, 2 * SHORT_TUNE_FRAMES / 44100.0);  // both played in real time, to the end
  EXPECT_LT(seconds, 20.0);

  // q quits at once: the second file never starts; n goes on to it (it
  // takes 0.48 s more).
  started = std::chrono::steady_clock::now();
  r = run("printf q | " + play + " tune.xm short.xm");
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(seconds, 3.0);  // the 4.56 s song did not play out
  r = run("printf n | " + play + " tune.xm short.xm");
  EXPECT_EQ(r.status, 0) << r.err;
  r = run("printf '\\n' | " + play + " tune.xm");
  EXPECT_EQ(r.status, 0) << r.err;

  // A module from a pipe plays as from a file.
  r = run("cat short.xm | " + play + " -");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  // --loop goes past the song's end until a key.
  started = std::chrono::steady_clock::now();
  r = run("(sleep 1.5; printf q) | " + play + " --loop short.xm");
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(seconds, 1.4);
  r = run(play + " -q short.xm </dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  r = run("XM_AUDIO_DRIVER=none " + xmplay_path() + " " + tune_path + " </dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open the audio output device"), std::string::npos) << r.err;
}

TEST_F(Xmplay, OutputNeverReplacesTheModuleNorAnExistingFileWithoutForce) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell (links, redirections); the Windows layer is built and run under Wine";
#endif
  const std::string original = slurp(tune_path);
  const std::string dir = work_dir();
  std::filesystem::create_hard_link(tune_path, dir + "/hard.xm");
  std::filesystem::create_symlink(tune_path, dir + "/soft.raw");
  {
    FILE* f = std::fopen((dir + "/old.raw").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("keep me", f);
    std::fclose(f);
  }
  struct Case {
    std::string args;
    std::string message;
  };
  // The same file under any name, even with --force; an existing file
  // without --force; standard output appending to the module.
  const Case cases[] = {
      {"-o tune.xm tune.xm", "tune.xm: is the module being read (tune.xm)"},
      {"-o ./tune.xm " + tune_path, "./tune.xm: is the module being read"},
      {"-o hard.xm tune.xm", "hard.xm: is the module being read"},
      {"-o soft.raw tune.xm", "soft.raw: is the module being read"},
      {"--force -o tune.xm tune.xm", "tune.xm: is the module being read"},
      {"-o old.raw --frames 100 tune.xm", "old.raw: file already exists (--force replaces it)"},
      {"-o - --frames 100 tune.xm 1>>tune.xm", "standard output is tune.xm, the module being read"},
  };
  for (const Case& c : cases) {
    // In a shell of its own, so that a redirection in the arguments holds.
    const Outcome r = run("sh -c '" + xmplay_path() + " " + c.args + "'");
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find("xmplay: " + c.message), std::string::npos) << c.args << " gave: " << r.err;
    EXPECT_EQ(slurp(tune_path), original) << c.args;
  }
  EXPECT_EQ(slurp(dir + "/old.raw"), "keep me");
  // --force replaces an existing file with the complete render.
  const Outcome r = run(xmplay_path() + " --force -o old.raw --frames 1000 tune.xm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir + "/old.raw"), bytes_of(library_render(tune_path, 1000)));

  // While a render runs, the output's name does not exist yet; a render
  // ended by a signal leaves neither it nor its temporary file.
  const Outcome killed = run("{ " + xmplay_path() +
                             " --loop --seconds 100000 -o long.raw short.xm & sleep 0.7; ls -a > listing; "
                             "kill -TERM $!; wait $!; echo $? > killed; }");
  const std::string listing = slurp(dir + "/listing");
  EXPECT_EQ(listing.find("\nlong.raw\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(".long.raw.xmplay-"), std::string::npos) << listing;  // the render was under way
  EXPECT_EQ(slurp(dir + "/killed"), "143\n");                                  // ended by SIGTERM
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find("long.raw"), std::string::npos) << entry.path();
}

TEST_F(Xmplay, ALengthLongerThanTheSongStopsAtItsEndUnlessLooping) {
  // Offline: --seconds 10 of a 0.48 s song is the song; with --loop the ten
  // seconds of it going round.
  Outcome r = run(xmplay_path() + " -o - --seconds 10 " + short_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, bytes_of(library_render(short_path, SHORT_TUNE_FRAMES)));
  r = run(xmplay_path() + " -o - --loop --frames 100000 " + short_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, bytes_of(library_render(short_path, 100000)));
  r = run(xmplay_path() + " -o out.wav --seconds 10 " + short_path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(work_dir() + "/out.wav").size(), 44u + SHORT_TUNE_FRAMES * 4);
#if !defined(_WIN32)
  // Live: the song's 0.48 s and the tail, not 10 s.
  const auto started = std::chrono::steady_clock::now();
  r = run("XM_AUDIO_DRIVER=virtual " + xmplay_path() + " --seconds 10 " + short_path + " </dev/null");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(seconds, 5.0);
#endif
}

TEST_F(Xmplay, AMistypedAudioDriverIsReportedOnce) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell (variables per command)";
#endif
  for (const char* value : {"bogus", "Virtual", ""}) {
    // The real device then plays, or fails to open where there is none.
    const Outcome r = run(std::string("XM_AUDIO_DRIVER='") + value + "' " + xmplay_path() +
                          " -q --seconds 0.1 short.xm short.xm </dev/null");
    const std::string warning = std::string("warning: XM_AUDIO_DRIVER=\"") + value + "\" is not a driver";
    EXPECT_EQ(count_of(r.err, warning), 1u) << value << ": " << r.err;
    EXPECT_NE(r.err.find("\"virtual\", \"none\""), std::string::npos) << r.err;
  }
  for (const char* value : {"virtual", "none"}) {
    const Outcome r =
        run(std::string("XM_AUDIO_DRIVER=") + value + " " + xmplay_path() + " -q --seconds 0.1 short.xm </dev/null");
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << value << ": " << r.err;
  }
}

TEST_F(Xmplay, NamesInCodePage437OrLatin1ShowAsUtf8) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell and a UTF-8 locale";
#else
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale on this machine";
  std::setlocale(LC_CTYPE, "C");
  xmw::Module dos = short_tune();
  dos.name = "\xc9\xcd Caf\x82 \x1b]0;x\x07";  // ╔═ Café, then an escape sequence
  dos.tracker = "FastTracker v2.00";
  xmw::Module milky = short_tune();
  milky.name = "Caf\xe9 \x9b";  // Latin-1 é, then CSI (a C1 control)
  milky.tracker = "MilkyTracker";
  ASSERT_TRUE(xmw::save_xm(dos, work_dir() + "/dos.xm"));
  ASSERT_TRUE(xmw::save_xm(milky, work_dir() + "/milky.xm"));
  Outcome r = run("LC_ALL=C.UTF-8 " + xmplay_path() + " --info dos.xm milky.xm");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  name          \xe2\x95\x94\xe2\x95\x90 Caf\xc3\xa9 ?]0;x?\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  name          Caf\xc3\xa9 ?\n"), std::string::npos) << r.out;
  r = run("LC_ALL=C " + xmplay_path() + " --info dos.xm");
  EXPECT_NE(r.out.find("  name          ?? Caf? ?]0;x?\n"), std::string::npos) << r.out;
#endif
}

#if !defined(_WIN32)
// Pseudo-terminals are POSIX: Windows has none.

// xmplay under a pseudo-terminal on the virtual device.
class XmplayTerminal {
 public:
  // Runs xmplay with `args` on a terminal of `columns` columns. With
  // `background_ms` >= 0 it runs in a process group of its own, in the
  // terminal's background, as `xmplay ... &` from a shell; after that many
  // milliseconds the group is put in the foreground (as `fg` does; never
  // for a very large value). The program seen from here is then the
  // session leader that started it, which exits with xmplay's status, or
  // with 98 when xmplay was stopped by the terminal (SIGTTOU, SIGTTIN).
  explicit XmplayTerminal(const std::vector<std::string>& args, unsigned short columns = 80, int background_ms = -1) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = columns;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("XM_AUDIO_DRIVER", "virtual", 1);
      const std::string path = xmplay_path();
      std::string program = path;
      std::vector<char*> argv{const_cast<char*>("xmplay")};
#if defined(XM_TOOL_EMULATOR)
      std::vector<std::string> emulator = emulator_words();
      program = emulator[0];
      argv.clear();
      for (std::string& word : emulator) argv.push_back(word.data());
      argv.push_back(const_cast<char*>(path.c_str()));
#endif
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      if (background_ms < 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
      }
      const pid_t player = fork();
      if (player == 0) {
        setpgid(0, 0);
        execv(program.c_str(), argv.data());
        _exit(127);
      }
      setpgid(player, player);
      ::signal(SIGTTOU, SIG_IGN);  // this leader hands the terminal over from the foreground
      const auto started = std::chrono::steady_clock::now();
      bool handed = false;
      for (;;) {
        int status = 0;
        const pid_t done = waitpid(player, &status, WUNTRACED | WNOHANG);
        if (done == player) {
          if (WIFSTOPPED(status)) {
            kill(player, SIGKILL);
            _exit(98);
          }
          _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 97);
        }
        if (!handed && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(background_ms)) {
          tcsetpgrp(STDIN_FILENO, player);
          handed = true;
        }
        usleep(5000);
      }
    }
  }
  ~XmplayTerminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Reads what the program printed until `text` appears (or 10 s pass).
  bool wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[512];
        const ssize_t n = read(master_, buf, sizeof(buf));
        if (n <= 0) return false;
        output_.append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  bool canonical() {
    termios t{};
    tcgetattr(master_, &t);
    return (t.c_lflag & ICANON) != 0;
  }
  // The exit status within `ms`, -1 while running, -2 when killed by a signal.
  int exit_status(int ms) {
    for (int waited = 0;; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      if (waited >= ms) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void signal(int sig) { kill(pid_, sig); }
  const std::string& output() const { return output_; }
  // Reads for `ms` milliseconds, whatever comes.
  void read_for(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[512];
        const ssize_t n = read(master_, buf, sizeof(buf));
        if (n <= 0) return;
        output_.append(buf, static_cast<size_t>(n));
      }
    }
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string output_;
};

TEST_F(Xmplay, TerminalIsRawWhilePlayingAndRestoredOnEveryWayOut) {
  {
    XmplayTerminal t({tune_path});
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for(" / 0:04.5 ["));
    EXPECT_FALSE(t.canonical());
    t.type("\x1b[A");  // an arrow key is not Esc
    EXPECT_EQ(t.exit_status(300), -1);
    t.type("\x1b");
    EXPECT_EQ(t.exit_status(5000), 0);
    EXPECT_TRUE(t.canonical());
  }
  {
    // Ctrl-Z: where no shell can resume it (an orphaned process group, as
    // here) the stop is dropped; the keys must stay raw and alive.
    XmplayTerminal t({tune_path});
    ASSERT_TRUE(t.wait_for(" / 0:04.5 ["));
    t.signal(SIGTSTP);
    t.signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(t.canonical());
    t.type("q");
    EXPECT_EQ(t.exit_status(5000), 0);
    EXPECT_TRUE(t.canonical());
  }
  for (int sig : {SIGINT, SIGTERM}) {
    XmplayTerminal t({tune_path});
    ASSERT_TRUE(t.wait_for(" / 0:04.5 ["));
    EXPECT_FALSE(t.canonical());
    t.signal(sig);
    EXPECT_EQ(t.exit_status(5000), -2) << "signal " << sig;
    EXPECT_TRUE(t.canonical()) << "signal " << sig;
  }
}

TEST_F(Xmplay, StatusLineFitsTheTerminalAndEnterGoesToTheNextFile) {
  for (unsigned short columns : {60, 120}) {
    XmplayTerminal t({tune_path, tune_path}, columns);
    ASSERT_TRUE(t.wait_for("[1/2] tune.xm"));
    ASSERT_TRUE(t.wait_for("0:01.5 / 0:04.5"));  // redrawn in place as the song goes on
    t.type("\r");
    ASSERT_TRUE(t.wait_for("[2/2] tune.xm")) << t.output();
    t.type("q");
    EXPECT_EQ(t.exit_status(5000), 0);
    // Every redraw starts with a carriage return and stays within the line
    // (one column spare, so that the terminal never wraps it).
    std::string text = t.output();
    size_t at = 0;
    for (size_t line; (line = text.find('\r', at)) != std::string::npos; at = line + 1) {
      const size_t end = text.find_first_of("\r\n", line + 1);
      const std::string redraw = text.substr(line + 1, (end == std::string::npos ? text.size() : end) - line - 1);
      EXPECT_LE(redraw.size(), static_cast<size_t>(columns - 1)) << redraw;
    }
    EXPECT_GE(count_of(text, "[1/2]"), 2u);
    if (columns == 120) {
      EXPECT_NE(text.find("tune.xm \"Test?[2Jtune\"  order "), std::string::npos);
    }
  }
}

// The elapsed times the status lines in `text` show ("M:SS.t" after two
// blanks, the first clock of a line), in tenths of a second.
std::vector<int> shown_tenths(const std::string& text) {
  std::vector<int> tenths;
  size_t at = 0;
  for (size_t line; (line = text.find('\r', at)) != std::string::npos; at = line + 1) {
    const size_t end = text.find_first_of("\r\n", line + 1);
    const std::string redraw = text.substr(line + 1, (end == std::string::npos ? text.size() : end) - line - 1);
    int m = 0, sec = 0, t = 0;
    const size_t clock = redraw.find(':');
    if (clock == std::string::npos || clock == 0) continue;
    size_t begin = clock;
    while (begin > 0 && redraw[begin - 1] >= '0' && redraw[begin - 1] <= '9') --begin;
    if (std::sscanf(redraw.c_str() + begin, "%d:%d.%d", &m, &sec, &t) == 3) tenths.push_back((m * 60 + sec) * 10 + t);
  }
  return tenths;
}

TEST_F(Xmplay, NarrowTerminalsKeepTheStatusInOneRow) {
  for (unsigned short columns : {20, 30, 36, 40}) {
    XmplayTerminal t({tune_path, short_path}, columns);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("0:01.")) << columns << ": " << t.output();
    t.type("q");
    EXPECT_EQ(t.exit_status(5000), 0);
    t.read_for(100);
    const std::string text = t.output();
    // Redrawn in place: one line feed at the end of the file, none between
    // the redraws (a wrapped line would scroll each time).
    EXPECT_EQ(count_of(text, "\n"), 1u) << columns << ": " << text;
    size_t at = 0;
    for (size_t line; (line = text.find('\r', at)) != std::string::npos; at = line + 1) {
      const size_t end = text.find_first_of("\r\n", line + 1);
      const std::string redraw = text.substr(line + 1, (end == std::string::npos ? text.size() : end) - line - 1);
      EXPECT_LE(redraw.size(), static_cast<size_t>(columns - 1)) << columns << ": " << redraw;
    }
    EXPECT_NE(text.find(columns >= 36 ? "tune.xm  0:0" : "0:0"), std::string::npos) << columns << ": " << text;
  }
}

TEST_F(Xmplay, LoopingShowsThePassAndTheTimeWithinIt) {
  XmplayTerminal t({"--loop", short_path});
  ASSERT_TRUE(t.wait_for("loop 3")) << t.output();
  t.type("q");
  EXPECT_EQ(t.exit_status(5000), 0);
  EXPECT_NE(t.output().find(" / 0:00.4  loop 1"), std::string::npos) << t.output();
  EXPECT_NE(t.output().find(" / 0:00.4  loop 2"), std::string::npos) << t.output();
  for (int tenths : shown_tenths(t.output())) EXPECT_LE(tenths, 4) << t.output();  // never past the 0.48 s
}

TEST_F(Xmplay, RawPcmIsNotWrittenToATerminalUnlessForced) {
  {
    XmplayTerminal t({"-o", "-", "--frames", "1000", tune_path});
    EXPECT_EQ(t.exit_status(5000), 1);
    t.read_for(100);
    EXPECT_NE(t.output().find("xmplay: standard output is a terminal: raw PCM is not written there"), std::string::npos)
        << t.output();
    EXPECT_LT(t.output().size(), 200u);
  }
  {
    XmplayTerminal t({"--force", "-o", "-", "--frames", "1000", tune_path});
    ASSERT_TRUE(t.wait_for(std::string(1, '\0')));  // PCM bytes arrive
    EXPECT_EQ(t.exit_status(5000), 0);
  }
}

TEST_F(Xmplay, InTheBackgroundItPlaysOnWithoutTouchingTheTerminal) {
  {
    // `xmplay -q short.xm &`: plays to its end and exits with 0 instead of
    // being stopped by the terminal; prints nothing; the modes stay.
    XmplayTerminal t({"-q", short_path}, 80, 1000000);
    EXPECT_EQ(t.exit_status(10000), 0);
    t.read_for(100);
    EXPECT_EQ(t.output(), "");
    EXPECT_TRUE(t.canonical());
  }
  {
    // Without -q: no status line while in the background; once in the
    // foreground (after 1.5 s) the line appears and the keys are raw.
    XmplayTerminal t({tune_path}, 80, 1500);
    t.read_for(1000);
    EXPECT_EQ(t.output(), "");
    EXPECT_TRUE(t.canonical());
    ASSERT_TRUE(t.wait_for(" / 0:04.5")) << t.output();
    EXPECT_EQ(t.output().find(" 0:00."), std::string::npos) << t.output();  // it played on meanwhile
    EXPECT_FALSE(t.canonical());
    t.type("q");
    EXPECT_EQ(t.exit_status(5000), 0);
    EXPECT_TRUE(t.canonical());
  }
}

TEST_F(Xmplay, TimeStoppedDoesNotCountOnTheVirtualDevice) {
  // Stopped for 2.5 s near the first second (as Ctrl-Z then `fg` does): the
  // clock goes on from where it stood, with the position, and the song
  // still plays to its end.
  XmplayTerminal t({tune_path});
  ASSERT_TRUE(t.wait_for(" 0:01.")) << t.output();
  t.signal(SIGSTOP);
  const std::vector<int> before = shown_tenths(t.output());
  ASSERT_FALSE(before.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const size_t seen = t.output().size();
  t.signal(SIGCONT);
  t.read_for(500);
  const std::vector<int> after = shown_tenths(t.output().substr(seen));
  ASSERT_FALSE(after.empty()) << t.output();
  EXPECT_LE(after.back(), before.back() + 12) << t.output();  // 0.5 s later, not 3 s
  EXPECT_EQ(t.exit_status(10000), 0);                         // it ended with its song
}

TEST_F(Xmplay, BatchRenderingShowsFilesAudioAndTimeLeftOnATerminal) {
  // Ten modules, one at a time, each 12.5 s of song: the progress line
  // (drawn at once, then five times a second), then a line saying what was
  // done; the outputs are complete.
  const std::string dir = work_dir();
  std::vector<std::string> args = {"--render", "--jobs", "1", "--seconds", "12.5", "--loop", "-o", dir + "/out"};
  for (int i = 0; i < 10; ++i) args.push_back(short_path);
  for (int i = 0; i < 10; ++i) {
    const std::string copy = dir + "/m" + std::to_string(i) + ".xm";
    std::filesystem::copy_file(short_path, copy, std::filesystem::copy_options::overwrite_existing);
    args[8 + static_cast<size_t>(i)] = copy;
  }
  XmplayTerminal t(args);
  ASSERT_TRUE(t.wait_for("10 of 10 files rendered (2:05.0 of audio) in ")) << t.output();
  EXPECT_EQ(t.exit_status(5000), 0);
  EXPECT_NE(t.output().find(" of 10 files, "), std::string::npos) << t.output();
  EXPECT_NE(t.output().find(" of audio rendered"), std::string::npos) << t.output();
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(std::filesystem::file_size(dir + "/out/m" + std::to_string(i) + ".wav"), 44u + 551250u * 4) << i;
}

#endif  // !_WIN32

}  // namespace
