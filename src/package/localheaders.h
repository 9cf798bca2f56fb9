// A zip archive read from its local file headers rather than its central
// directory: one header by offset, the data descriptor that ends an entry
// written as a stream, and the walk over every header in file order. Repair
// uses it where the directory cannot be trusted; the walk never reads
// outside the buffer and fails, with the offset, where the headers do not
// follow one another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/error.h"
#include "util/result.h"

namespace movir::package {

// One entry as its local file header gives it. With flag bit 3 set the
// header defers its CRC-32 and sizes to a data descriptor after the data;
// `read_local_header` then leaves them as written (usually 0), and the walk
// fills them from the descriptor.
struct LocalEntry {
  std::string name;  // lossy UTF-8
  std::uint64_t header_offset = 0;
  std::uint64_t data_offset = 0;  // after the header's own name and extra field
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t name_length = 0;   // as the header gives them
  std::uint16_t extra_length = 0;
  bool zip64 = false;  // sizes taken from a Zip64 extra field
  bool deferred() const { return (flags & 0x8) != 0; }
};

// The values of a data descriptor and where it ends.
struct DataDescriptor {
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t end = 0;  // one past its last byte
};

// The local header at `offset`; nothing when it lies outside the buffer or
// has another signature. Sizes held as 0xFFFFFFFF are read from the
// header's Zip64 extra field when it has one.
std::optional<LocalEntry> read_local_header(std::string_view zip, std::uint64_t offset);

// The data descriptor of a payload of `payload_size` bytes that ends at
// `at`: with or without its signature, with 4- or 8-byte sizes; its
// compressed size must equal `payload_size` and a zip signature (the next
// header, the directory or an end record) must follow it. Nothing when none
// fits.
std::optional<DataDescriptor> data_descriptor_at(std::string_view zip, std::uint64_t at, std::uint64_t payload_size);

// Every entry in file order, from the first local header to the central
// directory (or the end records). An entry with a data descriptor ends at
// the first descriptor whose compressed size measures the data before it and
// that is followed by a zip signature. Format error "local headers break off
// at offset {}" where something other than a header or the directory
// follows an entry.
Result<std::vector<LocalEntry>, ooxml::TurboError> walk_local_headers(std::string_view zip);

}  // namespace movir::package
