/*
 * Turns the bytes of a spreadsheet package into sheets, defined names, cell ranges and tables.
 * Opening it parses the workbook part, its relationships and the styles, and fills two vectors,
 * sheets and their part paths, that share one index. A cell read finds the sheet by name, loads
 * the shared strings if that is still to be done, inflates the sheet's part and hands its text to
 * the cell scan with the formats and date system kept from opening. Table parts are listed on
 * first request, and a table's rows are cut out of a fresh read of its whole sheet.
 */
#include "formats/xlsx/xlsx.h"

#include <algorithm>
#include <utility>

#include "formats/xlsx/cells.h"
#include "ooxml/closure.h"
#include "ooxml/sheettext.h"
#include "package/entrystream.h"
#include "package/parttext.h"
#include "package/rels.h"
#include "package/sst.h"
#include "package/zipmin.h"
#include "turbo/meta/props.h"
#include "turbo/meta/workbook.h"
#include "turbo/structural/tables.h"
#include "turbo/styles/styles.h"
#include "util/utf8.h"

namespace movir::formats::xlsx {

using formats::ReaderError;

namespace {

// Every text this reader fails with, in one place.
namespace texts {
inline std::string package(const ooxml::TurboError& e) { return "invalid xlsx package: " + e.text(); }
inline constexpr const char* kNoWorkbook = "invalid xlsx package: missing part: xl/workbook.xml";
// Takes a part path, or a phrase such as worksheet of "Data" when the sheet has no path to name.
inline std::string no_part(std::string_view path) { return "invalid xlsx package: missing part: " + std::string(path); }
inline std::string no_table(std::string_view name) { return "table not found: \"" + std::string(name) + "\""; }
inline std::string in_sheet(std::string_view sheet, const std::string& text) {
  return "in worksheet \"" + std::string(sheet) + "\": " + text;
}
}  // namespace texts

// A chart sheet holds no cells; a worksheet, a macro sheet and a dialog
// sheet are read alike.
bool holds_cells(formats::SheetKind kind) { return kind != formats::SheetKind::ChartSheet; }

struct SheetPart {
  std::string path;  // empty when the workbook names no part for it
};

// The sheet is kept as an index into sheets_ and parts_, which do not change once open() is done.
struct LoadedTable {
  turbo::TableInfo info;
  std::size_t sheet = 0;
};

// A table of a sheet the readers refuse: its name, and the refusal a load
// of it gives.
struct RefusedTable {
  std::string name;
  // Already carries the sheet's name, so table() hands it out unchanged.
  std::string why;
};

// open() must have succeeded before any other method is called, since it fills the sheet list that
// the others index into. Shared strings and tables are loaded later, each at most once with
// success.
class XlsxReader final : public formats::WorkbookReader {
 public:
  explicit XlsxReader(formats::SharedBytes bytes) : bytes_(std::move(bytes)) {}

