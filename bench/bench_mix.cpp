// bench_mix.cpp — speed of block mixing: mix_voices over one 884-frame block
// at 44100 Hz with 1, 8, 32 and 64 sounding voices on looped samples
// (forward and ping-pong, steps from low bass to high leads), either all
// settled (ramps 0) or with the odd voices ramping to new gains every block
// as a volume slide or tremolo would make them (ramps 1); and the PCM
// conversion of a block. Each runs on every frame-loop set the CPU has
// (scalar, sse2, avx2). Counters: ns per voice-frame (one voice's frame
// mixed), frames per second and multiples of real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "mix/mix_loops.h"
#include "mix/mix_voice.h"

using namespace xmplayer;

namespace {

constexpr int32_t RATE = 44100;
constexpr int32_t BLOCK = 884;

// The voice table and geometry mixed (a module's own in the player).
Voice xm_voices[MAX_VOICES];
const Geometry geometry = geometry_for(RATE);

// A looped sample: a few harmonics, so that neighbouring values differ.
struct BenchSample {
  std::vector<int16_t> values;
  Sample sample{};
  BenchSample(uint32_t length, uint32_t loop_start, uint8_t loop_mode, double cycles) {
    values.assign(length + 8, 0);
    for (uint32_t i = 0; i < length; ++i) {
      const double t = 2.0 * std::numbers::pi * cycles * i / length;
      values[i] = static_cast<int16_t>(12000.0 * std::sin(t) + 5000.0 * std::sin(3.0 * t + 0.5));
    }
    sample.data = values.data();
    sample.length = length;
    sample.loop_start = loop_start;
    sample.loop_length = length - loop_start;
    sample.loop_mode = loop_mode;
    sample.bits = 16;
    values[length] = loop_mode == LOOP_FORWARD ? values[loop_start] : values[length - 1];  // guard
  }
};

struct Setup {
  std::vector<BenchSample*> samples;
  std::vector<float> buffer;
  Setup() : buffer(2 * BLOCK) {
    samples.push_back(new BenchSample(20000, 4000, LOOP_FORWARD, 90.0));
    samples.push_back(new BenchSample(3000, 1000, LOOP_PINGPONG, 12.0));
    samples.push_back(new BenchSample(64, 0, LOOP_FORWARD, 1.0));  // a chip-style single cycle
    samples.push_back(new BenchSample(12000, 0, LOOP_PINGPONG, 40.0));
  }
  ~Setup() {
    for (BenchSample* s : samples) delete s;
  }
};

// Voices 0..n-1 busy: steps from 0.09 to 3.1 values per frame.
void start_voices(Setup& setup, int n) {
  reset_voices(xm_voices);
  for (int i = 0; i < n; ++i) {
    Voice& v = xm_voices[i];
    v.sample = &setup.samples[i % setup.samples.size()]->sample;
    const double step = 0.09 * std::pow(2.0, (i * 7 % 60) / 12.0);
    const uint64_t fixed = static_cast<uint64_t>(step * 4294967296.0);
    v.step_int = static_cast<int32_t>(fixed >> 32);
    v.step_frac = static_cast<uint32_t>(fixed);
    v.position = static_cast<int32_t>((i * 37) % 60);
    v.direction = VOICE_FORWARD;
    v.gain_right = 20 + (i * 13) % 100;
    v.gain_left = 120 - v.gain_right;
  }
}

void BM_MixBlock(benchmark::State& state, int path) {
  if (!mix_set_path(path)) {
    state.SkipWithError("this CPU lacks the loops");
    return;
  }
  Setup setup;
  const int n = static_cast<int>(state.range(0));
  const bool ramps = state.range(1) != 0;
  start_voices(setup, n);
  int block = 0;
  for (auto _ : state) {
    // Odd voices get new gains every block: a 128-frame ramp, then settled.
    if (ramps)
      for (int i = 1; i < n; i += 2) xm_voices[i].gain_right = 30 + ((block + i) & 31);
    std::memset(setup.buffer.data(), 0, setup.buffer.size() * sizeof(float));
    mix_voices(xm_voices, nullptr, setup.buffer.data(), BLOCK, geometry, n);
    benchmark::DoNotOptimize(setup.buffer.data());
    benchmark::ClobberMemory();
    ++block;
  }
  const double frames = static_cast<double>(state.iterations()) * BLOCK;
  state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(frames / RATE, benchmark::Counter::kIsRate);
  state.counters["voices"] = n;
  state.counters["ns_per_voice_frame"] =
      benchmark::Counter(frames * n * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  reset_voices(xm_voices);
}

void BM_MixToPcm16(benchmark::State& state, int path) {
  if (!mix_set_path(path)) {
    state.SkipWithError("this CPU lacks the loops");
    return;
  }
  std::vector<float> floats(2 * BLOCK);
  for (size_t k = 0; k < floats.size(); ++k) floats[k] = static_cast<float>((k * 7919) % 80000) - 40000.0f;
  std::vector<int16_t> pcm(2 * BLOCK);
  for (auto _ : state) {
    mix_to_pcm16(pcm.data(), floats.data(), BLOCK);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
  const double frames = static_cast<double>(state.iterations()) * BLOCK;
  state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(frames / RATE, benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  for (int path = 0; path < MIX_PATH_COUNT; ++path) {
    const std::string name = mix_path_name(path);
    benchmark::RegisterBenchmark(("BM_MixBlock/" + name).c_str(), BM_MixBlock, path)
        ->ArgNames({"voices", "ramps"})
        ->ArgsProduct({{1, 8, 32, 64}, {0, 1}});
    benchmark::RegisterBenchmark(("BM_MixToPcm16/" + name).c_str(), BM_MixToPcm16, path);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
