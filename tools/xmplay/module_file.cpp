// module_file.cpp — file callbacks, module loading and the header's
// descriptive texts for xmplay.
#include "module_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "module_text.h"

namespace {

constexpr size_t HEADER_TEXT_BYTES = 60;  // "Extended Module: ", name, 0x1A, tracker, version
// The callbacks' positions are signed 32-bit: no module can be larger.
constexpr size_t MAX_MODULE_BYTES = 0x7FFFFFFF;

// A file being loaded: a stdio stream, or the bytes of standard input or a
// pipe read in full (`memory` set), which the loader may then seek in.
struct Handle {
  FILE* file = nullptr;
  const std::vector<uint8_t>* memory = nullptr;
  size_t position = 0;
};

// Per thread: the player calls the file callbacks on the thread of each
// load, and batch rendering loads on several threads at once.
thread_local int open_errno = 0;                 // errno of the last failed open, for the message
thread_local const char* memory_path = nullptr;  // the path whose bytes are `memory_bytes`
thread_local const std::vector<uint8_t>* memory_bytes = nullptr;

void* file_open(const char* path) {
  if (memory_path && std::strcmp(path, memory_path) == 0) {
    open_errno = 0;
    return new Handle{nullptr, memory_bytes, 0};
  }
  FILE* f = std::fopen(path, "rb");
  open_errno = f ? 0 : errno;
  return f ? new Handle{f, nullptr, 0} : nullptr;
}
int32_t file_close(void* handle) {
  Handle* h = static_cast<Handle*>(handle);
  const int result = h->file ? std::fclose(h->file) : 0;
  delete h;
  return result;
}
int32_t file_read(void* buffer, int32_t count, void* handle) {
  Handle* h = static_cast<Handle*>(handle);
  if (count <= 0) return 0;
  if (h->file) return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), h->file));
  const size_t size = h->memory->size();
  const size_t left = h->position < size ? size - h->position : 0;
  const size_t n = left < static_cast<size_t>(count) ? left : static_cast<size_t>(count);
  if (n > 0) std::memcpy(buffer, h->memory->data() + h->position, n);
  h->position += n;
  return static_cast<int32_t>(n);
}
int32_t file_seek(void* handle, int32_t offset, int32_t origin) {
  Handle* h = static_cast<Handle*>(handle);
  if (h->file) return std::fseek(h->file, offset, origin == 1 ? SEEK_CUR : SEEK_SET);
  const int64_t to = (origin == 1 ? static_cast<int64_t>(h->position) : 0) + offset;
  if (to < 0) return -1;
  h->position = static_cast<size_t>(to);  // past the end: reads then deliver nothing
  return 0;
}
int32_t file_tell(void* handle) {
  Handle* h = static_cast<Handle*>(handle);
  if (h->file) return static_cast<int32_t>(std::ftell(h->file));
  return static_cast<int32_t>(h->position);
}

// Reads all of `f` into `bytes`; false with `error` set on a read error or
// when it is larger than a module can be.
bool read_all(FILE* f, const std::string& name, std::vector<uint8_t>& bytes, std::string& error) {
  uint8_t chunk[65536];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof(chunk), f);
    if (bytes.size() + got > MAX_MODULE_BYTES) {
      error = name + ": larger than 2 GiB, more than an XM file can hold";
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof(chunk)) break;
  }
  if (std::ferror(f)) {
    error = name + ": read failed (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

void fill_texts(const uint8_t* h, ModuleTexts& texts) {
  const TextCharset charset = charset_for_tracker(h + 38, 20, locale_is_utf8());
  texts.name = header_text(h + 17, 20, charset);
  texts.tracker = header_text(h + 38, 20, charset);
  texts.version_minor = h[58];
  texts.version_major = h[59];
  texts.charset = charset;
  texts.utf8_charset = charset_for_tracker(h + 38, 20, true);
  texts.name_utf8 = header_text(h + 17, 20, texts.utf8_charset);
  texts.tracker_utf8 = header_text(h + 38, 20, texts.utf8_charset);
}

}  // namespace

void install_stdio_callbacks(void) { xm_set_file_callbacks(file_open, file_close, file_read, file_seek, file_tell); }

std::string display_name(const std::string& path) { return path == "-" ? "standard input" : path; }

XmModule* load_module_file(const std::string& path, std::string& error, ModuleTexts* texts) {
  const std::string name = display_name(path);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (path != "-" && std::filesystem::is_directory(status)) {
    error = name + ": is a directory";
    return nullptr;
  }
  // Standard input, pipes and devices: the loader seeks, so the bytes are
  // read in full first. A missing file falls through to the open's message.
  std::vector<uint8_t> bytes;
  const bool in_memory = path == "-" || (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status));
  if (in_memory) {
    FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) {
      error = name + ": " + xm_load_error_text(XM_LOAD_OPEN_FAILED) + " (" + std::strerror(errno) + ")";
      return nullptr;
    }
    const bool ok = read_all(f, name, bytes, error);
    if (f != stdin) std::fclose(f);
    if (!ok) return nullptr;
    memory_path = path.c_str();
    memory_bytes = &bytes;
  }
  XmModule* module = xm_load(path.c_str(), nullptr);
  memory_path = nullptr;
  memory_bytes = nullptr;
  if (!module) {
    const int32_t code = xm_load_error();
    error = name + ": " + xm_load_error_text(code);
    if (code == XM_LOAD_OPEN_FAILED && open_errno != 0) error += std::string(" (") + std::strerror(open_errno) + ")";
    return nullptr;
  }
  if (texts) {
    // The load has read these bytes already, so they are there.
    uint8_t h[HEADER_TEXT_BYTES] = {};
    if (in_memory) {
      std::memcpy(h, bytes.data(), bytes.size() < sizeof(h) ? bytes.size() : sizeof(h));
    } else if (FILE* f = std::fopen(path.c_str(), "rb")) {
      if (std::fread(h, 1, sizeof(h), f) != sizeof(h)) std::memset(h, 0, sizeof(h));
      std::fclose(f);
    }
    fill_texts(h, *texts);
  }
  return module;
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
