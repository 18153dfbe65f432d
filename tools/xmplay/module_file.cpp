// module_file.cpp — stdio file callbacks, module loading and the header's
// descriptive texts for xmplay.
#include "module_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int open_errno = 0;  // errno of the last failed open, for the message

void* file_open(const char* path) {
  FILE* f = std::fopen(path, "rb");
  open_errno = f ? 0 : errno;
  return f;
}
int32_t file_close(void* handle) { return std::fclose(static_cast<FILE*>(handle)); }
int32_t file_read(void* buffer, int32_t count, void* handle) {
  if (count <= 0) return 0;
  return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), static_cast<FILE*>(handle)));
}
int32_t file_seek(void* handle, int32_t offset, int32_t origin) {
  return std::fseek(static_cast<FILE*>(handle), offset, origin == 1 ? SEEK_CUR : SEEK_SET);
}
int32_t file_tell(void* handle) { return static_cast<int32_t>(std::ftell(static_cast<FILE*>(handle))); }

constexpr size_t HEADER_TEXT_BYTES = 60;  // "Extended Module: ", name, 0x1A, tracker, version

std::string header_text(const uint8_t* bytes, size_t length) {
  size_t end = length;
  while (end > 0 && (bytes[end - 1] == 0 || bytes[end - 1] == ' ')) --end;
  size_t begin = 0;
  while (begin < end && bytes[begin] == ' ') ++begin;
  std::string text;
  for (size_t i = begin; i < end; ++i) text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '?';
  return text;
}

}  // namespace

void install_stdio_callbacks(void) { xm_set_file_callbacks(file_open, file_close, file_read, file_seek, file_tell); }

XmModule* load_module_file(const std::string& path, std::string& error) {
  XmModule* module = xm_load(path.c_str(), nullptr);
  if (module) return module;
  const int32_t code = xm_load_error();
  error = path + ": " + xm_load_error_text(code);
  if (code == XM_LOAD_OPEN_FAILED && open_errno != 0) error += std::string(" (") + std::strerror(open_errno) + ")";
  return nullptr;
}

bool read_module_texts(const std::string& path, ModuleTexts& texts) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t h[HEADER_TEXT_BYTES];
  const size_t got = std::fread(h, 1, sizeof(h), f);
  std::fclose(f);
  if (got != sizeof(h)) return false;
  texts.name = header_text(h + 17, 20);
  texts.tracker = header_text(h + 38, 20);
  texts.version_minor = h[58];
  texts.version_major = h[59];
  return true;
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
