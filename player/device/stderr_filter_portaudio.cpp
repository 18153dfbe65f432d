// stderr_filter_portaudio.cpp — the host layer's diagnostics kept off stderr
// (see stderr_filter.h): the line filter, and fd 2 redirected through a pipe
// to a forwarding thread while PortAudio works.
//
// Why a pipe on fd 2: the lines come from PortAudio's internal print
// function on its own stream thread, and Debian's libportaudio exports no
// way to replace that function. Two other ways were weighed. Replacing the
// `stderr` stream of the C library by a filtering one keeps fd 2 as it is,
// but fileno(stderr) is then -1, so code writing to or testing that
// descriptor would lose its output, and it works only where `stderr` may be
// assigned (glibc). Interposing vfprintf would filter every caller of the
// whole program. The pipe filters exactly what reaches fd 2, from stdio or
// not, and what is not a diagnostic goes on unchanged.
//
// What the pipe costs, and why it lasts only while PortAudio works (a
// call into it, or a running stream): fd 2 is then no terminal (isatty(2)
// is 0), and what a thread writes reaches the real stderr a moment later,
// through the forwarder. Hence the original fd 2 is back, and the pipe
// drained, whenever a call returns with no stream running, when the
// stream stops or fails, and at exit; only a process killed in that moment
// (abort, _exit) loses the last bytes it wrote.
//
// The pipe and the forwarder, once made, stay for the rest of the process:
// a child started while fd 2 was the pipe holds it as its stderr, and so
// does a write still under way as fd 2 is put back. Both must keep a reader
// (with the read end closed they would get SIGPIPE; with no one reading,
// they would block once the pipe is full) and no stop waits for them.
// Between streams the forwarder sleeps in poll and passes what still comes
// to the current fd 2.
#include "device/stderr_filter.h"

#include <string_view>

#if defined(__linux__)
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace xmplayer {

namespace {

constexpr std::string_view DIAGNOSTIC_START = "Expression '";
constexpr std::string_view DIAGNOSTIC_MIDDLE = "' failed in '";
constexpr std::string_view DIAGNOSTIC_LINE = "', line: ";

// "Expression '<call>' failed in '<file>', line: <digits>\n"; `line` starts
// with DIAGNOSTIC_START and ends with its newline.
bool is_diagnostic(std::string_view line) {
  if (!line.starts_with(DIAGNOSTIC_START) || !line.ends_with('\n')) return false;
  line.remove_suffix(1);
  size_t digits = 0;
  while (digits < line.size() && line[line.size() - 1 - digits] >= '0' && line[line.size() - 1 - digits] <= '9')
    ++digits;
  if (digits == 0) return false;
  line.remove_suffix(digits);
  if (!line.ends_with(DIAGNOSTIC_LINE)) return false;
  line.remove_suffix(DIAGNOSTIC_LINE.size());
  return line.find(DIAGNOSTIC_MIDDLE, DIAGNOSTIC_START.size()) != std::string_view::npos;
}

}  // namespace

size_t HostDiagnosticFilter::pass(const char* in, size_t n, bool complete, char* out) {
  size_t stored = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = in[i];
    // A candidate ends here when its start turns out different, or when
    // it outgrows any diagnostic; `c` is then looked at afresh.
    if (held_bytes_ > 0 &&
        ((held_bytes_ < DIAGNOSTIC_START.size() && c != DIAGNOSTIC_START[held_bytes_]) || held_bytes_ == HOLD_BYTES))
      stored += flush(out + stored);
    if (held_bytes_ == 0 && c != DIAGNOSTIC_START[0]) {
      out[stored++] = c;
      continue;
    }
    held_[held_bytes_++] = c;
    if (c == '\n' && held_bytes_ > DIAGNOSTIC_START.size()) {
      if (is_diagnostic(std::string_view(held_, held_bytes_))) held_bytes_ = 0;  // dropped
      else stored += flush(out + stored);
    }
  }
  if (complete) stored += flush(out + stored);
  return stored;
}

size_t HostDiagnosticFilter::flush(char* out) {
  for (size_t i = 0; i < held_bytes_; ++i) out[i] = held_[i];
  const size_t stored = held_bytes_;
  held_bytes_ = 0;
  return stored;
}

#if defined(__linux__)

namespace {

// One read: at least PIPE_BUF, so that a read that does not fill it has
// taken every write of the pipe whole (see HostDiagnosticFilter::pass).
constexpr size_t READ_BYTES = 4096;
static_assert(READ_BYTES >= PIPE_BUF, "a read must be able to take a whole atomic write");

// ---- the redirection; every field under `lock` ----
// The forwarder takes the lock to read and pass on what the pipe holds, the
// application thread to put fd 2 back and drain the pipe itself, so that
// one of them alone reads the pipe at a time and the bytes stay in order.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
int pipe_read = -1;   // the forwarder's end; non-blocking
int pipe_write = -1;  // what fd 2 is a copy of while redirected
dev_t pipe_device = 0;
ino_t pipe_inode = 0;  // the pipe's identity, to tell whether fd 2 is still it
bool forwarder_running = false;
int original_stderr = -1;  // fd 2 as it was before the redirection; -1: not redirected
HostDiagnosticFilter filter;
char read_buffer[READ_BYTES];
char pass_buffer[READ_BYTES + HostDiagnosticFilter::HOLD_BYTES];

// Writes all of `bytes` to `fd`, waiting when the descriptor is
// non-blocking and full; gives up on any other error (with the stderr
// gone, there is nobody to tell).
void write_all(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t done = write(fd, bytes, n);
    if (done > 0) {
      bytes += done;
      n -= static_cast<size_t>(done);
    } else if (done < 0 && errno == EAGAIN) {
      pollfd room{fd, POLLOUT, 0};
      poll(&room, 1, -1);
    } else if (done == 0 || errno != EINTR) {
      return;
    }
  }
}

