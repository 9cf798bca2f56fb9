// Raw DEFLATE of one zip entry, and the per-thread buffers that keep the
// writer from allocating per entry: one compressor output area and one pooled
// XML buffer per thread, neither kept above 64 MiB. A large entry is
// compressed in fixed pieces on the pool instead (see deflate_pieces).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ooxml/xmlwrite.h"
#include "util/pool.h"

namespace movir::write {

// Compression level of every archive the system writes.
inline constexpr int kDeflateLevel = 5;

// Largest buffer a thread keeps between writes.
inline constexpr std::size_t kBufferKeepLimit = std::size_t{64} << 20;

// Entries of at least this many bytes are compressed in pieces on the pool.
inline constexpr std::size_t kPieceDeflateMin = std::size_t{4} << 20;
// Size of one such piece. Pieces are cut at multiples of this from the entry's
// start, so the compressed bytes never depend on the core count or on how the
// entry's text arrived.
inline constexpr std::size_t kDeflatePiece = std::size_t{1} << 20;
// How much of the text before a piece primes its compressor.
inline constexpr std::size_t kDeflateWindow = std::size_t{32} << 10;

struct DeflatedData {
  std::uint16_t method = 0;  // 0 stored, 8 DEFLATE
  std::string bytes;         // compressed bytes, or the input unchanged
};

// Compresses; stores (method 0) when compression does not make the data smaller.
DeflatedData deflate_entry(std::string_view data, int level);
// The same, taking the input over: a stored result is that very buffer.
DeflatedData deflate_entry(std::string&& data, int level);

// `data` as consecutive raw DEFLATE pieces of kDeflatePiece bytes (the last
// may be shorter), compressed on the pool and joined in order, appended to
// `out`. Each piece is primed with the kDeflateWindow bytes before it (for the
// first: the tail of `before`, the entry's text preceding `data`) and ends on
// a byte boundary without the final bit, except the last one when `final`.
// Returns the CRC-32 of `data`, combined from the pieces' own.
std::uint32_t deflate_pieces(std::string_view data, std::string_view before, bool final, int level, std::string& out);

// The whole entry: deflate_entry's choice (stored when compression does not
// pay), in pieces on the pool from kPieceDeflateMin bytes on. `crc` receives
// the CRC-32 of `data`.
DeflatedData deflate_large_entry(std::string_view data, int level, std::uint32_t& crc);

// An entry's text compressed as it arrives: once it reaches kPieceDeflateMin,
// each piece goes to the pool as soon as its text is complete, while later
// text keeps arriving, with at most a window of pieces (a few per core) in
// flight. The result equals deflate_large_entry's for the whole text, except
// that an entry whose first pieces are compressed stays compressed even if
// storing would have been smaller (markup always compresses).
struct TextDeflater {
  explicit TextDeflater(int level);
  ~TextDeflater();
  TextDeflater(const TextDeflater&) = delete;
  TextDeflater& operator=(const TextDeflater&) = delete;
  // A piece compressed on the pool, in slot j % window.
  struct Piece {
    std::string text;
    std::string dict;  // the text before it, priming it
    std::string bytes;
    std::uint32_t crc = 0;
    bool last = false;
  };
  int level;
  std::string pending;  // text not yet cut into a piece
  std::string window;   // the end of the last piece cut
  std::string out;      // the pieces compressed and collected so far, in order
  std::uint64_t size = 0;
  std::uint32_t crc = 0;  // of the text whose pieces are in `out`
  // Bytes the whole text is known to reach at least: from kPieceDeflateMin on,
  // the first pieces go out as soon as their text is complete instead of
  // waiting for that much text. It must never exceed the final size.
  std::uint64_t known_size = 0;
  bool piecewise = false;
  std::vector<Piece> pieces;
  std::uint64_t launched = 0, collected = 0;
  std::unique_ptr<pool::OrderedWindow> work;  // last: waited for before the pieces go
};

// Adds text to the entry; pieces finished meanwhile are moved to `out`.
void text_deflater_write(TextDeflater& d, std::string_view text);
// Waits for every piece in flight and moves them to `out`.
void text_deflater_collect(TextDeflater& d);
// The whole entry compressed; `crc` receives the CRC-32 of all its text.
DeflatedData text_deflater_finish(TextDeflater& d, std::uint32_t& crc);

// CRC-32 of a text `a` followed by a text of `length_b` bytes whose CRC-32 is `b`.
std::uint32_t crc32_concat(std::uint32_t a, std::uint32_t b, std::uint64_t length_b);

// The calling thread's pooled buffer, emptied (capacity kept).
ooxml::XmlBuf take_xml_buffer();
// Offers a finished buffer back; the pool keeps the largest one of at most 64 MiB.
void give_xml_buffer(ooxml::XmlBuf&& buffer);

// Releases the calling thread's compressor scratch when it exceeds 64 MiB.
void shrink_deflate_scratch();

// Capacities of the calling thread's buffers (for tests and diagnostics).
std::size_t deflate_scratch_capacity();
std::size_t pooled_xml_buffer_capacity();

}  // namespace movir::write
