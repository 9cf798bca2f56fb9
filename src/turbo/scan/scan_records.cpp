// Scan records: the string interner, column buffers and ISO dates.
#include <cmath>
#include <cstring>
#include <limits>

#include "turbo/scan/scan.h"
#include "util/le.h"
#include "util/numparse.h"

namespace movir::turbo {

namespace {

// Holds a sheet column's values in the narrowest form that fits, shares repeated strings, and
// turns ISO date text into serial numbers. A ColumnBuffer starts Empty, becomes Number or Text at
// its first value and Mixed when the other kind arrives; its text entries are ids, which the
// scanner takes from a StringInterner. Each push first fills the rows skipped since the last entry
// with nulls, so rows must be pushed in ascending order. Once the entries are in, settle() can
// narrow the form again. A null number is kept as NaN with its validity bit clear.
constexpr double kNullNumber = std::numeric_limits<double>::quiet_NaN();

// Whether n bytes at a and b are the same: up to 16 in two loads each that
// may overlap, longer ones by memcmp.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  // For n = 10 the loads cover bytes 0 to 7 and 2 to 9, so neither reads outside the text.
  if (n >= 8 && n <= 16)
    return ((le::word64(a) ^ le::word64(b)) | (le::word64(a + n - 8) ^ le::word64(b + n - 8))) == 0;
  if (n >= 4 && n < 8) return ((le::word32(a) ^ le::word32(b)) | (le::word32(a + n - 4) ^ le::word32(b + n - 4))) == 0;
  return n == 0 || std::memcmp(a, b, n) == 0;
}

// The table index is taken from the low bits, so the high ones are folded down before and after
// the multiply, which only carries upwards.
inline std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

inline std::uint64_t hash_bytes(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  // Cell texts are mostly short: up to 16 bytes are taken in two loads that
  // may overlap, without a loop.
  if (n <= 16) {
    std::uint64_t a, b;
    if (n >= 8) {
      a = le::word64(p);
      b = le::word64(p + n - 8);
    } else if (n >= 4) {
      a = le::word32(p);
      b = le::word32(p + n - 4);
    } else {
      // One to three bytes are all covered by first, middle and last: n = 2 reads p[0], p[1],
      // p[1]. An empty text reads nothing.
      a = n ? static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
                  static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16
            : 0;
      b = 0;
    }
    // The length is mixed in because overlapping loads can agree for different texts: "aaaa" and
    // "aaaaa" both load the same two words.
    return mix((a * 0x9E3779B97F4A7C15ull) ^ ((b + n) * 0xC2B2AE3D27D4EB4Full));
  }
  // FNV-1a over 8-byte words, then a final mix.
  std::uint64_t h = 1469598103934665603ull ^ n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    h = (h ^ le::word64(p + i)) * 1099511628211ull;
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  return mix(h);
}

}  // namespace

std::string_view formula_kind_name(FormulaKind kind) {
  switch (kind) {
    case FormulaKind::Shared: return "shared";
    case FormulaKind::Array: return "array";
    case FormulaKind::DataTable: return "dataTable";
    default: return "plain";
  }
}

// The capacity stays a power of two, as the probe mask needs. A slot holds id + 1, leaving 0 for
// empty. Ids are placed again from their stored hashes, with no text compared, since the interned
// strings are distinct.
void StringInterner::grow() {
  const std::size_t cap = slots_.empty() ? 64 : slots_.size() * 2;
  std::vector<std::uint32_t> fresh(cap, 0);
  const std::size_t mask = cap - 1;
  for (std::uint32_t id = 0; id < hashes_.size(); ++id) {
    std::size_t i = hashes_[id] & mask;
    while (fresh[i] != 0) i = (i + 1) & mask;
    fresh[i] = id + 1;
  }
  slots_ = std::move(fresh);
}

std::uint32_t StringInterner::intern(std::string_view s) {
  // Keeps the table at most half full, so the probe below always meets an empty slot and ends.
  // With 32 strings in 64 slots, the next call doubles the table. It must come before the mask and
  // index are computed, as growing moves the slots.
  if ((hashes_.size() + 1) * 2 > slots_.size()) grow();
  const std::uint64_t h = hash_bytes(s);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  while (slots_[i] != 0) {
    const std::uint32_t id = slots_[i] - 1;
    if (hashes_[id] == h) {
      const std::uint64_t at = offsets[id];
      // Text id occupies bytes from offsets[id] up to offsets[id + 1]. Equal hashes alone don't
      // prove equal texts, so length and bytes decide.
      if (offsets[id + 1] - at == s.size() && same_bytes(bytes.data() + at, s.data(), s.size())) return id;
    }
    i = (i + 1) & mask;
  }
  const std::uint32_t id = size();
  bytes.append(s);
  offsets.push_back(bytes.size());
  hashes_.push_back(h);
  // The slot is still the empty one where the probe stopped, because nothing has moved the table
  // since.
  slots_[i] = id + 1;
  return id;
}

