// thread_posix.cpp — POSIX threads for the streaming engine: a thread
// that raises its own priority (SCHED_FIFO when permitted, else the lowest
// nice value the process may take), join, and a millisecond sleep.
#include "platform/thread.h"

#include <errno.h>
#include <string.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace xmplayer {

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "pthread_t must fit the handle");

namespace {

// Real-time scheduling a little above the lowest real-time level: above
// every normal thread, below the audio servers' own threads (which run near
// the top of the range).
void raise_priority(void) {
  const int lowest = sched_get_priority_min(SCHED_FIFO);
  const int highest = sched_get_priority_max(SCHED_FIFO);
  if (lowest >= 0 && highest >= lowest) {
    sched_param param{};
    param.sched_priority = lowest + 9 <= highest ? lowest + 9 : highest;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
  }
#if defined(__linux__)
  // Linux applies nice values per thread: PRIO_PROCESS with the thread id.
  // RLIMIT_NICE says how far an unprivileged thread may go: nice 20 - limit.
  const id_t self = static_cast<id_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, self, -20) == 0) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= 40) {
    const int best = 20 - static_cast<int>(limit.rlim_cur);
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (errno == 0 && best < now) setpriority(PRIO_PROCESS, self, best);
  }
#endif
  // Otherwise the thread keeps the priority it inherited: playback never
  // fails for want of a higher one.
}

void* thread_entry(void* raw) {
  PlatformThread* thread = static_cast<PlatformThread*>(raw);
  raise_priority();
  thread->body(thread->arg);
  return nullptr;
}

}  // namespace

int platform_thread_start(PlatformThread* thread, void (*body)(void* arg), void* arg) {
  if (!thread || !body || thread->started) return 0;
  thread->body = body;
  thread->arg = arg;
  pthread_t handle;
  if (pthread_create(&handle, nullptr, thread_entry, thread) != 0) return 0;
  // pthread_t is an integer on some systems and a pointer on others.
  thread->id = 0;
  memcpy(&thread->id, &handle, sizeof(handle));
  thread->started = 1;
  return 1;
}

void platform_thread_join(PlatformThread* thread) {
  if (!thread || !thread->started) return;
  pthread_t handle;
  memcpy(&handle, &thread->id, sizeof(handle));
  pthread_join(handle, nullptr);
  thread->started = 0;
  thread->id = 0;
}

void platform_sleep_ms(int32_t ms) {
  if (ms <= 0) return;
  timespec wait{};
  wait.tv_sec = ms / 1000;
  wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // Sleep the whole time even when a signal interrupts the sleep.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

void platform_yield(void) { sched_yield(); }

uint64_t platform_monotonic_ns(void) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

namespace {
thread_local int32_t thread_word = 0;
}  // namespace

int32_t platform_thread_word(void) { return thread_word; }
void platform_set_thread_word(int32_t value) { thread_word = value; }

}  // namespace xmplayer
