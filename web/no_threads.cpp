// no_threads.cpp — the scheduling calls of the streaming thread's start, for
// the WebAssembly build, which has no threads and no scheduler: the
// library's device path is linked (its seek of a playing module reaches
// it) but never runs in the page, where no device opens. Each call answers
// "not supported", as a system without real-time scheduling would.
#include <errno.h>
#include <pthread.h>
#include <sched.h>

extern "C" {

int pthread_setschedparam(pthread_t, int, const struct sched_param*) { return ENOTSUP; }

int sched_get_priority_max(int) {
  errno = ENOSYS;
  return -1;
}

int sched_get_priority_min(int) {
  errno = ENOSYS;
  return -1;
}

}  // extern "C"
