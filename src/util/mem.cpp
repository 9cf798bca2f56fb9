#include "util/mem.h"

#include <dlfcn.h>

#include <cstdlib>

namespace movir::mem {

namespace {

// mimalloc is opened privately at run time rather than linked: its shared
// library also exports malloc and operator new, and linking it would let those
// interpose on the C++ run-time that other extensions share with us. Opened
// with RTLD_LOCAL, only the calls below reach it.
struct Api {
  void* (*malloc)(std::size_t) = nullptr;
  void* (*zalloc)(std::size_t) = nullptr;
  void* (*malloc_aligned)(std::size_t, std::size_t) = nullptr;
  void* (*realloc)(void*, std::size_t) = nullptr;
  void (*free)(void*) = nullptr;
};

void* plain_zalloc(std::size_t n) { return std::calloc(1, n); }
void* plain_aligned(std::size_t n, std::size_t a) {
  void* p = nullptr;
  return posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, n) == 0 ? p : nullptr;
}

Api load() {
  Api api;
  if (void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL)) {
    api.malloc = reinterpret_cast<void* (*)(std::size_t)>(dlsym(lib, "mi_malloc"));
    api.zalloc = reinterpret_cast<void* (*)(std::size_t)>(dlsym(lib, "mi_zalloc"));
    api.malloc_aligned = reinterpret_cast<void* (*)(std::size_t, std::size_t)>(dlsym(lib, "mi_malloc_aligned"));
    api.realloc = reinterpret_cast<void* (*)(void*, std::size_t)>(dlsym(lib, "mi_realloc"));
    api.free = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
    if (api.malloc && api.zalloc && api.malloc_aligned && api.realloc && api.free) return api;
  }
  // Without mimalloc the C library's allocator serves the same calls.
  return Api{&std::malloc, &plain_zalloc, &plain_aligned, &std::realloc, &std::free};
}

const Api& api() {
  static const Api instance = load();  // initialised once, thread-safe
  return instance;
}

void* checked(void* p) {
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* alloc(std::size_t size) { return checked(api().malloc(size ? size : 1)); }
void* alloc_zeroed(std::size_t size) { return checked(api().zalloc(size ? size : 1)); }
void* alloc_aligned(std::size_t size, std::size_t alignment) {
  return checked(api().malloc_aligned(size ? size : 1, alignment));
}
void* realloc(void* p, std::size_t size) { return checked(api().realloc(p, size ? size : 1)); }
void free(void* p) { api().free(p); }

}  // namespace movir::mem
