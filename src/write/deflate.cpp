#include "write/deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/pool.h"
#include "write/zip.h"


namespace movir::write {

using namespace movir::ooxml;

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
    if (c == nullptr) throw std::bad_alloc();  // its only failure: no memory for its tables
  }
  ~Compressor() { libdeflate_free_compressor(c); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

// Compressed size in the scratch buffer, or 0 when compression did not pay.
std::size_t compress_into_scratch(std::string_view data, int level) {
  const std::uint64_t n = data.size();
  const std::uint64_t bound = n + n / 8 + 256;
  if (t_scratch.size < bound) {
    t_scratch.data.reset();
    t_scratch.data.reset(new unsigned char[bound]);
    t_scratch.size = bound;
  }
  Compressor comp(level);
  std::size_t out = libdeflate_deflate_compress(comp.c, data.data(), data.size(), t_scratch.data.get(), bound);
  return (out == 0 || out >= n) ? 0 : out;
}

// zlib's failures here: no memory for a new stream, or a stream the code
// misused (a broken invariant, reported as such).
[[noreturn]] void zlib_failed(const char* what, int code) {
  if (code == Z_MEM_ERROR) throw std::bad_alloc();
  throw std::logic_error(std::string("zlib ") + what + " failed");
}

// One raw-DEFLATE compressor per thread, reset between pieces. Its output area
// holds at most one piece's bound, so it stays near 1 MiB; it is never
// cleared, so only the pages compressed bytes reach are ever touched.
struct PieceCompressor {
  z_stream z{};
  int level = -1;
  std::unique_ptr<unsigned char[]> out;
  std::size_t room = 0;
  void grow(std::size_t at_least, std::size_t keep) {
    std::unique_ptr<unsigned char[]> bigger(new unsigned char[at_least]);
    if (keep > 0) std::memcpy(bigger.get(), out.get(), keep);
    out = std::move(bigger);
    room = at_least;
  }
  ~PieceCompressor() {
    if (level >= 0) deflateEnd(&z);
  }
  void reset(int lvl) {
    if (level == lvl) {
      if (const int r = deflateReset(&z); r != Z_OK) zlib_failed("deflateReset", r);
      return;
    }
    if (level >= 0) deflateEnd(&z);
    level = -1;
    z = z_stream{};
    if (const int r = deflateInit2(&z, lvl, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); r != Z_OK)
      zlib_failed("deflateInit2", r);
    level = lvl;
  }
};
thread_local PieceCompressor t_piece;

struct Piece {
  std::string bytes;
  std::uint32_t crc = 0;
};

// Compresses one piece, primed with `dict`, ending final or on a sync-flush boundary.
Piece compress_piece(std::string_view text, std::string_view dict, bool last, int level) {
  PieceCompressor& pc = t_piece;
  pc.reset(level);
  z_stream& z = pc.z;
  if (!dict.empty())
    if (const int r =
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size()));
        r != Z_OK)
      zlib_failed("deflateSetDictionary", r);
  // The bound covers the data; the sync-flush marker and the final empty block add a few bytes.
  const std::size_t bound = deflateBound(&z, static_cast<uLong>(text.size())) + 64;
  if (pc.room < bound) pc.grow(bound, 0);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  std::size_t produced = 0;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    z.next_out = pc.out.get() + produced;
    z.avail_out = static_cast<uInt>(pc.room - produced);
    const int r = deflate(&z, flush);
    produced = pc.room - z.avail_out;
    if (r == Z_STREAM_ERROR) zlib_failed("deflate", r);
    const bool done = last ? r == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0);
    if (done) break;
    pc.grow(pc.room * 2, produced);
  }
  Piece p;
  p.bytes.assign(reinterpret_cast<const char*>(pc.out.get()), produced);
  p.crc = crc32(text);
  return p;
}

}  // namespace

std::uint32_t crc32_concat(std::uint32_t a, std::uint32_t b, std::uint64_t length_b) {
  return static_cast<std::uint32_t>(crc32_combine(a, b, static_cast<z_off_t>(length_b)));
}

std::uint32_t deflate_pieces(std::string_view data, std::string_view before, bool final, int level, std::string& out) {
  const std::size_t count = data.empty() ? (final ? 1 : 0) : (data.size() + kDeflatePiece - 1) / kDeflatePiece;
  if (before.size() > kDeflateWindow) before = before.substr(before.size() - kDeflateWindow);
  auto pieces = pool::map_ordered<Piece>(count, [&](std::size_t i) {
    const std::size_t start = i * kDeflatePiece;
    const std::string_view text = data.substr(start, std::min(kDeflatePiece, data.size() - start));
    const std::string_view dict =
        start == 0 ? before : data.substr(start - std::min(kDeflateWindow, start), std::min(kDeflateWindow, start));
    return compress_piece(text, dict, final && i + 1 == count, level);
  });
  std::size_t total = out.size();
  for (const Piece& p : pieces) total += p.bytes.size();
  out.reserve(total);
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    out += pieces[i].bytes;
    std::string().swap(pieces[i].bytes);
    const std::uint64_t len = std::min(kDeflatePiece, data.size() - i * kDeflatePiece);
    crc = crc32_concat(crc, pieces[i].crc, len);
  }
  return crc;
}

DeflatedData deflate_large_entry(std::string_view data, int level, std::uint32_t& crc) {
  if (data.size() < kPieceDeflateMin) {
    crc = crc32(data);
    return deflate_entry(data, level);
  }
  DeflatedData d;
  d.method = 8;
  crc = deflate_pieces(data, {}, true, level, d.bytes);
  if (d.bytes.size() >= data.size()) return {0, std::string(data)};
  return d;
}

