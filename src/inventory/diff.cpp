#include "inventory/diff.h"

#include <cmath>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "inventory/scan.h"
#include "ooxml/a1ref.h"
#include "ooxml/cellwalk.h"
#include "ooxml/closure.h"
#include "ooxml/decode.h"
#include "ooxml/sheettext.h"
#include "ooxml/xml.h"
#include "package/archive.h"
#include "package/textruns.h"
#include "package/zipmin.h"
#include "turbo/scan/scan.h"
#include "util/cancel.h"
#include "util/pool.h"
#include "util/utf8.h"

namespace movir::inventory {

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;
using sheettext::PlainText;

namespace {

constexpr std::size_t npos = std::string_view::npos;

// A worksheet in the plain spelling from where its cell data's content
// begins, as the walk that wrote it placed it: the walk of its rows ends at
// the cell data's own end tag. A worksheet without cell data has no cells.
std::string_view cell_data(const sheettext::PlainText& part) {
  const auto& place = part.cell_data();
  if (!place || place->self_closing) return std::string_view();
  return part.view().substr(place->begin);
}

std::optional<std::string> decoded_text(std::optional<std::string_view> raw, std::string& scratch) {
  if (!raw) return std::nullopt;
  return scan::decoded(*raw, scratch);
}

std::optional<std::string> raw_text(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  return utf8::lossy(*raw);
}

// Equal after entity decoding, absent only equal to absent.
bool same_decoded(std::optional<std::string_view> a, std::optional<std::string_view> b, std::string& sa,
                  std::string& sb) {
  if (!a || !b) return !a && !b;
  return decode_xml_entities(*a, sa).view() == decode_xml_entities(*b, sb).view();
}

// Calls fn(text) for each text run of an inline string's content, in order:
// its rich runs, not its phonetic ones. False when it has none.
template <class Fn>
bool each_text_run(std::string_view s, Fn&& fn) {
  bool any = false;
  package::each_text_run(s, 0, s.size(), [&](std::size_t a, std::size_t b) {
    fn(s.substr(a, b - a));
    any = true;
  });
  return any;
}

// A row's cells placed as the readers place them, by column, a column
// given twice holding the later cell; nearly every row is so already.
void place_cells(DiffRow& row) {
  auto& cells = row.cells;
  const auto before = [](const DiffCell& x, const DiffCell& y) { return x.column < y.column; };
  if (std::adjacent_find(cells.begin(), cells.end(), [](const DiffCell& x, const DiffCell& y) {
        return x.column >= y.column;
      }) == cells.end())
    return;
  std::stable_sort(cells.begin(), cells.end(), before);
  std::vector<DiffCell> kept;
  kept.reserve(cells.size());
  for (const DiffCell& c : cells) {
    if (!kept.empty() && kept.back().column == c.column) kept.back() = c;
    else kept.push_back(c);
  }
  cells = std::move(kept);
}

// A side's rows as the walk reads them, streamed: the order nearly every
// sheet keeps, each row past the one before. ordered() turns false at the
// first row that is not, before it is compared.
class StreamedRows {
 public:
  StreamedRows(std::string_view data, std::string_view part) : rows_(data, part) {}
  Result<bool, TurboError> next(DiffRow& out) {
    auto more = rows_.next(out);
    if (more && *more) {
      ordered_ = ordered_ && (!any_ || out.index > last_) && out.strays.empty();
      any_ = true;
      last_ = out.index;
    }
    return more;
  }
  bool ordered() const { return ordered_; }

