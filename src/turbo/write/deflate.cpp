/*
 * Compresses one zip entry at a time through libdeflate into a per-thread scratch area, then
 * copies the result out, or hands back the input when compression gains nothing. A second
 * per-thread slot lends out an XML buffer and takes it back between writes. Both are thread_local,
 * so no locking is needed and shrinking affects the calling thread only.
 */
#include "turbo/write/deflate.h"

#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <memory>


namespace movir::turbo::write {

namespace {

// Grown without zero-filling; its capacity is its size.
struct Scratch {
  std::unique_ptr<unsigned char[]> data;
  std::size_t size = 0;
};
thread_local Scratch t_scratch;
thread_local XmlBuf t_xml_slot;

struct Compressor {
  libdeflate_compressor* c;
  explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {
    if (c == nullptr) {
      std::fputs("libdeflate_alloc_compressor returned NULL: out of memory\n", stderr);
      std::abort();
    }
  }
  ~Compressor() { libdeflate_free_compressor(c); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

// Compressed size in the scratch buffer, or 0 when compression did not pay.
std::size_t compress_into_scratch(std::string_view data, int level) {
  const std::uint64_t n = data.size();
  // 800 bytes of input get 800 + 100 + 256 = 1156 bytes of room; libdeflate returns 0 if the
  // output does not fit.
  const std::uint64_t bound = n + n / 8 + 256;
  if (t_scratch.size < bound) {
    t_scratch.data.reset();
    t_scratch.data.reset(new unsigned char[bound]);
    t_scratch.size = bound;
  }
  Compressor comp(level);
  std::size_t out = libdeflate_deflate_compress(comp.c, data.data(), data.size(), t_scratch.data.get(), bound);
  // An equal size counts as no gain, so empty input also gives 0 and is stored.
  return (out == 0 || out >= n) ? 0 : out;
}

}  // namespace

DeflatedData deflate_entry(std::string_view data, int level) {
  std::size_t out = compress_into_scratch(data, level);
  if (out == 0) return {0, std::string(data)};
  return {8, std::string(reinterpret_cast<const char*>(t_scratch.data.get()), out)};
}

DeflatedData deflate_entry(std::string&& data, int level) {
  std::size_t out = compress_into_scratch(data, level);
  if (out == 0) return {0, std::move(data)};
  DeflatedData r{8, std::string(reinterpret_cast<const char*>(t_scratch.data.get()), out)};
  // Frees the input here, so the caller's string does not keep the uncompressed text alive beside
  // the result.
  std::string().swap(data);
  return r;
}

XmlBuf take_xml_buffer() {
  XmlBuf b = std::move(t_xml_slot);
  t_xml_slot = XmlBuf();
  b.clear();
  return b;
}

void give_xml_buffer(XmlBuf&& buffer) {
  XmlBuf given = std::move(buffer);
  if (given.capacity() > kBufferKeepLimit) {
    XmlBuf().swap(t_xml_slot);
    return;
  }
  // A buffer no larger than the pooled one is dropped on return.
  if (t_xml_slot.capacity() < given.capacity()) t_xml_slot = std::move(given);
}

void shrink_deflate_scratch() {
  if (t_scratch.size > kBufferKeepLimit) t_scratch = Scratch{};
}

std::size_t deflate_scratch_capacity() { return t_scratch.size; }

std::size_t pooled_xml_buffer_capacity() { return t_xml_slot.capacity(); }

}  // namespace movir::turbo::write
