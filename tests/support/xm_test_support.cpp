// xm_test_support.cpp — in-memory and stdio file callbacks for the tests,
// module loading from bytes, and the folder of real modules.
#include "xm_test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "song/byte_reader.h"

using namespace xmplayer;

namespace {

// The lock guards the map, not the buffers. These are const and shared, so an open handle goes on
// reading its bytes without the lock, even after the key is replaced or erased.
struct MemoryFiles {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> files;
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive together.
MemoryFiles& memory_files() {
  static MemoryFiles m;
  return m;
}

// Counts "mem:" traffic only; the callbacks return or branch off for real files before they touch
// a counter. Atomics let callbacks on different threads count without taking the files lock.
struct Stats {
  std::atomic<long> opens{0}, closes{0}, reads{0}, seeks{0}, tells{0}, bytes{0};
};
Stats stats;

// One open file: either a registered buffer or a stdio stream.
struct Handle {
  std::shared_ptr<const std::vector<uint8_t>> data;  // null for a real file
  int64_t pos = 0;
  FILE* file = nullptr;
};

const char kMemPrefix[] = "mem:";

// Picks the kind of file from the path prefix and returns a new Handle, which cb_close must
// delete. A "mem:" path whose key is not registered fails here and is never tried on disk.
void* cb_open(const char* path) {
  if (!path) return nullptr;
  if (std::strncmp(path, kMemPrefix, sizeof(kMemPrefix) - 1) == 0) {
    std::shared_ptr<const std::vector<uint8_t>> data;
    {
      // The lock is held just long enough to copy the shared pointer; that copy keeps the buffer
      // alive for as long as the handle exists.
      MemoryFiles& m = memory_files();
      std::lock_guard<std::mutex> guard(m.lock);
      auto it = m.files.find(path + sizeof(kMemPrefix) - 1);
      if (it == m.files.end()) return nullptr;
      data = it->second;
    }
    stats.opens++;
    Handle* h = new Handle;
    h->data = std::move(data);
    return h;
  }
  FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  Handle* h = new Handle;
  h->file = f;
  return h;
}

// A non-null file marks a stdio handle, and only then is there a stream to close. Deleting a
// memory handle drops its share of the buffer.
int32_t cb_close(void* handle) {
  Handle* h = static_cast<Handle*>(handle);
  if (!h) return -1;
  if (h->file) {
    std::fclose(h->file);
  } else {
    stats.closes++;
  }
  delete h;
  return 0;
}

int32_t cb_read(void* buffer, int32_t count, void* handle) {
  Handle* h = static_cast<Handle*>(handle);
  if (!h || count <= 0) return 0;
  if (h->file) return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), h->file));
  stats.reads++;
  int64_t size = static_cast<int64_t>(h->data->size());
  // Clamps the request to what is left: with 100 bytes, position 90 and count 20 it delivers 10.
  // After a seek to 120 the difference is -20, which the inner max turns into 0, so the position
  // stays put.
  int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, size - h->pos));
  if (n > 0) std::memcpy(buffer, h->data->data() + h->pos, static_cast<size_t>(n));
  h->pos += n;
  stats.bytes += static_cast<long>(n);
  return static_cast<int32_t>(n);
}

int32_t cb_seek(void* handle, int32_t offset, int32_t origin) {
  Handle* h = static_cast<Handle*>(handle);
  if (!h) return -1;
  if (h->file) return std::fseek(h->file, offset, origin == 1 ? SEEK_CUR : SEEK_SET);
  stats.seeks++;
  // Added in 64 bits, so a position near the int32_t limit plus an offset cannot overflow. A
  // target past the end is accepted, and cb_read then delivers nothing. The seek has been counted
  // by now, even if it is refused below.
  int64_t target = (origin == 1 ? h->pos : 0) + static_cast<int64_t>(offset);
  if (target < 0 || (origin != 0 && origin != 1)) return -1;  // as fseek: the position stays
  h->pos = target;
  return 0;
}

int32_t cb_tell(void* handle) {
  Handle* h = static_cast<Handle*>(handle);
  if (!h) return -1;
  if (h->file) return static_cast<int32_t>(std::ftell(h->file));
  stats.tells++;
  return static_cast<int32_t>(h->pos);
}

std::atomic<long> next_key{0};

}  // namespace

void install_memory_files() { xm_set_file_callbacks(cb_open, cb_close, cb_read, cb_seek, cb_tell); }

// All five callbacks must match; if a test has swapped even one, load_xm_bytes installs the whole
// set again.
bool memory_files_installed() {
  return file_callbacks.open == cb_open && file_callbacks.close == cb_close && file_callbacks.read == cb_read &&
         file_callbacks.seek == cb_seek && file_callbacks.tell == cb_tell;
}

