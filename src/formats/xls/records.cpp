/*
 * Turns a stream's bytes into values in two layers. The reader checks each header and body length
 * against what is left and hands out views into the stream, so the stream must outlive the records
 * and pieces. The continuation layer then takes such views as one run of bytes, moving from piece
 * to piece as reads use them up. Character runs go through a UTF-16 sink that joins surrogates,
 * and the remaining functions decode strings, error codes and packed numbers.
 */
#include "formats/xls/records.h"

#include <cstring>

#include "util/le.h"
#include "util/utf8.h"

namespace movir::formats::xls {

using formats::ReaderError;

namespace {

std::string past_end_text(std::uint64_t at) {
  return "invalid xls file: the record at offset " + std::to_string(at) + " runs past the end of its stream";
}

}  // namespace

Result<std::optional<Record>, ReaderError> RecordReader::next() {
  if (pos_ >= s_.size()) return std::optional<Record>();
  if (s_.size() - pos_ < 4) return err(ReaderError{past_end_text(pos_)});
  const std::uint16_t type = le::rd16(s_, pos_);
  // Writers that never split a record write bodies past the 8,224 bytes
  // Excel keeps to; the 16-bit length is all the reader relies on.
  const std::uint16_t len = le::rd16(s_, pos_ + 2);
  if (s_.size() - pos_ - 4 < len) return err(ReaderError{past_end_text(pos_)});
  Record r{type, s_.substr(pos_ + 4, len), pos_};
  // The position moves only after both checks pass, so a failed call leaves it on the bad record
  // and a repeat gives the same error.
  pos_ += 4 + std::uint64_t{len};
  return std::optional<Record>(r);
}

// One to three leftover bytes give nullopt here, which ends a run of continuations quietly; the
// following next() reports them as an error.
std::optional<std::uint16_t> RecordReader::peek_type() const {
  if (pos_ >= s_.size() || s_.size() - pos_ < 4) return std::nullopt;
  return le::rd16(s_, pos_);
}

// Call this right after next() returned `first`: it collects from the current position, not from
// `first.offset`. The result holds at least one piece.
Result<std::vector<std::string_view>, ReaderError> RecordReader::with_continues(const Record& first) {
  std::vector<std::string_view> pieces{first.body};
  while (peek_type() == rec::kContinue) {
    auto r = next();
    if (!r) return err(std::move(r).error());
    pieces.push_back((*r)->body);
  }
  return pieces;
}

// Loops because a piece may be empty. No flags byte is consumed at the boundary, so only character
// runs may treat one as present.
bool Continued::ready() {
  while (piece_ < pieces_.size() && at_ >= pieces_[piece_].size()) {
    ++piece_;
    at_ = 0;
  }
  return piece_ < pieces_.size();
}

bool Continued::at_end() { return !ready(); }

bool Continued::u8(std::uint8_t& v) {
  if (!ready()) return false;
  v = static_cast<std::uint8_t>(pieces_[piece_][at_++]);
  return true;
}

bool Continued::u16(std::uint16_t& v) {
  std::uint8_t a = 0, b = 0;
  if (!u8(a) || !u8(b)) return false;
  v = static_cast<std::uint16_t>(a | (b << 8));
  return true;
}

bool Continued::u32(std::uint32_t& v) {
  std::uint16_t a = 0, b = 0;
  if (!u16(a) || !u16(b)) return false;
  v = a | (std::uint32_t{b} << 16);
  return true;
}

bool Continued::skip(std::uint64_t n) {
  while (n > 0) {
    if (!ready()) return false;
    const std::uint64_t take = std::min<std::uint64_t>(n, pieces_[piece_].size() - at_);
    at_ += static_cast<std::size_t>(take);
    n -= take;
  }
  return true;
}

bool Continued::chars(std::uint32_t cch, bool high, std::string& out, std::uint32_t* got) {
  Utf16Sink sink(out);
  const std::uint32_t wanted = cch;
  // `cch` is captured by reference and counts down, so `wanted - cch` is the number of UTF-16
  // units read so far; a surrogate pair counts as two.
  const auto ran_out = [&] {
    sink.finish();
    if (got != nullptr) *got = wanted - cch;
    return false;
  };
  while (cch > 0) {
    if (piece_ >= pieces_.size()) return ran_out();
    // ready() would step over the boundary unnoticed and the flags byte would be read as a
    // character.
    if (at_ >= pieces_[piece_].size()) {
      // Characters crossing a boundary: the next piece restates their width.
      // An empty CONTINUE record on the way holds nothing, not even that.
      do ++piece_;
      while (piece_ < pieces_.size() && pieces_[piece_].empty());
      at_ = 0;
      if (piece_ >= pieces_.size()) return ran_out();
      high = static_cast<std::uint8_t>(pieces_[piece_][0]) & 1;
      at_ = 1;
      // Back to the top, since a piece may hold its flags byte alone.
      continue;
    }
    const std::string_view p = pieces_[piece_];
    const std::size_t width = high ? 2 : 1;
    const std::uint64_t fit = (p.size() - at_) / width;
    if (fit == 0) return ran_out();  // half a 16-bit character before a boundary
    const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(cch, fit));
    if (high) {
      for (std::uint32_t k = 0; k < take; ++k) sink.unit(le::rd16(p, at_ + 2 * std::uint64_t{k}));
    } else {
      for (std::uint32_t k = 0; k < take; ++k) sink.unit(static_cast<unsigned char>(p[at_ + k]));
    }
    at_ += static_cast<std::size_t>(take) * width;
    cch -= take;
  }
  sink.finish();
  if (got != nullptr) *got = wanted;
  return true;
}

