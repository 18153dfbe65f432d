// make_fuzz_seeds.cpp — writes the small seed modules of the fuzz corpus
// (tests/fuzz_corpus/seeds/) with our XM writer: each a few hundred bytes
// that reach a different part of the loader. make_fuzz_seeds [--help] DIR
#include <stdio.h>
#include <string.h>

#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
    printf("usage: %s DIR\nWrites the fuzz seed modules into DIR.\n", argv[0]);
    return argc == 2 ? 0 : 2;
  }
  const std::string dir = argv[1];
  int failures = 0;
  auto save = [&](const char* name, const xmw::Module& m) {
    if (!xmw::save_xm(m, dir + "/" + name)) {
      fprintf(stderr, "%s/%s: cannot write\n", dir.c_str(), name);
      ++failures;
    }
  };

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
  return failures ? 1 : 0;
}