  Result<Unit, ReaderError> open() {
    auto wb_part = read("xl/workbook.xml");
    if (!wb_part) return err(std::move(wb_part).error());
    // No workbook part is a failure here, while missing relationships or styles below only leave
    // their defaults.
    if (!wb_part->has_value()) return err(ReaderError{texts::kNoWorkbook});
    const std::string_view wb_text = package::as_text(**wb_part);
    // parse_workbook_xml returns no error of its own, so a part that does not close is refused
    // before a partial sheet list could pass for a whole one.
    if (auto e = ooxml::check_part_closed("xl/workbook.xml", wb_text)) return err(ReaderError{texts::package(*e)});
    turbo::WorkbookXml wb = turbo::parse_workbook_xml(wb_text);
    date1904_ = turbo::parse_workbook_props(package::part_as_read(wb_text).view()).date1904;

    auto rels_part = read("xl/_rels/workbook.xml.rels");
    if (!rels_part) return err(std::move(rels_part).error());
    // Without relationships every sheet is still listed, but with an empty path, so the failure
    // comes when its cells are read.
    const package::RelationshipMap rels = rels_part->has_value()
                                              ? package::parse_relationships(package::as_text(**rels_part))
                                              : package::RelationshipMap{};
    for (std::size_t i = 0; i < wb.sheets.size(); ++i) {
      const auto& entry = wb.sheets[i];
      formats::SheetInfo info;
      info.name = utf8::lossy(entry.name);
      // The cast holds only while both enums give the same number to the same state.
      info.visible = static_cast<formats::SheetVisible>(entry.state);
      SheetPart part;
      const package::Relationship* rel = entry.rel_id ? rels.find(*entry.rel_id) : nullptr;
      if (rel && !rel->external) {
        // Targets are relative to the workbook's folder: "worksheets/sheet1.xml" becomes
        // "xl/worksheets/sheet1.xml".
        part.path = package::resolve_part_path("xl/", rel->target);
        // A chart sheet is told by its relationship kind, the other two by a word in the target
        // path, so "macrosheets/sheet1.xml" gives MacroSheet. With no match the kind stays at its
        // default.
        if (rel->kind == package::RelKind::Chartsheet) info.kind = formats::SheetKind::ChartSheet;
        else if (rel->target.find("dialogsheet") != std::string::npos) info.kind = formats::SheetKind::DialogSheet;
        else if (rel->target.find("macrosheet") != std::string::npos) info.kind = formats::SheetKind::MacroSheet;
      }
      // Both vectors grow on every turn, even for a sheet without a part, so that one index means
      // the same sheet in both.
      sheets_.push_back(std::move(info));
      parts_.push_back(std::move(part));
    }
    for (auto& n : wb.defined_names) names_.push_back({utf8::lossy(n.name), utf8::lossy(n.value)});

    auto styles_part = read("xl/styles.xml");
    if (!styles_part) return err(std::move(styles_part).error());
    // With no styles part shapes_ stays empty, and every number then reads as Plain.
    if (styles_part->has_value()) {
      const std::string_view styles_text = package::as_text(**styles_part);
      if (auto e = ooxml::check_part_closed("xl/styles.xml", styles_text)) return err(ReaderError{texts::package(*e)});
      const turbo::StyleSheet styles = turbo::parse_styles_xml(styles_text);
      shapes_.reserve(styles.xf_number_formats.size());
      // One entry per cell format, in the style sheet's order: the cell scan looks shapes up by
      // format index, so leaving one out would shift all that follow.
      for (const auto& code : styles.xf_number_formats) shapes_.push_back(number_shape(code.view()));
    }
    return Unit{};
  }

  formats::FileFormat format() const override { return formats::FileFormat::Xlsx; }
  const std::vector<formats::SheetInfo>& sheets() const override { return sheets_; }
  std::vector<formats::DefinedNameText> defined_names() const override { return names_; }

  Result<formats::Range, ReaderError> read_range(std::string_view sheet) override { return read_sheet(sheet, false); }
  Result<formats::Range, ReaderError> read_range_by_ref(std::string_view sheet) override {
    return read_sheet(sheet, true);
  }

  bool has_tables_support() const override { return true; }
  bool tables_loaded() const override { return tables_.has_value(); }

