// bench_seek.cpp — the cost of an exact seek against rendering: for a
// five-minute, 32-channel song built with the XM writer (every channel busy
// with looped notes, volume slides and retriggers) and for the real modules
// of XM_SHARED_MODULES_DIR, the time of xm_seek_frame to the song's end
// (xm_song_frames at 44100 Hz) and of rendering the whole song. Counters:
// song seconds, and for the seek its cost as a fraction of the render
// (measured in the same run, just before).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "tools/xm_writer/xm_writer.h"
#include "xm_player.h"

namespace {

constexpr int32_t RATE = 44100;
constexpr int32_t CHUNK_FRAMES = 4096;

// 32 channels, patterns of 64 rows at speed 6 / 125 BPM (7.68 s each), 39
// orders: five minutes. Each channel plays a looped note every 8 rows,
// slides its volume in between, and every pattern a channel retriggers.
std::vector<uint8_t> synthetic_song() {
  xmw::Module m;
  m.channels = 32;
  m.speed = 6;
  m.bpm = 125;
  for (int s = 0; s < 4; ++s) {
    xmw::Sample smp;
    smp.sixteen_bit = true;
    const int length = 2000 + 700 * s;
    smp.data.resize(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
      smp.data[static_cast<size_t>(i)] = static_cast<int16_t>(9000.0 * std::sin(i * (0.05 + 0.02 * s)));
    smp.loop_type = s % 2 ? 2 : 1;
    smp.loop_start = static_cast<uint32_t>(length / 4);
    smp.loop_length = static_cast<uint32_t>(length - length / 4);
    m.instruments.push_back(xmw::simple_instrument(smp));
  }
  const char* notes[] = {"C-3", "E-3", "G-3", "C-4", "D-4", "F-4", "A-4", "C-5"};
  for (int p = 0; p < 4; ++p) {
    xmw::Pattern pat;
    pat.rows = 64;
    pat.channels = 32;
    pat.cells.assign(64 * 32, {});
    for (int c = 0; c < 32; ++c) {
      for (int r = (c + p) % 8; r < 64; r += 8) {
        pat.at(r, c) = {xmw::note_number(notes[(c + r + p) % 8]), static_cast<uint8_t>(1 + (c + p) % 4), 0, 0, 0};
        if (r + 2 < 64) pat.at(r + 2, c) = {0, 0, 0, 10, static_cast<uint8_t>(c % 2 ? 0x02 : 0x20)};  // Axy
        if (r + 5 < 64 && c % 5 == 0) pat.at(r + 5, c) = {0, 0, 0, 27, 0x33};                         // Rxy
      }
    }
    m.patterns.push_back(pat);
  }
  for (int o = 0; o < 39; ++o) m.orders.push_back(static_cast<uint8_t>(o % 4));
  return xmw::write_xm(m);
}

struct Song {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Song> songs() {
  std::vector<Song> out{{"synthetic-32ch-5min", synthetic_song()}};
  std::error_code ec;
  const std::filesystem::path dir(XM_SHARED_MODULES_DIR);
  std::vector<std::string> files;
  if (std::filesystem::is_directory(dir, ec))
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().extension() == ".xm") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    std::FILE* fp = std::fopen(f.c_str(), "rb");
    if (!fp) continue;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(fp);
    out.push_back({std::filesystem::path(f).filename().string(), std::move(bytes)});
  }
  return out;
}

std::map<std::string, double> render_seconds;  // last whole-song render time per song

void render_whole(benchmark::State& state, const Song& song) {
  XmModule* m = xm_load_memory(song.bytes.data(), song.bytes.size(), nullptr);
  if (!m) {
    state.SkipWithError("load failed");
    return;
  }
  const int64_t frames = xm_song_frames(m, RATE);
  std::vector<int16_t> pcm(static_cast<size_t>(CHUNK_FRAMES) * 2);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    xm_render_begin(m, RATE);
    for (int64_t done = 0; done < frames; done += CHUNK_FRAMES) {
      xm_render(m, pcm.data(), static_cast<int32_t>(std::min<int64_t>(CHUNK_FRAMES, frames - done)));
      benchmark::DoNotOptimize(pcm.data());
    }
    xm_render_end(m);
    render_seconds[song.name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["song_s"] = static_cast<double>(frames) / RATE;
  xm_free(m);
}

void seek_to_end(benchmark::State& state, const Song& song) {
  XmModule* m = xm_load_memory(song.bytes.data(), song.bytes.size(), nullptr);
  if (!m || !xm_render_begin(m, RATE)) {
    state.SkipWithError("load or render start failed");
    xm_free(m);
    return;
  }
  xm_render_end(m);
  const int64_t frames = xm_song_frames(m, RATE);
  xm_render_begin(m, RATE);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    xm_seek_frame(m, frames - 1);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  xm_render_end(m);
  state.counters["song_s"] = static_cast<double>(frames) / RATE;
  const auto it = render_seconds.find(song.name);
  if (it != render_seconds.end() && it->second > 0.0) state.counters["of_render"] = seconds / it->second;
  xm_free(m);
}

}  // namespace

int main(int argc, char** argv) {
  bench_files::install();
  static const std::vector<Song> all = songs();
  for (const Song& s : all) {
    benchmark::RegisterBenchmark(("BM_RenderWholeSong/" + s.name).c_str(),
                                 [&s](benchmark::State& st) { render_whole(st, s); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("BM_SeekToEnd/" + s.name).c_str(), [&s](benchmark::State& st) { seek_to_end(st, s); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
