// Raw DEFLATE of one zip entry, and the per-thread buffers that keep the
// writer from allocating per entry: one compressor output area and one pooled
// XML buffer per thread, neither kept above 64 MiB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "turbo/write/xml.h"

namespace movir::turbo::write {

// Compression level of every archive the system writes.
inline constexpr int kDeflateLevel = 5;

// Largest buffer a thread keeps between writes.
inline constexpr std::size_t kBufferKeepLimit = std::size_t{64} << 20;

struct DeflatedData {
  std::uint16_t method = 0;  // 0 stored, 8 DEFLATE
  std::string bytes;         // compressed bytes, or the input unchanged
};

// Compresses; stores (method 0) when compression does not make the data smaller.
DeflatedData deflate_entry(std::string_view data, int level);
// The same, taking the input over: a stored result is that very buffer.
DeflatedData deflate_entry(std::string&& data, int level);

// The calling thread's pooled buffer, emptied (capacity kept).
XmlBuf take_xml_buffer();
// Offers a finished buffer back; the pool keeps the largest one of at most 64 MiB.
void give_xml_buffer(XmlBuf&& buffer);

// Releases the calling thread's compressor scratch when it exceeds 64 MiB.
void shrink_deflate_scratch();

// Capacities of the calling thread's buffers (for tests and diagnostics).
std::size_t deflate_scratch_capacity();
std::size_t pooled_xml_buffer_capacity();

}  // namespace movir::turbo::write
