// xm_test_support.h — helpers shared by the test programs: file callbacks
// that serve in-memory buffers ("mem:KEY") beside real files, loading a
// module from bytes or from an xmw::Module, and access to the folder of real
// modules (XM_SHARED_MODULES_DIR, or the environment variable of the same
// name when set) and to the FastTracker 2 behaviour modules
// (XM_FT2_TESTS_DIR, likewise). Test-only; the player never includes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/xm_writer/xm_writer.h"
#include "xm_player.h"

// Installs file callbacks: a path "mem:KEY" reads a registered in-memory
// buffer; any other path is a real file opened "rb" with stdio. Seeks beyond
// the end are allowed (reads there deliver 0 bytes), as with stdio.
void install_memory_files();
// Registers (or replaces) the buffer served for "mem:KEY". Thread-safe.
void register_memory_file(const std::string& key, std::vector<uint8_t> bytes);
void unregister_memory_file(const std::string& key);
// 1 when the installed callbacks are the ones of install_memory_files().
bool memory_files_installed();

// Counters over every callback call made on "mem:" files since the last
// reset (all files together), for tests of how the loader reads.
struct MemoryFileStats {
  long opens = 0, closes = 0, reads = 0, seeks = 0, tells = 0;
  long bytes_delivered = 0;
};
MemoryFileStats memory_file_stats();
void reset_memory_file_stats();

// Registers the bytes under a fresh key, then xm_load (callbacks installed
// if needed). The key is dropped again after the load.
XmModule* load_xm_bytes(const std::vector<uint8_t>& bytes, XmSampleLoader sample_loader = nullptr);
// write_xm + load_xm_bytes
XmModule* load_xm_module(const xmw::Module& m, XmSampleLoader sample_loader = nullptr);

// Frees the module (null allowed) at the end of a scope.
struct Loaded {
  XmModule* m;
  explicit Loaded(XmModule* module) : m(module) {}
  ~Loaded() { xm_free(m); }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  XmModule* operator->() const { return m; }
};

// The real modules (see ../shared/xm/README.md).
bool shared_modules_available();
std::string shared_modules_dir();
std::string shared_module_path(const std::string& file);
std::vector<std::string> shared_module_files();  // all .xm in the folder, sorted (file names)
// The FastTracker 2 behaviour modules (see ../shared/ft2-tests/README.md).
bool ft2_tests_available();
std::string ft2_tests_dir();
// Reads a whole file; empty on failure.
std::vector<uint8_t> read_file_bytes(const std::string& path);

// Golden render hashes: FNV-1a 64 over the little-endian bytes of `count`
// PCM values (continuing from `h`), written as 16 hex digits, in files of
// "name hash" lines.
uint64_t pcm_fnv1a(const int16_t* pcm, size_t count, uint64_t h = 0xcbf29ce484222325ull);
std::string hash_hex(uint64_t h);
std::map<std::string, std::string> read_hash_file(const std::string& path);

// Use at the start of a test that needs the real modules.
#define XM_REQUIRE_SHARED_MODULES()                                            \
  do {                                                                         \
    if (!shared_modules_available())                                           \
      GTEST_SKIP() << "real modules not found in " << shared_modules_dir()     \
                   << " (set XM_SHARED_MODULES_DIR to a folder of .xm files)"; \
  } while (0)
