// output_file_posix.cpp — output_file.h on POSIX systems: stat's device and
// inode, mkstemp beside the output, rename(2), and handlers for the signals
// that end a render (Ctrl-C, kill, a closed terminal) that remove the
// temporary files and then end the program as the signal would.
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace {

// The temporary files being written, for the signal handlers: one slot per
// render at once (batch rendering writes several), each a NUL-terminated
// path or null. The handler only reads the slots and unlinks; the threads
// fill and empty them one at a time (`slots_mutex`), with atomic stores the
// handler may see at any moment.
constexpr int PENDING_SLOTS = 1024;
std::atomic<char*> pending[PENDING_SLOTS];
std::mutex slots_mutex;
std::once_flag setup_once;
mode_t creation_mask = 0;  // the umask, read once: changing it to read it would race with other threads

void on_signal(int sig) {
  for (std::atomic<char*>& slot : pending)
    if (char* path = slot.load()) unlink(path);  // async-signal-safe
  signal(sig, SIG_DFL);
  raise(sig);
}

void setup(void) {
  creation_mask = umask(0);
  umask(creation_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, on_signal);
}

// Puts a copy of `path` into a free slot; false when every slot is taken.
bool remember(const std::string& path) {
  const std::lock_guard<std::mutex> lock(slots_mutex);
  for (std::atomic<char*>& slot : pending) {
    if (slot.load() != nullptr) continue;
    char* copy = new char[path.size() + 1];
    std::memcpy(copy, path.c_str(), path.size() + 1);
    slot.store(copy);
    return true;
  }
  return false;
}

void forget(const std::string& path) {
  const std::lock_guard<std::mutex> lock(slots_mutex);
  for (std::atomic<char*>& slot : pending) {
    char* held = slot.load();
    if (held && path == held) {
      slot.store(nullptr);
      delete[] held;
      return;
    }
  }
}

bool identity(const std::string& path, struct stat& st) { return stat(path.c_str(), &st) == 0; }

}  // namespace

bool is_device_or_pipe(const std::string& path) {
  struct stat st;
  return identity(path, st) && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return identity(a, sa) && identity(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool stdout_is_file(const std::string& path) {
  struct stat so, sp;
  return fstat(STDOUT_FILENO, &so) == 0 && identity(path, sp) && so.st_dev == sp.st_dev && so.st_ino == sp.st_ino;
}

FILE* create_temporary(const std::string& final_path, std::string& temp_path) {
  const size_t slash = final_path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  std::string pattern = folder + "." + base + ".xmplay-XXXXXX";
  if (pattern.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  std::call_once(setup_once, setup);
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  // mkstemp makes it private (0600); the output gets what a new file would.
  fchmod(fd, 0666 & ~creation_mask);
  temp_path = name.data();
  if (!remember(temp_path)) {
    close(fd);
    unlink(temp_path.c_str());
    temp_path.clear();
    errno = EMFILE;
    return nullptr;
  }
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int saved = errno;
    close(fd);
    release_temporary(temp_path, true);
    errno = saved;
  }
  return f;
}

bool replace_with_temporary(const std::string& temp_path, const std::string& final_path) {
  return std::rename(temp_path.c_str(), final_path.c_str()) == 0;
}

void release_temporary(const std::string& temp_path, bool remove) {
  if (temp_path.empty()) return;
  forget(temp_path);
  if (remove) unlink(temp_path.c_str());
}
