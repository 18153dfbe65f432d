// test_stderr_filter.cpp — the filter that keeps the diagnostics of
// PortAudio's ALSA host layer off stderr while a stream runs: the line
// filter on its own (what is dropped, what passes and when), then fd 2
// through the pipe and the forwarding thread (partial lines shown at once,
// nothing lost or reordered, the pipe drained before the end returns, a
// burst larger than the pipe, fd 2 as the program left it, nothing changed
// when the pipe cannot be made).
#include <gtest/gtest.h>

#if defined(__linux__) && !defined(XM_NO_PLATFORM_DEVICE)

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "device/stderr_filter.h"

using namespace xmplayer;

namespace {

// What PortAudio 19.7's ALSA host layer prints when the sound server dies.
const std::string DIAGNOSTIC_1 =
    "Expression 'alsa_snd_pcm_poll_descriptors_revents( self->pcm, pfds, self->nfds, &revents )' failed in "
    "'src/hostapi/alsa/pa_linux_alsa.c', line: 3665\n";
const std::string DIAGNOSTIC_2 =
    "Expression 'PaAlsaStreamComponent_EndPolling( &self->playback, playbackPfds, &pollPlayback, &xrun )' failed "
    "in 'src/hostapi/alsa/pa_linux_alsa.c', line: 3891\n";
const std::string DIAGNOSTIC_3 =
    "Expression 'PaAlsaStream_WaitForFrames( stream, &framesAvail, &xrun )' failed in "
    "'src/hostapi/alsa/pa_linux_alsa.c', line: 4285\n";

// ---- the line filter ----

struct Read {
  std::string bytes;
  bool complete;  // the pipe had nothing more
};

struct FilterCase {
  const char* name;
  std::vector<Read> reads;
  std::vector<std::string> passed;  // what each read lets through
};

TEST(HostDiagnosticFilter, DropsWholeDiagnosticLinesAndPassesEverythingElseAtOnce) {
  const std::string long_call(2000, 'x');
  const std::vector<FilterCase> cases = {
      {"a diagnostic alone", {{DIAGNOSTIC_1, true}}, {""}},
      {"the program's line after three diagnostics",
       {{DIAGNOSTIC_1 + DIAGNOSTIC_2 + DIAGNOSTIC_3 + "xmplay: the device failed\n", true}},
       {"xmplay: the device failed\n"}},
      {"a diagnostic after a status line that has no newline",
       {{"\r 0:12 playing", true}, {DIAGNOSTIC_1, true}, {"\r 0:13 playing", true}},
       {"\r 0:12 playing", "", "\r 0:13 playing"}},
      {"the same within one read", {{"\r 0:12" + DIAGNOSTIC_1 + "\r 0:13", true}}, {"\r 0:12\r 0:13"}},
      {"an unfinished start passes once the pipe is empty",
       {{"\rExpres", true}, {"sion 'f' failed in 'a.c', line: 1\n", true}},
       {"\rExpres", "sion 'f' failed in 'a.c', line: 1\n"}},
      {"held across a full read, dropped as a diagnostic",
       {{"ab" + DIAGNOSTIC_2.substr(0, 40), false}, {DIAGNOSTIC_2.substr(40) + "cd", true}},
       {"ab", "cd"}},
      {"held across a full read, passed as something else",
       {{"Expression 'x", false}, {"' is a word\n", true}},
       {"", "Expression 'x' is a word\n"}},
      {"a start that turns out different passes at its first other byte",
       {{"Expressions\n", false}, {"EExpression 'f()' failed in 'a.c', line: 7\n", true}},
       {"Expressions\n", "E"}},
      {"no line number",
       {{"Expression 'f()' failed in 'a.c', line: \n", true}},
       {"Expression 'f()' failed in 'a.c', line: \n"}},
      {"another verb",
       {{"Expression 'f()' went wrong in 'a.c', line: 3\n", true}},
       {"Expression 'f()' went wrong in 'a.c', line: 3\n"}},
      {"more after the number",
       {{"Expression 'f()' failed in 'a.c', line: 3 \n", true}},
       {"Expression 'f()' failed in 'a.c', line: 3 \n"}},
      {"no newline",
       {{"Expression 'f()' failed in 'a.c', line: 3", true}},
       {"Expression 'f()' failed in 'a.c', line: 3"}},
      {"longer than any diagnostic",
       {{"Expression '" + long_call + "' failed in 'a.c', line: 1\n", false}},
       {"Expression '" + long_call + "' failed in 'a.c', line: 1\n"}},
  };
  for (const FilterCase& c : cases) {
    HostDiagnosticFilter filter;
    ASSERT_EQ(c.reads.size(), c.passed.size()) << c.name;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      const std::string& in = c.reads[i].bytes;
      std::string out(in.size() + HostDiagnosticFilter::HOLD_BYTES, '\0');
      out.resize(filter.pass(in.data(), in.size(), c.reads[i].complete, out.data()));
      EXPECT_EQ(out, c.passed[i]) << c.name << ", read " << i;
    }
  }
}

