// test_bad_inputs_regressions.cpp — replays every input kept in
// tests/regressions/ (each once made a run crash, leak, hang or break a
// promise) through the whole path, as the fuzz_play target does: load it
// from the file and with a sample loader, and when it loads, check it, play
// it offline for 300 ms in the reading it picks (fuzz_play_input.h), seek
// back and free it. Nothing may be left allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/fuzz/fuzz_play_input.h"
#include "testing/alloc_hooks.h"
#include "xm_test_support.h"

using namespace xmplayer;

namespace {

void quiet_supplier(void*, int32_t, int32_t, int32_t, int32_t) {}

TEST(Regressions, EveryKeptInputIsRefusedWithAReasonOrPlays) {
  const std::filesystem::path dir = std::filesystem::path(XM_SOURCE_DIR) / "tests" / "regressions";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.empty()) GTEST_SKIP() << "no regression inputs kept in " << dir;
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    const std::vector<uint8_t> bytes = read_file_bytes(f.string());
    for (XmSampleLoader supplier : {XmSampleLoader{nullptr}, XmSampleLoader{quiet_supplier}}) {
      const long live = alloc_live();
      XmModule* m = load_xm_bytes(bytes, supplier);
      if (!m) {
        EXPECT_NE(xm_load_error(), XM_LOAD_OK);
      } else {
        EXPECT_STREQ(xm_fuzz_play_and_free(m, xm_fuzz_rate(bytes.size()), xm_fuzz_sound(bytes.data(), bytes.size())),
                     "");
      }
      EXPECT_EQ(alloc_live(), live);
    }
  }
}

}  // namespace
