// bench_peers.cpp — the player side by side with libxmp and libopenmpt, in
// one run (only ratios from one run mean anything on a shared machine).
//
// 1. Offline rendering: every module given (files or folders of .xm) is
//    rendered whole into memory — the frames of one pass of the song as
//    xm_song_frames counts them, at 44100 Hz, stereo 16-bit — by our
//    renderer and, where the build found them, by libxmp and libopenmpt
//    called as libraries (linear interpolation, no other filters, the same
//    number of frames, looping on instead of stopping at their own idea of
//    the end). The three alternate, ROUNDS times (default 3); the median
//    thread CPU time of each is reported with audio seconds, multiples of
//    real time and our CPU over each peer's.
// 1b. The interpolations over every module given (whole songs, or the
//    first --interpolation-seconds of each): ours in each mode through every frame-loop set the
//    CPU has (with each vector set's CPU over the scalar one's), beside
//    libopenmpt's 2-, 4- and 8-tap filters (openmpt123 --filter 2|4|8) and
//    libxmp's linear and spline interpolation (the same frames, alternated,
//    median of ROUNDS of the CPU summed over the files), in CPU ms per
//    second of audio, with the ratios the modes are measured by: our sinc
//    over libopenmpt's 8 taps, our cubic over libxmp's spline (targets
//    <= 0.5), and beside them sinc and cubic over libopenmpt's 4 taps and
//    linear over each peer's linear.
// 2. xm_play's time to first sound (the call, which pre-renders the ring
//    before handing it to the device) for the first module, median of 5,
//    through the virtual device.
// 3. The streaming thread's CPU per second of audio while the first module
//    plays through the virtual device in real time (PLAY_SECONDS, default
//    10), read from the kernel's per-thread run time.
//
// Usage: bench_peers [--rounds N] [--play-seconds S] [--interpolation-seconds T]
//        FILE_OR_DIR...
// Prints a Markdown table. Pin it to one core (taskset -c N) for steadier
// figures; bench/run-peers.sh does that and finds the modules.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef XM_HAVE_LIBXMP
#include <xmp.h>
#endif
#ifdef XM_HAVE_LIBOPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

#include "bench/bench_files.h"
#include "mix/mix_loops.h"
#include "device/audio_device.h"
#include "testing/playback_hooks.h"
#include "testing/virtual_device_controls.h"
#include "xm_player.h"

using namespace xmplayer;

namespace {

constexpr int32_t RATE = 44100;
constexpr int32_t CHUNK = 4096;  // frames per render call

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// CPU seconds of our render of `frames` frames; -1 on failure.
double render_ours(const std::string& path, int64_t frames, int32_t interpolation = XM_INTERPOLATION_LINEAR) {
  XmModule* m = xm_load(path.c_str(), nullptr);
  if (!m) return -1;
  if (!xm_set_interpolation(m, interpolation)) {
    xm_free(m);
    return -1;
  }
  std::vector<int16_t> pcm(2 * CHUNK);
  const double start = thread_cpu_seconds();
  if (!xm_render_begin(m, RATE)) {
    xm_free(m);
    return -1;
  }
  for (int64_t done = 0; done < frames;) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(CHUNK, frames - done));
    xm_render(m, pcm.data(), n);
    done += n;
  }
  xm_render_end(m);
  const double cpu = thread_cpu_seconds() - start;
  xm_free(m);
  return cpu;
}

#ifdef XM_HAVE_LIBXMP
double render_xmp(const std::vector<uint8_t>& bytes, int64_t frames, int interpolation = XMP_INTERP_LINEAR) {
  xmp_context c = xmp_create_context();
  if (xmp_load_module_from_memory(c, bytes.data(), static_cast<long>(bytes.size())) != 0) {
    xmp_free_context(c);
    return -1;
  }
  std::vector<int16_t> pcm(2 * CHUNK);
  const double start = thread_cpu_seconds();
  xmp_start_player(c, RATE, 0);  // stereo, signed 16-bit
  xmp_set_player(c, XMP_PLAYER_INTERP, interpolation);
  xmp_set_player(c, XMP_PLAYER_DSP, 0);
  for (int64_t done = 0; done < frames;) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(CHUNK, frames - done));
    xmp_play_buffer(c, pcm.data(), n * 4, 0);  // loop count 0: play on past the end
    done += n;
  }
  xmp_end_player(c);
  const double cpu = thread_cpu_seconds() - start;
  xmp_release_module(c);
  xmp_free_context(c);
  return cpu;
}
#endif

