#include "edit/tablenames.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "edit/formulawalk.h"
#include "edit/storedtext.h"
#include "model/colnames.h"
#include "ooxml/decode.h"
#include "ooxml/limits.h"
#include "ooxml/xmltext.h"
#include "ooxml/xmlwrite.h"
#include "util/namefold.h"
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

// ---- Structured references ------------------------------------------------------------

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

// What one edit did to a table's columns, its names folded once.
struct FoldedTable {
  std::string table;
  const TableRenames* source = nullptr;
  std::vector<std::pair<std::string, const ColumnRename*>> columns;  // folded name before, in the order given
  bool deletes = false;  // some column is deleted: `columns` lists them all, in order

  // The place in `columns` of the column a reference writes as `escaped`; npos when none.
  std::size_t find(std::string_view escaped) const {
    const std::string key = unicode::fold_name(unescape_column(escaped));
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i].first == key) return i;
    return npos;
  }
  bool deleted(std::size_t i) const { return !columns[i].second->to; }
  const std::string& name_after(std::size_t i) const { return *columns[i].second->to; }
  bool renamed(std::size_t i) const { return !deleted(i) && name_after(i) != columns[i].second->from; }
};

std::vector<FoldedTable> fold_tables(const std::vector<TableRenames>& renames) {
  std::vector<FoldedTable> out;
  for (const TableRenames& t : renames) {
    if (t.columns.empty()) continue;
    FoldedTable f{unicode::fold_name(t.table), &t, {}, false};
    for (const ColumnRename& c : t.columns) {
      f.columns.emplace_back(unicode::fold_name(c.from), &c);
      f.deletes = f.deletes || !c.to;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// What the bracket group of a structured reference becomes.
struct GroupEdit {
  enum class Kind : std::uint8_t { Same, Changed, Gone } kind = Kind::Same;
  std::string text;          // Changed: the new group, "[" to "]"
  std::size_t column = npos;  // the first column renamed or deleted in it (its place in the table's columns)
};

// The bracket group of a structured reference, "[" to its "]" (both
// given), after the edit `t`: its columns named anew, a range of columns
// shrunk to those that remain, and Gone when it names only deleted columns.
GroupEdit edit_group(std::string_view group, const FoldedTable& t) {
  using Kind = GroupEdit::Kind;
  const std::string_view inner = group.substr(1, group.size() - 2);
  const std::size_t blanks = inner.find_first_not_of(" \t\r\n");
  const std::string_view lead = inner.substr(0, blanks == npos ? inner.size() : blanks);
  const std::string_view body = inner.substr(lead.size());
  if (body.empty() || body.front() == '#') return {};
  // Bare: "[v]" or "[@v]".
  if (body.front() != '[' && !(body.front() == '@' && body.size() > 1 && body[1] == '[')) {
    const bool at = body.front() == '@';
    const std::size_t i = t.find(at ? body.substr(1) : body);
    if (i == npos) return {};
    if (t.deleted(i)) return {Kind::Gone, {}, i};
    if (!t.renamed(i)) return {};
    const std::string& to = t.name_after(i);
    std::string out = "[";
    out += lead;
    if (at) out += '@';
    if (needs_brackets(to)) {
      out += '[';
      out += escape_column(to);
      out += ']';
    } else {
      out += escape_column(to);
    }
    out += ']';
    return {Kind::Changed, std::move(out), i};
  }
  // A list of bracketed items ("[[#Headers],[v]:[w]]", "[@[v]]"): the
  // column items, each with the column it names.
  struct Item {
    std::size_t open, close, column;
  };
  std::vector<Item> items;
  std::size_t pos = 0;
  while (pos < inner.size()) {
    const std::size_t open = inner.find('[', pos);
    if (open == npos) break;
    auto close = formulawalk::bracket_end(inner, open);
    if (!close) return {};
    pos = *close + 1;
    const std::string_view item = inner.substr(open + 1, *close - open - 1);
    if (item.empty() || item.front() == '#') continue;
    items.push_back({open, *close, t.find(item)});
  }
  std::vector<std::pair<std::size_t, std::size_t>> named;  // item, column it names after the edit
  for (std::size_t k = 0; k < items.size(); ++k) {
    const Item& a = items[k];
    const bool range =
        k + 1 < items.size() &&
        unicode::trim_white_space(inner.substr(a.close + 1, items[k + 1].open - a.close - 1)) == ":";
    if (range && t.deletes && a.column != npos && items[k + 1].column != npos) {
      // The ends that remain: each end moves toward the other past deleted columns.
      const std::size_t ia = a.column, ib = items[k + 1].column;
      const std::ptrdiff_t step = ia <= ib ? 1 : -1;
      std::size_t na = ia, nb = ib;
      while (t.deleted(na) && na != ib) na += step;
      if (t.deleted(na)) return {Kind::Gone, {}, ia};
      while (t.deleted(nb)) nb -= step;
      if (na != ia || t.renamed(na)) named.emplace_back(k, na);
      if (nb != ib || t.renamed(nb)) named.emplace_back(k + 1, nb);
      ++k;
      continue;
    }
    if (a.column == npos) continue;
    if (t.deleted(a.column)) return {Kind::Gone, {}, a.column};
    if (t.renamed(a.column)) named.emplace_back(k, a.column);
  }
  if (named.empty()) return {};
  std::string out = "[";
  std::size_t copied = 0;
  for (const auto& [k, column] : named) {
    out.append(inner.substr(copied, items[k].open + 1 - copied));
    out += escape_column(t.name_after(column));
    copied = items[k].close;
  }
  out.append(inner.substr(copied));
  out += ']';
  return {Kind::Changed, std::move(out), items[named.front().first].column};
}

// The first reference of a formula that an edit wrote longer: its table and
// the column renamed or deleted in it.
struct Growth {
  const FoldedTable* table = nullptr;
  std::size_t column = npos;
};

// One edit's pass over a formula, through the walk every formula rewrite of
// the editor takes: references to `t`'s columns follow the edit.
class StructuredPass {
 public:
  StructuredPass(std::string_view f, const FoldedTable& t, bool own) : f_(f), t_(t), own_(own) {}

  const Growth& grown() const { return grown_; }

  std::optional<std::string> run() {
    formulawalk::walk(f_, *this);
    if (!changed_) return std::nullopt;
    out_.append(f_.substr(copied_));
    return std::move(out_);
  }

  std::size_t reference(std::size_t at, const formulawalk::Qualifier&) { return at; }

  void structured(std::size_t name, std::size_t open, std::size_t close, const formulawalk::Qualifier& q) {
    // A table of another workbook ("Book.xlsx!T[v]") is not this one's.
    if (q.kind != formulawalk::Qualifier::Kind::None) return;
    if (unicode::fold_name(f_.substr(name, open - name)) == t_.table) apply(name, open, close);
  }

  // Without a table name, inside a table's own column formula; never an
  // external workbook's number ("[1]").
  void brackets(std::size_t open, std::size_t close) {
    if (!own_ || (open > 0 && (f_[open - 1] == ']' || f_[open - 1] == '!'))) return;
    const std::string_view inner = f_.substr(open + 1, close - open - 1);
    if (!inner.empty() && inner.find_first_not_of("0123456789") == npos) return;
    apply(open, open, close);
  }

 private:
  // The reference f[from, close], its group f[open, close].
  void apply(std::size_t from, std::size_t open, std::size_t close) {
    GroupEdit e = edit_group(f_.substr(open, close + 1 - open), t_);
    if (e.kind == GroupEdit::Kind::Same) return;
    const bool gone = e.kind == GroupEdit::Kind::Gone;
    const std::size_t begin = gone ? from : open;
    out_.append(f_.substr(copied_, begin - copied_));
    const std::string_view written = gone ? std::string_view("#REF!") : std::string_view(e.text);
    if (!grown_.table && written.size() > close + 1 - begin) grown_ = {&t_, e.column};
    out_ += written;
    copied_ = close + 1;
    changed_ = true;
  }

  std::string_view f_;
  const FoldedTable& t_;
  bool own_;
  bool changed_ = false;
  std::size_t copied_ = 0;
  std::string out_;
  Growth grown_;
};

std::optional<std::string> apply_renames(std::string_view f, const std::vector<FoldedTable>& tables,
                                         std::string_view own, Growth* grown = nullptr) {
  if (f.find('[') == npos) return std::nullopt;
  const std::string own_key = own.empty() ? std::string() : unicode::fold_name(own);
  std::optional<std::string> current;
  for (const FoldedTable& t : tables) {
    StructuredPass pass(current ? std::string_view(*current) : f, t, !own.empty() && own_key == t.table);
    if (auto r = pass.run()) {
      current = std::move(*r);
      if (grown && !grown->table) *grown = pass.grown();
    }
  }
  return current;
}

std::size_t count_chars(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Where the element whose text begins at `at` stands, as a refusal names
// it: a cell formula's cell ("B7"), a defined name's name, a table column
// formula's column; empty when that cannot be read.
std::string place_of(std::string_view text, std::size_t at, std::string_view element) {
  const std::string_view before = text.substr(0, at);
  if (element == "f") {
    for (std::size_t lt = before.rfind("<c"); lt != npos; lt = lt == 0 ? npos : before.rfind("<c", lt - 1)) {
      const char next = lt + 2 < before.size() ? before[lt + 2] : '\0';
      if (next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '>') continue;
      const std::string_view tag = before.substr(lt, before.find('>', lt) - lt);
      auto r = read_attr(tag, "r");
      return r ? *r : std::string();
    }
    return {};
  }
  // A defined name's own start tag names it; a table's column formula
  // stands inside its column's.
  std::size_t lt = element == "definedName" ? before.rfind('<') : before.rfind("<tableColumn");
  if (lt == npos) return {};
  auto name = read_attr(before.substr(lt, before.find('>', lt) - lt), "name");
  if (!name) return {};
  std::string scratch;
  return std::string(decode_xml_entities(*name, scratch).view());
}

std::optional<std::string> renamed_elements(std::string_view text, std::string_view element,
                                            const std::vector<FoldedTable>& tables, std::string_view own,
                                            std::optional<LongFormula>* too_long = nullptr) {
  // Most parts name no structured reference at all.
  if (tables.empty() || text.find('[') == npos) return std::nullopt;
  return rewrite_element_texts(text, element, [&](std::string_view raw) -> std::optional<std::string> {
    if (raw.find('[') == npos) return std::nullopt;
    return rewrite_stored_formula(raw, [&](std::string_view before) -> std::optional<std::string> {
      Growth grown;
      auto renamed = apply_renames(before, tables, own, too_long ? &grown : nullptr);
      if (!renamed) return std::nullopt;
      // Only a formula the edit wrote longer is looked at: one the file
      // already held past the limit is not this edit's doing.
      if (too_long && !*too_long && grown.table && grown.column < grown.table->columns.size() &&
          renamed->size() > kMaxFormulaChars) {
        const std::size_t chars = count_chars(*renamed);
        if (chars > kMaxFormulaChars && chars > count_chars(before)) {
          const ColumnRename& c = *grown.table->columns[grown.column].second;
          *too_long = LongFormula{grown.table->source->table, c.from, c.to,
                                  place_of(text, static_cast<std::size_t>(raw.data() - text.data()), element), chars};
        }
      }
      return renamed;
    });
  });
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
  auto columns = read_table_columns(part);
  if (!columns) return out;
  const std::size_t width = std::min<std::size_t>(columns->size(), std::size_t{ref.last_col} - ref.first_col + 1);

  // Columns whose header cells were not set keep their names; the others
  // are named left to right, each apart from every name before it.
  std::vector<const CellValue*> set(width, nullptr);
  for (auto it = first; it != cells.end() && it->first.first == ref.first_row && it->first.second <= ref.last_col; ++it)
    if (it->first.second - ref.first_col < width) set[it->first.second - ref.first_col] = &it->second;
  std::map<std::string, std::size_t> taken;  // folded name -> its column
  for (std::size_t i = 0; i < width; ++i)
    if (!set[i] && (*columns)[i].has_name) taken.emplace(unicode::fold_name((*columns)[i].name), i);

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
    std::string key = unicode::fold_name(name);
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
    const TableColumnEntry& c = (*columns)[i];
    if (!set[i] || !c.has_name || named[i] == c.name) continue;
    std::string escaped;
    escape_xml(escaped, named[i], true);
    text.replace(c.name_begin, c.name_end - c.name_begin, escaped);
  }
  out.part = std::move(text);
  return out;
}

std::string long_formula_refusal(const LongFormula& f, std::string_view where) {
  std::string out = f.to ? "cannot rename column '" + f.column + "' of table '" + f.table + "' to '" + *f.to + "'"
                         : "cannot delete column '" + f.column + "' of table '" + f.table + "'";
  out += ": refused because it would make the formula in ";
  out += where;
  out += " " + std::to_string(f.chars) + " characters long, longer than " + std::to_string(kMaxFormulaChars) +
         ", the most spreadsheet applications read";
  return out;
}

std::optional<std::string> rename_structured_refs(std::string_view f, const std::vector<TableRenames>& renames,
                                                  std::string_view own) {
  if (f.find('[') == npos) return std::nullopt;
  return apply_renames(f, fold_tables(renames), own);
}

std::optional<std::string> rename_in_elements(std::string_view text, std::string_view element,
                                              const std::vector<TableRenames>& renames, std::string_view own,
                                              std::optional<LongFormula>* too_long) {
  if (text.find('[') == npos) return std::nullopt;
  return renamed_elements(text, element, fold_tables(renames), own, too_long);
}

bool rename_in_sheet(SheetXml& x, const std::vector<TableRenames>& renames, std::optional<LongFormula>* too_long) {
  const std::vector<FoldedTable> tables = fold_tables(renames);
  // The pieces are apart from each other: each is read on its own core, and
  // the first piece's long formula, in sheet order, is the one reported.
  std::vector<char> changed(x.rows.size(), 0);
  std::vector<std::optional<LongFormula>> long_ones(too_long ? x.rows.size() : 0);
  pool::for_each_index(x.rows.size(), [&](std::size_t i) {
    if (auto r = renamed_elements(x.rows[i], "f", tables, {}, too_long ? &long_ones[i] : nullptr)) {
      replace_piece(x.rows[i], *r);
      changed[i] = 1;
    }
  });
  if (too_long && !*too_long)
    for (std::optional<LongFormula>& l : long_ones)
      if (l) {
        *too_long = std::move(l);
        break;
      }
  return std::find(changed.begin(), changed.end(), 1) != changed.end();
}

std::optional<std::string> rename_in_table_part(std::string_view part, const std::vector<TableRenames>& renames,
                                                std::optional<LongFormula>* too_long) {
  const auto head = read_table_head(part);
  const std::vector<FoldedTable> tables = fold_tables(renames);
  std::string text(part);
  bool changed = false;
  for (std::string_view element : {"calculatedColumnFormula", "totalsRowFormula"})
    if (auto r = renamed_elements(text, element, tables, head ? std::string_view(head->name) : std::string_view(),
                                  too_long)) {
      text = std::move(*r);
      changed = true;
    }
  if (!changed) return std::nullopt;
  return text;
}

}  // namespace movir::edit
