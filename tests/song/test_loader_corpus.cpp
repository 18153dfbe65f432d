// test_loader_corpus.cpp — replays the fuzz corpus kept in the tree
// (tests/fuzz_corpus/: the seeds and every input a fuzz run found, kept as a
// named regression) through the loader, from the file and with a sample
// loader, and checks the promises of every module that loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/fuzz/xm_module_checks.h"
#include "xm_test_support.h"

namespace {

void quiet_supplier(void*, int32_t, int32_t, int32_t, int32_t) {}

TEST(LoaderCorpus, EveryKeptInputLoadsSafely) {
  const std::filesystem::path dir = std::filesystem::path(XM_SOURCE_DIR) / "tests" / "fuzz_corpus";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  ASSERT_FALSE(files.empty()) << "no corpus in " << dir;
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    std::vector<uint8_t> bytes = read_file_bytes(f.string());
    for (XmSampleLoader supplier : {XmSampleLoader{nullptr}, XmSampleLoader{quiet_supplier}}) {
      XmModule* m = load_xm_bytes(bytes, supplier);
      if (!m) {
        EXPECT_NE(xm_load_error(), XM_LOAD_OK);
        continue;
      }
      EXPECT_STREQ(xm_check_loaded_module(m), "");
      xm_free(m);
    }
  }
}

}  // namespace
