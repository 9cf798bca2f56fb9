// Fuzz target: the Deflate decoder that starts at any block, its block
// finder, and the read on several cores, over arbitrary payloads. The first
// byte picks where the finder looks, the chunk size and the helper count. Nothing may crash or read
// outside the payload, and a read on several cores that calls itself
// complete must give exactly the single-stream reader's text.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "package/blockinflate.h"
#include "package/entrystream.h"
#include "package/pinflate.h"
#include "util/pool.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr std::uint64_t kCap = std::uint64_t{1} << 18;

std::optional<std::string> single(std::string_view payload, std::uint32_t crc) {
  auto s = movir::package::EntryStream::open(8, payload, kCap, crc);
  if (!s) return std::nullopt;
  std::string out;
  while (true) {
    auto more = s->read(out, 1 << 16);
    if (!more) return std::nullopt;
    if (!*more) return out;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace movir::package;
  if (size == 0) return 0;
  const std::uint8_t knobs = data[0];
  const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);

  BlockDecoder d;
  RunLimits limits;
  limits.output = kCap;
  if (d.begin(payload, BlockStart{0, false}, std::string_view())) (void)d.run(nullptr, limits);
  BlockDecoder trial;
  const std::uint64_t from = 8 * (knobs % 64);
  if (const auto start = find_block(payload, from, from + 8 * 1024, trial)) {
    if (d.begin(payload, *start)) (void)d.run(nullptr, limits);
  }

  // The read on several cores, for one input in eight, of a size that keeps
  // runs short.
  if ((knobs & 7) || payload.size() > (std::size_t{24} << 10)) return 0;
  // The listed size and CRC: the single stream's own text's when it reads
  // one, so that the parallel read can come out complete.
  const std::optional<std::string> whole = single(payload, 0);
  const std::uint32_t crc =
      whole ? static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(whole->data()),
                                               static_cast<uInt>(whole->size())))
            : 0;
  movir::pool::JobQueue jobs((knobs >> 6) & 1);
  ParallelInflateOptions o;
  o.chunk_bytes = 4096 * (1 + (knobs >> 4 & 3));
  o.piece_bytes = 1 << 14;
  ParallelInflate inflate(payload, whole ? whole->size() : kCap, crc, jobs, o);
  std::string text;
  while (auto piece = inflate.next()) {
    text += piece->text();
    inflate.recycle(std::move(*piece));
  }
  if (inflate.complete()) {
    require(whole.has_value());
    require(text == *whole);
  }
  return 0;
}