 private:
  DiffRows rows_;
  std::uint32_t last_ = 0;
  bool any_ = false, ordered_ = true;
};

// Calls fn(row) for each row `rows` gives (DiffRows, StreamedRows or
// PlacedRows), in turn, while fn says to go on: true once every row was
// given, false where fn stopped.
template <class Rows, class Fn>
Result<bool, TurboError> each_row(Rows& rows, Fn&& fn) {
  DiffRow row;
  cancel::Every look(4096);
  while (true) {
    look.step();
    auto more = rows.next(row);
    if (!more) return err(std::move(more).error());
    if (!*more) return true;
    if (!fn(row)) return false;
  }
}

// A side's rows all read and placed where the readers place them: by
// number, the cells of a number given twice in one row.
class PlacedRows {
 public:
  static Result<PlacedRows, TurboError> read(std::string_view data, std::string_view part) {
    PlacedRows out;
    DiffRows rows(data, part);
    auto read = each_row(rows, [&](const DiffRow& row) {
      out.rows_.push_back(row);
      out.rows_.back().strays.clear();
      // A cell whose r names another row goes there, after what the rows
      // before it put there.
      for (const auto& [index, cell] : row.strays) out.rows_.push_back(DiffRow{index, {cell}, {}});
      return true;
    });
    if (!read) return err(std::move(read).error());
    std::stable_sort(out.rows_.begin(), out.rows_.end(),
                     [](const DiffRow& x, const DiffRow& y) { return x.index < y.index; });
    std::vector<DiffRow> merged;
    merged.reserve(out.rows_.size());
    for (DiffRow& r : out.rows_) {
      if (!merged.empty() && merged.back().index == r.index) {
        merged.back().cells.insert(merged.back().cells.end(), r.cells.begin(), r.cells.end());
        place_cells(merged.back());
      } else {
        merged.push_back(std::move(r));
      }
    }
    out.rows_ = std::move(merged);
    return out;
  }
  Result<bool, TurboError> next(DiffRow& out) {
    if (at_ == rows_.size()) return false;
    out = std::move(rows_[at_++]);
    return true;
  }
  bool ordered() const { return true; }

 private:
  std::vector<DiffRow> rows_;
  std::size_t at_ = 0;
};

// The cell changes of one comparison run, with the sheet being compared.
class CellDiffer {
 public:
  explicit CellDiffer(std::vector<CellChange>& out) : out_(out) {}

  void set_sheet(std::string sheet) { sheet_ = std::move(sheet); }

  void one_sided(const DiffCell& c, std::uint32_t row, ChangeKind kind) {
    CellChange ch{sheet_, format_cell_a1(row, c.column), kind, std::nullopt, std::nullopt};
    (kind == ChangeKind::Removed ? ch.before : ch.after) = diff_value_text(c);
    out_.push_back(std::move(ch));
  }

  // Equal values, as a parser reads them: numbers and booleans as such,
  // their blanks collapsed (5E0 is 5.0, true is 1), one that does not read
  // as its type no value (as none at all), a shared string's index as a
  // number, and texts compared after decoding (their line ends are the
  // plain spelling's, a parser's), an inline string's runs joined first
  // (its one run read in place, as nearly every inline string has one).
  bool same_value(const DiffCell& a, const DiffCell& b) {
    if (!a.runs && !b.runs && a.type == b.type && (a.value || b.value)) {
      const std::string_view t = a.type.value_or(std::string_view());
      if (t.empty() || t == "n") {
        const auto read = [](const DiffCell& c) { return c.value ? cellwalk::cell_number(*c.value) : std::nullopt; };
        const auto x = read(a), y = read(b);
        if (!x || !y) return !x && !y;
        return *x == *y || (std::isnan(*x) && std::isnan(*y));
      }
      if (t == "b") {
        const auto read = [](const DiffCell& c) { return c.value ? cellwalk::cell_boolean(*c.value) : std::nullopt; };
        return read(a) == read(b);
      }
    }
    if (a.value && b.value && !a.runs && !b.runs && a.type == b.type) {
      const std::string_view t = a.type.value_or(std::string_view());
      if (t == "s") {
        const auto x = cellwalk::row_number(*a.value), y = cellwalk::row_number(*b.value);
        if (x && y) return *x == *y;
      }
    }
    const auto raw = [](const DiffCell& c, std::string& joined) -> std::optional<std::string_view> {
      if (!c.value || !c.runs) return c.value;
      // The spelling nearly every writer gives, read without a walk.
      const std::string_view v = *c.value;
      if (v.starts_with("<t>")) {
        const std::size_t close = v.find('<', 3);
        if (close != npos && v.compare(close, 4, "</t>") == 0 && close + 4 == v.size()) return v.substr(3, close - 3);
      }
      std::optional<std::string_view> first;
      bool many = false;
      each_text_run(*c.value, [&](std::string_view run) {
        if (!first) {
          first = run;
          return;
        }
        if (!many) joined.assign(*first);
        many = true;
        joined += run;
      });
      if (many) return std::string_view(joined);
      return first;
    };
    return same_decoded(raw(a, joined_a_), raw(b, joined_b_), scratch_a_, scratch_b_);
  }

