#include "edit/tablenames.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "model/colnames.h"
#include "ooxml/decode.h"
#include "ooxml/xmltext.h"
#include "ooxml/xmlwrite.h"
#include "util/pool.h"
#include "util/quoted.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace movir::edit {

using namespace movir::ooxml;
using model::CachedValue;
using model::CellValue;

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::string compact(double v) {
  std::string n;
  write_compact_number(n, v);
  return n;
}

// ---- Header cells to names ------------------------------------------------------------

// Why a header cell gives its column no name, for the warning.
std::string why_unnamed(const CellValue& v) {
  const std::string as_text = " names no column (a header cell holds its column's name as text)";
  switch (v.kind) {
    case CellValue::Kind::Formula:
      return "the formula " + text::quoted(v.text.starts_with('=') ? v.text : "=" + v.text) +
             " names no column before it is calculated (a header cell holds its column's name as text)";
    case CellValue::Kind::Error: return "the error " + text::quoted(v.text) + as_text;
    case CellValue::Kind::DateTime: return "the date serial " + compact(v.number) + as_text;
    default: return "the cell is empty (a table's column names are not empty)";
  }
}

std::string cell_name(std::uint32_t row, std::uint32_t col) {
  std::string out;
  write_cell_ref(out, row, col);
  return out;
}

struct ColumnEntry {
  std::size_t name_begin = 0, name_end = 0;  // the name attribute's value in the part
  std::string name;                          // decoded
  bool has_name = false;
};

