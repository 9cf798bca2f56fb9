/*
 * Names the columns of a loaded range and narrows them to the caller's selection.
 * parse_use_columns_text turns letters into a UseColumns; build_available_columns then lists the
 * columns in sheet order with unique names, and select_columns picks from that list. Both later
 * steps take the same UseColumns, because given names are paired with its items before anything is
 * selected. Bad input comes back as a ModuleError, and the debug functions supply the column list
 * for the message about an unknown column.
 */
#include "reading/column_info.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ooxml/limits.h"
#include "turbo/scan/numtext.h"
#include "util/utf8.h"

namespace movir::reading {

using namespace movir::formats;

namespace {

struct NameFromText {
  ColumnNameFrom from;
  std::string_view text;
  std::string_view debug;
};
// Indexed by the enumerator's value, so the rows must stay in the order of ColumnNameFrom.
constexpr NameFromText kNameFrom[] = {
    {ColumnNameFrom::Provided, "provided", "Provided"},
    {ColumnNameFrom::LookedUp, "looked_up", "LookedUp"},
    {ColumnNameFrom::Generated, "generated", "Generated"},
};

std::string quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The number is the position within the range, not the sheet column: a range starting at column C
// names its first column __UNNAMED__0.
std::string generated_name(std::uint64_t i) { return "__UNNAMED__" + std::to_string(i); }

// Closed ranges expand into single columns; columns past the sheet limit can
// never be available, so the first of them stands for all the others.
constexpr std::uint64_t kExpansionCap = ooxml::kMaxCols;

// Views into the piece given to split_range, valid only as long as its text; either side may be
// empty, which marks an open end.
struct RangeParts {
  std::string_view left, right;
};

// Counts the colons before cutting, so "A:B:C" is refused with a count of 3 instead of being cut
// at its first colon.
Result<RangeParts, ModuleError> split_range(std::string_view piece) {
  std::size_t parts = 1;
  for (char c : piece) parts += c == ':';
  if (parts != 2)
    return err(ModuleError::invalid_parameters("expected range to contain exactly 2 elements, got " +
                                               std::to_string(parts) + ": " + quote(piece)));
  const std::size_t colon = piece.find(':');
  return RangeParts{piece.substr(0, colon), piece.substr(colon + 1)};
}

// Adds the whole piece to the error, so that a bad letter can be traced to its range and to the
// end it stands at.
Result<std::uint64_t, ModuleError> range_end(std::string_view letters, std::string_view piece, bool start) {
  auto v = column_from_letters(letters);
  if (!v)
    return err(std::move(v).error().with_context(std::string(start ? "invalid start element for range "
                                                                   : "invalid end element for range ") +
                                                 quote(piece)));
  return *v;
}

// A closed range X:Y, both ends given, as its first and last column.
Result<std::pair<std::uint64_t, std::uint64_t>, ModuleError> closed_range(std::string_view piece,
                                                                          const RangeParts& p) {
  auto a = range_end(p.left, piece, true);
  if (!a) return err(std::move(a).error());
  auto b = range_end(p.right, piece, false);
  if (!b) return err(std::move(b).error());
  // Both ends are inclusive, yet equal ends are refused: a single column is written "B", not
  // "B:B".
  if (*a == *b) return err(ModuleError::invalid_parameters("empty range: " + quote(piece)));
  if (*b < *a) return err(ModuleError::invalid_parameters("end of range is before start: " + quote(piece)));
  // The end is cut to the cap, which bounds the callers' expansion loops. A start already past the
  // cap leaves just that one column, so the later lookup still has a column to report.
  return std::pair{*a, std::min(*b, std::max(*a, kExpansionCap))};
}

// Empty pieces are kept, so "A,,B" and an empty text reach column_from_letters with an empty piece
// and fail there instead of being skipped.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = text.find(',', from);
    out.push_back(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

// Lists the available columns with the failing key, so the caller can see which numbers and names
// would have matched.
ModuleError not_found(const ColumnKey& key, std::span<const ColumnInfoNoDtype> available) {
  const IdxOrName which = std::holds_alternative<std::uint64_t>(key) ? IdxOrName::column(std::get<std::uint64_t>(key))
                                                                     : IdxOrName::name(std::get<std::string>(key));
  return ModuleError::column_not_found(which).with_context("available columns are: " + columns_debug(available));
}

}  // namespace

std::string_view column_name_from_text(ColumnNameFrom f) { return kNameFrom[static_cast<int>(f)].text; }
std::string_view column_name_from_debug(ColumnNameFrom f) { return kNameFrom[static_cast<int>(f)].debug; }
// Matches the lower-case text form exactly; the debug names are not accepted.
std::optional<ColumnNameFrom> parse_column_name_from(std::string_view text) {
  for (const auto& e : kNameFrom)
    if (e.text == text) return e.from;
  return std::nullopt;
}

std::string debug_quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up are not taken for control characters; they pass
  // through unchanged, which keeps UTF-8 sequences whole.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string column_debug(const ColumnInfoNoDtype& c) {
  return "ColumnInfoNoDtype { name: " + debug_quote(c.name) + ", index: " + std::to_string(c.index) +
         ", absolute_index: " + std::to_string(c.absolute_index) +
         ", column_name_from: " + std::string(column_name_from_debug(c.column_name_from)) + " }";
}

std::string columns_debug(std::span<const ColumnInfoNoDtype> cols) {
  std::string out = "[";
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i) out += ", ";
    out += column_debug(cols[i]);
  }
  return out + "]";
}