#ifdef XM_HAVE_LIBOPENMPT
double render_openmpt(const std::vector<uint8_t>& bytes, int64_t frames, int taps = 2) {
  openmpt_module* m = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr);
  if (!m) return -1;
  openmpt_module_set_render_param(m, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, taps);  // 2: linear
  openmpt_module_set_repeat_count(m, -1);
  std::vector<int16_t> pcm(2 * CHUNK);
  const double start = thread_cpu_seconds();
  for (int64_t done = 0; done < frames;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(CHUNK, frames - done));
    openmpt_module_read_interleaved_stereo(m, RATE, n, pcm.data());
    done += static_cast<int64_t>(n);
  }
  const double cpu = thread_cpu_seconds() - start;
  openmpt_module_destroy(m);
  return cpu;
}
#endif

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Run time in ns of every thread of this process but the calling one.
uint64_t other_threads_run_ns() {
  uint64_t total = 0;
  const std::string self = std::to_string(gettid());
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || self == e->d_name) continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/schedstat");
    uint64_t ns = 0;
    if (in >> ns) total += ns;
  }
  closedir(d);
  return total;
}

std::vector<std::string> module_files(int argc, char** argv, int first) {
  std::vector<std::string> files;
  for (int i = first; i < argc; ++i) {
    std::error_code ec;
    if (std::filesystem::is_directory(argv[i], ec)) {
      std::vector<std::string> in_dir;
      for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec))
        if (entry.path().extension() == ".xm") in_dir.push_back(entry.path().string());
      std::sort(in_dir.begin(), in_dir.end());
      files.insert(files.end(), in_dir.begin(), in_dir.end());
    } else {
      files.push_back(argv[i]);
    }
  }
  return files;
}

std::string ratio(double ours, double peer) {
  if (ours < 0 || peer <= 0) return "–";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ours / peer);
  return text;
}

std::string times(double audio, double cpu) {
  if (cpu <= 0) return "–";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f×", audio / cpu);
  return text;
}

// CPU milliseconds per second of audio, as a table cell ("–" when not measured).
std::string per_audio_second(double cpu, double audio) {
  if (cpu <= 0 || audio <= 0) return "–";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 1000 * cpu / audio);
  return text;
}

