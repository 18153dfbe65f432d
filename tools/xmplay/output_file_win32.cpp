// output_file_win32.cpp — output_file.h on Windows: the volume serial number
// and file index of GetFileInformationByHandle, a new file beside the
// output opened with _O_EXCL, MoveFileEx to put it in place. A render ended
// by Ctrl-C leaves the temporary file (a name starting with '.'), never a
// truncated file under the output's name.
#include "output_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <cerrno>

namespace {

// Tells files apart by what they are rather than how their paths are spelled, and manages the
// temporary file an output is written to. A path is opened just long enough to query its volume
// and file index, and two results are compared field by field. For an output the order is
// create_temporary, write and close the stream, replace_with_temporary, then release_temporary. No
// list of temporary files is kept, so the caller's path string is the only record of one.
bool identity(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileInformationByHandle(h, &info);
}

bool path_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  // Access 0 asks for attributes only, and sharing everything keeps the query from getting in the
  // way of other users of the file. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool ok = identity(h, info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return ok;
}

bool same(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  // A file index is unique only within its volume, so the serial number must match too.
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool is_device_or_pipe(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A path that cannot be opened, such as a new output, counts as an ordinary file name.
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool same_file(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return path_identity(a, ia) && path_identity(b, ib) && same(ia, ib);
}

bool stdout_is_file(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION io, ip;
  // The standard handle belongs to the process and is not closed here; identity turns down a null
  // or invalid one.
  return identity(GetStdHandle(STD_OUTPUT_HANDLE), io) && path_identity(path, ip) && same(io, ip);
}

FILE* create_temporary(const std::string& final_path, std::string& temp_path) {
  const size_t slash = final_path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        folder + "." + base + ".xmplay-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    // _O_EXCL makes the test for an existing name and the creation one step. With process 4120,
    // "out/song.wav" first tries "out/.song.wav.xmplay-4120-0", then "-1" if that name is taken.
    const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    FILE* f = _fdopen(fd, "wb");
    if (!f) {
      _close(fd);
      DeleteFileA(name.c_str());
      return nullptr;
    }
    // Set only on success, so after a failure the caller's string is unchanged.
    temp_path = name;
    return f;
  }
  errno = EEXIST;
  return nullptr;
}

bool replace_with_temporary(const std::string& temp_path, const std::string& final_path) {
  if (MoveFileExA(temp_path.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  // MoveFileExA reports through GetLastError, not errno, which callers read for their message.
  errno = EACCES;
  return false;
}

void release_temporary(const std::string& temp_path, bool remove) {
  if (remove && !temp_path.empty()) DeleteFileA(temp_path.c_str());
}
