/*
 * Takes over Arrow C structs, turns the format string into an ImportedType and checks the layout
 * before values are read. import_array and import_stream share one path: copy the struct, null the
 * caller's release, parse the type, release the schema, then run check_chunk on each array held.
 * The resulting column owns the arrays while its chunks merely point into their buffers, so a
 * chunk must not outlive its column. The decimal and date helpers at the end work on single values
 * and keep no state.
 */
#include "data/arrow_import.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace movir::arrow {

namespace {

void release_schema(ArrowSchema* s) {
  if (s && s->release) s->release(s);
}
void release_array(ArrowArray* a) {
  if (a && a->release) a->release(a);
}

// Checks one array of a known type and gives its chunk.
Result<ImportedChunk, std::string> check_chunk(const ImportedType& type, const ArrowArray& a) {
  if (a.length < 0) return err("negative length " + std::to_string(a.length));
  if (a.offset < 0) return err("negative offset " + std::to_string(a.offset));
  // -1 is let through because the Arrow interface uses it for a null count that was not computed.
  if (a.null_count < -1) return err("negative null count " + std::to_string(a.null_count));
  // Every byte position below stays far from overflow: at most 32 bytes an
  // entry, plus one string offset.
  constexpr std::int64_t kMaxEntries = (std::int64_t{1} << 57);
  // Compared by subtraction, since offset + length could itself overflow; length is already known
  // to be at most kMaxEntries here.
  if (a.length > kMaxEntries || a.offset > kMaxEntries - a.length)
    return err("offset " + std::to_string(a.offset) + " + length " + std::to_string(a.length) + " is too large");
  // Buffers of a type that is not read are not looked at, so the chunk keeps its null pointers.
  if (type.id == ImportType::Other) return ImportedChunk{};
  const bool text = type.id == ImportType::Utf8 || type.id == ImportType::LargeUtf8;
  // Text has validity, offsets and bytes; the fixed-width types have validity and values.
  const std::int64_t want = text ? 3 : 2;
  if (a.n_buffers != want)
    return err(std::to_string(a.n_buffers) + " buffers where " + std::to_string(want) + " are expected");
  if (a.n_buffers > 0 && !a.buffers) return err("no buffer list");
  ImportedChunk c;
  c.offset = a.offset;
  c.length = a.length;
  // Returns before the buffers are touched, so an empty array may come with null ones.
  if (a.length == 0) return c;
  c.validity = static_cast<const std::uint8_t*>(a.buffers[0]);
  if (!c.validity && a.null_count > 0) return err("nulls without a validity bitmap");
  c.values = a.buffers[1];
  if (!c.values) return err("no values buffer");
  if (text) {
    c.data = static_cast<const char*>(a.buffers[2]);
    const bool large = type.id == ImportType::LargeUtf8;
    // imported_value adds c.offset itself, so index 0 is the start of the chunk's first string
    // even in a sliced array.
    std::int64_t prev = large ? imported_value<std::int64_t>(c, 0) : imported_value<std::int32_t>(c, 0);
    if (prev < 0) return err("string offset " + std::to_string(prev) + " is negative");
    // Runs to length inclusive, because n strings have n + 1 offsets. Entry i - 1 spans offsets i
    // - 1 to i: with 0, 3, 2 the check fails at i = 2 and names entry 1. Once it passes, the size
    // b - a in imported_text cannot be negative.
    for (std::int64_t i = 1; i <= a.length; ++i) {
      const std::int64_t next = large ? imported_value<std::int64_t>(c, i) : imported_value<std::int32_t>(c, i);
      if (next < prev) return err("string offsets decrease at entry " + std::to_string(i - 1));
      prev = next;
    }
    // prev is now the last offset. If it is 0, all offsets are 0 and every string is empty, so no
    // bytes are needed.
    if (prev > 0 && !c.data) return err("no string data buffer");
  }
  return c;
}

// Hands the error back through a string so that callers can release the schema in one place,
// whether parsing worked or not. An empty string means success, which holds because each error of
// import_type has text.
ImportedType parse_or_other(const char* format, bool dict, std::string& error) {
  auto t = import_type(format, dict);
  if (!t) {
    error = t.error();
    return {};
  }
  return *t;
}

}  // namespace