// ---- fd 2 through the pipe ----

ino_t inode_of(int fd) {
  struct stat s {};
  return fstat(fd, &s) == 0 ? s.st_ino : 0;
}

void write_text(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string file_text(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof(buffer), at);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

// fd 2 is a file of the test's own, so that what reaches "the terminal"
// can be read back; the test program's own stderr comes back afterwards.
class StderrThroughFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    char path[] = "/tmp/xm_stderr_filter_XXXXXX";
    file_ = mkstemp(path);
    ASSERT_GE(file_, 0);
    unlink(path);
    dup2(file_, STDERR_FILENO);
  }
  void TearDown() override {
    stderr_filter_end();
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
  }
  // What reached the file, once it holds at least `bytes` or after 2 s.
  std::string shown(size_t bytes) {
    std::string text = file_text(file_);
    for (int i = 0; i < 200 && text.size() < bytes; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      text = file_text(file_);
    }
    return text;
  }
  int saved_ = -1;
  int file_ = -1;
};

TEST_F(StderrThroughFilter, PassesWritesAtOnceDropsDiagnosticsAndDrainsBeforeTheEnd) {
  stderr_filter_begin();
  ASSERT_NE(inode_of(STDERR_FILENO), inode_of(file_)) << "fd 2 is not redirected";
  // A status line with no newline shows while the filter is on.
  write_text(STDERR_FILENO, "\r 0:01 playing");
  EXPECT_EQ(shown(14), "\r 0:01 playing");
  // The program's lines and PortAudio's from its own thread, as PortAudio
  // prints them: one formatted write each to the unbuffered stderr.
  write_text(STDERR_FILENO, "\none\n");
  std::thread stream_thread([] {
    std::fprintf(stderr, "Expression '%s' failed in '%s', line: %d\n",
                 "alsa_snd_pcm_poll_descriptors_revents( self->pcm, pfds, self->nfds, &revents )",
                 "src/hostapi/alsa/pa_linux_alsa.c", 3665);
  });
  stream_thread.join();
  std::fputs("two", stderr);
  write_text(STDERR_FILENO, DIAGNOSTIC_3);
  write_text(STDERR_FILENO, "\n");
  // All of it is out when the end returns, and fd 2 is the file again.
  stderr_filter_end();
  EXPECT_EQ(file_text(file_), "\r 0:01 playing\none\ntwo\n");
  EXPECT_EQ(inode_of(STDERR_FILENO), inode_of(file_));
  write_text(STDERR_FILENO, DIAGNOSTIC_1 + "after\n");
  EXPECT_EQ(file_text(file_), "\r 0:01 playing\none\ntwo\n" + DIAGNOSTIC_1 + "after\n");

  // Again (the forwarder of the first time serves the second).
  stderr_filter_begin();
  write_text(STDERR_FILENO, DIAGNOSTIC_2 + "three\n");
  stderr_filter_end();
  EXPECT_EQ(file_text(file_), "\r 0:01 playing\none\ntwo\n" + DIAGNOSTIC_1 + "after\nthree\n");
}