  Result<Unit, ReaderError> load_tables() override {
    if (tables_) return Unit{};
    // Both lists are built aside and stored only at the end, so a failure halfway leaves the
    // tables unloaded and the next call starts over.
    std::vector<LoadedTable> all;
    std::vector<RefusedTable> refused;
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      if (!holds_cells(sheets_[i].kind) || parts_[i].path.empty()) continue;
      // A table is named through one of the sheet's relationships: a sheet
      // without any, as most large data sheets are, is not read at all.
      auto rels_part = read(rels_path(parts_[i].path));
      if (!rels_part) return err(std::move(rels_part).error());
      if (!rels_part->has_value()) continue;
      const package::RelationshipMap rels = package::parse_relationships(package::as_text(**rels_part));
      // Relationships that all lead outside the package, as hyperlinks do, cannot name a table
      // part, so the sheet is not inflated for them.
      if (std::none_of(rels.begin(), rels.end(), [](const auto& r) { return !r.second.external; })) continue;
      const std::string base = folder_of(parts_[i].path);
      auto part = read(parts_[i].path);
      // A sheet the readers refuse costs its own tables alone: they are left
      // out of the list, and asking for one gives the sheet's refusal.
      const auto refuse = [&](std::string why) -> Result<Unit, ReaderError> {
        // This step can fail too: a table part that cannot be read ends the whole load, not just
        // this sheet's share.
        auto names = table_names_of(rels, base);
        if (!names) return err(std::move(names).error());
        for (auto& name : *names) refused.push_back({std::move(name), texts::in_sheet(sheets_[i].name, why)});
        return Unit{};
      };
      if (!part) {
        if (auto done = refuse(part.error().text); !done) return done;
        continue;
      }
      // A sheet whose part is absent adds neither tables nor refusals, so asking for one of its
      // tables gives the plain not-found error.
      if (!part->has_value()) continue;
      // The table parts are named after the cell data, read as the turbo
      // reader reads them: under any prefix, in either namespace, under any
      // root.
      auto around = ooxml::sheettext::plain_around(package::as_text(**part));
      if (!around) {
        if (auto done = refuse(ooxml::fault_error(parts_[i].path, around.error()).text()); !done) return done;
        continue;
      }
      // The ids are looked for only in the text after the cell data, and their order there is the
      // order of the sheet's tables in the list.
      const auto ids = turbo::table_part_ids(around->tail());
      for (const auto& id : ids) {
        const package::Relationship* rel = rels.find(id);
        if (!rel || rel->external) continue;
        // Resolved against the sheet's own folder: from "xl/worksheets/", "../tables/table1.xml"
        // leads to "xl/tables/table1.xml".
        auto table_part = read(package::resolve_part_path(base, rel->target));
        if (!table_part) return err(std::move(table_part).error());
        if (!table_part->has_value()) continue;
        if (auto info = turbo::parse_table_part(package::as_text(**table_part), static_cast<std::uint32_t>(i)))
          all.push_back({std::move(*info), i});
      }
    }
    tables_ = std::move(all);
    refused_tables_ = std::move(refused);
    return Unit{};
  }

  std::vector<formats::TableEntry> tables() const override {
    std::vector<formats::TableEntry> out;
    // Being const, this does not load anything: the list is empty until load_tables() or table()
    // has succeeded.
    if (!tables_) return out;
    for (const auto& t : *tables_) out.push_back({utf8::lossy(t.info.name), sheets_[t.sheet].name});
    return out;
  }

  Result<formats::TableData, ReaderError> table(std::string_view name) override {
    if (auto loaded = load_tables(); !loaded) return err(std::move(loaded).error());
    const LoadedTable* found = nullptr;
    // The first table of a name wins when the name occurs twice.
    for (const auto& t : *tables_)
      if (t.info.name == name) {
        found = &t;
        break;
      }
    if (!found) {
      // Refusals are looked at only after the loaded tables, so a readable table wins over a
      // refused one of the same name.
      for (const auto& t : refused_tables_)
        if (t.name == name) return err(ReaderError{t.why});
      return err(ReaderError{texts::no_table(name)});
    }
    const turbo::TableInfo& info = found->info;
    // A table's rows never depend on where an earlier sheet load started.
    const formats::HeaderSetting kept = header_;
    header_ = {};
    auto whole = read_range(sheets_[found->sheet].name);
    // Put back before the result is examined, so that a failed read also leaves the caller's
    // setting as it was.
    header_ = kept;
    if (!whole) return err(std::move(whole).error());
    formats::TableData out;
    out.name = utf8::lossy(info.name);
    out.sheet_name = sheets_[found->sheet].name;
    for (const auto& c : info.columns) out.columns.push_back(utf8::lossy(c.name));
    // The corners are sorted first, so a reference written from bottom to top or right to left
    // gives the same area.
    const std::uint32_t top = std::min(info.ref.first_row, info.ref.last_row);
    const std::uint32_t bottom = std::max(info.ref.first_row, info.ref.last_row);
    const std::uint32_t left = std::min(info.ref.first_col, info.ref.last_col);
    const std::uint32_t right = std::max(info.ref.first_col, info.ref.last_col);
    // Rows count from 0 and the sum is taken in 64 bits so it cannot wrap. For A1:C10 with one
    // header and one totals row, top is 0 and bottom 9, so first is 1 and last_plus is 9: sheet
    // rows 2 to 9.
    const std::uint64_t first = std::uint64_t{top} + info.header_row_count;
    // The test keeps the unsigned subtraction from wrapping: more totals rows than bottom + 1 give
    // 0, which cut() turns into an empty range.
    const std::uint64_t last_plus = std::uint64_t{bottom} + 1 >= info.totals_row_count
                                        ? std::uint64_t{bottom} + 1 - info.totals_row_count
                                        : 0;
    out.data = cut(*whole, first, last_plus, left, right);
    return out;
  }

