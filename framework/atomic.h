#pragma once
// Atomic word operations. All of them are sequentially consistent. The 32-bit forms serve reference
// counts and lock counters; the pointer-width forms serve words that hold addresses (a lock's owner
// and semaphore, the collector's liveness cells, published singletons), which a 32-bit word would
// truncate on 64-bit hosts.
#include <cstdint>

namespace Processor {

// Adds 1 and returns the new value.
inline int32_t AtomicIncrement(volatile int32_t* word) {
  return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST);
}

// Subtracts 1 and returns the new value.
inline int32_t AtomicDecrement(volatile int32_t* word) {
  return __atomic_sub_fetch(word, 1, __ATOMIC_SEQ_CST);
}

// Stores `desired` if the word equals `expected`; returns the value found before.
inline int32_t AtomicCompareExchange(volatile int32_t* word, int32_t expected, int32_t desired) {
  __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

// Stores `value` unconditionally; returns the value found before.
inline int32_t AtomicExchange(volatile int32_t* word, int32_t value) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}

inline int32_t AtomicLoad(const volatile int32_t* word) {
  return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

// Pointer-width forms. Where intptr_t is the 32-bit word itself (i386), the forms above serve.
#if INTPTR_MAX != INT32_MAX
inline intptr_t AtomicCompareExchange(volatile intptr_t* word, intptr_t expected,
                                      intptr_t desired) {
  __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

inline intptr_t AtomicExchange(volatile intptr_t* word, intptr_t value) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}

inline intptr_t AtomicLoad(const volatile intptr_t* word) {
  return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}
#endif

// The pointer forms deduce T from the word alone, so that nullptr and derived pointers can be
// passed as values.
template <typename T>
struct AtomicPointee {
  using type = T;
};

template <typename T>
T* AtomicCompareExchangePointer(T* volatile* word, typename AtomicPointee<T>::type* expected,
                                typename AtomicPointee<T>::type* desired) {
  __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

template <typename T>
T* AtomicExchangePointer(T* volatile* word, typename AtomicPointee<T>::type* value) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}

template <typename T>
T* AtomicLoadPointer(T* const volatile* word) {
  return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

}  // namespace Processor
