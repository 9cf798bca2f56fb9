// The record layer of a BIFF8 workbook stream: records walked one at a time
// with every header and body checked against the stream, and the reading of
// a record's content across its CONTINUE records, where character runs
// resume after each boundary with a fresh flags byte. Knows nothing of cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/cell.h"
#include "formats/reader.h"
#include "util/result.h"

namespace movir::formats::xls {

namespace rec {
inline constexpr std::uint16_t kFormula = 0x0006;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kExternSheet = 0x0017;
inline constexpr std::uint16_t kName = 0x0018;
inline constexpr std::uint16_t kDateMode = 0x0022;
inline constexpr std::uint16_t kFilePass = 0x002F;
inline constexpr std::uint16_t kContinue = 0x003C;
inline constexpr std::uint16_t kWsBool = 0x0081;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
inline constexpr std::uint16_t kMulRk = 0x00BD;
inline constexpr std::uint16_t kMulBlank = 0x00BE;
inline constexpr std::uint16_t kRString = 0x00D6;
inline constexpr std::uint16_t kXf = 0x00E0;
inline constexpr std::uint16_t kSst = 0x00FC;
inline constexpr std::uint16_t kLabelSst = 0x00FD;
inline constexpr std::uint16_t kSupBook = 0x01AE;
inline constexpr std::uint16_t kDimensions = 0x0200;
inline constexpr std::uint16_t kBlank = 0x0201;
inline constexpr std::uint16_t kNumber = 0x0203;
inline constexpr std::uint16_t kLabel = 0x0204;
inline constexpr std::uint16_t kBoolErr = 0x0205;
inline constexpr std::uint16_t kString = 0x0207;
inline constexpr std::uint16_t kRk = 0x027E;
inline constexpr std::uint16_t kFormat = 0x041E;
inline constexpr std::uint16_t kBof = 0x0809;
}  // namespace rec

struct Record {
  std::uint16_t type = 0;
  std::string_view body;
  std::uint64_t offset = 0;  // of the record's header in the stream
};

// Walks the records of a stream from a given offset.
class RecordReader {
 public:
  RecordReader(std::string_view stream, std::uint64_t at) : s_(stream), pos_(at) {}

  // The next record; nullopt at the stream's end. Fails on a header or body
  // running past the stream.
  Result<std::optional<Record>, formats::ReaderError> next();
  // The type of the record that next() would give, when a whole header is left.
  std::optional<std::uint16_t> peek_type() const;
  // The record and the bodies of the CONTINUE records right after it.
  Result<std::vector<std::string_view>, formats::ReaderError> with_continues(const Record& first);

 private:
  std::string_view s_;
  std::uint64_t pos_;
};

// Reads the content of a record joined with its CONTINUE records. Each read
// fails (returns false) instead of running past the last piece.
class Continued {
 public:
  explicit Continued(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}
  explicit Continued(std::string_view one) : pieces_{one} {}

  bool u8(std::uint8_t& v);
  bool u16(std::uint16_t& v);
  bool u32(std::uint32_t& v);
  bool skip(std::uint64_t n);
  // `cch` characters, 8-bit (the low bytes of UTF-16 code units) or 16-bit
  // as `high` says, appended to `out` as UTF-8. Where the content crosses
  // into the next piece, that piece begins with a flags byte choosing the
  // width of the characters after it. False when the content ends first;
  // `out` then holds the whole characters there were, and `got`, when
  // given, their number.
  bool chars(std::uint32_t cch, bool high, std::string& out, std::uint32_t* got = nullptr);
  bool at_end();

 private:
  // Moves past exhausted pieces; false when none is left.
  bool ready();
  std::vector<std::string_view> pieces_;
  std::size_t piece_ = 0;
  std::size_t at_ = 0;
};

// Appends UTF-16LE code units as UTF-8, pairing surrogates, a lone one
// becoming U+FFFD. A high surrogate may wait for the next call.
class Utf16Sink {
 public:
  explicit Utf16Sink(std::string& out) : out_(out) {}
  void unit(char32_t u);
  void finish();

 private:
  std::string& out_;
  char32_t pending_ = 0;
};

// An XLUnicodeString (16-bit count) or ShortXLUnicodeString (8-bit count)
// from `c`, as UTF-8.
bool read_unicode_string(Continued& c, bool short_count, std::string& out);

// An RK number (.xls and .xlsb): a 30-bit integer or the high 30 bits of a
// double, either possibly scaled down by 100.
double rk_value(std::uint32_t rk);

// A cell's error kind from its one-byte code (.xls and .xlsb); unknown codes
// read as #VALUE!.
formats::CellErrorKind cell_error_of_code(std::uint8_t code);

}  // namespace movir::formats::xls