void ColumnBuffer::reserve(std::uint64_t n) {
  switch (state) {
    case State::Number:
      numbers.reserve(n);
      validity.reserve((n + 63) / 64);
      break;
    case State::Text: ids.reserve(n); break;
    case State::Mixed: cells.reserve(n); break;
    case State::Empty: break;
  }
}

// An Empty column reports 0 even after nulls were pushed to it; those rows appear as padding once
// a value arrives.
std::uint64_t ColumnBuffer::size() const {
  switch (state) {
    case State::Number: return bit_count;
    case State::Text: return ids.size();
    case State::Mixed: return cells.size();
    default: return 0;
  }
}

void ColumnBuffer::append_number_entry(double v, bool valid) {
  const std::uint64_t i = bit_count++;
  // Entry 64 is the first to need a second word. New words start at zero, so a null only has to
  // leave its bit alone.
  if ((i >> 6) >= validity.size()) validity.push_back(0);
  if (valid) validity[i >> 6] |= std::uint64_t{1} << (i & 63);
  numbers.push_back(valid ? v : kNullNumber);
}

// Only ever lengthens. Bits beyond bit_count are already clear, so going from 3 entries to 70 adds
// one zero word and the new rows read as null.
void ColumnBuffer::pad_to(std::uint64_t n) {
  switch (state) {
    case State::Empty: return;
    case State::Number:
      if (bit_count < n) {
        numbers.resize(n, kNullNumber);
        validity.resize((n + 63) / 64, 0);
        bit_count = n;
      }
      return;
    case State::Text:
      if (ids.size() < n) ids.resize(n, -1);
      return;
    case State::Mixed:
      if (cells.size() < n) cells.resize(n);
      return;
  }
}

// The row must not lie before the column's end: padding would then do nothing and the null would
// land after the existing entries.
void ColumnBuffer::push_null(std::uint64_t row) {
  if (state == State::Empty) return;
  pad_to(row);
  switch (state) {
    case State::Number: append_number_entry(0, false); break;
    case State::Text: ids.push_back(-1); break;
    case State::Mixed: cells.push_back(MixedCell{}); break;
    default: break;
  }
}

// Entries keep their positions and text ids; nulls stay default cells.
void ColumnBuffer::to_mixed() {
  std::vector<MixedCell> out;
  if (state == State::Number) {
    out.resize(bit_count);
    for (std::uint64_t i = 0; i < bit_count; ++i)
      if (valid_at(i)) out[i] = MixedCell{MixedCell::Number, 0, numbers[i]};
    numbers = {};
    validity = {};
    bit_count = 0;
  } else if (state == State::Text) {
    out.resize(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i] >= 0) out[i] = MixedCell{MixedCell::Text, static_cast<std::uint32_t>(ids[i]), 0};
    ids = {};
  }
  cells = std::move(out);
  state = State::Mixed;
}

void ColumnBuffer::push_number(std::uint64_t row, double v) {
  // The state is chosen before padding, since pad_to does nothing while Empty. A first number at
  // row 3 thus gets three nulls before it.
  if (state == State::Empty) state = State::Number;
  else if (state == State::Text) to_mixed();
  pad_to(row);
  if (state == State::Number) append_number_entry(v, true);
  else cells.push_back(MixedCell{MixedCell::Number, 0, v});
}

void ColumnBuffer::push_text_id(std::uint64_t row, std::int32_t id) {
  if (state == State::Empty) state = State::Text;
  else if (state == State::Number) to_mixed();
  pad_to(row);
  if (state == State::Text) ids.push_back(id);
  else cells.push_back(id < 0 ? MixedCell{} : MixedCell{MixedCell::Text, static_cast<std::uint32_t>(id), 0});
}

// Overwrites an entry in place, or pushes when the row is past the end. A null past the end of an
// Empty column leaves it Empty.
void ColumnBuffer::set(std::uint64_t row, const MixedCell& cell) {
  if (row >= size()) {
    switch (cell.tag) {
      case MixedCell::Number: return push_number(row, cell.value);
      case MixedCell::Text: return push_text_id(row, static_cast<std::int32_t>(cell.text_id));
      default: return push_null(row);
    }
  }
  if (state == State::Number && cell.tag != MixedCell::Text) {
    // Row 70 is bit 6 of word 1.
    const std::uint64_t bit = std::uint64_t{1} << (row & 63);
    if (cell.tag == MixedCell::Number) validity[row >> 6] |= bit;
    else validity[row >> 6] &= ~bit;
    numbers[row] = cell.tag == MixedCell::Number ? cell.value : kNullNumber;
    return;
  }
  if (state == State::Text && cell.tag != MixedCell::Number) {
    ids[row] = cell.tag == MixedCell::Text ? static_cast<std::int32_t>(cell.text_id) : -1;
    return;
  }
  // Only a text written into numbers or a number into texts gets here unmixed; an Empty column has
  // size 0 and was handled above.
  if (state != State::Mixed) to_mixed();
  cells[row] = cell;
}

