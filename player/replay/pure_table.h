// pure_table.h — results of a pure function of a small integer, kept
// after their first computation: the linear-mode frequency of a period sum
// and the sine waveforms cost a library pow or sin each, and the replayer
// asks for the same few values on every tick. A kept value is the one the
// same call gave, so nothing changes but the time; keys outside the table
// are computed every time.
//
// Threads: any number may use one table at once. A slot is written before
// its flag (release) and read after it (acquire); two threads filling the
// same slot store the same value.
#pragma once
#include <atomic>
#include <stdint.h>

namespace xmplayer {

template <int32_t LOWEST, int32_t HIGHEST>
class PureTable {
 public:
  template <class Compute>
  int32_t get(int32_t key, Compute compute) {
    if (key < LOWEST || key > HIGHEST) return compute(key);
    const int32_t slot = key - LOWEST;
    if (filled_[slot].load(std::memory_order_acquire)) return values_[slot].load(std::memory_order_relaxed);
    const int32_t value = compute(key);
    values_[slot].store(value, std::memory_order_relaxed);
    filled_[slot].store(1, std::memory_order_release);
    return value;
  }

 private:
  std::atomic<int32_t> values_[HIGHEST - LOWEST + 1] = {};
  std::atomic<uint8_t> filled_[HIGHEST - LOWEST + 1] = {};
};

}  // namespace xmplayer
