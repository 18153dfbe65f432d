// make_fuzz_seeds.cpp — writes the small seed modules of the fuzz corpus
// (tests/fuzz_corpus/seeds/) with our XM writer: each a few hundred bytes
// that reach a different part of the loader. With --from, also a shrunk copy
// of every real module of a folder (its header, first patterns, first
// instruments and the start of each sample), small enough to mutate fast
// while keeping the effects and envelopes musicians use. Each seed also gets
// a twin, other-reading-NAME, with the lowest bit of its last byte flipped:
// the same module played in the other reading (fuzz_play_input.h).
//   make_fuzz_seeds [--help] DIR [--from REAL_DIR]
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "xm_file_layout.h"
#include "xm_writer.h"

namespace {

xmw::Module base(int channels) {
  xmw::Module m;
  m.channels = channels;
  m.orders = {0, 1, 0};
  m.patterns.push_back(xmw::parse_pattern(channels, 4, R"(
C-4 01 40 A0F | D#5 02 .. 3FF
=== .. 10 ... | --- .. .. E93
--- 03 .. F06
)"));
  m.patterns.push_back(xmw::empty_pattern(channels, 2));
  return m;
}

xmw::Sample sample(bool sixteen, uint8_t loop, int n) {
  xmw::Sample s;
  s.sixteen_bit = sixteen;
  for (int k = 0; k < n; ++k) s.data.push_back(static_cast<int16_t>((k * 2731) & 0xFFFF));
  s.loop_type = loop;
  s.loop_start = static_cast<uint32_t>(n / 4);
  s.loop_length = static_cast<uint32_t>(n / 2);
  return s;
}

// Writes `bytes` as DIR/NAME and its twin in the other reading as
// DIR/other-reading-NAME. Returns the number of files not written.
int write_seed(const std::string& dir, const std::string& name, std::vector<uint8_t> bytes) {
  int failures = 0;
  for (const char* prefix : {"", "other-reading-"}) {
    const std::string out = dir + "/" + prefix + name;
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!o) {
      fprintf(stderr, "%s: cannot write\n", out.c_str());
      ++failures;
    }
    if (!bytes.empty()) bytes.back() ^= 1;
  }
  return failures;
}

}  // namespace

// Shrunk copies of the real modules in `from`, written as real-NAME into
// `dir`. Returns the number of files that could not be read or written.
int shrink_real_modules(const std::string& from, const std::string& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(from, ec))
    if (e.is_regular_file() && e.path().extension() == ".xm") files.push_back(e.path());
  if (ec) {
    fprintf(stderr, "%s: cannot list the folder: %s\n", from.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());
  int failures = 0;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> small = xm_layout::shrink(bytes, 3, 8, 256);
    if (small.empty()) {
      fprintf(stderr, "%s: not a well-formed XM file, skipped\n", f.string().c_str());
      continue;
    }
    failures += write_seed(dir, "real-" + f.filename().string(), small);
  }
  return failures;
}

int main(int argc, char** argv) {
  const bool help = argc >= 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"));
  const bool with_real = argc == 4 && !strcmp(argv[2], "--from");
  if (help || (argc != 2 && !with_real)) {
    printf(
        "usage: %s DIR [--from REAL_DIR]\n"
        "Writes the fuzz seed modules into DIR; with --from also a shrunk copy\n"
        "(3 patterns, 8 instruments, 256 bytes per sample) of every .xm in REAL_DIR.\n",
        argv[0]);
    return help ? 0 : 2;
  }
  const std::string dir = argv[1];
  int failures = with_real ? shrink_real_modules(argv[3], dir) : 0;
  auto save = [&](const char* name, const xmw::Module& m) { failures += write_seed(dir, name, xmw::write_xm(m)); };

  save("patterns_only.xm", base(2));

  xmw::Module a = base(2);
  xmw::Instrument ins = xmw::simple_instrument(sample(false, 1, 32));
  ins.samples.push_back(sample(true, 2, 24));
  ins.note_map[40] = 1;
  ins.volume_env.points = {{0, 64}, {4, 32}, {9, 0}};
  ins.volume_env.flags = 7;
  ins.volume_env.sustain = 1;
  ins.volume_env.loop_end = 2;
  ins.panning_env.points = {{0, 0}, {8, 64}};
  ins.panning_env.flags = 1;
  ins.fadeout = 512;
  ins.vibrato_depth = 4;
  ins.vibrato_rate = 8;
  a.instruments.push_back(ins);
  a.instruments.emplace_back();
  a.instruments.push_back(xmw::simple_instrument(sample(true, 0, 16)));
  save("instruments.xm", a);

  xmw::Module b = base(4);
  b.flags = 0;
  b.patterns[1].pack_empty_cells = true;
  b.orders = {1, 5};
  b.instruments.push_back(xmw::simple_instrument(sample(false, 3, 40)));
  b.instruments[0].header_size = 243;
  save("amiga_missing_pattern.xm", b);

  // The other trackers' forms: the early layouts, ADPCM, 32 samples, 64
  // channels, instruments declared beyond the file.
  xmw::Module c = a;
  c.version = 0x0103;
  save("version_103.xm", c);
  c.version = 0x0102;
  save("version_102.xm", c);
  xmw::Module d = base(64);
  xmw::Sample packed = sample(false, 1, 33);
  packed.adpcm = true;
  xmw::Instrument many = xmw::simple_instrument(packed);
  for (int s = 1; s < 32; ++s) many.samples.push_back(sample(false, 0, 2));
  many.note_map.fill(31);
  many.note_map[48] = 0;
  d.instruments.push_back(many);
  d.num_instruments_override = 31;
  save("adpcm_32_samples_64_channels.xm", d);
  return failures ? 1 : 0;
}
