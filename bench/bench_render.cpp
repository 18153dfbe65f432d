// bench_render.cpp — offline rendering speed of the whole player (replayer,
// mixer, PCM conversion) on the real modules of XM_SHARED_MODULES_DIR: one
// benchmark per module, each iteration renders one 20 ms block's worth of
// frames at 44100 Hz. Counters: frames per second and multiples of real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "xm_player.h"

namespace {

// Times xm_render on its own: loading, render setup and teardown stay outside the measured loop.
// main installs the stdio callbacks first, because xm_load reaches files through them, then
// gathers the module paths and registers one closure per path. Each closure runs render_module,
// which loads its own copy of the module and frees it on every exit path after a successful load.
constexpr int32_t RATE = 44100;
constexpr int32_t CHUNK_FRAMES = 884;

void render_module(benchmark::State& state, const std::string& path) {
  XmModule* module = xm_load(path.c_str(), nullptr);
  if (!module) {
    state.SkipWithError((path + ": " + xm_load_error_text(xm_load_error())).c_str());
    return;
  }
  if (!xm_render_begin(module, RATE)) {
    state.SkipWithError("xm_render_begin failed");
    xm_free(module);
    return;
  }
  // Interleaved stereo, two values per frame: 884 frames need 1768.
  std::vector<int16_t> pcm(static_cast<size_t>(CHUNK_FRAMES) * 2);
  // Rendering carries on from chunk to chunk without a restart, so the figure averages over the
  // stretch of song the iterations cover.
  for (auto _ : state) {
    xm_render(module, pcm.data(), CHUNK_FRAMES);
    benchmark::DoNotOptimize(pcm.data());
  }
  const double frames = static_cast<double>(state.iterations()) * CHUNK_FRAMES;
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  // kIsRate divides by the measured time: 1000 iterations give 884000 frames, about 20 s of audio,
  // so 0.1 s of work shows as roughly 200.
  state.counters["x_realtime"] = benchmark::Counter(frames / RATE, benchmark::Counter::kIsRate);
  xm_render_end(module);
  xm_free(module);
}

}  // namespace

int main(int argc, char** argv) {
  bench_files::install();
  const std::filesystem::path dir(XM_SHARED_MODULES_DIR);
  std::vector<std::string> files;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.path().extension() == ".xm") files.push_back(entry.path().string());
  }
  // Directory iteration order is unspecified; sorting keeps the benchmark order the same between
  // runs.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    const std::string why = "real modules not found in " + dir.string();
    benchmark::RegisterBenchmark("BM_RenderModule", [why](benchmark::State& state) {
      for (auto _ : state) {
      }
      state.SkipWithError(why.c_str());
    });
  }
  for (const std::string& f : files)
    benchmark::RegisterBenchmark(("BM_RenderModule/" + std::filesystem::path(f).filename().string()).c_str(),
                                 [f](benchmark::State& state) { render_module(state, f); });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
