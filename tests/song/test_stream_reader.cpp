// test_stream_reader.cpp — the file-callback table (all or nothing) and the
// stream reader: null readers call nothing, seeks from the start and from
// the current position, and a failed open leaves no reader behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif
#include <string>
#include <vector>

#include "song/byte_reader.h"
#include "device/audio_device.h"
#include "testing/alloc_hooks.h"
#include "testing/playback_hooks.h"
#include "xm_player.h"

using namespace xmplayer;

namespace {

// Callbacks over stdio that count their calls: the table's entries must be
// exactly these, and a null reader must reach none of them.
struct CallCounts {
  int open = 0, close = 0, read = 0, seek = 0, tell = 0;
  int last_origin = -99;
};
CallCounts calls;

void* count_open(const char* path) {
  ++calls.open;
  return std::fopen(path, "rb");
}
int32_t count_close(void* h) {
  ++calls.close;
  return std::fclose(static_cast<FILE*>(h));
}
int32_t count_read(void* buffer, int32_t count, void* h) {
  ++calls.read;
  return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), static_cast<FILE*>(h)));
}
int32_t count_seek(void* h, int32_t offset, int32_t origin) {
  ++calls.seek;
  calls.last_origin = origin;
  return std::fseek(static_cast<FILE*>(h), offset, origin);
}
int32_t count_tell(void* h) {
  ++calls.tell;
  return static_cast<int32_t>(std::ftell(static_cast<FILE*>(h)));
}

void install_counting() { xm_set_file_callbacks(count_open, count_close, count_read, count_seek, count_tell); }
void clear_table() { xm_set_file_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr); }

// A device that always opens, to show that a refusal comes from the table.
int fake_opens = 0;
int fake_open(int32_t) { return ++fake_opens, 1; }
int fake_start(const int16_t*, uint32_t) { return 1; }
uint32_t fake_position(void) { return 0; }
void fake_nothing(void) {}
const AudioDeviceOps fake_device = {"fake", fake_open, fake_start, fake_position, fake_nothing, fake_nothing, nullptr};

// A 200-byte file whose byte i is i.
// One file per process: CTest runs the cases of this program side by side
// (and the cross builds run theirs at the same time), so a shared name would
// let one case cut the file another is reading.
std::string make_counting_file() {
#if defined(_WIN32)
  const long pid = static_cast<long>(_getpid());
#else
  const long pid = static_cast<long>(getpid());
#endif
  std::string path = ::testing::TempDir() + "stream_reader_bytes." + std::to_string(pid) + ".bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  for (int i = 0; i < 200; ++i) std::fputc(i, f);
  std::fclose(f);
  return path;
}

class StreamReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls = CallCounts{};
    fake_opens = 0;
    audio_device_override(&fake_device);
  }
  void TearDown() override {
    xm_audio_close();
    audio_device_override(nullptr);
    clear_table();
  }
};

TEST_F(StreamReaderTest, InstallStoresAllFiveInOrder) {
  install_counting();
  EXPECT_EQ(file_callbacks.open, &count_open);
  EXPECT_EQ(file_callbacks.close, &count_close);
  EXPECT_EQ(file_callbacks.read, &count_read);
  EXPECT_EQ(file_callbacks.seek, &count_seek);
  EXPECT_EQ(file_callbacks.tell, &count_tell);
  EXPECT_EQ(file_callbacks_installed(), 1);
}

// Any single null argument clears a table installed earlier, and the device
// open then refuses without reaching the device.
TEST_F(StreamReaderTest, OneNullClearsTheWholeTableAndTheDeviceOpenFails) {
  for (int missing = 0; missing < 5; ++missing) {
    SCOPED_TRACE("null argument " + std::to_string(missing));
    install_counting();
    ASSERT_EQ(xm_audio_open(44100, 0), 1);
    xm_audio_close();
    xm_set_file_callbacks(missing == 0 ? nullptr : count_open, missing == 1 ? nullptr : count_close,
                          missing == 2 ? nullptr : count_read, missing == 3 ? nullptr : count_seek,
                          missing == 4 ? nullptr : count_tell);
    EXPECT_EQ(file_callbacks.open, nullptr);
    EXPECT_EQ(file_callbacks.close, nullptr);
    EXPECT_EQ(file_callbacks.read, nullptr);
    EXPECT_EQ(file_callbacks.seek, nullptr);
    EXPECT_EQ(file_callbacks.tell, nullptr);
    fake_opens = 0;
    EXPECT_EQ(xm_audio_open(44100, 0), 0);
    EXPECT_EQ(fake_opens, 0);
  }
}

TEST_F(StreamReaderTest, NullReaderCallsNothing) {
  install_counting();
  char buffer[8] = {};
  EXPECT_EQ(reader_read(buffer, 8, nullptr), 0);
  EXPECT_EQ(reader_tell(nullptr), 0);
  reader_seek(nullptr, 23, 1);
  reader_close(nullptr);
  EXPECT_EQ(calls.read + calls.tell + calls.seek + calls.close + calls.open, 0);
}

TEST_F(StreamReaderTest, OpenWithoutCallbacksAllocatesNothing) {
  long before = alloc_count();
  EXPECT_EQ(reader_open(make_counting_file().c_str()), nullptr);
  EXPECT_EQ(alloc_count(), before);
}

// The reader is allocated and freed again (a sanitizer build proves the
// free); the failed open is the only callback reached.
TEST_F(StreamReaderTest, MissingFileGivesNullAndNoReader) {
  install_counting();
  long before = alloc_count();
  std::string missing = ::testing::TempDir() + "no_such_dir/no_such.xm";
  EXPECT_EQ(reader_open(missing.c_str()), nullptr);
  EXPECT_EQ(alloc_count(), before + 1);
  EXPECT_EQ(calls.open, 1);
  EXPECT_EQ(calls.close, 0);
}

TEST_F(StreamReaderTest, NoMemoryForTheReaderGivesNullWithoutOpening) {
  install_counting();
  alloc_fail_after(1);
  ByteReader* reader = reader_open(make_counting_file().c_str());
  alloc_fail_reset();
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(calls.open, 0);
}

TEST_F(StreamReaderTest, SeekFromStartAndFromCurrentPosition) {
  install_counting();
  ByteReader* reader = reader_open(make_counting_file().c_str());
  ASSERT_NE(reader, nullptr);
  uint8_t byte = 0;

  reader_seek(reader, 60, 0);
  EXPECT_EQ(calls.last_origin, 0);
  EXPECT_EQ(reader_tell(reader), 60);
  ASSERT_EQ(reader_read(&byte, 1, reader), 1);
  EXPECT_EQ(byte, 60);

  reader_seek(reader, 23, 1);  // from 61
  EXPECT_EQ(calls.last_origin, 1);
  EXPECT_EQ(reader_tell(reader), 84);
  ASSERT_EQ(reader_read(&byte, 1, reader), 1);
  EXPECT_EQ(byte, 84);

  reader_seek(reader, -10, 1);  // back from 85
  EXPECT_EQ(reader_tell(reader), 75);

  // A read is passed on unchecked: a short read reports what it delivered.
  uint8_t tail[64];
  reader_seek(reader, 180, 0);
  EXPECT_EQ(reader_read(tail, 64, reader), 20);
  EXPECT_EQ(tail[19], 199);

  reader_close(reader);
  EXPECT_EQ(calls.close, 1);
}

}  // namespace