void ColumnBuffer::clear() {
  state = State::Empty;
  numbers.resize(0);
  validity.resize(0);
  // Must return to 0 together with validity, because append_number_entry finds its word from this
  // count.
  bit_count = 0;
  ids.resize(0);
  cells.clear();
}

// Narrows the column to what its entries hold: Mixed cells of one kind become Number or Text, and
// a column with only nulls becomes Empty, losing its length.
void ColumnBuffer::settle() {
  bool number = false, text = false;
  switch (state) {
    case State::Empty: return;
    case State::Number:
      for (const std::uint64_t w : validity) number = number || w != 0;
      if (number) return;
      break;
    case State::Text:
      for (const std::int32_t id : ids) text = text || id >= 0;
      break;
    case State::Mixed:
      for (const MixedCell& c : cells) {
        number = number || c.tag == MixedCell::Number;
        text = text || c.tag == MixedCell::Text;
      }
      break;
  }
  if (number && text) return;
  const std::uint64_t n = size();
  ColumnBuffer out;
  if (number) {
    out.state = State::Number;
    out.reserve(n);
    // Only a Mixed column gets here, a Number column with a value having returned above, so the
    // cells hold every entry.
    for (const MixedCell& c : cells) out.append_number_entry(c.value, c.tag == MixedCell::Number);
  } else if (text) {
    if (state == State::Text) return;
    out.state = State::Text;
    out.reserve(n);
    for (const MixedCell& c : cells) out.ids.push_back(c.tag == MixedCell::Text ? static_cast<std::int32_t>(c.text_id) : -1);
  }
  *this = std::move(out);  // Empty when the entries hold nothing
}

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 becomes year -1, era -1, year 399 of
  // that era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year starting on March 1, which is day 0; January 1 is day 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, era 4 gives 584388 and the day in the era
  // is 135080, together 719468, hence 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Takes exactly n digits, without sign or blanks. On failure out may be unset or partly built, so
// callers use it only after true.
bool digits(std::string_view s, std::size_t at, std::size_t n, unsigned& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// "HH:MM[:SS[.fff]]" as a day fraction; nullopt when malformed.
std::optional<double> time_fraction(std::string_view t) {
  unsigned hh, mm, ss = 0;
  // The length is tested before t[2] is read.
  if (!digits(t, 0, 2, hh) || t.size() < 5 || t[2] != ':' || !digits(t, 3, 2, mm)) return std::nullopt;
  double frac = 0;
  std::size_t pos = 5;
  if (pos < t.size()) {
    if (t[pos] != ':' || !digits(t, pos + 1, 2, ss)) return std::nullopt;
    pos += 3;
    if (pos < t.size()) {
      if (t[pos] != '.' || pos + 1 >= t.size()) return std::nullopt;
      double scale = 0.1;
      for (std::size_t i = pos + 1; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        frac += (t[i] - '0') * scale;
        scale /= 10;
      }
    }
  }
  // 24:00 and a second of 60 are refused. 06:00 gives 21600 / 86400 = 0.25.
  if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  return (hh * 3600.0 + mm * 60.0 + ss + frac) / 86400.0;
}

}  // namespace

std::optional<double> iso_date_serial(std::string_view s, bool date1904) {
  // The Z is dropped without any shift of the time; an offset such as +02:00 makes the text
  // malformed.
  if (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
  if (s.size() >= 3 && s[2] == ':') return time_fraction(s);  // a time of day alone
  unsigned y, m, d;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  // February allows 29 here; the leap year test below refuses it in other years.
  static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kMonthDays[m - 1]) return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return std::nullopt;
  double fraction = 0;
  if (s.size() > 10) {
    if (s[10] != 'T') return std::nullopt;
    const auto f = time_fraction(s.substr(11));
    if (!f) return std::nullopt;
    fraction = *f;
  }
  const std::int64_t days = days_from_civil(y, m, d);
  std::int64_t serial;
  if (date1904) {
    serial = days - days_from_civil(1904, 1, 1);
  } else {
    // Serial 1 is 1900-01-01 and serial 60 the day 1900-02-29 that the
    // 1900 system counts, so from March 1900 on days count from 1899-12-30.
    serial = days - days_from_civil(1899, 12, 30);
    // 1900-01-01 is 2 days after 1899-12-30 and becomes 1; 1900-02-28 goes from 60 to 59, while
    // 1900-03-01 stays 61. Serial 60 is never returned, and 1899-12-31 falls to 0 and is refused.
    if (serial < 61) serial -= 1;
    if (serial < 1) return std::nullopt;
  }
  // Refuses dates before 1904-01-01, which is itself serial 0 in the 1904 system.
  if (serial < 0) return std::nullopt;
  return static_cast<double>(serial) + fraction;
}

}  // namespace movir::turbo
