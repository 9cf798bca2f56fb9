/*
 * Turns the source cells of a pivot table into the texts of its cache definition and cache
 * records. Corner and field references are parsed first; then one pass over the data rows
 * classifies each held cell, collects the distinct values of each column and remembers every
 * cell's item number in PivotSource::cell_items. The definition writer lists the shared items, and
 * the records writer walks the same rectangle again, using those numbers instead of looking values
 * up. Both passes must therefore see the same unchanged rows and the same bounds. Rows must be
 * sorted by number and cells by column, because positions are found by bisection.
 */
#include "write/pivot_source.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "ooxml/limits.h"
#include "ooxml/xmlwrite.h"
#include "util/quoted.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

using Kind = PivotSourceValue::Kind;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string not_a_cell(std::string_view text) { return text::quoted(text) + " is not an A1 cell reference"; }

// Only finite numbers leave here as Number or Date, so note_value can compare them for the minimum
// and maximum, and key_of can compare them by their bits, without a NaN case.
PivotSourceValue number_value(Kind kind, double v) {
  PivotSourceValue out;
  // The sheet writes NaN as an empty cell and an infinity as #NUM!, so the
  // cache describes the same cells the sheet shows.
  if (std::isnan(v)) return out;
  if (std::isinf(v)) {
    out.kind = Kind::Text;
    out.view = "#NUM!";
    return out;
  }
  out.kind = kind;
  out.number = v;
  return out;
}

// The result views the caller's text without copying it, so it must not outlive the cell it came
// from.
PivotSourceValue text_value(std::string_view t) {
  PivotSourceValue out;
  out.kind = Kind::Text;
  out.view = t;
  return out;
}

// The key of a Text views the text of `v`, so it is good for a lookup while `v` lives; a key that
// is to be stored must be pointed at lasting text first. The kind is part of the key, so the
// number 5 and the date with serial 5 are two items.
PivotItemKey key_of(const PivotSourceValue& v) {
  if (v.kind == Kind::Text) return {Kind::Text, 0, v.text()};
  const double n = v.number == 0.0 ? 0.0 : v.number;  // 0 and -0 are one item
  return {v.kind, std::bit_cast<std::uint64_t>(n), {}};
}

// The rows that hold data rows first .. first + count - 1, by bisection.
std::pair<std::vector<RowModel>::const_iterator, std::vector<RowModel>::const_iterator> rows_within(
    const std::vector<RowModel>& rows, std::uint32_t first, std::uint32_t count) {
  // The sum is taken in 64 bits so that a first row and a count near the 32-bit limit cannot wrap
  // to a small end and give an empty or reversed range.
  const std::uint64_t end = std::uint64_t{first} + count;
  auto lo = std::lower_bound(rows.begin(), rows.end(), first,
                             [](const RowModel& r, std::uint32_t n) { return r.row < n; });
  auto hi = std::lower_bound(lo, rows.end(), end, [](const RowModel& r, std::uint64_t n) { return r.row < n; });
  return {lo, hi};
}

// The cells of a row within columns first .. first + count - 1.
std::pair<std::vector<CellModel>::const_iterator, std::vector<CellModel>::const_iterator> cells_within(
    const RowModel& row, std::uint32_t first, std::uint32_t count) {
  const std::uint64_t end = std::uint64_t{first} + count;
  auto lo = std::lower_bound(row.cells.begin(), row.cells.end(), first,
                             [](const CellModel& c, std::uint32_t n) { return c.column < n; });
  auto hi = std::lower_bound(lo, row.cells.end(), end, [](const CellModel& c, std::uint64_t n) { return c.column < n; });
  return {lo, hi};
}

