// test_writer_support.cpp — the test support's file callbacks: "mem:" buffers
// and real files read through the player's stream reader, and the real
// module folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "song/byte_reader.h"
#include "xm_test_support.h"

using namespace xmplayer;

namespace {

TEST(TestSupport, MemoryFilesReadSeekAndTellThroughTheReader) {
  install_memory_files();
  register_memory_file("abc", {1, 2, 3, 4, 5});
  ByteReader* r = reader_open("mem:abc");
  ASSERT_NE(r, nullptr);
  uint8_t buf[8] = {};
  EXPECT_EQ(reader_read(buf, 2, r), 2);
  EXPECT_EQ(buf[1], 2);
  reader_seek(r, 2, 1);
  EXPECT_EQ(reader_tell(r), 4);
  EXPECT_EQ(reader_read(buf, 8, r), 1);  // short read at the end
  EXPECT_EQ(buf[0], 5);
  reader_seek(r, 100, 0);  // beyond the end, as stdio allows
  EXPECT_EQ(reader_tell(r), 100);
  EXPECT_EQ(reader_read(buf, 1, r), 0);
  reader_close(r);
  EXPECT_EQ(reader_open("mem:missing"), nullptr);
  unregister_memory_file("abc");
  EXPECT_EQ(reader_open("mem:abc"), nullptr);
}

TEST(TestSupport, OtherPathsAreRealFiles) {
  install_memory_files();
  std::string path = std::string(XM_BINARY_DIR) + "/test_support_file.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("hello", f);
  std::fclose(f);
  EXPECT_EQ(read_file_bytes(path).size(), 5u);
  ByteReader* r = reader_open(path.c_str());
  ASSERT_NE(r, nullptr);
  char buf[8] = {};
  reader_seek(r, 1, 0);
  EXPECT_EQ(reader_read(buf, 8, r), 4);
  EXPECT_STREQ(buf, "ello");
  reader_close(r);
  std::remove(path.c_str());
}

TEST(TestSupport, SharedModuleFolder) {
  XM_REQUIRE_SHARED_MODULES();
  std::vector<std::string> files = shared_module_files();
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  EXPECT_FALSE(read_file_bytes(shared_module_path(files.front())).empty());
}

}  // namespace
