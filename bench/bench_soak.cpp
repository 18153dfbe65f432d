// bench_soak.cpp — a soak run, not a test: plays a real module through the
// virtual device at full speed for the equivalent of many hours of audio
// (XM_SOAK_HOURS, default 10; the device's 32-bit byte counter wraps after
// 6.8 hours) and reports whether anything drifted. The device's manual clock
// moves 97 blocks at a time (just under a ring, so the streaming thread
// catches up once per look); after each move the run checks that the thread
// has caught up with exactly the device's block, that the audible position
// moved on, and folds the blocks just rendered into a hash. The same number
// of frames rendered offline must give the same hash (no block rendered out
// of turn, none skipped, none twice) and the same position at the end.
//   XM_SOAK_MODULE  file name in XM_SHARED_MODULES_DIR (default
//                   bomberclone-slice_me_nice.xm) or a path
// Counters: hours of audio, blocks, counter wraps, x_realtime, drift (0: none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "device/audio_device.h"
#include "mix/mix_geometry.h"
#include "engine/renderer.h"
#include "testing/playback_hooks.h"
#include "testing/virtual_device_controls.h"
#include "bench/bench_files.h"
#include "xm_player.h"

using namespace xmplayer;

namespace {

constexpr int32_t RATE = 44100;
constexpr int32_t STEP_BLOCKS = 97;  // under the ring's 100, and no divisor of it

// 64-bit hash of PCM folded in order, two frames (one 64-bit word) at a time.
struct StreamHash {
  uint64_t h = 1469598103934665603ull;
  void add(const int16_t* pcm, size_t frames) {
    const uint16_t* v = reinterpret_cast<const uint16_t*>(pcm);
    for (size_t k = 0; k < frames * 2; k += 4) {
      uint64_t w = uint64_t{v[k]} | (uint64_t{v[k + 1]} << 16);
      if (k + 2 < frames * 2) w |= (uint64_t{v[k + 2]} << 32) | (uint64_t{v[k + 3]} << 48);
      h = (h ^ w) * 1099511628211ull;
      h ^= h >> 29;
    }
  }
};

std::string module_path(void) {
  const char* name = std::getenv("XM_SOAK_MODULE");
  std::string file = name && *name ? name : "bomberclone-slice_me_nice.xm";
  if (file.find('/') != std::string::npos) return file;
  return std::string(XM_SHARED_MODULES_DIR) + "/" + file;
}

double soak_hours(void) {
  const char* env = std::getenv("XM_SOAK_HOURS");
  const double h = env && *env ? std::atof(env) : 10.0;
  return h > 0 ? h : 10.0;
}

struct Result {
  uint64_t hash = 0;
  int32_t time_ms = 0;  // position of the audible block at the end
  int32_t order = 0, row = 0;
};

// The offline stream: the first `frames` + `ahead` frames hashed, and the
// position of frame `frames` (what the device plays after `frames` frames,
// while the renderer is `ahead` frames further).
Result offline_reference(XmModule* m, uint64_t frames, uint64_t ahead) {
  Result r;
  StreamHash hash;
  std::vector<int16_t> pcm(static_cast<size_t>(STEP_BLOCKS) * 884 * 2);
  if (!xm_render_begin(m, RATE)) return r;
  const uint64_t chunk = pcm.size() / 2;
  const uint64_t total = frames + ahead;
  for (uint64_t done = 0; done < total;) {
    uint64_t n = total - done < chunk ? total - done : chunk;
    if (done < frames && done + n > frames) n = frames - done;
    xm_render(m, pcm.data(), static_cast<int32_t>(n));
    hash.add(pcm.data(), static_cast<size_t>(n));
    done += n;
    if (done == frames) {
      r.time_ms = xm_get_time_ms(m);
      r.order = xm_get_order(m);
      r.row = xm_get_row(m);
    }
  }
  r.hash = hash.h;
  xm_render_end(m);
  return r;
}

void soak(benchmark::State& state) {
  const std::string path = module_path();
  XmModule* m = xm_load(path.c_str(), nullptr);
  if (!m) {
    state.SkipWithError((path + ": " + xm_load_error_text(xm_load_error())).c_str());
    return;
  }
  virtual_device_restore_defaults();
  virtual_device_set_manual_clock(1);
  audio_device_override(&audio_device_virtual);
  if (!xm_audio_open(RATE, 0)) {
    state.SkipWithError("the virtual device did not open");
    xm_free(m);
    return;
  }
  const Geometry geometry = geometry_for(RATE);
  const int32_t block = geometry.block_frames;
  const int32_t buffer_frames = geometry.buffer_frames;
  const int32_t blocks = buffer_frames / block;
  const uint64_t steps = static_cast<uint64_t>(soak_hours() * 3600.0 * RATE / (double(block) * STEP_BLOCKS)) + 1;
  const uint64_t played_frames = steps * STEP_BLOCKS * static_cast<uint64_t>(block);

  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The device plays what was rendered one ring earlier: after `played`
    // frames, played + one ring have been rendered.
    const Result expected = offline_reference(m, played_frames, static_cast<uint64_t>(buffer_frames));
    const double offline_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    StreamHash hash;
    long drift = 0;
    if (!xm_play(m)) {
      state.SkipWithError("xm_play failed");
      break;
    }
    const int16_t* pcm_ring = m->renderer->pcm_ring;
    const std::atomic<int32_t>& play_block = m->renderer->play_block;
    const std::atomic<int32_t>& fill_block = m->renderer->fill_block;
    hash.add(pcm_ring, static_cast<size_t>(buffer_frames));  // the pre-rendered ring
    int32_t last_time = xm_get_time_ms(m);
    uint64_t played = 0;
    uint32_t last_bytes = audio_device_virtual.position_bytes();
    long wraps = 0;
    const auto live_start = std::chrono::steady_clock::now();
    for (uint64_t s = 0; s < steps; ++s) {
      virtual_device_advance(static_cast<uint32_t>(STEP_BLOCKS * block));
      played += static_cast<uint64_t>(STEP_BLOCKS) * block;
      const int32_t target =
          static_cast<int32_t>((played / static_cast<uint64_t>(block)) % static_cast<uint64_t>(blocks));
      // The thread has caught up when it has rendered the block before the
      // device's; play_block is published after each render.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (play_block.load(std::memory_order_acquire) != target) {
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::yield();
      }
      if (play_block.load(std::memory_order_acquire) != target || fill_block.load() != target) ++drift;
      // The blocks just rendered, oldest first: the STEP_BLOCKS before target.
      for (int32_t k = STEP_BLOCKS; k > 0; --k) {
        const int32_t b = ((target - k) % blocks + blocks) % blocks;
        hash.add(pcm_ring + static_cast<size_t>(b) * block * 2, static_cast<size_t>(block));
      }
      const int32_t time = xm_get_time_ms(m);
      if (time <= last_time) ++drift;  // the audible position must move on
      last_time = time;
      const uint32_t bytes = audio_device_virtual.position_bytes();
      if (bytes < last_bytes) ++wraps;
      last_bytes = bytes;
    }
    const double live_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - live_start).count();
    if (hash.h != expected.hash) ++drift;
    if (xm_get_time_ms(m) != expected.time_ms || xm_get_order(m) != expected.order || xm_get_row(m) != expected.row)
      ++drift;
    std::printf(
        "soak: %.2f hours of audio (%llu blocks, %ld counter wraps) in %.1f s live + %.1f s offline; "
        "position at the end: order %d row %d, %d ms; drift %ld\n",
        double(played) / RATE / 3600.0, static_cast<unsigned long long>(played / block), wraps, live_seconds,
        offline_seconds, xm_get_order(m), xm_get_row(m), xm_get_time_ms(m), drift);
    state.counters["hours"] = double(played) / RATE / 3600.0;
    state.counters["blocks"] = double(played / block);
    state.counters["wraps"] = double(wraps);
    state.counters["x_realtime"] = double(played) / RATE / live_seconds;
    state.counters["drift"] = double(drift);
    xm_stop(m);
    if (drift) state.SkipWithError("drift: the live stream differs from the offline stream");
  }
  xm_audio_close();
  audio_device_override(nullptr);
  virtual_device_restore_defaults();
  xm_free(m);
}

}  // namespace

BENCHMARK(soak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
  bench_files::install();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