// Adds one cell value to its column's statistics and returns the 0-based number of its shared
// item, making the item on first sight. For the values 3, "x", 3 it returns 0, 1, 0 and the column
// ends with two items. A Blank returns before anything is counted, which is what lets
// build_pivot_cache_fields work out the blanks from non_blank.
std::uint32_t note_value(PivotCacheField& f, const PivotSourceValue& v) {
  if (v.kind == Kind::Blank) return kNoPivotItem;
  ++f.non_blank;
  if (v.kind == Kind::Text) {
    f.has_string = true;
  } else {
    // This must be read before the next statement sets a flag. The first number or date sets
    // integers_only outright, as the field starts with it false; later ones can only clear it. So
    // 1, 2.5, 3 gives true, false, false.
    const bool first_number = !f.has_number && !f.has_date;
    (v.kind == Kind::Number ? f.has_number : f.has_date) = true;
    const bool whole = v.number - std::trunc(v.number) == 0.0;
    f.integers_only = first_number ? whole : (f.integers_only && whole);
    if (!f.min || v.number < *f.min) f.min = v.number;
    if (!f.max || v.number > *f.max) f.max = v.number;
  }
  // Until the item exists the key views the text of `v`, which may be a temporary holding joined
  // rich text. A new Text item therefore gets its own copy, and the key is moved onto that copy
  // before it enters the index.
  PivotItemKey key = key_of(v);
  if (auto it = f.index.find(key); it != f.index.end()) return it->second;
  PivotItem& item = f.shared_items.emplace_back();
  item.kind = v.kind;
  item.number = v.number;
  if (v.kind == Kind::Text) {
    item.text.assign(v.text());
    key.text = item.text;  // the deque never moves its items, so the key may view them
  }
  const auto n = static_cast<std::uint32_t>(f.shared_items.size() - 1);
  f.index.emplace(key, n);
  return n;
}

void write_flag(std::string& out, std::string_view lead, bool flag) {
  out += lead;
  out += flag ? "1\"" : "0\"";
}

// A column of numbers alone gets only flags and its range here, with no count and no items,
// because its records carry the values themselves. In other columns the items must go out in
// shared_items order, since the records refer to them by position.
void write_shared_items(std::string& out, const PivotCacheField& f) {
  out += "<sharedItems";
  const bool numbers_only = f.numbers_only();
  if (!numbers_only && !f.shared_items.empty()) {
    out += " count=\"";
    write_u64(out, f.shared_items.size());
    out += '"';
  }
  write_flag(out, " containsSemiMixedTypes=\"", f.mixed);
  write_flag(out, " containsString=\"", f.has_string);
  write_flag(out, " containsBlank=\"", f.has_blank);
  write_flag(out, " containsNumber=\"", f.has_number);
  if (numbers_only)
    write_flag(out, " containsInteger=\"", f.integers_only);
  else if (f.has_date)
    out += " containsDate=\"1\"";
  // Both are set by the first number or date and stay absent for a column of texts or blanks,
  // which then has no range to write.
  if (f.min && f.max) {
    out += " minValue=\"";
    write_pivot_number(out, *f.min);
    out += "\" maxValue=\"";
    write_pivot_number(out, *f.max);
    out += '"';
  }
  if (numbers_only) {
    out += "/>";
    return;
  }
  out += '>';
  if (f.mixed || (f.has_string && !f.has_number && !f.has_date)) {
    for (const PivotItem& item : f.shared_items) {
      out += "<s v=\"";
      if (item.kind == Kind::Text)
        escape_xml(out, item.text, true);
      else
        write_pivot_number(out, item.number);
      out += "\"/>";
    }
  } else if (f.has_date && !f.has_number && !f.has_string) {
    for (const PivotItem& item : f.shared_items) {
      out += "<d v=\"";
      write_pivot_number(out, item.number);
      out += "\"/>";
    }
  }
  out += "</sharedItems>";
}

// The test subtracts instead of adding, so the test itself cannot overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The zero test comes first because it guards the division; a product with zero takes the plain
// branch and gives 0.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                      : a * b;
}

// Reservations are estimates; past this the buffer grows as it is written.
constexpr std::uint64_t kMaxReserve = std::uint64_t{256} << 20;

// The cap is applied in 64 bits before the cast, so a saturated estimate becomes 256 MiB instead
// of a huge request. A larger text is still written whole.
void reserve_capped(std::string& out, std::uint64_t estimate) {
  out.reserve(static_cast<std::size_t>(std::min(estimate, kMaxReserve)));
}

}  // namespace

// Only the member that matters for the kind is hashed. This agrees with the key's equality because
// key_of leaves the other one at zero or empty.
std::size_t PivotItemKeyHash::operator()(const PivotItemKey& k) const {
  const std::size_t h = k.kind == Kind::Text ? std::hash<std::string_view>{}(k.text) : std::hash<std::uint64_t>{}(k.bits);
  return h ^ (static_cast<std::size_t>(k.kind) * 0x9E3779B97F4A7C15ull);
}

