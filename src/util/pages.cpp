#include "util/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace movir::pages {

namespace {

std::size_t small_page() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void* map_plain(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void* map(std::size_t size, bool* huge) {
  if (huge) *huge = false;
  const std::size_t page = small_page();
  size = (std::max<std::size_t>(size, 1) + page - 1) / page * page;
  if (size < kHuge) return map_plain(size);
  // One huge page more than asked, then the ends cut off around the aligned
  // range: the system aligns large mappings only on some versions.
  const std::size_t span = size + kHuge;
  auto* raw = static_cast<char*>(map_plain(span));
  if (!raw) return map_plain(size);
  const auto addr = reinterpret_cast<std::uintptr_t>(raw);
  char* at = raw + ((kHuge - addr % kHuge) % kHuge);
  if (at > raw) ::munmap(raw, static_cast<std::size_t>(at - raw));
  if (const std::size_t tail = static_cast<std::size_t>(raw + span - (at + size))) ::munmap(at + size, tail);
  // Only advice: refused, the range keeps small pages and works the same.
  if (::madvise(at, size, MADV_HUGEPAGE) == 0 && huge) *huge = true;
  return at;
}

}  // namespace movir::pages