Result<std::uint64_t, ModuleError> column_from_letters(std::string_view letters) {
  if (letters.empty())
    return err(ModuleError::invalid_parameters("a column should have at least one character, got none"));
  // Letters are digits 1 to 26 in base 26, with one taken off at the end to start at 0: "AA" is 1
  // * 26 + 1 = 27, so column 26. The wider type holds the step that first passes 64 bits, so the
  // overflow can be seen after it.
  unsigned __int128 n = 0;
  bool overflow = false;
  std::size_t pos = 0;
  while (pos < letters.size()) {
    const std::size_t at = pos;
    // Decodes a whole character, not a byte, so the message can show a non-ASCII character intact.
    const char32_t cp = utf8::decode_next(letters, pos);
    if (cp < U'A' || cp > U'Z')
      return err(ModuleError::invalid_parameters("Char is not a valid column name: " +
                                                 utf8::lossy(letters.substr(at, pos - at))));
    // After an overflow the loop goes on without summing, so that an invalid character further on
    // is still reported in preference to the range error.
    if (!overflow) {
      n = n * 26 + static_cast<unsigned>(cp - U'A' + 1);
      overflow = n - 1 > UINT64_MAX;
    }
  }
  if (overflow) return err(ModuleError::invalid_parameters("column letters out of range: " + quote(letters)));
  return static_cast<std::uint64_t>(n - 1);
}

Result<UseColumns, ModuleError> parse_use_columns_text(std::string_view upper) {
  const auto pieces = split_commas(upper);
  bool open = false;
  // One open piece puts the whole list in the open form, since its extent depends on columns not
  // known until select_columns runs. A piece that contains a colon is not empty, so front and back
  // are valid.
  for (auto p : pieces)
    if (p.find(':') != std::string_view::npos && (p.front() == ':' || p.back() == ':')) open = true;
  if (open) {
    UseColumns::OpenRanges out;
    for (auto piece : pieces) {
      if (piece.find(':') == std::string_view::npos) {
        auto c = column_from_letters(piece);
        if (!c) return err(std::move(c).error());
        out.items.push_back({OpenItem::Kind::One, *c});
        continue;
      }
      auto parts = split_range(piece);
      if (!parts) return err(std::move(parts).error());
      // Only a bare ":" gets here with both sides empty.
      if (parts->left.empty() && parts->right.empty())
        return err(ModuleError::invalid_parameters("cannot have both start and end empty in range: " + quote(piece)));
      if (parts->right.empty()) {
        auto a = range_end(parts->left, piece, true);
        if (!a) return err(std::move(a).error());
        out.items.push_back({OpenItem::Kind::From, *a});
      } else if (parts->left.empty()) {
        auto b = range_end(parts->right, piece, false);
        if (!b) return err(std::move(b).error());
        out.items.push_back({OpenItem::Kind::UpTo, *b});
      } else {
        auto r = closed_range(piece, *parts);
        if (!r) return err(std::move(r).error());
        // Closed ranges become single columns in this form too, and items keep their written
        // order; repeats are dropped later by select_columns.
        for (std::uint64_t c = r->first; c <= r->second; ++c) out.items.push_back({OpenItem::Kind::One, c});
      }
    }
    return UseColumns{std::move(out)};
  }
  // The set sorts and removes repeats, so "C,A:B" and "A:C,B" both select 0, 1, 2. The open form
  // above keeps the written order instead.
  std::set<std::uint64_t> cols;
  for (auto piece : pieces) {
    if (piece.find(':') == std::string_view::npos) {
      auto c = column_from_letters(piece);
      if (!c) return err(std::move(c).error());
      cols.insert(*c);
      continue;
    }
    auto parts = split_range(piece);
    if (!parts) return err(std::move(parts).error());
    auto r = closed_range(piece, *parts);
    if (!r) return err(std::move(r).error());
    for (std::uint64_t c = r->first; c <= r->second; ++c) cols.insert(c);
  }
  UseColumns::Selection sel;
  for (auto c : cols) sel.items.emplace_back(c);
  return UseColumns{std::move(sel)};
}