std::optional<std::uint32_t> PivotCacheField::find(const PivotSourceValue& v) const {
  if (v.kind == Kind::Blank) return std::nullopt;
  auto it = index.find(key_of(v));
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// Letters build the column in base 26 with A as 1, and setting bit 0x20 makes both cases equal:
// "AA10" gives 1 * 26 + 1 = 27 and row 10, and "XFD" gives 16384, the last column. An absolute
// form such as "$A$1" is refused, as "$" is neither a letter nor a digit.
Result<A1Cell, std::string> parse_a1_cell(std::string_view text) {
  std::size_t i = 0;
  std::uint32_t column = 0;
  while (i < text.size() && is_letter(text[i])) {
    // Past three letters the column is beyond the sheet; counting stops so
    // that long runs cannot wrap around to a small number.
    if (i < 3) column = column * 26 + static_cast<std::uint32_t>((text[i] | 0x20) - 'a' + 1);
    ++i;
  }
  // `i` has counted every letter, including those left out of `column`, so a long run is still
  // recognised here.
  const bool too_many_letters = i > 3;
  if (i == 0 || i == text.size()) return err(not_a_cell(text));
  if (text[i] == '+') ++i;
  // Catches "A+", where the sign was the last character.
  if (i == text.size()) return err(not_a_cell(text));
  std::uint64_t row = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return err(not_a_cell(text));
    // Accumulation stops once the row is past the limit, so at most 10485769 is reached and a long
    // digit run cannot overflow. The loop still goes on, so that a later character that is no
    // digit is reported as a malformed reference.
    if (row <= kMaxRows) row = row * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (row == 0) return err(text::quoted(text) + " row must be >= 1");
  if (too_many_letters || column > kMaxCols || row > kMaxRows)
    return err(text::quoted(text) + " is beyond the sheet (1048576 rows, 16384 columns)");
  return A1Cell{static_cast<std::uint32_t>(row), column};
}

// Without a colon both halves are the whole text. With a second colon, as in "A1:B2:C3", the last
// half is "B2:C3" and fails as a cell. If both corners are bad, the message is about the first.
// Callers must check for an inverted range themselves.
Result<PivotCorners, std::string> parse_pivot_corners(std::string_view range) {
  const std::size_t colon = range.find(':');
  const std::string_view a = range.substr(0, colon);
  const std::string_view b = colon == std::string_view::npos ? range : range.substr(colon + 1);
  auto first = parse_a1_cell(a);
  if (!first) return err(std::move(first.error()));
  auto last = parse_a1_cell(b);
  if (!last) return err(std::move(last.error()));
  return PivotCorners{*first, *last};
}

// Flags count as the numbers 1 and 0, errors as their text, and a formula as its cached result, or
// a Blank when it has none. Apart from joined rich text, a Text views the cell, so the model must
// outlive the result.
PivotSourceValue pivot_source_value(const CellModel* cell) {
  if (!cell) return {};
  const CellValue& v = cell->value;
  switch (v.kind) {
    case CellValue::Kind::Empty: return {};
    case CellValue::Kind::Number: return number_value(Kind::Number, v.number);
    case CellValue::Kind::DateTime: return number_value(Kind::Date, v.number);
    case CellValue::Kind::Bool: return number_value(Kind::Number, v.boolean ? 1.0 : 0.0);
    case CellValue::Kind::Error:
    case CellValue::Kind::Text: return text_value(v.text);
    case CellValue::Kind::RichText: {
      PivotSourceValue out;
      out.kind = Kind::Text;
      for (const RichRun& r : v.runs()) out.joined += r.text;
      // A flag marks the joined text rather than `view` pointing at it, because such a view could
      // dangle once the struct is copied or moved.
      out.owns_text = true;
      return out;
    }
    case CellValue::Kind::Formula: {
      const std::optional<CachedValue>& c = v.cached();
      if (!c) return {};
      switch (c->kind) {
        case CachedValue::Kind::Number: return number_value(Kind::Number, c->number);
        case CachedValue::Kind::Bool: return number_value(Kind::Number, c->boolean ? 1.0 : 0.0);
        case CachedValue::Kind::Error:
        case CachedValue::Kind::Str: return text_value(c->text);
      }
      return {};
    }
  }
  return {};
}

// The pointer leads into `rows` and is valid only while they are unchanged.
const CellModel* find_source_cell(const std::vector<RowModel>& rows, std::uint32_t row, std::uint32_t column) {
  auto [lo, hi] = rows_within(rows, row, 1);
  if (lo == hi) return nullptr;
  auto [c, end] = cells_within(*lo, column, 1);
  return c == end ? nullptr : &*c;
}

std::vector<std::string> pivot_source_headers(const std::vector<RowModel>& rows, std::uint32_t header_row,
                                              std::uint32_t first_column, std::uint32_t column_count) {
  // Sorted cells allow one walk in step with the columns: the cell iterator moves on only when its
  // column is the one at hand. For columns B to D with only C held, the middle header comes from
  // the cell and the others become "Column1" and "Column3", numbered within the range rather than
  // the sheet.
  std::vector<std::string> headers;
  headers.reserve(column_count);
  auto [lo, hi] = rows_within(rows, header_row, 1);
  std::vector<CellModel>::const_iterator c{}, end{};
  if (lo != hi) std::tie(c, end) = cells_within(*lo, first_column, column_count);
  for (std::uint32_t i = 0; i < column_count; ++i) {
    const CellModel* cell = nullptr;
    if (lo != hi && c != end && c->column == first_column + i) cell = &*c++;
    const PivotSourceValue v = pivot_source_value(cell);
    switch (v.kind) {
      case Kind::Blank: headers.push_back("Column" + std::to_string(std::uint64_t{i} + 1)); break;
      case Kind::Text: headers.emplace_back(v.text()); break;
      default: headers.push_back(pivot_number_text(v.number)); break;
    }
  }
  return headers;
}

Result<std::uint32_t, std::string> resolve_pivot_field(const PivotFieldRef& field,
                                                       const std::vector<std::string>& headers) {
  if (field.is_index) {
    if (field.index < headers.size()) return field.index;
    return err("field index " + std::to_string(field.index) + " out of range (source has " +
               std::to_string(headers.size()) + " columns)");
  }
  // The match is exact, including case, and the first of several equal headers wins; a later
  // duplicate can be reached only by its index.
  auto it = std::find(headers.begin(), headers.end(), field.header);
  if (it != headers.end()) return static_cast<std::uint32_t>(it - headers.begin());
  return err("field " + text::quoted(field.header) + " not found in source header");
}

PivotSource build_pivot_cache_fields(const std::vector<RowModel>& rows, std::uint32_t first_data_row,
                                     std::uint32_t first_column, std::uint32_t record_count,
                                     std::uint32_t column_count) {
  PivotSource source;
  std::vector<PivotCacheField>& fields = source.fields;
  fields.resize(column_count);
  // Pushes one entry per held cell, even for a blank one (kNoPivotItem). Leaving blanks out would
  // shift the cursor that for_each_source_row counts by cells.
  for_each_source_row(rows, first_data_row, first_column, record_count, column_count,
                      [&](const RowModel&, auto c, auto end, std::size_t) {
                        for (; c != end; ++c)
                          source.cell_items.push_back(
                              note_value(fields[c->column - first_column], pivot_source_value(&*c)));
                      });
  for (PivotCacheField& f : fields) {
    // Cells the sheet does not hold were never visited, so blanks are found by subtraction: 8
    // values in 10 records mean that some are blank. This has to wait until the pass is complete.
    f.has_blank = f.non_blank < record_count;
    f.mixed = (int{f.has_number} + int{f.has_string} + int{f.has_date}) >= 2;
    if (!f.has_number && !f.has_date) f.integers_only = false;
  }
  return source;
}

std::string write_pivot_cache_definition(std::string_view sheet_name, std::string_view source_range,
                                         const std::vector<std::string>& headers,
                                         const std::vector<PivotCacheField>& fields, std::uint32_t record_count) {
  std::string out;
  // A rough size that saves regrowth: three columns, one of them with 100 texts, give 1024 + 3 *
  // 192 + 100 * 24 = 4000 bytes. Being wrong costs only memory or time.
  std::uint64_t estimate = saturating_add(1024, saturating_mul(fields.size(), 192));
  for (const PivotCacheField& f : fields)
    if (!f.numbers_only()) estimate = saturating_add(estimate, saturating_mul(f.shared_items.size(), 24));
  reserve_capped(out, estimate);
  out += kXmlDecl;
  out += "\n<pivotCacheDefinition xmlns=\"";
  out += kNsMain;
  out += "\" xmlns:r=\"";
  out += kNsRel;
  out += "\" refreshedBy=\"movir\" createdVersion=\"8\" refreshedVersion=\"8\" minRefreshableVersion=\"3\" "
         "recordCount=\"";
  write_u64(out, record_count);
  out += "\" refreshOnLoad=\"1\"><cacheSource type=\"worksheet\"><worksheetSource sheet=\"";
  escape_xml(out, sheet_name, true);
  out += "\" ref=\"";
  escape_xml(out, source_range, true);
  out += "\"/></cacheSource><cacheFields count=\"";
  write_u64(out, fields.size());
  out += "\">";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out += "<cacheField name=\"";
    if (i < headers.size()) escape_xml(out, headers[i], true);
    out += "\" numFmtId=\"0\">";
    write_shared_items(out, fields[i]);
    out += "</cacheField>";
  }
  out += "</cacheFields></pivotCacheDefinition>";
  return out;
}