// Table 1b (see the top of the file): each file's song (when `cap_seconds`
// > 0, its first `cap_seconds`), the CPU summed over the files, so every
// figure is CPU per second of the same audio.
void interpolation_table(const std::vector<std::string>& files, int rounds, double cap_seconds) {
  const int32_t modes[] = {XM_INTERPOLATION_NEAREST, XM_INTERPOLATION_LINEAR, XM_INTERPOLATION_CUBIC,
                           XM_INTERPOLATION_SINC};
  const char* const names[] = {"nearest", "linear", "cubic", "sinc"};
  enum { XMP_LINEAR, XMP_SPLINE, OPENMPT_2, OPENMPT_4, OPENMPT_8, PEERS };
  const char* const peer_names[PEERS] = {"libxmp linear", "libxmp spline", "libopenmpt 2 taps",
                                         "libopenmpt 4 taps (openmpt123 --filter 4)",
                                         "libopenmpt 8 taps (openmpt123 --filter 8)"};
  const int saved = mix_current_path();
  // Per round, the CPU summed over the files (one sum per mode and loop
  // set, one per peer); a sum stays negative where a render failed or the
  // library is absent.
  std::vector<double> ours[4][MIX_PATH_COUNT], peers[PEERS];
  double audio = 0;
  size_t measured = 0;
  for (int r = 0; r < rounds; ++r) {
    double ours_sum[4][MIX_PATH_COUNT], peer_sum[PEERS];
    bool ours_ok[4][MIX_PATH_COUNT], peer_ok[PEERS] = {};
    for (int k = 0; k < 4; ++k)
      for (int p = 0; p < MIX_PATH_COUNT; ++p) ours_sum[k][p] = 0, ours_ok[k][p] = mix_set_path(p);
    mix_set_path(saved);
    for (int q = 0; q < PEERS; ++q) peer_sum[q] = 0;
#ifdef XM_HAVE_LIBXMP
    peer_ok[XMP_LINEAR] = peer_ok[XMP_SPLINE] = true;
#endif
#ifdef XM_HAVE_LIBOPENMPT
    peer_ok[OPENMPT_2] = peer_ok[OPENMPT_4] = peer_ok[OPENMPT_8] = true;
#endif
    for (const std::string& path : files) {
      XmModule* m = xm_load(path.c_str(), nullptr);
      if (!m) continue;
      int64_t frames = xm_song_frames(m, RATE);
      if (cap_seconds > 0) frames = std::min<int64_t>(frames, static_cast<int64_t>(cap_seconds * RATE));
      xm_free(m);
      if (frames <= 0) continue;
      if (r == 0) {
        audio += static_cast<double>(frames) / RATE;
        ++measured;
      }
      const std::vector<uint8_t> bytes = read_file(path);
      const auto add = [](double& sum, bool& ok, double cpu) {
        if (cpu < 0) ok = false;
        sum += cpu;
      };
      for (int k = 0; k < 4; ++k)
        for (int p = 0; p < MIX_PATH_COUNT; ++p)
          if (ours_ok[k][p] && mix_set_path(p)) add(ours_sum[k][p], ours_ok[k][p], render_ours(path, frames, modes[k]));
      mix_set_path(saved);
#ifdef XM_HAVE_LIBXMP
      add(peer_sum[XMP_LINEAR], peer_ok[XMP_LINEAR], render_xmp(bytes, frames, XMP_INTERP_LINEAR));
      add(peer_sum[XMP_SPLINE], peer_ok[XMP_SPLINE], render_xmp(bytes, frames, XMP_INTERP_SPLINE));
#endif
#ifdef XM_HAVE_LIBOPENMPT
      add(peer_sum[OPENMPT_2], peer_ok[OPENMPT_2], render_openmpt(bytes, frames, 2));
      add(peer_sum[OPENMPT_4], peer_ok[OPENMPT_4], render_openmpt(bytes, frames, 4));
      add(peer_sum[OPENMPT_8], peer_ok[OPENMPT_8], render_openmpt(bytes, frames, 8));
#endif
      (void)bytes;
    }
    for (int k = 0; k < 4; ++k)
      for (int p = 0; p < MIX_PATH_COUNT; ++p) ours[k][p].push_back(ours_ok[k][p] ? ours_sum[k][p] : -1);
    for (int q = 0; q < PEERS; ++q) peers[q].push_back(peer_ok[q] ? peer_sum[q] : -1);
  }
  mix_set_path(saved);
  char span[64] = "whole songs";
  if (cap_seconds > 0) std::snprintf(span, sizeof span, "the first %.0f s of each song", cap_seconds);
  std::printf(
      "\ninterpolations: %zu files (%s), %.1f s of audio; CPU ms per second of audio (median of %d rounds, "
      "alternated)\n\n",
      measured, span, audio, rounds);
  std::printf("| ours | scalar | sse2 | avx2 | sse2 / scalar | avx2 / scalar |\n|---|---|---|---|---|---|\n");
  double chosen[4];
  for (int k = 0; k < 4; ++k) {
    double c[MIX_PATH_COUNT];
    for (int p = 0; p < MIX_PATH_COUNT; ++p) c[p] = median(ours[k][p]);
    chosen[k] = c[saved];
    std::printf("| %s | %s | %s | %s | %s | %s |\n", names[k], per_audio_second(c[0], audio).c_str(),
                per_audio_second(c[1], audio).c_str(), per_audio_second(c[2], audio).c_str(), ratio(c[1], c[0]).c_str(),
                ratio(c[2], c[0]).c_str());
  }
  double peer[PEERS];
  std::printf("\n| peer | CPU ms per audio s |\n|---|---|\n");
  for (int q = 0; q < PEERS; ++q) {
    peer[q] = median(peers[q]);
    std::printf("| %s | %s |\n", peer_names[q], per_audio_second(peer[q], audio).c_str());
  }
  // The pairs the modes are measured by, ours on the loop set this CPU
  // uses: sinc beside libopenmpt's 8-tap filter (and its 4 taps), cubic
  // beside libxmp's spline, linear beside each peer's linear.
  const struct {
    int mode, peer;
    const char* target;
  } pairs[] = {{3, OPENMPT_8, "<= 0.5"}, {3, OPENMPT_4, ""}, {2, XMP_SPLINE, "<= 0.5"},
               {2, OPENMPT_4, ""},       {1, OPENMPT_2, ""}, {1, XMP_LINEAR, ""}};
  std::printf(
      "\n| ours (%s loops) | peer | ours ms / audio s | peer ms / audio s | ours / peer | target |\n"
      "|---|---|---|---|---|---|\n",
      mix_path_name(saved));
  for (const auto& pair : pairs)
    std::printf("| %s | %s | %s | %s | %s | %s |\n", names[pair.mode], peer_names[pair.peer],
                per_audio_second(chosen[pair.mode], audio).c_str(), per_audio_second(peer[pair.peer], audio).c_str(),
                ratio(chosen[pair.mode], peer[pair.peer]).c_str(), pair.target);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  double play_seconds = 10;
  double interpolation_seconds = 0;  // whole songs
  int first = 1;
  while (first < argc && argv[first][0] == '-') {
    const std::string opt = argv[first];
    if (opt == "--help" || opt == "-h") {
      std::printf(
          "Usage: bench_peers [--rounds N] [--play-seconds S] [--interpolation-seconds T] FILE_OR_DIR...\n"
          "Renders each .xm whole at 44100 Hz with this player, libxmp and libopenmpt\n"
          "(alternated, median of N rounds, default 3) and prints CPU seconds, multiples of\n"
          "real time and our CPU over each peer's; then xm_play's time to first sound and\n"
          "the streaming thread's CPU per audio second for the first module (S seconds of\n"
          "real-time play through the virtual device, default 10; 0 skips it). Between them\n"
          "each interpolation on every loop set beside libopenmpt's 2-, 4- and 8-tap filters\n"
          "and libxmp's linear and spline, over every module (whole songs; T > 0: only\n"
          "the first T seconds of each).\n");
      return 0;
    }
    if ((opt == "--rounds" || opt == "--play-seconds" || opt == "--interpolation-seconds") && first + 1 < argc) {
      (opt == "--rounds" ? rounds = std::max(1, std::atoi(argv[first + 1])) : 0);
      if (opt == "--play-seconds") play_seconds = std::atof(argv[first + 1]);
      if (opt == "--interpolation-seconds") interpolation_seconds = std::atof(argv[first + 1]);
      first += 2;
      continue;
    }
    std::fprintf(stderr, "bench_peers: unknown option %s (see --help)\n", argv[first]);
    return 2;
  }
  const std::vector<std::string> files = module_files(argc, argv, first);
  if (files.empty()) {
    std::fprintf(stderr, "bench_peers: no modules given (see --help)\n");
    return 2;
  }
  bench_files::install();
#ifndef XM_HAVE_LIBXMP
  std::printf("libxmp not found at build time: its column stays empty\n");
#endif
#ifndef XM_HAVE_LIBOPENMPT
  std::printf("libopenmpt not found at build time: its column stays empty\n");
#endif
  std::printf("frame loops: %s; %d rounds, alternated; CPU = median thread CPU time\n\n",
              mix_path_name(mix_current_path()), rounds);
  std::printf(
      "| file | audio s | ours CPU s | ours × RT | xmp CPU s | xmp × RT | openmpt CPU s | openmpt × RT "
      "| ours / xmp | ours / openmpt |\n|---|---|---|---|---|---|---|---|---|---|\n");
  double worst_xmp = 0, worst_openmpt = 0;
  for (const std::string& path : files) {
    XmModule* m = xm_load(path.c_str(), nullptr);
    if (!m) {
      std::printf("| %s | not loaded: %s |\n", path.c_str(), xm_load_error_text(xm_load_error()));
      continue;
    }
    const int64_t frames = xm_song_frames(m, RATE);
    xm_free(m);
    const std::vector<uint8_t> bytes = read_file(path);
    std::vector<double> ours, xmp, openmpt;
    for (int r = 0; r < rounds; ++r) {
      ours.push_back(render_ours(path, frames));
#ifdef XM_HAVE_LIBXMP
      xmp.push_back(render_xmp(bytes, frames));
#endif
#ifdef XM_HAVE_LIBOPENMPT
      openmpt.push_back(render_openmpt(bytes, frames));
#endif
    }
    const double audio = static_cast<double>(frames) / RATE;
    const double o = median(ours), x = median(xmp), p = median(openmpt);
    if (x > 0) worst_xmp = std::max(worst_xmp, o / x);
    if (p > 0) worst_openmpt = std::max(worst_openmpt, o / p);
    std::printf("| %s | %.1f | %.3f | %s | %.3f | %s | %.3f | %s | %s | %s |\n",
                std::filesystem::path(path).filename().string().c_str(), audio, o, times(audio, o).c_str(), x,
                times(audio, x).c_str(), p, times(audio, p).c_str(), ratio(o, x).c_str(), ratio(o, p).c_str());
    std::fflush(stdout);
  }
  std::printf("\nworst ours / xmp: %.2f (target <= 0.5); worst ours / openmpt: %.2f (target <= 0.33)\n", worst_xmp,
              worst_openmpt);

  interpolation_table(files, rounds, interpolation_seconds);

  // Live playback through the virtual device, real-time clock.
  const std::string& live = files.front();
  XmModule* m = xm_load(live.c_str(), nullptr);
  audio_device_override(&audio_device_virtual);
  virtual_device_restore_defaults();
  if (!m || !xm_audio_open(RATE, 0)) {
    std::printf("live: %s could not be played through the virtual device\n", live.c_str());
    return 1;
  }
  std::vector<double> starts;
  for (int k = 0; k < 5; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    xm_play(m);
    starts.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    xm_stop(m);
  }
  std::printf("\nxm_play to first sound (%s): %.2f ms, median of 5 (target < 5 ms)\n",
              std::filesystem::path(live).filename().string().c_str(), median(starts));
  if (play_seconds > 0) {
    xm_play(m);
    const uint64_t before = other_threads_run_ns();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(play_seconds));
    const uint64_t after = other_threads_run_ns();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    xm_stop(m);
    std::printf("streaming thread: %.3f%% of a core over %.1f s of real-time play (target < 0.5%%)\n",
                100.0 * static_cast<double>(after - before) * 1e-9 / wall, wall);
    // The floor under it: a thread that only sleeps 5 ms at a time (the
    // streaming thread's poll) for as long, on the same machine.
    std::atomic<bool> quit{false};
    std::thread idle([&quit] {
      while (!quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    const uint64_t idle_before = other_threads_run_ns();
    const auto i0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(play_seconds));
    const uint64_t idle_after = other_threads_run_ns();
    const double idle_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - i0).count();
    quit.store(true);
    idle.join();
    std::printf("  floor: a thread that only polls every 5 ms takes %.3f%% of a core here\n",
                100.0 * static_cast<double>(idle_after - idle_before) * 1e-9 / idle_wall);
  }
  xm_audio_close();
  xm_free(m);
  return 0;
}
