// bench_mute.cpp — the cost of a channel mute change on a module playing
// through the device: the streaming thread renders the ring ahead again
// (about two seconds of song) from the block after the one being played,
// starting from the nearest checkpoint of the song's state. Measured here
// without a device or thread, on the same renderer the device path uses (a
// ring of buffer_frames), at the middle of the song, for the largest module
// of XM_SHARED_MODULES_DIR (by bytes) and a 32-channel song built with the
// XM writer. BM_MuteToggle: one change (the mask flips a busy channel each
// iteration); BM_RenderBlock: one block of the ring rendered as the
// streaming thread's catch-up does, for comparison (a toggle renders a
// ring's worth of blocks less one, and its first block is what decides how
// soon the change is heard). Counters: ring_blocks, channels, at_s (the
// song time rendered, a ring past the playing block).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "engine/renderer.h"
#include "tools/xm_writer/xm_writer.h"
#include "xm_player.h"

using namespace xmplayer;

namespace {

constexpr int32_t RATE = 44100;

struct BenchSong {
  std::string name;
  std::vector<uint8_t> bytes;
};

// 32 channels, each with a looped note every 4 rows, for two minutes.
std::vector<uint8_t> busy_song() {
  xmw::Module m;
  m.channels = 32;
  m.speed = 6;
  m.bpm = 125;
  xmw::Sample smp;
  smp.sixteen_bit = true;
  smp.data.resize(3000);
  for (int i = 0; i < 3000; ++i) smp.data[static_cast<size_t>(i)] = static_cast<int16_t>(9000.0 * std::sin(i * 0.07));
  smp.loop_type = 1;
  smp.loop_start = 500;
  smp.loop_length = 2500;
  m.instruments.push_back(xmw::simple_instrument(smp));
  xmw::Pattern pat;
  pat.rows = 64;
  pat.channels = 32;
  pat.cells.assign(64 * 32, {});
  for (int c = 0; c < 32; ++c)
    for (int r = c % 4; r < 64; r += 4) pat.at(r, c) = {static_cast<uint8_t>(37 + (c * 5 + r) % 36), 1, 0, 0, 0};
  m.patterns.push_back(pat);
  for (int o = 0; o < 16; ++o) m.orders.push_back(0);
  return xmw::write_xm(m);
}

std::vector<BenchSong> songs() {
  std::vector<BenchSong> out{{"synthetic-32ch", busy_song()}};
  std::error_code ec;
  std::filesystem::path best;
  uintmax_t best_size = 0;
  const std::filesystem::path dir(XM_SHARED_MODULES_DIR);
  if (std::filesystem::is_directory(dir, ec))
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().extension() == ".xm" && e.file_size(ec) > best_size) best = e.path(), best_size = e.file_size(ec);
  if (!best.empty()) {
    std::vector<uint8_t> bytes;
    if (std::FILE* fp = std::fopen(best.string().c_str(), "rb")) {
      uint8_t buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) bytes.insert(bytes.end(), buf, buf + n);
      std::fclose(fp);
      out.push_back({best.filename().string(), std::move(bytes)});
    }
  }
  return out;
}

// The module with a device-sized ring, played (as the catch-up renders)
// to the middle of its song. Null on failure.
XmModule* at_mid_song(const BenchSong& song) {
  XmModule* m = xm_load_memory(song.bytes.data(), song.bytes.size(), nullptr);
  if (!m) return nullptr;
  const int64_t frames = xm_song_frames(m, RATE);
  if (!playback_prepare(m, RATE, buffer_blocks_for(RATE), -1)) {
    xm_free(m);
    return nullptr;
  }
  const int64_t blocks = frames / 2 / m->geometry.block_frames;
  for (int64_t b = 0; b < blocks; ++b) playback_render_next(m, 0);
  return m;
}

void mute_toggle(benchmark::State& state, const BenchSong& song) {
  XmModule* m = at_mid_song(song);
  if (!m) {
    state.SkipWithError("load or play start failed");
    return;
  }
  uint64_t mask = 0;
  for (auto _ : state) {
    mask ^= 1;  // channel 0
    if (!playback_remix_ahead(m, m->renderer->fill_block.load(), mask)) state.SkipWithError("no checkpoint");
  }
  state.counters["ring_blocks"] = m->renderer->ring_blocks;
  state.counters["at_s"] = static_cast<double>(m->renderer->frames_rendered) / RATE;  // the song's time rendered
  state.counters["channels"] = m->song->num_channels;
  xm_stop(m);
  xm_free(m);
}

void render_block_cost(benchmark::State& state, const BenchSong& song) {
  XmModule* m = at_mid_song(song);
  if (!m) {
    state.SkipWithError("load or play start failed");
    return;
  }
  for (auto _ : state) playback_render_next(m, 0);
  state.counters["channels"] = m->song->num_channels;
  xm_stop(m);
  xm_free(m);
}

}  // namespace

int main(int argc, char** argv) {
  bench_files::install();
  static const std::vector<BenchSong> all = songs();
  for (const BenchSong& s : all) {
    benchmark::RegisterBenchmark(("BM_MuteToggle/" + s.name).c_str(),
                                 [&s](benchmark::State& st) { mute_toggle(st, s); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::RegisterBenchmark(("BM_RenderBlock/" + s.name).c_str(),
                                 [&s](benchmark::State& st) { render_block_cost(st, s); })
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(200);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