std::string write_pivot_cache_records(const std::vector<RowModel>& rows, std::uint32_t first_data_row,
                                      std::uint32_t first_column, const PivotSource& source,
                                      std::uint32_t record_count) {
  const std::vector<PivotCacheField>& fields = source.fields;
  const std::uint32_t column_count = static_cast<std::uint32_t>(fields.size());
  std::string out;
  // The 7 bytes for each record are the length of "<r></r>"; the 14 for each cell are a guess at
  // its element.
  reserve_capped(out, saturating_add(saturating_add(saturating_mul(source.cell_items.size(), 14),
                                                    saturating_mul(record_count, 7)),
                                     256));
  out += kXmlDecl;
  out += "\n<pivotCacheRecords xmlns=\"";
  out += kNsMain;
  out += "\" count=\"";
  write_u64(out, record_count);
  out += "\">";
  std::uint64_t next = first_data_row;  // the sheet row of the next record
  // Records in rows the sheet does not hold are empty.
  auto empty_records_until = [&](std::uint64_t row) {
    for (; next < row; ++next) out += "<r></r>";
  };
  for_each_source_row(rows, first_data_row, first_column, record_count, column_count,
                      [&](const RowModel& row, auto c, auto end, std::size_t cursor) {
                        empty_records_until(row.row);
                        out += "<r>";
                        // `cursor` advances in the loop header together with `c`, so the
                        // `continue` paths below cannot put the cells and their item numbers out
                        // of step.
                        for (; c != end; ++c, ++cursor) {
                          const std::uint32_t item = source.cell_items[cursor];
                          if (item == kNoPivotItem) continue;
                          // The definition lists no items for such a column, so an index would
                          // point at nothing; the value is written in place instead.
                          if (fields[c->column - first_column].numbers_only()) {
                            const PivotSourceValue v = pivot_source_value(&*c);
                            if (v.kind != Kind::Number) continue;
                            out += "<n v=\"";
                            write_pivot_number(out, v.number);
                            out += "\"/>";
                            continue;
                          }
                          out += "<x v=\"";
                          write_u64(out, item);
                          out += "\"/>";
                        }
                        out += "</r>";
                        // Keeps the number of records equal to the written count. With data rows 2
                        // to 6 and only rows 2 and 5 held, `next` becomes 3, is filled up to 5,
                        // becomes 6, and the closing call adds the fifth record.
                        next = std::uint64_t{row.row} + 1;
                      });
  empty_records_until(std::uint64_t{first_data_row} + record_count);
  out += "</pivotCacheRecords>";
  return out;
}

void write_pivot_number(std::string& out, double v) {
  // The range test comes before the cast because converting a double that does not fit an int64 is
  // undefined; every value that passes converts exactly.
  if (std::isfinite(v) && std::fabs(v) < 9007199254740992.0 && v == std::trunc(v)) {
    write_i64(out, static_cast<std::int64_t>(v));
    return;
  }
  write_float_text(out, v);
}

std::string pivot_number_text(double value) {
  std::string out;
  write_pivot_number(out, value);
  return out;
}

}  // namespace movir::write
