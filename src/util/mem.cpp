#include "util/mem.h"

#include <mimalloc.h>

namespace movir::mem {

void* alloc(std::size_t size) {
  void* p = mi_malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* alloc_zeroed(std::size_t size) {
  void* p = mi_zalloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* alloc_aligned(std::size_t size, std::size_t alignment) {
  void* p = mi_malloc_aligned(size ? size : 1, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

void* realloc(void* p, std::size_t size) {
  void* q = mi_realloc(p, size ? size : 1);
  if (!q) throw std::bad_alloc();
  return q;
}

void free(void* p) { mi_free(p); }

}  // namespace movir::mem