Result<ImportedType, std::string> import_type(const char* format, bool has_dictionary) {
  if (!format) return err(std::string("no format string"));
  const std::string_view f(format);
  if (f.empty()) return err(std::string("empty format string"));
  ImportedType t;
  // With a dictionary the format describes the indices, not the values, so the type stays Other.
  if (has_dictionary) return t;
  static constexpr struct {
    std::string_view format;
    ImportType id;
  } kSimple[] = {{"g", ImportType::Float64}, {"f", ImportType::Float32}, {"c", ImportType::Int8},
                 {"s", ImportType::Int16},   {"i", ImportType::Int32},   {"l", ImportType::Int64},
                 {"C", ImportType::UInt8},   {"S", ImportType::UInt16},  {"I", ImportType::UInt32},
                 {"L", ImportType::UInt64},  {"b", ImportType::Boolean}, {"u", ImportType::Utf8},
                 {"U", ImportType::LargeUtf8}, {"tdD", ImportType::Date32}, {"tdm", ImportType::Date64}};
  for (const auto& s : kSimple) {
    if (f == s.format) {
      t.id = s.id;
      return t;
    }
  }
  // The size test comes first and keeps f[2] and f[3] in range.
  if (f.size() >= 4 && f.substr(0, 2) == "ts" && f[3] == ':') {
    static constexpr char kUnits[] = {'s', 'm', 'u', 'n'};
    for (int u = 0; u < 4; ++u) {
      if (f[2] == kUnits[u]) {
        if (f.size() == 4) {  // a zone after the colon reads as wall time elsewhere: left to Python
          t.id = ImportType::Timestamp;
          // The position in kUnits is cast straight to TimeUnit, so the two orders must stay in
          // step.
          t.unit = static_cast<TimeUnit>(u);
        }
        return t;
      }
    }
    return err("unknown timestamp unit in format \"" + std::string(f) + "\"");
  }
  if (f.size() > 2 && f.substr(0, 2) == "d:") {
    // "d:precision,scale[,bitwidth]"
    std::string rest(f.substr(2));
    char* end = nullptr;
    const long precision = std::strtol(rest.c_str(), &end, 10);
    // end == start means strtol found no digits. For "d:10,2" precision is 10 and end stops at the
    // comma; scale is then 2 and bits keeps its default of 128.
    if (end == rest.c_str() || *end != ',') return err("malformed decimal format \"" + std::string(f) + "\"");
    const char* s = end + 1;
    const long scale = std::strtol(s, &end, 10);
    if (end == s) return err("malformed decimal format \"" + std::string(f) + "\"");
    long bits = 128;
    if (*end == ',') {
      s = end + 1;
      bits = std::strtol(s, &end, 10);
      if (end == s) return err("malformed decimal format \"" + std::string(f) + "\"");
    }
    // Text left after the last number is an error too. The bound on scale also keeps the exponent
    // that imported_decimal prints short.
    if (*end != '\0' || precision <= 0 || precision > 76 || scale < -1000 || scale > 1000)
      return err("malformed decimal format \"" + std::string(f) + "\"");
    if (bits == 128) {
      t.id = ImportType::Decimal128;
    } else if (bits == 256) {
      t.id = ImportType::Decimal256;
    } else {
      return t;  // other widths are not read directly
    }
    t.scale = static_cast<std::int32_t>(scale);
    return t;
  }
  return t;
}

ImportedColumn::ImportedColumn(ImportedColumn&& o) noexcept
    : type_(o.type_), arrays_(std::move(o.arrays_)), chunks_(std::move(o.chunks_)), length_(o.length_) {
  // The source must hold no arrays after the move, or its destructor would release them a second
  // time.
  o.arrays_.clear();
  o.chunks_.clear();
  o.length_ = 0;
}

ImportedColumn& ImportedColumn::operator=(ImportedColumn&& o) noexcept {
  // Without this test a self-move would release the column's own arrays.
  if (this != &o) {
    release();
    type_ = o.type_;
    arrays_ = std::move(o.arrays_);
    chunks_ = std::move(o.chunks_);
    length_ = o.length_;
    o.arrays_.clear();
    o.chunks_.clear();
    o.length_ = 0;
  }
  return *this;
}

ImportedColumn::~ImportedColumn() { release(); }

// Chunks go together with the arrays, as they point into the buffers released here.
void ImportedColumn::release() {
  for (ArrowArray& a : arrays_) release_array(&a);
  arrays_.clear();
  chunks_.clear();
}

// Neither pointer may be null: both are read before any check. On an early return the destructor
// of col releases the array.
Result<ImportedColumn, std::string> import_array(ArrowSchema* schema, ArrowArray* array) {
  ImportedColumn col;
  // Take both over at once, so every path below releases them.
  ArrowSchema s = *schema;
  schema->release = nullptr;
  col.arrays_.push_back(*array);
  array->release = nullptr;
  if (!s.release) return err(std::string("schema is already released"));
  if (!col.arrays_.back().release) {
    col.arrays_.clear();
    release_schema(&s);
    return err(std::string("array is already released"));
  }
  std::string error;
  col.type_ = parse_or_other(s.format, s.dictionary != nullptr, error);
  // Only after parsing, because s.format belongs to the schema.
  release_schema(&s);
  if (!error.empty()) return err(std::move(error));
  auto chunk = check_chunk(col.type_, col.arrays_.back());
  if (!chunk) return err(std::move(chunk.error()));
  col.length_ = col.arrays_.back().length;
  col.chunks_.push_back(*chunk);
  return col;
}