// The tableColumn entries of a table part, in order; none when one does not close.
std::optional<std::vector<ColumnEntry>> table_columns(std::string_view part) {
  auto block = find_block(part, "tableColumns");
  if (!block) return std::nullopt;
  std::vector<ColumnEntry> out;
  const std::string_view body = part.substr(0, block->body_end);
  std::size_t pos = block->body_begin;
  while (auto at = find_tag(body, "tableColumn", pos)) {
    auto span = closed_element(body, *at, "</tableColumn>");
    if (!span) return std::nullopt;
    pos = span->end;
    ColumnEntry entry;
    if (auto v = find_attr_value(body.substr(*at, span->tag_end - *at), "name")) {
      entry.has_name = true;
      entry.name_begin = *at + v->first;
      entry.name_end = *at + v->second;
      std::string scratch;
      entry.name = decode_escaped_text(body.substr(entry.name_begin, entry.name_end - entry.name_begin), scratch,
                                       TextPlace::Attribute)
                       .str();
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// ---- Structured references ------------------------------------------------------------

bool is_name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '\\' || c >= 0x80;
}

// A column name as a structured reference writes it: "[", "]", "#" and "'"
// each after a "'".
std::string escape_column(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  for (char c : name) {
    if (c == '[' || c == ']' || c == '#' || c == '\'') out += '\'';
    out += c;
  }
  return out;
}

std::string unescape_column(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// A name written bare after its table's bracket ("T[v]") holds letters,
// digits and "_" only; any other one stands in brackets of its own
// ("T[[net amount]]"), which every reader takes.
bool needs_brackets(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  });
}

// The position of the "]" closing the bracket at `open`; none when it does
// not close. A "'" takes the character after it literally.
std::optional<std::size_t> bracket_end(std::string_view f, std::size_t open) {
  int depth = 0;
  for (std::size_t j = open; j < f.size(); ++j) {
    const char c = f[j];
    if (c == '\'') {
      ++j;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return j;
    }
  }
  return std::nullopt;
}

// A string literal or a quoted sheet name starting at `at`: the position
// just after it (a doubled quote stands for one).
std::size_t skip_quoted(std::string_view f, std::size_t at) {
  const char q = f[at];
  std::size_t j = at + 1;
  while (j < f.size()) {
    if (f[j] == q) {
      if (j + 1 < f.size() && f[j + 1] == q) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return f.size();
}

// The renames of one table with their names folded once.
struct FoldedTable {
  std::string table;
  std::vector<std::pair<std::string, const std::string*>> columns;  // folded old name, new name
  const std::string* find(std::string_view escaped) const {
    const std::string key = unicode::lower_one_for_one(unescape_column(escaped));
    for (const auto& [from, to] : columns)
      if (from == key) return to;
    return nullptr;
  }
};

FoldedTable fold_table(const TableRenames& t) {
  FoldedTable out{unicode::lower_one_for_one(t.table), {}};
  for (const ColumnRename& c : t.columns) out.columns.emplace_back(unicode::lower_one_for_one(c.from), &c.to);
  return out;
}

// The bracket group of a structured reference, "[" to its "]" (both
// given), with the columns of `t` renamed; none when none is.
std::optional<std::string> rename_group(std::string_view group, const FoldedTable& t) {
  const std::string_view inner = group.substr(1, group.size() - 2);
  const std::size_t blanks = inner.find_first_not_of(" \t\r\n");
  const std::string_view lead = inner.substr(0, blanks == npos ? inner.size() : blanks);
  const std::string_view body = inner.substr(lead.size());
  if (body.empty() || body.front() == '#') return std::nullopt;
  // Bare: "[v]" or "[@v]".
  if (body.front() != '[' && !(body.front() == '@' && body.size() > 1 && body[1] == '[')) {
    const bool at = body.front() == '@';
    const std::string* to = t.find(at ? body.substr(1) : body);
    if (!to) return std::nullopt;
    std::string out = "[";
    out += lead;
    if (at) out += '@';
    if (needs_brackets(*to)) {
      out += '[';
      out += escape_column(*to);
      out += ']';
    } else {
      out += escape_column(*to);
    }
    out += ']';
    return out;
  }
  // A list of bracketed items ("[[#Headers],[v]:[w]]", "[@[v]]"): each
  // column item renamed, the text between them kept.
  std::string out;
  bool changed = false;
  std::size_t copied = 0, pos = 0;
  while (pos < inner.size()) {
    const std::size_t open = inner.find('[', pos);
    if (open == npos) break;
    auto close = bracket_end(inner, open);
    if (!close) return std::nullopt;
    pos = *close + 1;
    const std::string_view item = inner.substr(open + 1, *close - open - 1);
    if (item.empty() || item.front() == '#') continue;
    const std::string* to = t.find(item);
    if (!to) continue;
    out.append(inner.substr(copied, open + 1 - copied));
    out += escape_column(*to);
    copied = *close;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(inner.substr(copied));
  return "[" + out + "]";
}

}  // namespace

HeaderRenames rename_header_columns(std::string_view part, const std::map<CellKey, CellValue>& cells,
                                    std::string_view sheet) {
  HeaderRenames out;
  auto head = read_table_head(part);
  if (!head || !head->has_header || cells.empty()) return out;
  const CellRect& ref = head->ref;
  const auto first = cells.lower_bound(CellKey{ref.first_row, ref.first_col});
  if (first == cells.end() || first->first.first != ref.first_row || first->first.second > ref.last_col) return out;
  auto columns = table_columns(part);
  if (!columns) return out;
  const std::size_t width = std::min<std::size_t>(columns->size(), std::size_t{ref.last_col} - ref.first_col + 1);

  // Columns whose header cells were not set keep their names; the others
  // are named left to right, each apart from every name before it.
  std::vector<const CellValue*> set(width, nullptr);
  for (auto it = first; it != cells.end() && it->first.first == ref.first_row && it->first.second <= ref.last_col; ++it)
    if (it->first.second - ref.first_col < width) set[it->first.second - ref.first_col] = &it->second;
  std::map<std::string, std::size_t> taken;  // folded name -> its column
  for (std::size_t i = 0; i < width; ++i)
    if (!set[i] && (*columns)[i].has_name) taken.emplace(unicode::lower_one_for_one((*columns)[i].name), i);

  out.renames.table = head->name;
  std::vector<std::string> named(width);  // each column's name as named so far
  for (std::size_t i = 0; i < width; ++i) named[i] = (*columns)[i].name;
  for (std::size_t i = 0; i < width; ++i) {
    if (!set[i] || !(*columns)[i].has_name) continue;
    const CellValue& value = *set[i];
    const std::uint32_t col = ref.first_col + static_cast<std::uint32_t>(i);
    const std::string asked = model::header_text(value);
    std::string name = asked.empty() ? "Column" + std::to_string(i + 1) : asked;
    std::string why = asked.empty() ? why_unnamed(value) : std::string();
    std::string key = unicode::lower_one_for_one(name);
    if (auto owner = taken.find(key); owner != taken.end()) {
      if (why.empty())
        why = text::quoted(name) + " is the name of its column " + text::quoted(named[owner->second]) +
              " (names are compared ignoring case)";
      std::uint64_t k = 2;
      std::tie(name, key) = model::suffixed_column_name(name, taken, k);
    }
    taken.emplace(std::move(key), i);
    if (!why.empty())
      out.warnings.push_back("sheet " + text::quoted(sheet) + " cell " + cell_name(ref.first_row, col) + ": column " +
                             text::quoted((*columns)[i].name) + " of table " + text::quoted(head->name) +
                             " is named " + text::quoted(name) + ", since " + why);
    if (value.kind != CellValue::Kind::Text || value.text != name) out.cells.push_back({ref.first_row, col, name});
    if (name != (*columns)[i].name) out.renames.columns.push_back({(*columns)[i].name, name});
    named[i] = std::move(name);
  }
  if (out.renames.columns.empty()) return out;
  // The new names spliced over the old ones, last first.
  std::string text(part);
  for (std::size_t i = width; i-- > 0;) {
    const ColumnEntry& c = (*columns)[i];
    if (!set[i] || !c.has_name || named[i] == c.name) continue;
    std::string escaped;
    escape_xml(escaped, named[i], true);
    text.replace(c.name_begin, c.name_end - c.name_begin, escaped);
  }
  out.part = std::move(text);
  return out;
}

std::optional<std::string> rename_structured_refs(std::string_view f, const std::vector<TableRenames>& renames,
                                                  const TableRenames* own) {
  if (f.find('[') == npos) return std::nullopt;
  std::vector<FoldedTable> tables;
  for (const TableRenames& t : renames)
    if (!t.columns.empty()) tables.push_back(fold_table(t));
  std::optional<FoldedTable> own_table;
  if (own && !own->columns.empty()) own_table = fold_table(*own);
  const auto table_named = [&](std::string_view name) -> const FoldedTable* {
    const std::string key = unicode::lower_one_for_one(name);
    for (const FoldedTable& t : tables)
      if (t.table == key) return &t;
    return nullptr;
  };

  std::string out;
  std::size_t copied = 0, i = 0;
  bool changed = false;
  const auto rename_at = [&](std::size_t open, std::size_t close, const FoldedTable& t) {
    auto group = rename_group(f.substr(open, close + 1 - open), t);
    if (!group) return;
    out.append(f.substr(copied, open - copied));
    out += *group;
    copied = close + 1;
    changed = true;
  };
  while (i < f.size()) {
    const auto c = static_cast<unsigned char>(f[i]);
    if (c == '"' || c == '\'') {
      i = skip_quoted(f, i);
    } else if (c == '[') {
      auto close = bracket_end(f, i);
      if (!close) break;
      // Without a table name, inside a table's own column formula; never an
      // external workbook's number ("[1]Sheet1!A1").
      const bool bare = i == 0 || (!is_name_byte(static_cast<unsigned char>(f[i - 1])) && f[i - 1] != ']' && f[i - 1] != '!');
      const std::string_view inner = f.substr(i + 1, *close - i - 1);
      const bool number = !inner.empty() && inner.find_first_not_of("0123456789") == npos;
      if (own_table && bare && !number) rename_at(i, *close, *own_table);
      i = *close + 1;
    } else if (is_name_byte(c) && (i == 0 || !is_name_byte(static_cast<unsigned char>(f[i - 1])))) {
      std::size_t j = i;
      while (j < f.size() && is_name_byte(static_cast<unsigned char>(f[j]))) ++j;
      if (j < f.size() && f[j] == '[') {
        auto close = bracket_end(f, j);
        if (!close) break;
        // A table of another workbook ("Book.xlsx!T[v]") is not renamed.
        const bool external = i > 0 && f[i - 1] == '!';
        if (!external)
          if (const FoldedTable* t = table_named(f.substr(i, j - i))) rename_at(j, *close, *t);
        i = *close + 1;
      } else {
        i = j;
      }
    } else {
      ++i;
    }
  }
  if (!changed) return std::nullopt;
  out.append(f.substr(copied));
  return out;
}

std::optional<std::string> rename_in_elements(std::string_view text, std::string_view element,
                                              const std::vector<TableRenames>& renames, const TableRenames* own) {
  // Most parts name no structured reference at all.
  if (text.find('[') == npos) return std::nullopt;
  std::string scratch;
  return rewrite_element_texts(text, element, [&](std::string_view raw) -> std::optional<std::string> {
    if (raw.find('[') == npos) return std::nullopt;
    auto renamed = rename_structured_refs(decode_xml_entities(raw, scratch).view(), renames, own);
    if (!renamed) return std::nullopt;
    std::string out;
    escape_formula_text(out, *renamed);
    return out;
  });
}

bool rename_in_sheet(SheetXml& x, const std::vector<TableRenames>& renames) {
  // The pieces are apart from each other: each is read on its own core.
  std::vector<char> changed(x.rows.size(), 0);
  pool::for_each_index(x.rows.size(), [&](std::size_t i) {
    if (auto r = rename_in_elements(x.rows[i], "f", renames)) {
      replace_piece(x.rows[i], *r);
      changed[i] = 1;
    }
  });
  return std::find(changed.begin(), changed.end(), 1) != changed.end();
}

std::optional<std::string> rename_in_table_part(std::string_view part, const std::vector<TableRenames>& renames) {
  const TableRenames* own = nullptr;
  if (auto head = read_table_head(part)) {
    const std::string key = unicode::lower_one_for_one(head->name);
    for (const TableRenames& t : renames)
      if (unicode::lower_one_for_one(t.table) == key) own = &t;
  }
  std::string text(part);
  bool changed = false;
  for (std::string_view element : {"calculatedColumnFormula", "totalsRowFormula"})
    if (auto r = rename_in_elements(text, element, renames, own)) {
      text = std::move(*r);
      changed = true;
    }
  if (!changed) return std::nullopt;
  return text;
}

}  // namespace movir::edit
