// std_compat.h — forced in front of every C++ file of the WebAssembly build:
// the two C++20 library pieces the player uses that Debian's Emscripten
// (3.1.6, an older libc++) lacks, made from the compiler's builtins, so the
// library's sources stay those of every other build. Each is defined only
// where the library does not have it.
#pragma once
#include <version>

#if !defined(__cpp_lib_bit_cast)
namespace std {
// The value whose object representation is that of `from` (same size).
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "bit_cast needs types of one size");
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif

#if !defined(__cpp_lib_atomic_ref)
#include <atomic>
namespace std {
// Atomic operations on an object that is not itself atomic, for the
// integer types the player uses. The memory orders pass straight to the
// builtins: libc++ numbers them as the compiler's __ATOMIC_* constants.
template <class T>
class atomic_ref {
 public:
  explicit atomic_ref(T& object) noexcept : object_(&object) {}
  atomic_ref(const atomic_ref&) noexcept = default;
  atomic_ref& operator=(const atomic_ref&) = delete;

  T load(memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_load_n(object_, static_cast<int>(order));
  }
  void store(T value, memory_order order = memory_order_seq_cst) const noexcept {
    __atomic_store_n(object_, value, static_cast<int>(order));
  }
  T exchange(T value, memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_exchange_n(object_, value, static_cast<int>(order));
  }
  bool compare_exchange_strong(T& expected, T desired, memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_compare_exchange_n(object_, &expected, desired, false, static_cast<int>(order),
                                       static_cast<int>(order == memory_order_acq_rel   ? memory_order_acquire
                                                        : order == memory_order_release ? memory_order_relaxed
                                                                                        : order));
  }
  T fetch_add(T value, memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_fetch_add(object_, value, static_cast<int>(order));
  }
  T fetch_sub(T value, memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_fetch_sub(object_, value, static_cast<int>(order));
  }
  T fetch_or(T value, memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_fetch_or(object_, value, static_cast<int>(order));
  }
  T fetch_and(T value, memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_fetch_and(object_, value, static_cast<int>(order));
  }
  operator T() const noexcept { return load(); }

 private:
  T* object_;
};
}  // namespace std
#endif