 private:
  using Part = std::optional<mem::ByteVec>;

  std::string_view zip() const { return package::as_text(*bytes_); }

  // Callers must tell three outcomes apart: an error when the package cannot be read, an empty
  // optional when it has no such part, and otherwise the inflated bytes, owned by the caller.
  Result<Part, ReaderError> read(std::string_view name) const {
    // A worksheet part may run to a gigabyte: read in slices, Ctrl-C is
    // seen while it inflates.
    auto part = package::read_zip_entry_in_slices(zip(), name);
    if (!part) return err(ReaderError{texts::package(part.error())});
    return std::move(part).value();
  }

  // The names of the table parts a sheet's relationships lead to, for a
  // sheet whose text cannot say which of them it holds.
  Result<std::vector<std::string>, ReaderError> table_names_of(const package::RelationshipMap& rels,
                                                               std::string_view base) const {
    std::vector<std::string> out;
    for (const auto& [id, rel] : rels) {
      if (rel.external || rel.kind != package::RelKind::Table) continue;
      auto table_part = read(package::resolve_part_path(base, rel.target));
      if (!table_part) return err(std::move(table_part).error());
      if (!table_part->has_value()) continue;
      // Only the name is kept, so the sheet index passed here does not matter.
      if (auto info = turbo::parse_table_part(package::as_text(**table_part), 0)) out.push_back(std::move(info->name));
    }
    return out;
  }

