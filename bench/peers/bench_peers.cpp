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
// 1b. The interpolations on the first module: ours in each mode through
//    every frame-loop set the CPU has, beside libopenmpt's 2-, 4- and
//    8-tap filters and libxmp's linear and spline interpolation (the same
//    frames, alternated, median of ROUNDS), with the ratios the modes are
//    measured by: our cubic over libxmp's spline, our sinc over
//    libopenmpt's 8 taps.
// 2. xm_play's time to first sound (the call, which pre-renders the ring
//    before handing it to the device) for the first module, median of 5,
//    through the virtual device.
// 3. The streaming thread's CPU per second of audio while the first module
//    plays through the virtual device in real time (PLAY_SECONDS, default
//    10), read from the kernel's per-thread run time.
//
// Usage: bench_peers [--rounds N] [--play-seconds S] FILE_OR_DIR...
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

std::string seconds_text(double cpu) {
  if (cpu <= 0) return "–";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", cpu);
  return text;
}

// Table 1b (see the top of the file).
void interpolation_table(const std::string& path, int rounds) {
  XmModule* m = xm_load(path.c_str(), nullptr);
  if (!m) return;
  const int64_t frames = xm_song_frames(m, RATE);
  xm_free(m);
  const std::vector<uint8_t> bytes = read_file(path);
  const int32_t modes[] = {XM_INTERPOLATION_NEAREST, XM_INTERPOLATION_LINEAR, XM_INTERPOLATION_CUBIC,
                           XM_INTERPOLATION_SINC};
  const char* const names[] = {"nearest", "linear", "cubic", "sinc"};
  const int saved = mix_current_path();
  std::vector<double> ours[4][MIX_PATH_COUNT];
  std::vector<double> xmp_linear, xmp_spline, openmpt2, openmpt4, openmpt8;
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 4; ++k) {
      for (int p = 0; p < MIX_PATH_COUNT; ++p) {
        if (!mix_set_path(p)) continue;
        ours[k][p].push_back(render_ours(path, frames, modes[k]));
      }
    }
    mix_set_path(saved);
#ifdef XM_HAVE_LIBXMP
    xmp_linear.push_back(render_xmp(bytes, frames, XMP_INTERP_LINEAR));
    xmp_spline.push_back(render_xmp(bytes, frames, XMP_INTERP_SPLINE));
#endif
#ifdef XM_HAVE_LIBOPENMPT
    openmpt2.push_back(render_openmpt(bytes, frames, 2));
    openmpt4.push_back(render_openmpt(bytes, frames, 4));
    openmpt8.push_back(render_openmpt(bytes, frames, 8));
#endif
  }
  mix_set_path(saved);
  const double audio = static_cast<double>(frames) / RATE;
  std::printf("\ninterpolations, %s (%.1f s of audio), CPU s per second of audio x 1000 in brackets\n\n",
              std::filesystem::path(path).filename().string().c_str(), audio);
  std::printf("| ours | scalar | sse2 | avx2 |\n|---|---|---|---|\n");
  double best[4];
  for (int k = 0; k < 4; ++k) {
    std::printf("| %s |", names[k]);
    best[k] = -1;
    for (int p = 0; p < MIX_PATH_COUNT; ++p) {
      const double c = median(ours[k][p]);
      if (c > 0 && (best[k] < 0 || p == saved)) best[k] = c;
      std::printf(" %s (%s) |", seconds_text(c).c_str(), c > 0 ? seconds_text(1000 * c / audio).c_str() : "–");
    }
    std::printf("\n");
  }
  const double x1 = median(xmp_linear), xs = median(xmp_spline), o2 = median(openmpt2), o4 = median(openmpt4),
               o8 = median(openmpt8);
  std::printf("\n| peer | CPU s | per audio s x 1000 |\n|---|---|---|\n");
  const std::pair<const char*, double> peers[] = {{"libxmp linear", x1},
                                                  {"libxmp spline", xs},
                                                  {"libopenmpt 2 taps", o2},
                                                  {"libopenmpt 4 taps", o4},
                                                  {"libopenmpt 8 taps", o8}};
  for (const auto& [name, c] : peers)
    std::printf("| %s | %s | %s |\n", name, seconds_text(c).c_str(),
                c > 0 ? seconds_text(1000 * c / audio).c_str() : "–");
  std::printf(
      "\nours (%s loops) / peer: cubic / libxmp spline %s (target <= 0.5), sinc / libopenmpt 8 taps %s (target <= "
      "0.5), linear / libopenmpt 2 taps %s\n",
      mix_path_name(saved), ratio(best[2], xs).c_str(), ratio(best[3], o8).c_str(), ratio(best[1], o2).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  double play_seconds = 10;
  int first = 1;
  while (first < argc && argv[first][0] == '-') {
    const std::string opt = argv[first];
    if (opt == "--help" || opt == "-h") {
      std::printf(
          "Usage: bench_peers [--rounds N] [--play-seconds S] FILE_OR_DIR...\n"
          "Renders each .xm whole at 44100 Hz with this player, libxmp and libopenmpt\n"
          "(alternated, median of N rounds, default 3) and prints CPU seconds, multiples of\n"
          "real time and our CPU over each peer's; then xm_play's time to first sound and\n"
          "the streaming thread's CPU per audio second for the first module (S seconds of\n"
          "real-time play through the virtual device, default 10; 0 skips it).\n");
      return 0;
    }
    if ((opt == "--rounds" || opt == "--play-seconds") && first + 1 < argc) {
      (opt == "--rounds" ? rounds = std::max(1, std::atoi(argv[first + 1])) : 0);
      if (opt == "--play-seconds") play_seconds = std::atof(argv[first + 1]);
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

  interpolation_table(files.front(), rounds);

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
