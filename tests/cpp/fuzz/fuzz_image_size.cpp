// Fuzz target: a picture's size read from arbitrary bytes as each of the
// three kinds. Nothing may read out of bounds; a size is given only for bytes
// long enough to hold the header it comes from.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "write/media.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using movir::model::ImageKind;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (movir::write::image_pixel_size(bytes, ImageKind::Png)) require(size >= 29);
  if (movir::write::image_pixel_size(bytes, ImageKind::Gif)) require(size >= 13);
  if (movir::write::image_pixel_size(bytes, ImageKind::Jpeg)) require(size >= 11);
  return 0;
}