  void row_cells(const DiffRow& row, ChangeKind kind) {
    for (const DiffCell& c : row.cells) one_sided(c, row.index, kind);
  }

  Result<bool, TurboError> sheet_cells(const PlainText& part, std::string_view name, ChangeKind kind) {
    const std::string_view data = cell_data(part);
    // Streamed while the rows come in order; else the changes so far are
    // taken back and every row placed first.
    const std::size_t mark = out_.size();
    StreamedRows streamed(data, name);
    auto done = one_side(streamed, kind);
    if (!done || *done) return done;
    out_.resize(mark);
    auto placed = PlacedRows::read(data, name);
    if (!placed) return err(std::move(placed).error());
    return one_side(*placed, kind);
  }

  // Every row of one side as `kind`; false where a row comes out of order.
  template <class Rows>
  Result<bool, TurboError> one_side(Rows& rows, ChangeKind kind) {
    return each_row(rows, [&](const DiffRow& row) {
      if (!rows.ordered()) return false;
      row_cells(row, kind);
      return true;
    });
  }

  void compare(const DiffCell& a, const DiffCell& b, std::uint32_t row) {
    if (!same_decoded(a.formula, b.formula, scratch_a_, scratch_b_)) {
      out_.push_back(CellChange{sheet_, format_cell_a1(row, a.column), ChangeKind::FormulaChanged,
                                decoded_text(a.formula, scratch_a_), decoded_text(b.formula, scratch_b_)});
    } else if (!same_value(a, b)) {
      out_.push_back(CellChange{sheet_, format_cell_a1(row, a.column), ChangeKind::ValueChanged, diff_value_text(a),
                                diff_value_text(b)});
    } else if (a.type != b.type) {
      out_.push_back(
          CellChange{sheet_, format_cell_a1(row, a.column), ChangeKind::TypeChanged, raw_text(a.type), raw_text(b.type)});
    }
  }

  // The cells of one row on both sides, merged by column.
  void rows(const DiffRow& a, const DiffRow& b) {
    std::size_t i = 0, k = 0;
    while (i < a.cells.size() || k < b.cells.size()) {
      const bool take_a = i < a.cells.size() && (k == b.cells.size() || a.cells[i].column < b.cells[k].column);
      const bool take_b = k < b.cells.size() && (i == a.cells.size() || b.cells[k].column < a.cells[i].column);
      if (take_a) {
        one_sided(a.cells[i++], a.index, ChangeKind::Removed);
      } else if (take_b) {
        one_sided(b.cells[k++], a.index, ChangeKind::Added);
      } else {
        compare(a.cells[i++], b.cells[k++], a.index);
      }
    }
  }

  // Rows are merged by number, each side's placed where the readers place
  // them: streamed while both come in ascending order, as nearly every
  // sheet's do; else the changes so far are taken back and every row of
  // both sides placed first.
  Result<bool, TurboError> sheets(const PlainText& a_part, const PlainText& b_part, std::string_view name) {
    const std::string_view ra = cell_data(a_part), rb = cell_data(b_part);
    const std::size_t mark = out_.size();
    StreamedRows streamed_a(ra, name), streamed_b(rb, name);
    auto done = merge(streamed_a, streamed_b);
    if (!done || *done) return done;
    out_.resize(mark);
    auto placed_a = PlacedRows::read(ra, name);
    if (!placed_a) return err(std::move(placed_a).error());
    auto placed_b = PlacedRows::read(rb, name);
    if (!placed_b) return err(std::move(placed_b).error());
    return merge(*placed_a, *placed_b);
  }