namespace {

// Pieces in flight: two per core and two more, so that while the thread
// writing the text compresses a piece itself (waiting for a free slot) the
// other cores still find pieces queued.
std::size_t piece_window() { return 2 * pool::concurrency() + 2; }

// Moves the finished pieces at the front to `out`; with `all`, waits for
// every piece in flight first.
void collect_pieces(TextDeflater& d, bool all) {
  while (d.collected < d.launched) {
    if (!all && !d.work->done(d.collected)) return;
    d.work->wait(d.collected);
    TextDeflater::Piece& p = d.pieces[d.collected % d.pieces.size()];
    d.crc = crc32_concat(d.crc, p.crc, p.text.size());
    d.out += p.bytes;
    ++d.collected;
  }
}

// Text that may wait for a free slot while every piece in flight is still
// compressing, so that the writer goes on producing text meanwhile.
constexpr std::size_t kWaitingText = 4 * kDeflatePiece;

// Makes room for one more piece in flight: the oldest is collected, waited
// for when it has not finished.
void free_slot(TextDeflater& d) {
  if (d.launched - d.collected < d.pieces.size()) return;
  d.work->wait(d.collected);
  collect_pieces(d, false);
}

// Cuts whole pieces from the pending text, keeping at least one byte, so
// that the final piece is the one a whole-text compression ends with. Without
// `all`, stops while every slot is busy and the text waiting is still short.
void cut_pieces(TextDeflater& d, bool all) {
  // The text cut is dropped from the front once, at the end: dropping each
  // piece as it is cut would move the rest of the text down every time.
  std::size_t at = 0;
  while (d.pending.size() - at > kDeflatePiece) {
    if (d.launched - d.collected == d.pieces.size() && !all && d.pending.size() - at <= kWaitingText) break;
    free_slot(d);
    TextDeflater::Piece& p = d.pieces[d.launched % d.pieces.size()];
    p.dict.swap(d.window);
    // Copied out, so that each slot's buffer stays the size of a piece.
    p.text.assign(d.pending, at, kDeflatePiece);
    at += kDeflatePiece;
    d.window.assign(p.text, kDeflatePiece - kDeflateWindow, kDeflateWindow);
    p.last = false;
    d.work->launch(d.launched++);
  }
  d.pending.erase(0, at);
}

void start_pieces(TextDeflater& d) {
  d.piecewise = true;
  d.pieces.resize(piece_window());
  d.work = std::make_unique<pool::OrderedWindow>(d.pieces.size(), [&d](std::size_t, std::size_t slot) {
    TextDeflater::Piece& p = d.pieces[slot];
    Piece done = compress_piece(p.text, p.dict, p.last, d.level);
    p.bytes.swap(done.bytes);
    p.crc = done.crc;
  });
}

}  // namespace

TextDeflater::TextDeflater(int lvl) : level(lvl) {}

TextDeflater::~TextDeflater() = default;

void text_deflater_collect(TextDeflater& d) {
  if (d.work) collect_pieces(d, true);
}

void text_deflater_write(TextDeflater& d, std::string_view text) {
  d.pending.append(text);
  d.size += text.size();
  if (!d.piecewise) {
    const bool large = d.known_size >= kPieceDeflateMin;
    if (d.pending.size() < (large ? kDeflatePiece + 1 : kPieceDeflateMin)) return;
    start_pieces(d);
  }
  collect_pieces(d, false);
  cut_pieces(d, false);
}

DeflatedData text_deflater_finish(TextDeflater& d, std::uint32_t& crc) {
  DeflatedData r;
  if (!d.piecewise) {
    r = deflate_large_entry(d.pending, d.level, crc);
  } else {
    // The whole pieces still waiting, then the last: what is left (at least
    // one byte), ending the stream.
    cut_pieces(d, true);
    free_slot(d);
    TextDeflater::Piece& p = d.pieces[d.launched % d.pieces.size()];
    p.dict.swap(d.window);
    p.text.assign(d.pending);
    p.last = true;
    d.work->launch(d.launched++);
    collect_pieces(d, true);
    crc = d.crc;
    r.method = 8;
    r.bytes = std::move(d.out);
  }
  d.work.reset();
  for (std::string* s : {&d.pending, &d.window, &d.out}) std::string().swap(*s);
  std::vector<TextDeflater::Piece>().swap(d.pieces);
  return r;
}

DeflatedData deflate_entry(std::string_view data, int level) {
  std::size_t out = compress_into_scratch(data, level);
  if (out == 0) return {0, std::string(data)};
  return {8, std::string(reinterpret_cast<const char*>(t_scratch.data.get()), out)};
}

DeflatedData deflate_entry(std::string&& data, int level) {
  std::size_t out = compress_into_scratch(data, level);
  if (out == 0) return {0, std::move(data)};
  DeflatedData r{8, std::string(reinterpret_cast<const char*>(t_scratch.data.get()), out)};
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
  if (t_xml_slot.capacity() < given.capacity()) t_xml_slot = std::move(given);
}

void shrink_deflate_scratch() {
  if (t_scratch.size > kBufferKeepLimit) t_scratch = Scratch{};
}

std::size_t deflate_scratch_capacity() { return t_scratch.size; }

std::size_t pooled_xml_buffer_capacity() { return t_xml_slot.capacity(); }

}  // namespace movir::write
