// module_file.cpp — stdio file callbacks and module loading for xmplay.
#include "module_file.h"

#include <cerrno>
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
