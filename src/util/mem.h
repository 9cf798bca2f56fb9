// The module's own heap: large buffers (file bytes, Arrow buffers, output
// archives) come from mimalloc. The interpreter's allocator and the global
// operator new stay untouched, so objects shared with other libraries are
// freed by the allocator that made them.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace movir::mem {

void* alloc(std::size_t size);                      // never null; aborts like new on exhaustion
void* alloc_zeroed(std::size_t size);
void* alloc_aligned(std::size_t size, std::size_t alignment);
void* realloc(void* p, std::size_t size);
void free(void* p);

template <class T>
struct Allocator {
  using value_type = T;
  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(alloc_aligned(n * sizeof(T), alignof(T) < 16 ? 16 : alignof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { free(p); }
  template <class U>
  bool operator==(const Allocator<U>&) const noexcept { return true; }
};

// A byte buffer on the module's heap.
using ByteVec = std::vector<unsigned char, Allocator<unsigned char>>;

}  // namespace movir::mem