  // The rows of two sides merged by number; false where a row of either
  // comes out of order.
  template <class A, class B>
  Result<bool, TurboError> merge(A& side_a, B& side_b) {
    DiffRow a, b;
    bool have_a = false, have_b = false, read_a = true, read_b = true;
    cancel::Every look(4096);
    while (true) {
      look.step();
      if (read_a) {
        auto more = side_a.next(a);
        if (!more) return err(std::move(more).error());
        have_a = *more;
      }
      if (read_b) {
        auto more = side_b.next(b);
        if (!more) return err(std::move(more).error());
        have_b = *more;
      }
      if (!side_a.ordered() || !side_b.ordered()) return false;
      if (!have_a && !have_b) return true;
      read_a = have_a && (!have_b || a.index <= b.index);
      read_b = have_b && (!have_a || b.index <= a.index);
      if (read_a && read_b) rows(a, b);
      else if (read_a) row_cells(a, ChangeKind::Removed);
      else row_cells(b, ChangeKind::Added);
    }
  }

 private:
  std::vector<CellChange>& out_;
  std::string sheet_;
  std::string scratch_a_, scratch_b_;
  std::string joined_a_, joined_b_;
};

// A side's workbook part and the workbook's relationships, as far as they
// are there (read as every reader reads them, a prefix of their own
// namespace taken off).
struct WorkbookTexts {
  std::optional<mem::ByteVec> workbook, rels;
  std::string_view workbook_text() const { return workbook ? as_text(*workbook) : std::string_view(); }
  std::string_view rels_text() const { return rels ? as_text(*rels) : std::string_view(); }
  std::vector<WorkbookSheetPart> sheets() const { return workbook_sheet_parts(workbook_text(), rels_text()); }
};

Result<WorkbookTexts, TurboError> read_workbook_texts(std::string_view zip) {
  WorkbookTexts out;
  auto workbook = scan::inflate_named(zip, "xl/workbook.xml");
  if (!workbook) return err(std::move(workbook).error());
  out.workbook = std::move(*workbook);
  auto rels = scan::inflate_named(zip, "xl/_rels/workbook.xml.rels");
  if (!rels) return err(std::move(rels).error());
  out.rels = std::move(*rels);
  return out;
}

// One side's worksheet part: inflated (absent when the side has none), and
// its text walked in the plain spelling. The plain text may point into the
// inflated bytes, whose buffer a move of the record keeps in place.
struct SideText {
  Result<std::optional<mem::ByteVec>, TurboError> bytes = std::optional<mem::ByteVec>();
  std::optional<Result<PlainText, PartFault>> plain;  // when inflated
};

SideText read_side(std::string_view zip, std::string_view part) {
  SideText side;
  side.bytes = scan::inflate_named(zip, part);
  if (side.bytes && *side.bytes) {
    // SpreadsheetML written under a prefix compares as it reads: every
    // element of the sheet's namespace unprefixed.
    side.plain.emplace(sheettext::plain_part(as_text(**side.bytes), sheettext::References::AsRead,
                                             sheettext::Controls::Kept, sheettext::Prefixes::Dropped));
  }
  return side;
}

// Whether a changed part may be a worksheet that only the workbook's
// relationships can tell: worth reading the workbook parts for.
bool may_be_worksheet(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'x' && (ext[2] | 0x20) == 'm' && (ext[3] | 0x20) == 'l';
}

}  // namespace

std::string_view change_kind_text(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Added: return "added";
    case ChangeKind::Removed: return "removed";
    case ChangeKind::ValueChanged: return "value_changed";
    case ChangeKind::FormulaChanged: return "formula_changed";
    case ChangeKind::TypeChanged: return "type_changed";
  }
  return "value_changed";
}

std::string fallback_sheet_name(std::string_view part) {
  constexpr std::string_view kFolder = "xl/worksheets/", kExt = ".xml";
  if (part.starts_with(kFolder)) part.remove_prefix(kFolder.size());
  while (part.ends_with(kExt)) part.remove_suffix(kExt.size());
  if (part.size() >= 5 && part.starts_with("sheet")) return "Sheet" + utf8::lossy(part.substr(5));
  return utf8::lossy(part);
}