  // Keeps the closing slash, so "xl/worksheets/sheet1.xml" gives "xl/worksheets/"; a path without
  // a slash gives an empty folder.
  static std::string folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
  }
  // The relationships of "xl/worksheets/sheet1.xml" are at "xl/worksheets/_rels/sheet1.xml.rels".
  static std::string rels_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(path.substr(0, cut)) + "_rels/" + std::string(path.substr(cut)) + ".rels";
  }

  Result<Unit, ReaderError> ensure_shared_strings() {
    if (shared_loaded_) return Unit{};
    // Inflated and decoded in place: the part is held once, as the table.
    auto strings = package::read_shared_strings(zip());
    if (!strings) return err(ReaderError{texts::package(strings.error())});
    if (strings->has_value()) {
      auto table = std::make_shared<formats::TextTable>();
      table->strings = std::move(**strings);
      shared_ = std::move(table);
    }
    // Set also when the package has no shared strings, so they are not looked for again; after a
    // failure it stays false and the next read retries.
    shared_loaded_ = true;
    return Unit{};
  }

  Result<formats::Range, ReaderError> read_sheet(std::string_view name, bool borrow) {
    auto found = sheet_index(name);
    if (!found) return err(std::move(found).error());
    const std::size_t index = *found;
    // A chart sheet reads as an empty range, not as an error, and before any strings are loaded
    // for it.
    if (!holds_cells(sheets_[index].kind)) return formats::Range{};
    if (auto ok = ensure_shared_strings(); !ok) return err(std::move(ok).error());
    const std::string& path = parts_[index].path;
    if (path.empty()) return err(ReaderError{texts::no_part("worksheet of \"" + std::string(name) + "\"")});
    auto part = read(path);
    if (!part) return err(std::move(part).error());
    if (!part->has_value()) return err(ReaderError{texts::no_part(path)});
    CellContext ctx;
    ctx.shared = shared_;
    ctx.borrow = borrow;
    // The context only points at shapes_ and views the path; both are members of this reader and
    // outlive the scan.
    ctx.shapes = &shapes_;
    ctx.date1904 = date1904_;
    ctx.exact_row = header_.exact_row;
    ctx.part = path;
    auto range = scan_sheet_cells(package::as_text(**part), ctx);
    // Scan errors gain the sheet's name here, while errors from inflating the part pass through as
    // they are.
    if (!range) return err(ReaderError{texts::in_sheet(name, range.error().text)});
    return std::move(range).value();
  }

  // The table's data area of `whole`: sheet rows [first, last_plus) and
  // columns [left, right], a rectangle of its own whether filled or not, so
  // that declared column names keep their positions.
  static formats::Range cut(const formats::Range& whole, std::uint64_t first, std::uint64_t last_plus,
                            std::uint32_t left, std::uint32_t right) {
    formats::Range::Builder b;
    // The second test guards the narrowing to 32 bits at the end. last_plus is at most one past
    // the largest 32-bit row, so last_plus - 1 fits as well.
    if (first >= last_plus || first > UINT32_MAX) return formats::Range{};
    whole.for_each([&](std::uint64_t r, std::uint64_t c, const formats::Cell& cell) {
      // for_each counts from the range's own corner: in a range starting at sheet row 3, r = 2 is
      // sheet row 5.
      const std::uint64_t row = whole.first_row() + r, col = whole.first_col() + c;
      if (row < first || row >= last_plus || col < left || col > right) return;
      formats::Cell copy = cell;
      // Such text lies in the arena of `whole`, so it is copied and its offset set anew; a string
      // in the shared table keeps its reference, as the result is given the same table.
      const bool own_text = (cell.kind == formats::CellKind::String && !cell.in_table) ||
                            cell.kind == formats::CellKind::DateTimeIso || cell.kind == formats::CellKind::DurationIso;
      if (own_text) {
        // The offset must be taken before the append, while the arena's size is still where this
        // text will begin.
        copy.text_off = b.arena().size();
        b.arena().append(whole.text(cell));
      }
      b.add(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col), copy);
    });
    // The corners are inclusive here, hence last_plus - 1.
    return b.finish_box(static_cast<std::uint32_t>(first), left, static_cast<std::uint32_t>(last_plus - 1), right,
                        whole.table());
  }

  formats::SharedBytes bytes_;
  std::vector<formats::SheetInfo> sheets_;
  std::vector<SheetPart> parts_;
  std::vector<formats::DefinedNameText> names_;
  std::vector<NumberShape> shapes_;
  bool date1904_ = false;
  // A flag of its own, because a null shared_ can also mean that the package has no shared
  // strings.
  bool shared_loaded_ = false;
  std::shared_ptr<const formats::TextTable> shared_;
  // Unset means not loaded yet; an empty list means loaded with no tables found.
  std::optional<std::vector<LoadedTable>> tables_;
  std::vector<RefusedTable> refused_tables_;
};

}  // namespace

Result<formats::OpenedWorkbook, ReaderError> open_xlsx(formats::SharedBytes bytes) {
  auto reader = std::make_unique<XlsxReader>(std::move(bytes));
  // A reader that failed to open is dropped here, so callers only get one whose sheet list is
  // complete.
  if (auto opened = reader->open(); !opened) return err(std::move(opened).error());
  return formats::OpenedWorkbook(std::move(reader));
}

}  // namespace movir::formats::xlsx