void register_memory_file(const std::string& key, std::vector<uint8_t> bytes) {
  // The buffer is built before the lock is taken, so other threads wait only for the map update.
  auto data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  MemoryFiles& m = memory_files();
  std::lock_guard<std::mutex> guard(m.lock);
  m.files[key] = std::move(data);
}

void unregister_memory_file(const std::string& key) {
  MemoryFiles& m = memory_files();
  std::lock_guard<std::mutex> guard(m.lock);
  m.files.erase(key);
}

// Each counter is loaded separately, so the figures belong together only while no other thread is
// using memory files.
MemoryFileStats memory_file_stats() {
  MemoryFileStats s;
  s.opens = stats.opens;
  s.closes = stats.closes;
  s.reads = stats.reads;
  s.seeks = stats.seeks;
  s.tells = stats.tells;
  s.bytes_delivered = stats.bytes;
  return s;
}

void reset_memory_file_stats() {
  stats.opens = 0;
  stats.closes = 0;
  stats.reads = 0;
  stats.seeks = 0;
  stats.tells = 0;
  stats.bytes = 0;
}

XmModule* load_xm_bytes(const std::vector<uint8_t>& bytes, XmSampleLoader sample_loader) {
  if (!memory_files_installed()) install_memory_files();
  // The atomic counter gives each load its own key, so loads running in parallel cannot replace
  // each other's buffer.
  std::string key = "fixture-" + std::to_string(next_key.fetch_add(1));
  register_memory_file(key, bytes);
  XmModule* m = xm_load((kMemPrefix + key).c_str(), sample_loader);
  // Runs whether or not the load succeeded, so fixtures do not pile up in the map.
  unregister_memory_file(key);
  return m;
}

XmModule* load_xm_module(const xmw::Module& m, XmSampleLoader sample_loader) {
  return load_xm_bytes(xmw::write_xm(m), sample_loader);
}

std::string shared_modules_dir() {
  const char* env = std::getenv("XM_SHARED_MODULES_DIR");
  // A variable that is set but empty counts as unset, and the path compiled in through the macro
  // is used.
  if (env && *env) return env;
  return XM_SHARED_MODULES_DIR;
}

std::string shared_module_path(const std::string& file) { return shared_modules_dir() + "/" + file; }

std::vector<std::string> shared_module_files() {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a missing folder gives an empty range instead of an exception, so the
  // list comes back empty and tests can skip.
  for (const auto& e : std::filesystem::directory_iterator(shared_modules_dir(), ec)) {
    std::string name = e.path().filename().string();
    if (e.is_regular_file(ec) && name.size() > 3 && name.compare(name.size() - 3, 3, ".xm") == 0) out.push_back(name);
  }
  // Directory order is unspecified; sorting gives every run the same sequence.
  std::sort(out.begin(), out.end());
  return out;
}

bool shared_modules_available() { return !shared_module_files().empty(); }

std::string ft2_tests_dir() {
  const char* env = std::getenv("XM_FT2_TESTS_DIR");
  if (env && *env) return env;
  return XM_FT2_TESTS_DIR;
}

bool ft2_tests_available() {
  std::error_code ec;
  // The README stands for the whole folder: if it is there, the modules are taken to be there too.
  return std::filesystem::is_regular_file(ft2_tests_dir() + "/README.md", ec);
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

uint64_t pcm_fnv1a(const int16_t* pcm, size_t count, uint64_t h) {
  for (size_t k = 0; k < count; ++k) {
    const uint16_t u = static_cast<uint16_t>(pcm[k]);
    // Splits each value low byte first by arithmetic, so the hash is the same on any host byte
    // order: -2 is 0xFFFE and feeds FE, then FF. Passing a returned hash back in as h continues it
    // over the next chunk.
    for (uint8_t byte : {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)}) {
      h ^= byte;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

std::string hash_hex(uint64_t h) {
  std::ostringstream s;
  s << std::hex;
  // Pads with leading zeros, since hashes are compared as text: 0xab becomes 00000000000000ab. The
  // width applies to the next output only, so it must precede the value.
  s.width(16);
  s.fill('0');
  s << h;
  return s.str();
}

// Splits on whitespace, so a name cannot contain spaces. A repeated name keeps its last hash, and
// a file that cannot be opened gives an empty map.
std::map<std::string, std::string> read_hash_file(const std::string& path) {
  std::map<std::string, std::string> hashes;
  std::ifstream in(path);
  std::string name, hash;
  while (in >> name >> hash) hashes[name] = hash;
  return hashes;
}