std::optional<std::string> header_text(const Range& range, const Cell& cell) {
  switch (cell.kind) {
    case CellKind::String:
    case CellKind::SharedString: {
      // Shared-string texts are kept as the file has them; a name is text.
      const std::string_view t = range.text(cell);
      // Invalid UTF-8 is repaired here, so a column name is valid text whatever bytes the cell
      // holds.
      return utf8::valid(t) ? std::string(t) : utf8::lossy(t);
    }
    case CellKind::Int: return std::to_string(cell.i);
    case CellKind::Float: return turbo::plain_number(cell.f);
    // Without a text the caller falls back to a generated name.
    default: return std::nullopt;
  }
}

Result<std::vector<ColumnInfoNoDtype>, ModuleError> build_available_columns(const Range& range,
                                                                            const UseColumns& use,
                                                                            const HeaderMode& header) {
  // A range without cells has no first column to ask for, so numbering starts at 0.
  const std::uint64_t first = range.has_cells() ? range.first_col() : 0;
  const std::uint64_t width = range.width();
  std::vector<ColumnInfoNoDtype> cols;
  // Takes the position within the range and derives the sheet column from it; the three header
  // modes share it for columns that have no name of their own.
  auto generated = [&](std::uint64_t i) {
    return ColumnInfoNoDtype{generated_name(i), i, first + i, ColumnNameFrom::Generated};
  };
  if (std::holds_alternative<HeaderMode::None>(header.v)) {
    for (std::uint64_t i = 0; i < width; ++i) cols.push_back(generated(i));
  } else if (const auto* row = std::get_if<HeaderMode::Row>(&header.v)) {
    for (std::uint64_t i = 0; i < width; ++i) {
      const auto cell = range.at(row->row, i);
      std::optional<std::string> text = cell ? header_text(range, *cell) : std::nullopt;
      // Covers both an absent cell and one whose kind gives no text. A cell with an empty text is
      // different: it keeps its empty name and counts as looked up.
      if (!text) {
        cols.push_back(generated(i));
        continue;
      }
      // Runs before names are made unique, so two headers that differ only in NUL characters are
      // seen as the same name.
      std::erase(*text, '\0');
      cols.push_back({std::move(*text), i, first + i, ColumnNameFrom::LookedUp});
    }
  } else {
    const auto& names = std::get<HeaderMode::Given>(header.v).names;
    if (const auto* sel = std::get_if<UseColumns::Selection>(&use.v)) {
      // Names pair with selection items by position, not by sheet order: items 2, 0 with names
      // "x", "y" call column 2 "x" and column 0 "y". That needs equal lengths.
      if (sel->items.size() != names.size())
        return err(ModuleError::invalid_parameters(
            "column_names and use_columns must have the same length when a header is provided"));
      // Also guards the loop below, where std::get would throw on an item that holds a name.
      for (const auto& item : sel->items)
        if (const auto* name = std::get_if<std::string>(&item))
          return err(ModuleError::invalid_parameters(
              "use_columns can only contain integers when used with columns_names, got " + quote(*name)));
      for (std::uint64_t i = 0; i < width; ++i) {
        const std::uint64_t abs = first + i;
        std::size_t hit = sel->items.size();
        for (std::size_t k = 0; k < sel->items.size(); ++k)
          if (std::get<std::uint64_t>(sel->items[k]) == abs) {
            hit = k;
            // If a number is listed twice, the name beside its first occurrence is used.
            break;
          }
        // Columns outside the selection stay in the list under generated names. A selected number
        // outside the range gets no entry, so select_columns later reports it as not found.
        if (hit < names.size()) cols.push_back({names[hit], i, abs, ColumnNameFrom::Provided});
        else cols.push_back(generated(i));
      }
    } else {
      // Names fill the range from its first column. More names than columns extend the list past
      // the width: three names over two columns give three entries, and the loop below adds none.
      for (std::uint64_t j = 0; j < names.size(); ++j) cols.push_back({names[j], j, first + j, ColumnNameFrom::Provided});
      for (std::uint64_t i = names.size(); i < width; ++i) cols.push_back(generated(i));
    }
  }
  // Unique names, in column order: a taken name gets "_1", "_2", ... The
  // number to try next is kept per name, so a header of one name repeated
  // costs one try per column rather than one per earlier twin (the names it
  // passed over stay taken, so resuming there finds the same name). The set
  // views the final names in `cols`, which is not resized here.
  std::unordered_set<std::string_view> taken;
  std::unordered_map<std::string, std::uint64_t> next_suffix;
  for (auto& c : cols) {
    // The first column to use a name keeps it. A failed insert stores no view, so the name of a
    // later twin can be replaced without leaving the set pointing at old text.
    if (taken.insert(c.name).second) continue;
    std::uint64_t& k = next_suffix.try_emplace(c.name, 1).first->second;
    std::string candidate = c.name + "_" + std::to_string(k++);
    while (taken.contains(candidate)) candidate = c.name + "_" + std::to_string(k++);
    c.name = std::move(candidate);
    // Inserted only after the move, because the set must view the text where it finally lives.
    taken.insert(c.name);
  }
  return cols;
}

