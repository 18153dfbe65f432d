// thread_win32.cpp — Windows threads for the streaming engine
// (kernel32): CreateThread with the default security and stack size, the
// thread raised to THREAD_PRIORITY_TIME_CRITICAL before its body runs,
// join, and Sleep. Owns nothing but the thread handle it stores in the
// caller's PlatformThread record.
#include "platform/thread.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

namespace xmplayer {

static_assert(sizeof(HANDLE) <= sizeof(uintptr_t), "a HANDLE must fit the handle field");

namespace {

DWORD WINAPI thread_entry(LPVOID raw) {
  PlatformThread* thread = static_cast<PlatformThread*>(raw);
  // The streaming thread renders ahead of a device that plays on by
  // itself: it must win against every normal thread, from its first
  // render on. A refusal is not a failure; the thread keeps its priority.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  thread->body(thread->arg);
  return 0;
}

}  // namespace

int platform_thread_start(PlatformThread* thread, void (*body)(void* arg), void* arg) {
  if (!thread || !body || thread->started) return 0;
  thread->body = body;
  thread->arg = arg;
  // Default security, default stack, no creation flags: the thread runs at
  // once. The record is complete before it starts, so the body may read it.
  HANDLE handle = CreateThread(nullptr, 0, thread_entry, thread, 0, nullptr);
  if (!handle) return 0;
  thread->id = reinterpret_cast<uintptr_t>(handle);
  thread->started = 1;
  return 1;
}

void platform_thread_join(PlatformThread* thread) {
  if (!thread || !thread->started) return;
  HANDLE handle = reinterpret_cast<HANDLE>(thread->id);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  thread->started = 0;
  thread->id = 0;
}

void platform_sleep_ms(int32_t ms) {
  if (ms <= 0) return;
  Sleep(static_cast<DWORD>(ms));
}

void platform_yield(void) { SwitchToThread(); }

uint64_t platform_monotonic_ns(void) {
  // The performance counter, in ticks of a frequency fixed at boot; split
  // so that the product cannot overflow for any uptime.
  LARGE_INTEGER frequency, count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  const uint64_t f = static_cast<uint64_t>(frequency.QuadPart), c = static_cast<uint64_t>(count.QuadPart);
  return (c / f) * 1000000000ull + (c % f) * 1000000000ull / f;
}

namespace {

// The TLS slot, taken on first use; a second thread that races for it
// gives its own back. Should the process have no slot left, one word for
// all threads stands in.
std::atomic<DWORD> word_slot{TLS_OUT_OF_INDEXES};
std::atomic<int32_t> shared_word{0};

DWORD thread_word_slot(void) {
  DWORD slot = word_slot.load(std::memory_order_acquire);
  if (slot != TLS_OUT_OF_INDEXES) return slot;
  const DWORD mine = TlsAlloc();
  if (mine == TLS_OUT_OF_INDEXES) return mine;
  if (word_slot.compare_exchange_strong(slot, mine, std::memory_order_acq_rel)) return mine;
  TlsFree(mine);
  return slot;
}

}  // namespace

int32_t platform_thread_word(void) {
  const DWORD slot = thread_word_slot();
  if (slot == TLS_OUT_OF_INDEXES) return shared_word.load(std::memory_order_relaxed);
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(TlsGetValue(slot)));
}

void platform_set_thread_word(int32_t value) {
  const DWORD slot = thread_word_slot();
  if (slot == TLS_OUT_OF_INDEXES) {
    shared_word.store(value, std::memory_order_relaxed);
    return;
  }
  TlsSetValue(slot, reinterpret_cast<void*>(static_cast<intptr_t>(value)));
}

}  // namespace xmplayer
