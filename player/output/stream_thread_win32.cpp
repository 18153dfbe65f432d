// stream_thread_win32.cpp — Windows threads for the streaming engine
// (kernel32): CreateThread with the default security and stack size, the
// thread raised to THREAD_PRIORITY_TIME_CRITICAL before its body runs,
// join, and Sleep. Owns nothing but the thread handle it stores in the
// caller's PlatformThread record.
#include "output/platform_thread.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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