void Utf16Sink::unit(char32_t u) {
  if (pending_) {
    if (u >= 0xDC00 && u <= 0xDFFF) {
      // For example, 0xD83D then 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      utf8::append_code_point(out_, 0x10000 + ((pending_ - 0xD800) << 10) + (u - 0xDC00));
      pending_ = 0;
      return;
    }
    utf8::append_code_point(out_, utf8::kReplacement);
    pending_ = 0;
  }
  // A unit that failed to complete a pair is still handled here, and may itself start a new one.
  if (u >= 0xD800 && u <= 0xDBFF) pending_ = u;
  else if (u >= 0xDC00 && u <= 0xDFFF) utf8::append_code_point(out_, utf8::kReplacement);
  else if (u < 0x80) out_.push_back(static_cast<char>(u));
  else utf8::append_code_point(out_, u);
}

void Utf16Sink::finish() {
  if (pending_) utf8::append_code_point(out_, utf8::kReplacement);
  pending_ = 0;
}

bool read_unicode_string(Continued& c, bool short_count, std::string& out) {
  std::uint32_t cch = 0;
  if (short_count) {
    std::uint8_t n = 0;
    if (!c.u8(n)) return false;
    cch = n;
  } else {
    std::uint16_t n = 0;
    if (!c.u16(n)) return false;
    cch = n;
  }
  std::uint8_t flags = 0;
  if (!c.u8(flags)) return false;
  return c.chars(cch, flags & 1, out);
}

formats::CellErrorKind cell_error_of_code(std::uint8_t code) {
  using formats::CellErrorKind;
  switch (code) {
    case 0x00: return CellErrorKind::Null;
    case 0x07: return CellErrorKind::Div0;
    case 0x17: return CellErrorKind::Ref;
    case 0x1D: return CellErrorKind::Name;
    case 0x24: return CellErrorKind::Num;
    case 0x2A: return CellErrorKind::NA;
    case 0x2B: return CellErrorKind::GettingData;
    default: return CellErrorKind::Value;
  }
}

// Bit 1 selects the integer form, bit 0 the division by 100. 0x0000C0E7 has both set: shifted
// right by two it is 12345, giving 123.45. 0x3FF00000 has neither and becomes the top half of the
// double 1.0.
double rk_value(std::uint32_t rk) {
  double v = 0;
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = std::uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 1) ? v / 100.0 : v;
}

}  // namespace movir::formats::xls
