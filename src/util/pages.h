// Anonymous pages straight from the system, for large buffers that are filled
// once and handed back a huge page at a time (a file image).
#pragma once

#include <cstddef>

namespace movir::pages {

inline constexpr std::size_t kHuge = std::size_t{2} << 20;

// `size` bytes (rounded up to whole pages) of fresh zeroed pages, or null
// when the system refuses; handed back with munmap(p, size). From kHuge bytes
// on, the range starts on a kHuge boundary and asks for 2 MiB pages where the
// system gives them only on request: filling it then costs one fault per
// 2 MiB instead of one per 4 KiB, and its addresses take few cache entries.
// `huge`, when given, tells whether the system took that request.
void* map(std::size_t size, bool* huge = nullptr);

}  // namespace movir::pages
