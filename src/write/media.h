// The distinct pictures of one write and their media parts. Each distinct
// byte string is stored once, as "xl/media/image{n}.{ext}", however many
// sheets or places use it; numbers follow the order images are first met.
// Knows nothing of Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.h"
#include "write/zip.h"

namespace movir::write {

struct ImageTable {
  struct Entry {
    std::shared_ptr<const std::string> bytes;  // shared with the ImageSpec that first brought it
    std::uint64_t hash = 0;
    model::ImageKind kind = model::ImageKind::Png;
  };
  std::vector<Entry> entries;  // entry i is image number i + 1
};

// One picture as the drawing writer places it.
struct ImagePlacement {
  model::AnchorSpec anchor;
  std::uint64_t rel_number = 0;  // rId{n} in the drawing's relationships
  std::uint64_t object_id = 0;   // the picture's cNvPr id
};

// A picture's size in pixels, as its header gives it.
struct ImageSize {
  std::uint32_t width = 0, height = 0;
};

// The size the header of a picture of `kind` gives: a PNG's IHDR chunk (the
// first chunk, as the format requires), a GIF's 13-byte header ("GIF87a" or
// "GIF89a" and the logical screen), a JPEG's start-of-frame segment (any of
// its kinds: baseline, progressive, lossless; any number of components, CMYK
// among them). None when the bytes hold no such header: readers drop such a
// picture, or show nothing where it should be.
std::optional<ImageSize> image_pixel_size(std::string_view bytes, model::ImageKind kind);

// "png", "jpeg", "gif" and their content types.
std::string_view image_extension(model::ImageKind kind);
std::string_view image_content_type(model::ImageKind kind);

// The 0-based position of the entry holding these bytes, appending one when new.
std::size_t intern_image(ImageTable& table, const std::shared_ptr<const std::string>& bytes, model::ImageKind kind);

// Interns every image of every sheet, sheet by sheet in list order.
void intern_sheet_images(ImageTable& table, const std::vector<model::SheetModel>& sheets);

// Placements and "../media/image{n}.{ext}" targets of a sheet's images, in
// the sheet's order; the i-th is numbered after the sheet's charts. An image
// the table does not hold is left out.
void interned_image_index(const model::SheetModel& sheet, const ImageTable& table,
                          std::vector<ImagePlacement>& placements, std::vector<std::string>& targets);

// "xl/media/image{position + 1}.{ext}".
std::string media_part_name(const ImageTable& table, std::size_t position);

// (extension, content type) once per kind, in the order kinds first appear.
std::vector<std::pair<std::string, std::string>> image_content_type_defaults(const ImageTable& table);

// The media part of entry `position`, stored uncompressed with its CRC-32.
ZipEntry media_zip_entry(const ImageTable& table, std::size_t position);

}  // namespace movir::write