// Passes everything the pipe holds now through the filter to `target`.
// Under `lock`.
void drain_locked(int target) {
  for (;;) {
    const ssize_t got = read(pipe_read, read_buffer, sizeof(read_buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // empty: every write in the pipe has been read whole
      write_all(target, pass_buffer, filter.flush(pass_buffer));
      return;
    }
    const bool complete = static_cast<size_t>(got) < sizeof(read_buffer);
    write_all(target, pass_buffer, filter.pass(read_buffer, static_cast<size_t>(got), complete, pass_buffer));
    if (complete) return;
  }
}

void* forward(void*) {
  pollfd ready{pipe_read, POLLIN, 0};
  for (;;) {
    if (poll(&ready, 1, -1) < 0) continue;
    // The process keeps the write end, so the pipe never hangs up; an
    // error here means it is gone, and the thread with it.
    if (!(ready.revents & POLLIN)) {
      pthread_mutex_lock(&lock);
      close(pipe_read);
      close(pipe_write);
      pipe_read = pipe_write = -1;
      forwarder_running = false;  // the next stream makes a new pipe
      pthread_mutex_unlock(&lock);
      return nullptr;
    }
    pthread_mutex_lock(&lock);
    drain_locked(original_stderr >= 0 ? original_stderr : STDERR_FILENO);
    pthread_mutex_unlock(&lock);
  }
}

// A descriptor above the three standard ones (a program started with one
// of them closed would otherwise see the pipe take its place), close on
// exec; -1 on failure, `fd` closed either way.
int above_standard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// ---- process events ----
// A forked child has the pipe but not the forwarder, and takes the lock in
// whatever state the fork found it: fork waits for the lock, so that the
// child starts with it free and its filter between two reads. The child
// forgets the pipe (the parent's forwarder goes on reading it) and makes
// its own when it plays; a redirection it inherited is undone as usual.
void before_fork(void) { pthread_mutex_lock(&lock); }
void after_fork_in_parent(void) { pthread_mutex_unlock(&lock); }
void after_fork_in_child(void) {
  if (pipe_read >= 0) close(pipe_read);
  if (pipe_write >= 0) close(pipe_write);
  pipe_read = pipe_write = -1;
  forwarder_running = false;
  char discarded[HostDiagnosticFilter::HOLD_BYTES];
  filter.flush(discarded);  // the parent's bytes: its forwarder passes them on
  pthread_mutex_unlock(&lock);
}

// Makes the pipe and starts the forwarder; true when it runs. Under `lock`.
bool start_forwarder_locked(void) {
  if (forwarder_running) return true;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const int reader = above_standard(ends[0]);
  const int writer = above_standard(ends[1]);
  struct stat identity;
  if (reader < 0 || writer < 0 || fcntl(reader, F_SETFL, O_NONBLOCK) != 0 || fstat(writer, &identity) != 0) {
    if (reader >= 0) close(reader);
    if (writer >= 0) close(writer);
    return false;
  }
  pipe_read = reader;
  pipe_write = writer;
  pipe_device = identity.st_dev;
  pipe_inode = identity.st_ino;

  // The forwarder takes no signal: the program's handlers run on its own
  // threads as before. A small stack; its buffers are static.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  const long least = sysconf(_SC_THREAD_STACK_MIN);
  const size_t stack = 64 * 1024;
  pthread_attr_setstacksize(&attributes, least > 0 && static_cast<size_t>(least) > stack ? least : stack);
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, forward, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  if (!started) {
    close(pipe_read);
    close(pipe_write);
    pipe_read = pipe_write = -1;
    return false;
  }
  pthread_detach(thread);
  forwarder_running = true;

  static bool registered = false;
  if (!registered) {
    registered = true;
    // What was written just before exit reaches the terminal.
    atexit(stderr_filter_end);
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    // The forwarder runs this library's code for good: a shared build of
    // it stays loaded when the program unloads it (no effect on a static
    // build, whose code is the program's).
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&forward), &self) != 0 && self.dli_fname)
      dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    dlerror();  // a refusal here is nobody else's error
  }
  return true;
}

}  // namespace

void stderr_filter_begin(void) {
  pthread_mutex_lock(&lock);
  if (original_stderr < 0) {
    // The original first: with fd 2 closed there is nothing to keep clean.
    const int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (original >= 0) {
      if (start_forwarder_locked() && dup2(pipe_write, STDERR_FILENO) == STDERR_FILENO) original_stderr = original;
      else close(original);
    }
  }
  pthread_mutex_unlock(&lock);
}

void stderr_filter_end(void) {
  pthread_mutex_lock(&lock);
  if (original_stderr >= 0) {
    // fd 2 back first, so that nothing more goes in; then what the pipe
    // holds goes out.
    struct stat now;
    if (fstat(STDERR_FILENO, &now) == 0 && now.st_dev == pipe_device && now.st_ino == pipe_inode)
      dup2(original_stderr, STDERR_FILENO);
    if (pipe_read >= 0) drain_locked(original_stderr);
    close(original_stderr);
    original_stderr = -1;
  }
  pthread_mutex_unlock(&lock);
}

#else  // no ALSA host layer: nothing to keep off stderr

void stderr_filter_begin(void) {}
void stderr_filter_end(void) {}

#endif

}  // namespace xmplayer
