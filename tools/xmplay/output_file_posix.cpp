// output_file_posix.cpp — output_file.h on POSIX systems: stat's device and
// inode, mkstemp beside the output, rename(2), and handlers for the signals
// that end a render (Ctrl-C, kill, a closed terminal) that remove the
// temporary file and then end the program as the signal would.
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// The temporary file's path for the signal handlers (NUL-terminated; empty
// when there is none).
char pending_path[4096] = {0};
volatile sig_atomic_t pending = 0;
bool handlers_installed = false;

void on_signal(int sig) {
  if (pending) unlink(pending_path);  // async-signal-safe
  signal(sig, SIG_DFL);
  raise(sig);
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
  if (pattern.size() >= sizeof(pending_path)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!handlers_installed) {
    handlers_installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, on_signal);
  }
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  // mkstemp makes it private (0600); the output gets what a new file would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  temp_path = name.data();
  std::memcpy(pending_path, name.data(), name.size());
  pending = 1;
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
  pending = 0;
  if (remove && !temp_path.empty()) unlink(temp_path.c_str());
  pending_path[0] = '\0';
}