Result<std::vector<PartChange>, TurboError> diff_central_directories(std::string_view a, std::string_view b) {
  auto la = list_zip_entries(a);
  if (!la) return err(std::move(la).error());
  if (!la->warnings.empty()) return err(TurboError::format("corrupt central directory in a: " + la->warnings.front()));
  auto lb = list_zip_entries(b);
  if (!lb) return err(std::move(lb).error());
  if (!lb->warnings.empty()) return err(TurboError::format("corrupt central directory in b: " + lb->warnings.front()));
  // A name stored twice is compared by its later record.
  auto crcs = [](const ZipListing& l) {
    std::unordered_map<std::string_view, std::uint32_t> m;
    m.reserve(l.entries.size());
    for (const ArchiveEntry& e : l.entries) m[e.name] = e.crc32;
    return m;
  };
  const auto ma = crcs(*la);
  const auto mb = crcs(*lb);
  std::vector<PartChange> out;
  for (const auto& [name, crc] : ma) {
    const auto hit = mb.find(name);
    if (hit == mb.end())
      out.push_back(PartChange{std::string(name), ChangeKind::Removed});
    else if (hit->second != crc)
      out.push_back(PartChange{std::string(name), ChangeKind::ValueChanged});
  }
  for (const auto& [name, crc] : mb)
    if (!ma.contains(name)) out.push_back(PartChange{std::string(name), ChangeKind::Added});
  if (out.size() >= 2)
    std::sort(out.begin(), out.end(), [](const PartChange& x, const PartChange& y) { return x.name < y.name; });
  return out;
}

Result<bool, TurboError> DiffRows::next(DiffRow& out) {
  using cellwalk::Step;
  const auto stopped = [&] { return err(fault_error(part_, walk_.fault())); };
  std::size_t at = 0;
  const Step step = started_ ? walk_.next_row(pos_, at) : walk_.first_row(0, at);
  started_ = true;
  if (step == Step::End) return false;
  if (step != Step::Item) return stopped();
  cellwalk::Tag tag;
  if (walk_.row(at, tag) != Step::Item) return stopped();
  // The walk numbers the rows and cells: one without r follows the one
  // before it.
  out.index = static_cast<std::uint32_t>(std::min<std::uint64_t>(tag.number == 0 ? 0 : tag.number - 1, 0xFFFFFFFFu));
  out.cells.clear();
  out.strays.clear();
  pos_ = tag.gt + 1;
  if (tag.self_closing) return true;
  const std::string_view p = walk_.text();
  while (true) {
    cellwalk::Tag c;
    if (const Step got = walk_.cell(pos_, c); got != Step::Item) {
      if (got != Step::End) return stopped();
      place_cells(out);
      return true;
    }
    DiffCell cell;
    if (c.attrs.t.data()) cell.type = c.attrs.t;
    cell.column = static_cast<std::uint32_t>(std::min<std::uint64_t>(c.column - 1, 0xFFFFFFFFu));
    cell.runs = cell.type && *cell.type == "inlineStr";
    if (!c.self_closing) {
      cellwalk::Body body;
      if (walk_.body(c, body) != Step::Item) return stopped();
      if (body.formula_attrs) cell.formula = body.formula.of(p);
      const cellwalk::Span value = cell.runs ? body.inline_string : body.value;
      if (value) cell.value = value.of(p);
      pos_ = body.after;
    }
    if (const auto own = cellwalk::cell_row(c); own && *own != tag.number)
      out.strays.emplace_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(*own - 1, 0xFFFFFFFFu)), cell);
    else
      out.cells.push_back(cell);
  }
}

std::optional<std::string> diff_value_text(const DiffCell& cell) {
  std::string scratch;
  if (!cell.value) return std::nullopt;
  const std::string_view t = cell.type.value_or(std::string_view());
  if (!cell.runs && (t.empty() || t == "n" || t == "b")) {
    // A number or boolean as the readers read it: its blanks collapsed (a
    // line feed written "&#10;" among them), and none when it does not read
    // as its type.
    std::string text = scan::decoded(*cell.value, scratch);
    std::size_t from = 0, to = text.size();
    while (from < to && xml::is_space(text[from])) ++from;
    while (to > from && xml::is_space(text[to - 1])) --to;
    text = text.substr(from, to - from);
    if (t == "b" ? !cellwalk::cell_boolean(text) : !cellwalk::cell_number(text)) return std::nullopt;
    return text;
  }
  if (!cell.runs) return scan::decoded(*cell.value, scratch);
  std::string raw;
  if (!each_text_run(*cell.value, [&](std::string_view run) { raw += run; })) return std::nullopt;
  return scan::decoded(raw, scratch);
}

