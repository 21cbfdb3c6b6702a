/*
 * Serves small arrays as power-of-two blocks cut from 64 KiB slabs, one block size to a slab, and
 * passes larger requests to operator new. Take uses the first slab in its class's list, mapping
 * one when the list is empty; Give finds the slab from the block's address and lists it again if
 * it had been full. One mutex guards the lists, the slab headers and the byte count. Emptied slabs
 * stay mapped until ReleaseEmptySlabs.
 */
#include "net/queue_arrays.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>

namespace tarvelon::queue_arrays {
namespace {

constexpr size_t kSlabBytes = 64 * 1024;  // mapped aligned to its size: a block finds its slab
constexpr size_t kHeaderBytes = 64;
constexpr size_t kMinBlock = 16;
constexpr int kClasses = 10;  // 16 bytes to kMaxPooledBytes, doubling
static_assert(kMinBlock << (kClasses - 1) == kMaxPooledBytes);

struct Slab {
  Slab* prev = nullptr;  // in its class's list of slabs with room
  Slab* next = nullptr;
  void* free = nullptr;  // blocks given back, linked through their first word
  char* unused = nullptr;  // first block never handed out
  unsigned live = 0;
  int sizeClass = 0;
  bool listed = false;
};
// Blocks start kHeaderBytes into the slab, so a larger header would overlap the first one.
static_assert(sizeof(Slab) <= kHeaderBytes);

struct Pool {
  // A connection, and its arrays, may be let go on any thread that held it last.
  std::mutex mutex;
  Slab* withRoom[kClasses] = {};
  size_t slabBytes = 0;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: arrays may be given back during exit
  return *pool;
}

int ClassOf(size_t bytes) {
  int sizeClass = 0;
  // For 100 bytes the block doubles 16, 32, 64, 128: class 3. Zero bytes give class 0.
  for (size_t block = kMinBlock; block < bytes; block <<= 1) ++sizeClass;
  return sizeClass;
}

size_t BlockBytes(int sizeClass) { return kMinBlock << sizeClass; }

Slab* MapSlab(int sizeClass) {
  // Twice the size, then the ends beyond an aligned slab are unmapped.
  void* mapped = ::mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  // mmap aligns only to pages. A start of 0x11000 rounds up to 0x20000; 0xF000 bytes before the
  // slab and 0x1000 after it are unmapped.
  const uintptr_t aligned = (start + kSlabBytes - 1) & ~(kSlabBytes - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  const uintptr_t tail = aligned + kSlabBytes;
  if (start + 2 * kSlabBytes > tail) ::munmap(reinterpret_cast<void*>(tail), start + 2 * kSlabBytes - tail);
  auto* slab = new (reinterpret_cast<void*>(aligned)) Slab;
  slab->unused = reinterpret_cast<char*>(aligned) + kHeaderBytes;
  slab->sizeClass = sizeClass;
  return slab;
}

bool HasRoom(const Slab& slab) {
  // The header costs a block: only seven of 8 KiB fit.
  return slab.free || slab.unused + BlockBytes(slab.sizeClass) <=
                          reinterpret_cast<const char*>(&slab) + kSlabBytes;
}

void Link(Pool& pool, Slab* slab) {
  Slab*& head = pool.withRoom[slab->sizeClass];
  slab->prev = nullptr;
  slab->next = head;
  if (head) head->prev = slab;
  head = slab;
  slab->listed = true;
}

void Unlink(Pool& pool, Slab* slab) {
  if (slab->prev) {
    slab->prev->next = slab->next;
  } else {
    pool.withRoom[slab->sizeClass] = slab->next;
  }
  if (slab->next) slab->next->prev = slab->prev;
  slab->prev = slab->next = nullptr;
  slab->listed = false;
}

}  // namespace

void* Take(size_t bytes) {
  if (bytes > kMaxPooledBytes) return ::operator new(bytes);
  const int sizeClass = ClassOf(bytes);
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  Slab* slab = pool.withRoom[sizeClass];
  if (!slab) {
    slab = MapSlab(sizeClass);
    pool.slabBytes += kSlabBytes;
    Link(pool, slab);
  }
  void* block = slab->free;
  if (block) {
    slab->free = *static_cast<void**>(block);
  } else {
    block = slab->unused;
    slab->unused += BlockBytes(sizeClass);
  }
  ++slab->live;
  // Full slabs leave the list, so a listed slab can always supply a block.
  if (!HasRoom(*slab)) Unlink(pool, slab);
  return block;
}

void Give(void* block, size_t bytes) {
  if (!block) return;
  // The size must be the one given to Take, as it alone tells heap arrays from slab blocks.
  if (bytes > kMaxPooledBytes) {
    ::operator delete(block);
    return;
  }
  auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(block) & ~(kSlabBytes - 1));
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  *static_cast<void**>(block) = slab->free;
  slab->free = block;
  --slab->live;
  if (!slab->listed) Link(pool, slab);
}

void ReleaseEmptySlabs() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  for (Slab* head : pool.withRoom) {
    for (Slab* slab = head; slab;) {
      // Read before munmap, which removes the header too.
      Slab* next = slab->next;
      if (slab->live == 0) {
        Unlink(pool, slab);
        ::munmap(slab, kSlabBytes);
        pool.slabBytes -= kSlabBytes;
      }
      slab = next;
    }
  }
}

size_t SlabBytes() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.slabBytes;
}

}  // namespace tarvelon::queue_arrays