Result<std::vector<ColumnInfoNoDtype>, ModuleError> select_columns(const UseColumns& use,
                                                                   std::vector<ColumnInfoNoDtype> available) {
  // Returns columns in the order of the keys, not of the sheet, and fails as a whole on the first
  // key that matches nothing.
  auto by_keys = [&](const std::vector<ColumnKey>& keys) -> Result<std::vector<ColumnInfoNoDtype>, ModuleError> {
    // First position of each column number and name, so that a long key list
    // costs one lookup per key.
    std::unordered_map<std::uint64_t, std::size_t> by_number;
    std::unordered_map<std::string_view, std::size_t> by_name;
    // Runs backwards so that the earliest position is written last and wins.
    for (std::size_t i = available.size(); i-- > 0;) {
      by_number[available[i].absolute_index] = i;
      by_name[available[i].name] = i;
    }
    // Marks positions rather than keys, so a column asked for both by number and by name, or by
    // overlapping ranges, appears once, at its first mention.
    std::vector<bool> chosen(available.size(), false);
    std::vector<ColumnInfoNoDtype> out;
    for (const auto& key : keys) {
      std::size_t hit = available.size();
      if (const auto* n = std::get_if<std::uint64_t>(&key)) {
        if (auto it = by_number.find(*n); it != by_number.end()) hit = it->second;
      } else if (auto it = by_name.find(std::get<std::string>(key)); it != by_name.end()) {
        hit = it->second;
      }
      if (hit == available.size()) return err(not_found(key, available));
      if (!chosen[hit]) {
        chosen[hit] = true;
        // Copied, not moved: by_name views the names in available, and a later failure still lists
        // them.
        out.push_back(available[hit]);
      }
    }
    return out;
  };
  if (std::holds_alternative<UseColumns::All>(use.v)) return available;
  if (const auto* sel = std::get_if<UseColumns::Selection>(&use.v)) return by_keys(sel->items);
  if (const auto* open = std::get_if<UseColumns::OpenRanges>(&use.v)) {
    // The list is in ascending sheet order, so its last entry bounds the open ranges.
    const std::uint64_t last = available.empty() ? 0 : available.back().absolute_index;
    std::vector<ColumnKey> keys;
    for (const auto& item : open->items) {
      switch (item.kind) {
        case OpenItem::Kind::One: keys.emplace_back(item.column); break;
        case OpenItem::Kind::From:
          // A start past the last column adds no keys, so such a range selects nothing instead of
          // failing.
          for (std::uint64_t c = item.column; c <= last; ++c) keys.emplace_back(c);
          break;
        case OpenItem::Kind::UpTo:
          // The end is cut to the last column: with columns 0 to 3, ":Z" asks for 0 to 3 only, so
          // the missing ones raise no error.
          for (std::uint64_t c = 0; c <= std::min(item.column, last); ++c) keys.emplace_back(c);
          break;
      }
    }
    return by_keys(keys);
  }
  const auto& callable = std::get<UseColumns::Callable>(use.v);
  // A callable without a picker keeps all columns, the same as no selection.
  if (!callable.picker) return available;
  auto keep = callable.picker->pick(available);
  if (!keep) return err(std::move(keep).error());
  std::vector<ColumnInfoNoDtype> out;
  // The answer may differ in length from the list: columns without a flag are dropped and surplus
  // flags ignored. Sheet order is kept.
  for (std::size_t i = 0; i < available.size() && i < keep->size(); ++i)
    if ((*keep)[i]) out.push_back(available[i]);
  return out;
}

}  // namespace movir::reading
