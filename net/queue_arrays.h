#pragma once

#include <cstddef>
#include <new>

namespace tarvelon {

// The arrays of the output queues come from slabs of their own, outside the
// allocator's heap. A burst (a room of hundreds filling up) grows every
// member's queue array while the clients' long-lived records are made in
// between; from the heap, each array given back afterwards would leave a hole
// between live records that no trim can hand back, about a kilobyte a client.
// Here a slab holds arrays of one size only; the slabs left empty are
// unmapped at the next trim (kept till then, so that passes that give back
// and grow arrays again do not map and unmap slabs each time). Arrays above
// kMaxPooledBytes come from the heap.
namespace queue_arrays {

inline constexpr size_t kMaxPooledBytes = 8 * 1024;

void* Take(size_t bytes);
void Give(void* block, size_t bytes);
// Unmaps the slabs that hold no array.
void ReleaseEmptySlabs();
// Bytes held in slabs (in use or free), for tests.
size_t SlabBytes();

}  // namespace queue_arrays

template <class T>
struct QueueArrayAllocator {
  using value_type = T;
  QueueArrayAllocator() = default;
  template <class U>
  QueueArrayAllocator(const QueueArrayAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(queue_arrays::Take(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) { queue_arrays::Give(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const QueueArrayAllocator<U>&) const {
    return true;
  }
};

}  // namespace tarvelon