// Far more than the pipe holds, with fd 2's reader late: the forwarder
// waits on a full stderr while the pipe fills behind it, then catches up
// in full reads that end in the middle of lines, diagnostics among them.
// Every other byte arrives, in order.
TEST_F(StderrThroughFilter, ABurstLargerThanThePipeArrivesWholeAndInOrder) {
  int capture[2];
  ASSERT_EQ(pipe(capture), 0);
  dup2(capture[1], STDERR_FILENO);
  close(capture[1]);
  std::string expected;
  for (int i = 0; i < 6000; ++i)
    if (i % 3 != 0) expected += "line " + std::to_string(i) + " of the program, with an E and an Expr\n";
  std::string arrived;
  std::thread late_reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[65536];
    pollfd ready{capture[0], POLLIN, 0};
    while (arrived.size() < expected.size() && poll(&ready, 1, 5000) == 1) {
      const ssize_t n = read(capture[0], buffer, sizeof(buffer));
      if (n <= 0) break;
      arrived.append(buffer, static_cast<size_t>(n));
    }
  });
  stderr_filter_begin();
  for (int i = 0; i < 6000; ++i) {
    if (i % 3 == 0) {
      // A diagnostic of varying length, so that its place in a read varies.
      write_text(STDERR_FILENO, "Expression 'call_" + std::string(static_cast<size_t>(i % 97), 'a') +
                                    "()' failed in 'a.c', line: " + std::to_string(i) + "\n");
    } else {
      const std::string line = "line " + std::to_string(i) + " of the program, with an E and an Expr\n";
      write_text(STDERR_FILENO, line.substr(0, 9));  // in two writes
      write_text(STDERR_FILENO, line.substr(9));
    }
  }
  stderr_filter_end();
  late_reader.join();
  close(capture[0]);
  EXPECT_EQ(arrived.size(), expected.size());
  EXPECT_TRUE(arrived == expected)
      << "the first difference at byte "
      << std::mismatch(arrived.begin(), arrived.end(), expected.begin(), expected.end()).first - arrived.begin();
}

// A program that puts its own file on fd 2 while the filter is on keeps it.
TEST_F(StderrThroughFilter, AnFd2ThatTheProgramReplacedStays) {
  stderr_filter_begin();
  write_text(STDERR_FILENO, "before\n");
  char path[] = "/tmp/xm_stderr_other_XXXXXX";
  const int other = mkstemp(path);
  ASSERT_GE(other, 0);
  unlink(path);
  dup2(other, STDERR_FILENO);
  stderr_filter_end();
  EXPECT_EQ(inode_of(STDERR_FILENO), inode_of(other));
  EXPECT_EQ(file_text(file_), "before\n");
  close(other);
}

// In a child of its own (the forwarder of this process, if any, stays out
// of it): without a descriptor to spare for the pipe, or with no fd 2,
// nothing changes; with descriptors again, the child makes its own pipe.
TEST(StderrFilter, NothingChangesWhenThePipeCannotBeMade) {
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    char path[] = "/tmp/xm_stderr_child_XXXXXX";
    const int file = mkstemp(path);
    unlink(path);
    dup2(file, STDERR_FILENO);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit plenty = limit;
    // One free descriptor at most: enough for the copy of fd 2, none for a pipe.
    const int lowest_free = dup(STDERR_FILENO);
    close(lowest_free);
    limit.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
    stderr_filter_begin();
    if (inode_of(STDERR_FILENO) != inode_of(file)) _exit(1);
    stderr_filter_end();
    if (setrlimit(RLIMIT_NOFILE, &plenty) != 0) _exit(11);

    const int kept = dup(STDERR_FILENO);
    close(STDERR_FILENO);
    stderr_filter_begin();
    if (fcntl(STDERR_FILENO, F_GETFD) != -1) _exit(2);  // still closed
    stderr_filter_end();
    dup2(kept, STDERR_FILENO);

    stderr_filter_begin();
    if (inode_of(STDERR_FILENO) == inode_of(file)) _exit(3);
    write_text(STDERR_FILENO, DIAGNOSTIC_1 + "child\n");
    stderr_filter_end();
    _exit(file_text(file) == "child\n" ? 0 : 4);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: fd 2 changed without a pipe; 2: a closed fd 2 was opened; "
                                       "3: no pipe with descriptors to spare; 4: wrong output";
}

}  // namespace

#else

TEST(StderrFilter, OnlyWithPortAudioOnLinux) {
  GTEST_SKIP() << "PortAudio's ALSA host layer, whose diagnostics the filter drops, exists on Linux only";
}

#endif
