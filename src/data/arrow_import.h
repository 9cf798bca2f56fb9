// Arrow columns handed in through the C data interface: one ArrowArray with
// its ArrowSchema, or the chunks of an ArrowArrayStream read one after another.
// Every struct taken over is released exactly once (by the column, or before
// an import error returns). The layout is checked before any value is read,
// as far as the interface allows: it carries no buffer sizes, so lengths,
// offsets, buffer counts and string offsets are what can be checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/arrow.h"
#include "util/result.h"

namespace movir::arrow {

enum class ImportType : std::uint8_t {
  Other,  // a type the values are not read of (dictionary, zoned timestamp, duration, list ...)
  Float64,
  Float32,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Boolean,
  Utf8,
  LargeUtf8,
  Date32,
  Date64,
  Timestamp,  // without a time zone
  Decimal128,
  Decimal256,
};

struct ImportedType {
  ImportType id = ImportType::Other;
  TimeUnit unit = TimeUnit::Second;  // Timestamp
  std::int32_t scale = 0;            // Decimal128, Decimal256
};

// The type of a format string; malformed formats are an error, unknown ones Other.
Result<ImportedType, std::string> import_type(const char* format, bool has_dictionary);

// One checked chunk: entry i (0 to length - 1) is at physical index offset + i.
struct ImportedChunk {
  const std::uint8_t* validity = nullptr;  // null when no entry is null
  const void* values = nullptr;            // values, bits, or string offsets
  const char* data = nullptr;              // string bytes
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

class ImportedColumn {
 public:
  ImportedColumn() = default;
  ImportedColumn(ImportedColumn&& o) noexcept;
  ImportedColumn& operator=(ImportedColumn&& o) noexcept;
  ImportedColumn(const ImportedColumn&) = delete;
  ImportedColumn& operator=(const ImportedColumn&) = delete;
  ~ImportedColumn();

  const ImportedType& type() const { return type_; }
  const std::vector<ImportedChunk>& chunks() const { return chunks_; }
  std::int64_t length() const { return length_; }

 private:
  friend Result<ImportedColumn, std::string> import_array(ArrowSchema*, ArrowArray*);
  friend Result<ImportedColumn, std::string> import_stream(ArrowArrayStream*);
  void release();

  ImportedType type_;
  std::vector<ArrowArray> arrays_;  // owned; released on destruction
  std::vector<ImportedChunk> chunks_;
  std::int64_t length_ = 0;
};

// Both take the structs over (the caller's copies are marked released).
Result<ImportedColumn, std::string> import_array(ArrowSchema* schema, ArrowArray* array);
Result<ImportedColumn, std::string> import_stream(ArrowArrayStream* stream);

// ---------------------------------------------------------------- values
// `i` is the entry's position within the chunk (0 to length - 1).

inline bool imported_valid(const ImportedChunk& c, std::int64_t i) {
  if (!c.validity) return true;
  const std::int64_t p = c.offset + i;
  return (c.validity[p >> 3] >> (p & 7)) & 1;
}

template <class T>
inline T imported_value(const ImportedChunk& c, std::int64_t i) {
  T v;
  std::memcpy(&v, static_cast<const std::uint8_t*>(c.values) + (c.offset + i) * static_cast<std::int64_t>(sizeof(T)),
              sizeof(T));
  return v;
}

inline bool imported_bit(const ImportedChunk& c, std::int64_t i) {
  const std::int64_t p = c.offset + i;
  return (static_cast<const std::uint8_t*>(c.values)[p >> 3] >> (p & 7)) & 1;
}

inline std::string_view imported_text(const ImportedChunk& c, std::int64_t i, bool large) {
  std::int64_t a, b;
  if (large) {
    a = imported_value<std::int64_t>(c, i);
    b = imported_value<std::int64_t>(c, i + 1);
  } else {
    a = imported_value<std::int32_t>(c, i);
    b = imported_value<std::int32_t>(c, i + 1);
  }
  return {c.data + a, static_cast<std::size_t>(b - a)};
}

// The nearest double of a decimal entry (16 or 32 bytes, little-endian two's complement).
double imported_decimal(const ImportedChunk& c, std::int64_t i, int bytes, std::int32_t scale);

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

}  // namespace movir::arrow
