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

// What a strict inflater (zlib) reads of the payload, at most kCap bytes;
// nothing when it refuses it.
std::optional<std::string> strict(std::string_view payload) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string out(kCap + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  z.avail_in = static_cast<uInt>(payload.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  if (r != Z_STREAM_END || out.size() > kCap) return std::nullopt;
  return out;
}

std::optional<std::string> single(std::string_view payload, std::uint64_t declared, std::uint32_t crc) {
  auto s = movir::package::EntryStream::open("sheet.xml", movir::package::LocatedEntry{payload, 8, declared, crc});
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
  // The listed size and CRC: those of the text a strict inflater reads, so
  // that the parallel read can come out complete; the single stream must
  // then read that text.
  const std::optional<std::string> text_read = strict(payload);
  const std::uint64_t declared = text_read ? text_read->size() : kCap;
  const std::uint32_t crc =
      text_read ? static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text_read->data()),
                                                   static_cast<uInt>(text_read->size())))
                : 0;
  const std::optional<std::string> whole = single(payload, declared, crc);
  if (text_read) require(whole == text_read);
  movir::pool::JobQueue jobs((knobs >> 6) & 1);
  ParallelInflateOptions o;
  o.chunk_bytes = 4096 * (1 + (knobs >> 4 & 3));
  o.piece_bytes = 1 << 14;
  ParallelInflate inflate(payload, declared, crc, jobs, o);
  std::string text;
  while (auto piece = inflate.next()) {
    text += piece->text();
    inflate.recycle(std::move(*piece));
  }
  if (inflate.complete() && text.size() == declared) {
    require(whole.has_value());
    require(text == *whole);
  }
  return 0;
}