Result<ImportedColumn, std::string> import_stream(ArrowArrayStream* stream) {
  ArrowArrayStream st = *stream;
  stream->release = nullptr;
  if (!st.release) return err(std::string("stream is already released"));
  // Declared before col and so destroyed after it: the arrays are released first, then the stream,
  // on each return.
  struct Guard {
    ArrowArrayStream* s;
    ~Guard() {
      if (s->release) s->release(s);
    }
  } guard{&st};
  // Asks the stream itself for the text, so it has to run before the guard releases st.
  auto last_error = [&](const char* what, int code) {
    const char* text = st.get_last_error ? st.get_last_error(&st) : nullptr;
    return std::string(what) + " failed (" + std::to_string(code) + ")" + (text ? std::string(": ") + text : "");
  };
  ImportedColumn col;
  ArrowSchema s{};
  if (!st.get_schema || !st.get_next) return err(std::string("stream without callbacks"));
  if (int rc = st.get_schema(&st, &s); rc != 0) {
    release_schema(&s);
    return err(last_error("reading the stream's schema", rc));
  }
  if (!s.release) return err(std::string("stream gave a released schema"));
  std::string error;
  col.type_ = parse_or_other(s.format, s.dictionary != nullptr, error);
  release_schema(&s);
  if (!error.empty()) return err(std::move(error));
  for (;;) {
    // Zeroed so that release is null, and release_array does nothing, if a failing get_next wrote
    // nothing.
    ArrowArray a{};
    if (int rc = st.get_next(&st, &a); rc != 0) {
      release_array(&a);
      return err(last_error("reading the stream", rc));
    }
    if (!a.release) break;  // the end of the stream
    // Stored before the check so that col releases it on an error. Later growth of arrays_ may
    // move the structs, but chunks point at the buffers and stay valid.
    col.arrays_.push_back(a);
    auto chunk = check_chunk(col.type_, col.arrays_.back());
    if (!chunk) return err("chunk " + std::to_string(col.arrays_.size() - 1) + ": " + chunk.error());
    if (chunk->length > (std::int64_t{1} << 57) - col.length_) return err(std::string("stream is too long"));
    col.length_ += chunk->length;
    col.chunks_.push_back(*chunk);
  }
  return col;
}

double imported_decimal(const ImportedChunk& c, std::int64_t i, int bytes, std::int32_t scale) {
  std::uint64_t limbs[4] = {0, 0, 0, 0};
  const int n = bytes / 8;
  std::memcpy(limbs, static_cast<const std::uint8_t*>(c.values) + (c.offset + i) * bytes, static_cast<std::size_t>(bytes));
  // The limbs run from least to most significant, so the sign is the top bit of the last one.
  const bool negative = (limbs[n - 1] >> 63) != 0;
  if (negative) {  // two's complement magnitude
    unsigned carry = 1;
    for (int k = 0; k < n; ++k) {
      limbs[k] = ~limbs[k] + carry;
      // The + 1 carries on only when it wraps a limb to 0, as for a limb that was 0 before the
      // inversion.
      carry = (carry && limbs[k] == 0) ? 1 : 0;
    }
  }
  // Decimal digits of the magnitude, then the nearest double through strtod,
  // which rounds a decimal text correctly.
  char digits[96];
  int len = 0;
  // Each pass divides the whole number by 10 and yields its lowest digit, so digits fill in
  // reverse. The test at the end lets zero still give "0". At most 77 digits arise from 256 bits,
  // which fits.
  for (;;) {
    bool zero = true;
    unsigned __int128 rem = 0;
    for (int k = n - 1; k >= 0; --k) {
      const unsigned __int128 cur = (rem << 64) | limbs[k];
      limbs[k] = static_cast<std::uint64_t>(cur / 10);
      rem = cur % 10;
      if (limbs[k]) zero = false;
    }
    digits[len++] = static_cast<char>('0' + static_cast<int>(rem));
    if (zero) break;
  }
  char text[128];
  int p = 0;
  if (negative) text[p++] = '-';
  while (len > 0) text[p++] = digits[--len];
  // The scale becomes an exponent: -12345 with scale 2 gives "-12345e-2", read as -123.45. With no
  // decimal point in the text, the locale has no effect.
  p += std::snprintf(text + p, sizeof(text) - static_cast<std::size_t>(p), "e%d", -scale);
  return std::strtod(text, nullptr);
}

// Counts in years that start on 1 March, which puts the leap day last. Day 0 becomes 719468: era
// 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1, month 1 and year 369 + 1600 + 1 = 1970.
void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down and keep doe
  // within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the added 1.
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

}  // namespace movir::arrow