Result<WorkbookDiff, TurboError> diff_workbook_files(std::string_view a, std::string_view b) {
  auto parts = diff_central_directories(a, b);
  if (!parts) return err(std::move(parts).error());
  WorkbookDiff out;
  out.parts = std::move(*parts);
  out.identical = out.parts.empty();
  std::vector<std::string> names;
  names.reserve(out.parts.size());
  for (const PartChange& p : out.parts) names.push_back(p.name);
  // Worksheets are the parts named like them and the parts either side's
  // workbook gives its worksheets, whatever their names. The part list is
  // sorted by name bytes, so the kept worksheets are too.
  if (std::none_of(names.begin(), names.end(), may_be_worksheet)) return out;
  // A workbook that cannot be read names no worksheets; side a's failure
  // fails the call only when there are worksheets to compare (it names them).
  auto side_a = read_workbook_texts(a);
  auto side_b = read_workbook_texts(b);
  const std::vector<WorkbookSheetPart> a_sheets = side_a ? side_a->sheets() : std::vector<WorkbookSheetPart>();
  const std::vector<WorkbookSheetPart> b_sheets = side_b ? side_b->sheets() : std::vector<WorkbookSheetPart>();
  std::vector<std::string_view> related;
  for (const auto* list : {&a_sheets, &b_sheets})
    for (const WorkbookSheetPart& s : *list)
      if (s.worksheet) related.push_back(s.part);
  const std::vector<std::string_view> sheets = filter_worksheet_parts(names, related);
  if (sheets.empty()) return out;
  if (!side_a) return err(std::move(side_a).error());

  const std::string_view wb_text = side_a->workbook_text();
  if (side_a->workbook)
    if (auto e = check_part_closed("xl/workbook.xml", wb_text)) return err(std::move(*e));
  // Sheet names come from side a, as the workbook means them; a later sheet
  // naming the same part wins.
  std::unordered_map<std::string_view, std::string_view> names_by_path;
  for (const WorkbookSheetPart& s : a_sheets) names_by_path[s.part] = s.name;

  CellDiffer differ(out.cells);
  for (std::string_view part : sheets) {
    cancel::checkpoint();
    const auto named = names_by_path.find(part);
    differ.set_sheet(named != names_by_path.end() ? std::string(named->second) : fallback_sheet_name(part));
    // Each side is compared as an XML parser reads it, in the plain
    // spelling: a respelled sheet compares equal, and text the readers
    // refuse fails the call with their error. The two sides are inflated
    // and walked at once; their failures count in the order a's inflate,
    // b's, a's text, b's.
    std::vector<std::optional<SideText>> sides = pool::map_ordered<std::optional<SideText>>(
        2, [&](std::size_t i) { return std::optional<SideText>(read_side(i == 0 ? a : b, part)); });
    cancel::checkpoint();
    for (auto& side : sides)
      if (!side->bytes) return err(std::move(side->bytes).error());
    for (auto& side : sides)
      if (side->plain && !*side->plain) return err(fault_error(part, side->plain->error()));
    const SideText& sa = *sides[0];
    const SideText& sb = *sides[1];
    Result<bool, TurboError> done = true;
    if (sa.plain && sb.plain)
      done = differ.sheets(**sa.plain, **sb.plain, part);
    else if (sa.plain)
      done = differ.sheet_cells(**sa.plain, part, ChangeKind::Removed);
    else if (sb.plain)
      done = differ.sheet_cells(**sb.plain, part, ChangeKind::Added);
    if (!done) return err(std::move(done).error());
  }
  out.identical = out.parts.empty() && out.cells.empty();
  return out;
}

}  // namespace movir::inventory
