#include "edit/save.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "edit/controlfix.h"
#include "edit/drawingfix.h"
#include "edit/fixup.h"
#include "edit/moverange.h"
#include "edit/mutate.h"
#include "edit/namefix.h"
#include "edit/notesfix.h"
#include "edit/patch.h"
#include "edit/prefix.h"
#include "edit/rewrite.h"
#include "edit/sheetxml.h"
#include "edit/shiftxml.h"
#include "edit/tablefix.h"
#include "edit/tablenames.h"
#include "inventory/signatures.h"
#include "ooxml/closure.h"
#include "ooxml/limits.h"
#include "ooxml/plainxml.h"
#include "package/parttext.h"
#include "turbo/structural/pivots.h"
#include "turbo/structural/tables.h"
#include "util/numparse.h"
#include "util/pool.h"
#include "write/deflate.h"
#include "write/sst.h"
#include "write/style_engine.h"
#include "write/writer.h"
#include "write/zip.h"

namespace movir::edit {

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
constexpr std::string_view kStylesPart = "xl/styles.xml";
constexpr std::string_view kContentTypes = "[Content_Types].xml";
constexpr std::string_view kRootRels = "_rels/.rels";
constexpr std::string_view kWorkbookRels = "xl/_rels/workbook.xml.rels";

using PartMap = std::map<std::string, std::string, std::less<>>;
// Text of small rewritten sheets gathered before they are compressed together.
constexpr std::size_t kSheetBatch = std::size_t{64} << 20;
using SheetMap = std::map<std::string, SheetXml, std::less<>>;

// The byte of the first entity a part's document type declares, in its
// internal subset before the root element; none without one. A parser reads
// a reference to it as the entity's text, which a part saved in the plain
// spelling would turn into the reference's own characters.
std::optional<std::size_t> declared_entity(std::string_view text) {
  auto root = read_root_tag(text);
  if (!root) return std::nullopt;
  const std::string_view prolog = text.substr(0, root->lt);
  const std::size_t doctype = prolog.find("<!DOCTYPE");
  if (doctype == std::string_view::npos) return std::nullopt;
  const std::size_t subset = prolog.find('[', doctype);
  if (subset == std::string_view::npos) return std::nullopt;
  const std::size_t entity = prolog.find("<!ENTITY", subset);
  if (entity == std::string_view::npos) return std::nullopt;
  return entity;
}

// Refused when part `name`, which the save writes, declares an entity.
Result<Unit, TurboError> check_entities(std::string_view name, std::string_view text) {
  if (const auto at = declared_entity(text))
    return err(TurboError::format(std::string(name) + ": its document type declares an entity at byte " +
                                  std::to_string(*at) + ", which a save cannot keep"));
  return Unit{};
}

// The relationships part of worksheet part `part`.
std::string sheet_rels_name(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  return "xl/worksheets/_rels/" + std::string(slash == std::string_view::npos ? part : part.substr(slash + 1)) + ".rels";
}

struct PivotRecord {
  std::string table;
  std::optional<std::string> cache;
};

class Saver {
 public:
  Saver(const WorkbookEdits& edits, std::vector<DroppedAttribute>* dropped, std::vector<std::string>* notes)
      : edits_(edits), engine_(write::new_style_engine()), reported_(dropped), notes_(notes) {}

  Result<std::string, TurboError> run() {
    if (auto r = style_pass(); !r) return err(std::move(r).error());
    for (const auto& [name, sheet] : edits_.sheets)
      if (sheet.touched && (!sheet.ops.empty() || !sheet.cells.empty())) recalc_ = true;
    for (const auto& [name, sheet] : edits_.sheets) {
      if (!sheet.touched) continue;
      if (auto r = save_sheet(name, sheet); !r) return err(std::move(r).error());
    }
    if (!renames_.empty())
      if (auto r = rename_references(); !r) return err(std::move(r).error());
    if (recalc_)
      if (auto r = mark_recalculation(); !r) return err(std::move(r).error());
    auto bytes = assemble();
    if (bytes && notes_ != nullptr)
      for (std::string& n : notes_list_) notes_->push_back(std::move(n));
    return bytes;
  }

 private:
  // A part of the source package as text (as_edited); none when the package
  // lacks it. The workbook part and the worksheets are refused when cut
  // short: what the rewrites do not find in them would be missing from the
  // new package.
  Result<std::optional<std::string>, TurboError> read(std::string_view name) {
    auto r = edits_.archive.read_part(name);
    if (!r) return err(std::move(r).error());
    if (!*r) return std::optional<std::string>();
    const std::string_view text = as_text(**r);
    if (name == kWorkbookPart)
      if (auto e = check_part_closed(name, text)) return err(std::move(*e));
    auto edited = as_edited(name, text);
    if (!edited) return err(std::move(edited).error());
    return std::optional<std::string>(std::move(*edited));
  }

  // A part's text as the byte-level edits read it. SpreadsheetML written
  // under a prefix is read without it, the tokenizer taking it off; the
  // prefix is noted, and goes back on when the part is written. The
  // worksheets, and the workbook part, the relationships and the content
  // types, which are patched as the readers read them, are read in the plain
  // spelling (a patched one is written in it), and so is any part holding
  // text a parser refuses; all of it written so that a parser takes it,
  // an attribute left out noted for the caller's warning. A worksheet a
  // parser refuses is refused as the readers refuse it; any other part is
  // then read as it stands.
  Result<std::string, TurboError> as_edited(std::string_view name, std::string_view text) {
    using namespace sheettext;
    using namespace xmlwalk;
    using namespace plainxml;
    std::string prefix = ooxml::xmlwalk::spelling_prefix(text);
    const Prefixes prefixes = prefix.empty() ? Prefixes::Sound : Prefixes::Dropped;
    std::optional<PlainText> plain;
    if (is_sheet_part(name)) {
      auto walked = plain_sheet_text(text, name, prefixes);
      if (!walked) return err(std::move(walked).error());
      plain = std::move(*walked);
    } else {
      const bool read_as_parsed = name == kWorkbookPart || name == kContentTypes || name.ends_with(".rels");
      if (prefix.empty() && !read_as_parsed && !ooxml::xmlwalk::may_hold_refused_text(text)) return std::string(text);
      auto walked = plain_xml(text, References::AsRead, Controls::Escaped, prefixes);
      if (!walked) return std::string(text);
      plain = std::move(*walked);
    }
    if (!prefix.empty()) prefixes_.insert_or_assign(std::string(name), std::move(prefix));
    if (!plain->dropped().empty()) dropped_.insert_or_assign(std::string(name), plain->dropped());
    return std::move(*plain).take();
  }

  // The attributes left out of part `name`, which is written: those its
  // reading left out (`list`, or as noted when it was read).
  void report_dropped(std::string_view name, const std::vector<xmlwalk::DroppedAttribute>* list = nullptr) {
    if (reported_ == nullptr) return;
    if (list == nullptr) {
      const auto it = dropped_.find(name);
      if (it == dropped_.end()) return;
      list = &it->second;
    }
    for (const xmlwalk::DroppedAttribute& d : *list)
      reported_->push_back(DroppedAttribute{std::string(name), d.element, d.attribute});
  }
  void report_dropped(std::string_view name, const std::vector<xmlwalk::DroppedAttribute>& list) {
    report_dropped(name, &list);
  }

  bool is_sheet_part(std::string_view name) const {
    for (const auto& [sheet, part] : edits_.archive.sheets)
      if (part == name) return true;
    return name.starts_with("xl/worksheets/") && name.ends_with(".xml");
  }

  // The latest text of a part: its rewritten version, else the package's.
  Result<std::optional<std::string>, TurboError> current(const PartMap& rewritten, std::string_view name) {
    if (auto it = rewritten.find(name); it != rewritten.end()) return std::optional<std::string>(it->second);
    return read(name);
  }

  // A part an edit of sheet `sheet` must read to make the references in it
  // follow (the sheet's notes, drawing and controls, every chart of the
  // book): its latest text, as stored or, with `as_read`, in the plain
  // spelling every reader reads; none when the package lacks it. One that
  // cannot be read (it does not inflate, disagrees with the archive's
  // listing, or a parser refuses it) refuses the save, naming the edit, the
  // sheet, the part and why: copied as stored, its references would not
  // follow, and nothing would say so.
  Result<std::optional<std::string>, TurboError> must_read(const PartMap& rewritten, std::string_view name,
                                                           const std::string& sheet, const EditOp& op,
                                                           bool as_read = false) {
    if (auto it = rewritten.find(name); it != rewritten.end()) return std::optional<std::string>(it->second);
    const auto refuse = [&](const TurboError& cause) {
      std::string_view why = cause.detail;
      // The cause without the part's name, which the refusal gives.
      if (why.starts_with(name) && why.substr(name.size()).starts_with(": ")) why.remove_prefix(name.size() + 2);
      return TurboError{cause.kind, "cannot " + describe_edit(op) + " in sheet '" + sheet + "': part '" +
                                        std::string(name) + "' cannot be read (" + std::string(why) + ")"};
    };
    auto r = edits_.archive.read_part(name);
    if (!r) return err(refuse(r.error()));
    if (!*r) return std::optional<std::string>();
    const std::string_view text = as_text(**r);
    if (const auto fault = plainxml::xml_fault(text)) return err(refuse(fault_error(name, *fault)));
    if (!as_read) return std::optional<std::string>(std::string(text));
    auto edited = as_edited(name, text);
    if (!edited) return err(refuse(edited.error()));
    return std::optional<std::string>(std::move(*edited));
  }

  Result<Unit, TurboError> style_pass() {
    for (const auto& [name, sheet] : edits_.sheets) {
      if (sheet.touched) changed_.insert(sheet_part_name(edits_, name));
      if (sheet.styles.empty()) continue;
      StyleIndexMap& map = style_maps_[name];
      for (const auto& [key, spec] : sheet.styles) {
        // A date given with a style that has no number format shows as a date.
        const auto value = sheet.cells.find(key);
        if (!spec.num_fmt && value != sheet.cells.end() && value->second.kind == model::CellValue::Kind::DateTime) {
          model::StyleSpec dated = spec;
          dated.num_fmt = std::string(write::auto_date_format(value->second.number));
          map[key] = write::register_cell_style(engine_, dated);
        } else {
          map[key] = write::register_cell_style(engine_, spec);
        }
      }
      styles_changed_ = true;
    }
    // Dates written without a pending style take their format from the
    // styles part, so it is opened before any sheet is rewritten.
    bool has_dates = false;
    for (const auto& [name, sheet] : edits_.sheets)
      for (const auto& [key, value] : sheet.cells) has_dates = has_dates || value.kind == model::CellValue::Kind::DateTime;
    if (!styles_changed_ && !has_dates) return Unit{};
    if (auto r = open_styles_patch(); !r) return r;
    for (auto& [name, map] : style_maps_)
      for (auto& [key, index] : map) index = patch_->map_cell_format(index);
    return Unit{};
  }

  Result<Unit, TurboError> open_styles_patch() {
    styles_changed_ = true;
    changed_.insert(std::string(kStylesPart));
    // A styles part that cannot be inflated counts as absent: the engine's
    // complete part replaces it. One cut short, or whose text disagrees with
    // the archive's listing, is refused, as its formats would be replaced
    // without a word.
    std::optional<std::string> source;
    auto r = edits_.archive.read_inflatable_part(kStylesPart);
    if (!r) return err(std::move(r).error());
    if (*r) {
      if (auto e = check_part_closed(kStylesPart, as_text(**r))) return err(std::move(*e));
      auto edited = as_edited(kStylesPart, as_text(**r));
      if (!edited) return err(std::move(edited).error());
      source = std::move(*edited);
    }
    patch_.emplace(std::move(source), engine_);
    return Unit{};
  }

  // The s text of a date written without a pending style, as the writer
  // gives dates a format: a cell whose format shows numbers as General gets
  // a copy of that format with the date format (the rest of it kept); a
  // format with a number format of its own stays. The styles patch is open:
  // the style pass opened it for every edit holding a date.
  std::optional<std::string> date_style(std::optional<std::string_view> existing, double serial) {
    const std::string_view code = write::auto_date_format(serial);
    if (!patch_->has_source()) {
      model::StyleSpec spec;
      spec.num_fmt = std::string(code);
      return std::to_string(patch_->map_cell_format(write::register_cell_style(engine_, spec)));
    }
    const std::uint32_t xf = existing ? num::parse_u32(*existing).value_or(0) : 0;
    std::uint32_t id = 0;
    for (const auto& [builtin, text] : write::builtin_num_fmts())
      if (text == code) id = builtin;
    if (auto dated = patch_->dated_cell_format(xf, id)) return std::to_string(*dated);
    return existing ? std::optional<std::string>(std::string(*existing)) : std::nullopt;
  }

  Result<Unit, TurboError> load_workbook() {
    if (workbook_read_) return Unit{};
    auto r = read(kWorkbookPart);
    if (!r) return err(std::move(r).error());
    workbook_ = std::move(*r);
    workbook_read_ = true;
    return Unit{};
  }

  Result<Unit, TurboError> load_cache_index() {
    if (cache_index_) return Unit{};
    cache_index_.emplace();
    auto wb = read(kWorkbookPart);
    if (!wb) return err(std::move(wb).error());
    if (!*wb) return Unit{};
    auto rels = read(kWorkbookRels);
    if (!rels) return err(std::move(rels).error());
    const RelationshipMap map = *rels ? parse_relationships(**rels) : RelationshipMap{};
    *cache_index_ = pivot_cache_parts(**wb, map);
    return Unit{};
  }

  Result<std::vector<PivotRecord>, TurboError> pivot_records(const RelationshipMap& rels) {
    std::vector<PivotRecord> records;
    for (const std::string& table : pivot_table_parts(rels)) {
      PivotRecord rec{table, std::nullopt};
      auto part = read(table);
      if (!part) return err(std::move(part).error());
      if (*part) {
        if (auto id = find_pivot_cache_id(**part)) {
          if (auto r = load_cache_index(); !r) return err(std::move(r).error());
          if (auto it = cache_index_->find(*id); it != cache_index_->end()) rec.cache = it->second;
        }
      }
      records.push_back(std::move(rec));
    }
    return records;
  }

  // A worksheet part in pieces: its rewritten version (taken out of the
  // map), else the package's.
  Result<std::optional<SheetXml>, TurboError> take_sheet(std::string_view part) {
    if (auto it = sheets_.find(part); it != sheets_.end()) {
      std::optional<SheetXml> x(std::move(it->second));
      sheets_.erase(it);
      return x;
    }
    return read_sheet_xml(edits_.archive, part);
  }

  Result<Unit, TurboError> save_sheet(const std::string& name, const SheetEdits& sheet) {
    const std::string part = sheet_part_name(edits_, name);
    // An earlier sheet's edit may already have moved this sheet's references.
    auto cur = take_sheet(part);
    if (!cur) return err(std::move(cur).error());
    std::optional<SheetXml> bytes = std::move(*cur);
    // A worksheet without cell data gets it at its place, everything else
    // kept, for the edits to land in.
    if (bytes) place_cell_data(*bytes);

    bool has_move = false;
    for (const EditOp& op : sheet.ops) has_move = has_move || op.kind == EditOpKind::MoveRange;
    const bool wants_refresh = !sheet.cells.empty() || has_move;
    std::vector<PivotRecord> pivots;
    std::vector<std::string> tables;
    if (!sheet.ops.empty() || (bytes && !sheet.cells.empty())) {
      auto rels_text = read(sheet_rels_name(part));
      if (!rels_text) return err(std::move(rels_text).error());
      rels_ = *rels_text ? parse_relationships(**rels_text) : RelationshipMap{};
      if (bytes) tables = sheet_tables(*bytes);
    }
    if (!sheet.ops.empty()) {
      auto recs = pivot_records(rels_);
      if (!recs) return err(std::move(recs).error());
      pivots = std::move(*recs);
    }

    if (!sheet.ops.empty()) {
      if (!bytes)
        return err(TurboError::refused("cannot " + describe_edit(sheet.ops.front()) + " in sheet '" + name +
                                       "': the sheet has no source XML to splice"));
      if (auto r = apply_ops(name, sheet, *bytes, pivots, tables); !r) return err(std::move(r).error());
    }
    if (wants_refresh)
      if (auto r = refresh_pivots(name, sheet); !r) return err(std::move(r).error());
    // Values set on a table's header row name its columns.
    SheetEdits header_cells;
    if (bytes && !sheet.cells.empty())
      if (auto r = rename_columns(name, sheet, tables, header_cells); !r) return err(std::move(r).error());

    const auto styles = style_maps_.find(name);
    const StyleIndexMap* style_map = styles == style_maps_.end() ? nullptr : &styles->second;
    const DateStyle dates = [this](std::optional<std::string_view> existing, double serial) {
      return date_style(existing, serial);
    };
    if (bytes) {
      rewrite_sheet_data(*bytes, sheet, style_map, &dates);
      if (!header_cells.cells.empty()) rewrite_sheet_data(*bytes, header_cells, nullptr);
      sheets_[part] = std::move(*bytes);
      return Unit{};
    }
    // No source part: a worksheet of the pending values alone.
    model::SheetModel model = model::new_sheet_model_cloned(name);
    for (const auto& [key, value] : sheet.cells) {
      if (model.rows.empty() || model.rows.back().row != key.first) {
        model.rows.emplace_back();
        model.rows.back().row = key.first;
      }
      model::CellModel cell;
      cell.value = value;
      cell.column = key.second;
      if (value.kind == model::CellValue::Kind::DateTime)
        if (auto s = date_style(std::nullopt, value.number)) cell.style = num::parse_u32(*s);
      model.rows.back().cells.push_back(std::move(cell));
    }
    write::SharedStringTable sst;
    sheets_[part] = split_sheet_xml(write::emit_sheet_for_overlay(model, false, false, sst));
    return Unit{};
  }

  // The table parts of a sheet, named after its sheet data (the element
  // lives at the end), through the sheet's relationships (rels_).
  std::vector<std::string> sheet_tables(const SheetXml& bytes) const {
    std::vector<std::string> tables;
    const std::string_view after = bytes.data == SheetXml::Data::None ? bytes.head : bytes.tail;
    for (const std::string& id : table_part_ids(after))
      if (const Relationship* rel = rels_.find(id)) tables.push_back(resolve_part_path("xl/worksheets/", rel->target));
    return tables;
  }

  Result<Unit, TurboError> apply_ops(const std::string& name, const SheetEdits& sheet, SheetXml& bytes,
                                     const std::vector<PivotRecord>& pivots, const std::vector<std::string>& tables) {
    for (const EditOp& op : sheet.ops) {
      if (op.kind == EditOpKind::MoveRange) {
        if (auto r = move_tables(name, op, bytes, tables); !r) return r;
        const RangeMove move{{op.first_row, op.first_col, op.last_row, op.last_col}, op.row_offset, op.col_offset,
                             op.translate};
        const auto linked = hyperlink_rel_ids(bytes.tail);
        if (move_range(bytes, move) == PartRewrite::Kind::Refused) return err(refused_edit_error(name, op));
        if (!linked.empty())
          if (auto r = drop_replaced_links(name, linked, bytes); !r) return r;
        if (auto r = fix_notes(name, op, NoteEdit(move), bytes); !r) return r;
        continue;
      }
      const ShiftEdit edit{op.is_column(), op.index, op.signed_amount()};
      std::string off_grid;
      const PartRewrite::Kind r =
          op.is_column() ? shift_columns(bytes, edit, name, &off_grid) : shift_rows(bytes, edit, name, &off_grid);
      if (r == PartRewrite::Kind::Refused && !off_grid.empty())
        return err(TurboError::refused("cannot " + describe_edit(op) + " in sheet '" + name +
                                       "': refused because it would push " + off_grid +
                                       (op.is_column() ? " past the sheet's last column (16,384)"
                                                       : " past the sheet's last row (1,048,576)")));
      if (r == PartRewrite::Kind::Refused) return err(refused_edit_error(name, op));
      // Every other worksheet's references into this sheet follow the edit.
      std::set<std::pair<std::string, std::string>> others(edits_.archive.sheets.begin(), edits_.archive.sheets.end());
      for (const auto& [other_name, other_part] : others) {
        if (other_name == name) continue;
        const auto it = sheets_.find(other_part);
        std::optional<SheetXml> read;
        if (it == sheets_.end()) {
          auto text = read_sheet_xml(edits_.archive, other_part);
          if (!text) return err(std::move(text).error());
          if (!*text) continue;
          read = std::move(*text);
        }
        SheetXml& other = read ? *read : it->second;
        const PartRewrite::Kind k = shift_foreign_refs(other, other_name, edit, name);
        if (k == PartRewrite::Kind::Refused) return err(overlapping_rewrite(name, op, other_part));
        if (read && k == PartRewrite::Kind::Rewritten) sheets_[other_part] = std::move(*read);
      }
      if (auto f = fix_tables(name, op, edit, tables, bytes); !f) return f;
      if (auto f = fix_table_formulas(name, edit, tables); !f) return f;
      if (auto f = fix_pivots(name, op, edit, pivots); !f) return f;
      if (auto wb = load_workbook(); !wb) return wb;
      if (workbook_)
        if (auto names = fix_defined_names(*workbook_, name, edit)) {
          workbook_ = std::move(*names);
          workbook_changed_ = true;
        }
      if (fix_sheet_refs(bytes, edit, name) == PartRewrite::Kind::Refused) return err(refused_edit_error(name, op));
      if (auto r = fix_notes(name, op, NoteEdit(edit), bytes); !r) return r;
      if (auto r = fix_controls(name, op, edit); !r) return r;
      if (auto r = fix_drawings(name, op, edit, bytes); !r) return r;
    }
    return Unit{};
  }

  // Every chart and chartEx part of the book, as the relationships of the
  // parts that draw them name them, each once; a chart's colour and style
  // parts, its shapes and its images name no cell and are never read. A
  // relationships part that cannot be read names none.
  const std::set<std::string, std::less<>>& chart_parts() {
    if (chart_parts_) return *chart_parts_;
    chart_parts_.emplace();
    for (const std::string& rels : edits_.archive.names) {
      const std::size_t folder = rels.rfind("_rels/");
      if (!rels.ends_with(".rels") || folder == std::string::npos || (folder != 0 && rels[folder - 1] != '/')) continue;
      auto text = edits_.archive.read_inflatable_part(rels);
      if (!text || !*text) continue;
      for (const auto& [id, rel] : parse_relationships(as_text(**text)))
        if (!rel.external && (rel.kind == RelKind::Chart || rel.kind == RelKind::ChartEx))
          chart_parts_->insert(resolve_part_path(rels.substr(0, folder), rel.target));
    }
    return *chart_parts_;
  }

  // The sheet's drawn objects follow its cells, its embedded objects' and
  // controls' own anchors with them, and every chart of the workbook the
  // cells it plots, wherever the chart is drawn.
  Result<Unit, TurboError> fix_drawings(const std::string& name, const EditOp& op, const ShiftEdit& edit,
                                        SheetXml& bytes) {
    if (fix_object_anchors(bytes, edit) == PartRewrite::Kind::Refused)
      return err(overlapping_rewrite(name, op, sheet_part_name(edits_, name)));
    const std::string_view after = bytes.data == SheetXml::Data::None ? bytes.head : bytes.tail;
    if (const auto drawing = sheet_drawing_part(rels_, after); drawing && !removed_.contains(*drawing)) {
      auto text = must_read(drawing_parts_, *drawing, name, op);
      if (!text) return err(std::move(text).error());
      if (*text) {
        PartRewrite r = fix_drawing_anchors(**text, edit);
        if (r.kind == PartRewrite::Kind::Refused) return err(overlapping_rewrite(name, op, *drawing));
        if (r.kind == PartRewrite::Kind::Rewritten) drawing_parts_[*drawing] = std::move(r.bytes);
      }
    }
    for (const std::string& chart : chart_parts()) {
      auto text = must_read(drawing_parts_, chart, name, op);
      if (!text) return err(std::move(text).error());
      if (!*text || !is_chart_part(**text)) continue;
      PartRewrite r = fix_chart_formulas(**text, edit, name);
      if (r.kind == PartRewrite::Kind::Refused) return err(overlapping_rewrite(name, op, chart));
      if (r.kind == PartRewrite::Kind::Rewritten) drawing_parts_[chart] = std::move(r.bytes);
    }
    return Unit{};
  }

  // The sheet's notes follow its cells: its comments, their shapes and its
  // threaded comments. A part left without notes leaves the package with its
  // relationship (its content type at assembly), and the shapes' drawing
  // with the sheet's legacyDrawing once the comments are gone too, as a
  // sheet that never had notes is written.
  Result<Unit, TurboError> fix_notes(const std::string& name, const EditOp& op, const NoteEdit& edit, SheetXml& bytes) {
    std::set<std::string, std::less<>> gone;  // relationship ids
    bool comments_left = false;
    for (const NotesPart& p : sheet_notes_parts(rels_, bytes.tail)) {
      if (removed_.contains(p.name)) continue;
      // The comments are SpreadsheetML, read as every reader reads them; the
      // threaded comments and the drawing are spliced as stored, in their
      // own namespaces and spelling.
      auto text = must_read(note_parts_, p.name, name, op, p.kind == NotesPart::Kind::Comments);
      if (!text) return err(std::move(text).error());
      if (!*text) continue;
      const NotesRewrite r = p.kind == NotesPart::Kind::Comments ? fix_comments_part(**text, edit)
                             : p.kind == NotesPart::Kind::Threaded ? fix_threaded_comments(**text, edit)
                                                                   : fix_vml_drawing(**text, edit);
      if (r.part.kind == PartRewrite::Kind::Refused && r.off_grid.empty())
        return err(overlapping_rewrite(name, op, p.name));
      if (r.part.kind == PartRewrite::Kind::Refused)
        return err(TurboError::refused("cannot " + describe_edit(op) + " in sheet '" + name +
                                       "': refused because it would push the note on " + r.off_grid +
                                       (op.is_column() ? " past the sheet's last column (16,384)"
                                                       : " past the sheet's last row (1,048,576)")));
      const bool goes = r.emptied && (p.kind != NotesPart::Kind::Vml || !comments_left);
      if (p.kind == NotesPart::Kind::Comments) comments_left = !r.emptied;
      if (goes) {
        note_parts_.erase(p.name);
        removed_.insert(p.name);
        gone.insert(p.rel_id);
        if (p.kind == NotesPart::Kind::Vml) {
          removed_.insert(rels_part_name(p.name));
          if (auto tail = remove_legacy_drawing(bytes.tail)) bytes.tail = std::move(*tail);
        }
      } else if (r.part.kind == PartRewrite::Kind::Rewritten) {
        note_parts_[p.name] = r.part.bytes;
      }
    }
    return drop_sheet_relationships(name, gone);
  }

  // The sheet's relationships without those of `ids`.
  Result<Unit, TurboError> drop_sheet_relationships(const std::string& name, const std::set<std::string, std::less<>>& ids) {
    if (ids.empty()) return Unit{};
    const std::string rels_name = sheet_rels_name(sheet_part_name(edits_, name));
    auto text = current(sheet_rels_, rels_name);
    if (!text) return err(std::move(text).error());
    if (*text)
      if (auto removed = remove_relationships(**text, ids)) sheet_rels_[rels_name] = std::move(*removed);
    return Unit{};
  }

  // Every form control's link and range follow the edit where they name
  // the edited sheet, on whichever worksheet the control stands: in its
  // shape of the sheet's VML drawing and in its properties part.
  Result<Unit, TurboError> fix_controls(const std::string& name, const EditOp& op, const ShiftEdit& edit) {
    const std::set<std::pair<std::string, std::string>> sheets(edits_.archive.sheets.begin(),
                                                               edits_.archive.sheets.end());
    for (const auto& [sheet, part] : sheets) {
      if (edits_.archive.chartsheets.contains(sheet)) continue;
      RelationshipMap others;
      if (sheet != name) {
        auto text = current(sheet_rels_, sheet_rels_name(part));
        if (!text) return err(std::move(text).error());
        if (!*text) continue;
        others = parse_relationships(**text);
      }
      for (const ControlPart& p : sheet_control_parts(sheet == name ? rels_ : others)) {
        if (removed_.contains(p.name) || linkless_.contains(p.name)) continue;
        PartMap& parts = p.vml ? note_parts_ : control_parts_;
        auto text = must_read(parts, p.name, name, op);
        if (!text) return err(std::move(text).error());
        if (!*text) continue;
        // A drawing of notes alone, or a control linked to no cell, is not
        // read again for the next edit.
        if ((**text).find(p.vml ? "Fmla" : "fmla") == std::string::npos) {
          linkless_.insert(p.name);
          continue;
        }
        PartRewrite r = p.vml ? fix_control_links(**text, edit, name, sheet)
                              : fix_control_properties(**text, edit, name, sheet);
        if (r.kind == PartRewrite::Kind::Refused) return err(overlapping_rewrite(name, op, p.name));
        if (r.kind == PartRewrite::Kind::Rewritten) parts[p.name] = std::move(r.bytes);
      }
    }
    return Unit{};
  }

  // The relationships of the links a move replaced (`linked`: those the
  // sheet's links named before it) leave the sheet's relationships part,
  // unless the sheet still names them.
  Result<Unit, TurboError> drop_replaced_links(const std::string& name, const std::set<std::string, std::less<>>& linked,
                                               const SheetXml& bytes) {
    const auto kept = hyperlink_rel_ids(bytes.tail);
    std::set<std::string, std::less<>> gone;
    for (const std::string& id : linked) {
      if (kept.contains(id)) continue;
      const Relationship* rel = rels_.find(id);
      if (rel == nullptr || rel->kind != RelKind::Hyperlink) continue;
      const std::string quoted = "\"" + id + "\"";
      if (bytes.head.find(quoted) != std::string::npos || bytes.tail.find(quoted) != std::string::npos) continue;
      gone.insert(id);
    }
    return drop_sheet_relationships(name, gone);
  }

  // A move that would cut a merge or a table's header row, or put a merge
  // in a table, is refused; a table lying wholly inside the source moves
  // with its cells. Checked on the sheet as the earlier edits left it.
  Result<Unit, TurboError> move_tables(const std::string& name, const EditOp& op, const SheetXml& bytes,
                                       const std::vector<std::string>& tables) {
    const CellRect src{op.first_row, op.first_col, op.last_row, op.last_col};
    const std::int64_t dr = op.row_offset, dc = op.col_offset;
    // A destination off the grid is the move's own refusal.
    if (src.first_row == 0 || src.first_col == 0 || src.last_row > kMaxRows || src.last_col > kMaxCols ||
        dr < -static_cast<std::int64_t>(kMaxRows) || dr > static_cast<std::int64_t>(kMaxRows) ||
        dc < -static_cast<std::int64_t>(kMaxCols) || dc > static_cast<std::int64_t>(kMaxCols) ||
        src.first_row + dr < 1 || src.last_row + dr > kMaxRows || src.first_col + dc < 1 || src.last_col + dc > kMaxCols)
      return Unit{};
    std::vector<TableHead> heads;
    std::vector<std::pair<const std::string*, std::string>> texts;
    for (const std::string& table : tables) {
      auto text = current(tables_, table);
      if (!text) return err(std::move(text).error());
      if (!*text) continue;
      if (auto head = read_table_head(**text)) {
        heads.push_back(std::move(*head));
        texts.emplace_back(&table, std::move(**text));
      }
    }
    const std::string_view tail = bytes.data == SheetXml::Data::None ? std::string_view() : std::string_view(bytes.tail);
    if (auto why = move_conflict(tail, heads, src, dr, dc))
      return err(TurboError::refused("cannot " + describe_edit(op) + " in sheet '" + name + "': refused because it would " +
                                     *why));
    for (auto& [table, text] : texts)
      if (auto moved = move_table_part(text, src, dr, dc)) tables_[*table] = std::move(*moved);
    return Unit{};
  }

  // The columns of the sheet's tables named after the values set on their
  // header rows; the header cells whose value is not the name as text go
  // into `header_cells`, to be written as the name.
  Result<Unit, TurboError> rename_columns(const std::string& name, const SheetEdits& sheet,
                                          const std::vector<std::string>& tables, SheetEdits& header_cells) {
    for (const std::string& table : tables) {
      auto text = current(tables_, table);
      if (!text) return err(std::move(text).error());
      if (!*text) continue;
      HeaderRenames r = rename_header_columns(**text, sheet.cells, name);
      if (r.part) tables_[table] = std::move(*r.part);
      if (!r.renames.columns.empty()) renames_.push_back(std::move(r.renames));
      for (std::string& w : r.warnings) notes_list_.push_back(std::move(w));
      for (TableHeaderCell& h : r.cells)
        header_cells.cells.insert_or_assign(CellKey{h.row, h.col}, model::CellValue::str(std::move(h.name)));
    }
    return Unit{};
  }

  // Every formula naming a renamed column names its new name, and one
  // naming only deleted columns is #REF!: the defined names and the tables'
  // column formulas here, the worksheets' formulas when they are compressed.
  Result<Unit, TurboError> rename_references() {
    if (auto r = load_workbook(); !r) return r;
    std::optional<LongFormula> too_long;
    if (workbook_)
      if (auto names = rename_in_elements(*workbook_, "definedName", renames_, {}, &too_long)) {
        if (too_long) return err(TurboError::refused(long_formula_refusal(*too_long, "defined name '" + too_long->place + "'")));
        workbook_ = std::move(*names);
        workbook_changed_ = true;
      }
    for (const std::string& part : edits_.archive.names) {
      if (!part.starts_with("xl/tables/") || !part.ends_with(".xml")) continue;
      auto text = current(tables_, part);
      if (!text) return err(std::move(text).error());
      if (!*text) continue;
      if (auto renamed = rename_in_table_part(**text, renames_, &too_long)) tables_[part] = std::move(*renamed);
      if (too_long) {
        const auto head = read_table_head(**text);
        return err(TurboError::refused(long_formula_refusal(
            *too_long, "column '" + too_long->place + "' of table '" + (head ? head->name : part) + "'")));
      }
    }
    return Unit{};
  }

  Result<Unit, TurboError> fix_tables(const std::string& name, const EditOp& op, const ShiftEdit& edit,
                                      const std::vector<std::string>& tables, SheetXml& bytes) {
    for (const std::string& table : tables) {
      auto text = current(tables_, table);
      if (!text) return err(std::move(text).error());
      if (!*text) continue;
      TableFix fix = fix_table_part(**text, edit);
      if (fix.part.kind == PartRewrite::Kind::Refused)
        return err(TurboError::refused("cannot " + describe_edit(op) + " in sheet '" + name +
                                       "': refused because it would corrupt table part '" + table +
                                       "' \u2014 it would delete the table's header row or delete every column of "
                                       "the table"));
      // The formulas naming deleted columns follow, as those naming renamed ones.
      if (!fix.columns.empty())
        if (auto head = read_table_head(**text)) renames_.push_back({std::move(head->name), std::move(fix.columns)});
      if (fix.part.kind == PartRewrite::Kind::Rewritten) tables_[table] = std::move(fix.part.bytes);
      // Header cells must hold their column's name as text, or the
      // application repairs the table on open.
      if (!fix.headers.empty()) {
        SheetEdits header_cells;
        for (TableHeaderCell& h : fix.headers)
          header_cells.cells.insert_or_assign(CellKey{h.row, h.col}, model::CellValue::str(std::move(h.name)));
        rewrite_sheet_data(bytes, header_cells, nullptr);
      }
    }
    return Unit{};
  }

  // Every table's column formulas follow the edit as cell formulas do,
  // wherever the table stands: its unqualified references name its own
  // sheet, which is the edited one only for the sheet's own tables.
  Result<Unit, TurboError> fix_table_formulas(const std::string& name, const ShiftEdit& edit,
                                              const std::vector<std::string>& tables) {
    std::set<std::string_view> seen;  // a name the archive lists twice is one part
    for (const std::string& part : edits_.archive.names) {
      if (!part.starts_with("xl/tables/") || !part.ends_with(".xml") || !seen.insert(part).second) continue;
      auto text = current(tables_, part);
      if (!text) return err(std::move(text).error());
      if (!*text) continue;
      const bool own = std::find(tables.begin(), tables.end(), part) != tables.end();
      if (auto shifted = shift_table_formulas(**text, edit, name, own ? std::string_view(name) : std::string_view()))
        tables_[part] = std::move(*shifted);
    }
    return Unit{};
  }

  Result<Unit, TurboError> fix_pivots(const std::string& name, const EditOp& op, const ShiftEdit& edit,
                                      const std::vector<PivotRecord>& pivots) {
    for (const PivotRecord& rec : pivots) {
      auto text = current(pivots_, rec.table);
      if (!text) return err(std::move(text).error());
      if (!*text) continue;
      PivotLocationFix fix = fix_pivot_location(**text, edit);
      if (fix.deleted)
        return err(TurboError::refused("cannot " + describe_edit(op) + " in sheet '" + name +
                                       "': refused because it would corrupt pivot table part '" + rec.table +
                                       "' \u2014 it would delete the whole pivot table"));
      if (fix.part.kind == PartRewrite::Kind::Rewritten) pivots_[rec.table] = std::move(fix.part.bytes);
    }
    // Every cache reading this sheet follows it, wherever its pivot tables
    // live; each cache once, however many pivot tables share it.
    return rewrite_caches([&](const std::string& cache, const std::string& text) -> CacheRewrite {
      PivotCacheFix fix = fix_pivot_cache(text, name, edit);
      if (fix.deleted) {
        auto readers = pivot_tables_reading(cache);
        if (!readers) return err(std::move(readers).error());
        return err(TurboError::refused("cannot " + describe_edit(op) + " in sheet '" + name +
                                       "': refused because it would corrupt " + *readers + " \u2014 it would delete " +
                                       (edit.is_column ? "every column" : "every row") + " of its source " +
                                       *fix.deleted));
      }
      if (fix.part.kind != PartRewrite::Kind::Rewritten) return std::optional<std::string>();
      return std::optional<std::string>(std::move(fix.part.bytes));
    });
  }

  // The pivot tables whose cache is `cache`, as a refusal names them:
  // "pivot table 'P1' (xl/pivotTables/pivotTable1.xml)"; the cache part
  // itself when no pivot table reads it.
  Result<std::string, TurboError> pivot_tables_reading(const std::string& cache) {
    std::vector<std::string> found;
    for (const std::string& part : edits_.archive.names) {
      if (!part.starts_with("xl/pivotTables/") || !part.ends_with(".xml") || part.find("/_rels/") != std::string::npos)
        continue;
      auto text = current(pivots_, part);
      if (!text) return err(std::move(text).error());
      if (!*text) continue;
      const auto id = find_pivot_cache_id(**text);
      if (!id) continue;
      const auto it = cache_index_->find(*id);
      if (it == cache_index_->end() || it->second != cache) continue;
      found.push_back(pivot_table_label(**text, part));
    }
    if (found.empty()) return "pivot cache part '" + cache + "'";
    std::string out = found.size() == 1 ? "pivot table " : "pivot tables ";
    for (std::size_t i = 0; i < found.size(); ++i) out += (i == 0 ? "" : i + 1 == found.size() ? " and " : ", ") + found[i];
    return out;
  }

  // The cache definition parts of the workbook, each once, in name order.
  Result<std::set<std::string>, TurboError> all_caches() {
    if (auto r = load_cache_index(); !r) return err(std::move(r).error());
    std::set<std::string> parts;
    for (const auto& [id, part] : *cache_index_) parts.insert(part);
    return parts;
  }

  // What a rule makes of a cache definition: a text replacing it, none to
  // keep it, or the refusal that stops the save.
  using CacheRewrite = Result<std::optional<std::string>, TurboError>;

  // Each cache definition through `rule` (given its part name and current
  // text).
  template <class Rule>
  Result<Unit, TurboError> rewrite_caches(Rule&& rule) {
    auto caches = all_caches();
    if (!caches) return err(std::move(caches).error());
    for (const std::string& cache : *caches) {
      auto text = current(caches_, cache);
      if (!text) return err(std::move(text).error());
      if (!*text) continue;
      CacheRewrite r = rule(cache, **text);
      if (!r) return err(std::move(r).error());
      if (*r) caches_[cache] = std::move(**r);
    }
    return Unit{};
  }

  Result<Unit, TurboError> refresh_pivots(const std::string& name, const SheetEdits& sheet) {
    return rewrite_caches([&](const std::string&, const std::string& text) -> CacheRewrite {
      auto src = read_pivot_source(text);
      if (!src || !same_sheet_name(src->sheet, name)) return std::optional<std::string>();
      const CellRect range{src->first_row, src->first_col, src->last_row, src->last_col};
      bool flag = false;
      for (const auto& [key, value] : sheet.cells)
        if (key.first >= range.first_row && key.first <= range.last_row && key.second >= range.first_col &&
            key.second <= range.last_col) {
          flag = true;
          break;
        }
      for (const EditOp& op : sheet.ops) {
        if (flag) break;
        if (op.kind != EditOpKind::MoveRange) continue;
        const auto hits = [&](std::int64_t dr, std::int64_t dc) {
          return static_cast<std::int64_t>(op.first_row) + dr <= range.last_row &&
                 static_cast<std::int64_t>(op.last_row) + dr >= range.first_row &&
                 static_cast<std::int64_t>(op.first_col) + dc <= range.last_col &&
                 static_cast<std::int64_t>(op.last_col) + dc >= range.first_col;
        };
        flag = hits(0, 0) || hits(op.row_offset, op.col_offset);
      }
      if (!flag) return std::optional<std::string>();
      return mark_pivot_refresh(text);
    });
  }

  Result<Unit, TurboError> mark_recalculation() {
    if (auto r = load_workbook(); !r) return err(std::move(r).error());
    if (workbook_) {
      auto flagged = set_full_calc_on_load(*workbook_);
      if (!flagged) return err(std::move(flagged).error());
      if (*flagged) {
        workbook_ = std::move(**flagged);
        workbook_changed_ = true;
      }
    }
    // The cached values of every sheet go when the sheets are compressed,
    // one at a time (assemble).
    return Unit{};
  }

  // The rewritten worksheets, and with recalculation every other worksheet
  // holding cached formula values, compressed in name order. A large sheet
  // is read, stripped and compressed alone, its pieces freed as they go (its
  // compression runs on the pool); small ones are gathered, up to a bounded
  // amount of text, and compressed side by side.
  Result<std::vector<write::ZipEntry>, TurboError> compress_sheets(int level) {
    std::set<std::string, std::less<>> names;
    for (const auto& [part, x] : sheets_) names.insert(part);
    if (recalc_)
      for (const auto& [sheet, part] : edits_.archive.sheets) names.insert(part);
    std::vector<write::ZipEntry> entries;
    std::vector<std::pair<std::string, std::string>> batch;  // name, whole text
    std::size_t batched = 0;
    const auto flush = [&] {
      auto done = pool::map_ordered<write::ZipEntry>(batch.size(), [&](std::size_t i) {
        write::ZipEntry entry = write::make_zip_entry(batch[i].first, std::move(batch[i].second), level);
        write::shrink_deflate_scratch();
        return entry;
      });
      for (write::ZipEntry& e : done) entries.push_back(std::move(e));
      batch.clear();
      batched = 0;
    };
    // A sheet's whole text joins the batch, its prefix put back.
    const auto add_to_batch = [&](const std::string& part, std::string text, std::string_view prefix) {
      if (!prefix.empty()) {
        std::string prefixed;
        append_prefixed(text, prefix, prefixed);
        text = std::move(prefixed);
      }
      batched += text.size();
      batch.emplace_back(part, std::move(text));
      if (batched >= kSheetBatch) flush();
    };
    std::optional<LongFormula> too_long;  // a formula the renames would make longer than applications read
    for (const std::string& part : names) {
      std::optional<SheetXml> x;
      if (auto it = sheets_.find(part); it != sheets_.end()) {
        x = std::move(it->second);
        sheets_.erase(it);
        if (recalc_) strip_formula_values(*x);
        if (!renames_.empty()) rename_in_sheet(*x, renames_, &too_long);
        if (too_long) return err(long_formula_error(part, *too_long));
        if (auto r = check_entities(part, x->head); !r) return err(std::move(r).error());
      } else if (const auto e = edits_.archive.entries.find(part);
                 e != edits_.archive.entries.end() && e->second.uncompressed_size < write::kPieceDeflateMin) {
        // A small sheet is read whole.
        auto text = read(part);
        if (!text) return err(std::move(text).error());
        if (!*text) continue;
        auto stripped = strip_formula_values(**text);
        if (!renames_.empty())
          if (auto renamed = rename_in_elements(stripped ? *stripped : **text, "f", renames_, {}, &too_long))
            stripped = std::move(renamed);
        if (too_long) return err(long_formula_error(part, *too_long));
        if (!stripped) continue;  // copied as stored
        if (auto r = check_entities(part, *stripped); !r) return err(std::move(r).error());
        const auto p = prefixes_.find(part);
        add_to_batch(part, std::move(*stripped), p == prefixes_.end() ? std::string_view() : p->second);
        report_dropped(part);
        continue;
      } else {
        auto read = read_sheet_xml(edits_.archive, part);
        if (!read) return err(std::move(read).error());
        if (!*read) continue;
        bool rewritten = strip_formula_values(**read);
        if (!renames_.empty()) rewritten = rename_in_sheet(**read, renames_, &too_long) || rewritten;
        if (too_long) return err(long_formula_error(part, *too_long));
        if (!rewritten) continue;  // copied as stored
        x = std::move(*read);
        if (auto r = check_entities(part, x->head); !r) return err(std::move(r).error());
      }
      report_dropped(part, x->dropped);
      if (x->size() >= write::kPieceDeflateMin) {
        flush();  // the entries keep their name order
        entries.push_back(deflate_sheet_xml(part, std::move(*x), level));
        continue;
      }
      add_to_batch(part, join_sheet_xml(*x), x->prefix);
    }
    flush();
    return entries;
  }

  TurboError long_formula_error(const std::string& part, const LongFormula& f) const {
    std::string sheet = part;
    for (const auto& [name, p] : edits_.archive.sheets)
      if (p == part) sheet = name;
    return TurboError::refused(long_formula_refusal(f, "cell " + f.place + " of sheet '" + sheet + "'"));
  }

  Result<std::string, TurboError> assemble() {
    const bool changed = workbook_changed_ || styles_changed_ || recalc_ || !sheets_.empty() || !tables_.empty() ||
                         !pivots_.empty() || !caches_.empty() || !sheet_rels_.empty();
    PartMap package_parts;  // root relationships, content types, workbook relationships
    std::set<std::string, std::less<>> signature_parts;
    if (changed) {
      auto names = inventory::signature_part_names(edits_.archive.data());
      if (!names) return err(std::move(names).error());
      if (!names->empty()) {
        signature_parts.insert(names->begin(), names->end());
        auto rels = read(kRootRels);
        if (!rels) return err(std::move(rels).error());
        if (!*rels) return err(TurboError::format("signed workbook is missing _rels/.rels"));
        auto stripped_rels = inventory::strip_signature_rels(**rels);
        if (!stripped_rels) return err(std::move(stripped_rels).error());
        auto types = read(kContentTypes);
        if (!types) return err(std::move(types).error());
        if (!*types) return err(TurboError::format("signed workbook is missing [Content_Types].xml"));
        auto stripped_types = inventory::strip_signature_overrides(**types);
        if (!stripped_types) return err(std::move(stripped_types).error());
        package_parts[std::string(kRootRels)] = std::move(*stripped_rels);
        package_parts[std::string(kContentTypes)] = std::move(*stripped_types);
      }
    }
    // A styles part written new must be declared and related, or readers
    // never look at it.
    if (styles_changed_ && !patch_->has_source()) {
      auto types = current(package_parts, kContentTypes);
      if (!types) return err(std::move(types).error());
      if (*types)
        if (auto declared = declare_styles_content_type(**types)) package_parts[std::string(kContentTypes)] = std::move(*declared);
      auto rels = read(kWorkbookRels);
      if (!rels) return err(std::move(rels).error());
      if (*rels)
        if (auto related = add_styles_relationship(**rels)) package_parts[std::string(kWorkbookRels)] = std::move(*related);
    }

    // Parts a save leaves out lose their content types.
    if (!removed_.empty()) {
      auto types = current(package_parts, kContentTypes);
      if (!types) return err(std::move(types).error());
      if (*types)
        if (auto kept = remove_content_overrides(**types, removed_)) package_parts[std::string(kContentTypes)] = std::move(*kept);
    }

    write::ZipArchiveBuilder builder;
    builder.level = 5;
    // The sheets first, so that none waits in memory for the others: only
    // their compressed entries are kept until the archive is assembled.
    auto sheet_entries = compress_sheets(builder.level);
    if (!sheet_entries) return err(std::move(sheet_entries).error());
    std::set<std::string_view> rewritten_sheets;
    for (const write::ZipEntry& e : *sheet_entries) rewritten_sheets.insert(e.name);
    const std::string_view file = edits_.archive.data();
    std::set<std::string_view> seen;
    for (const std::string& name : edits_.archive.names) {
      // A name listed twice is written once, with the entry the archive
      // reads (the later one), at its first place.
      if (!seen.insert(name).second) continue;
      if (changed_.contains(name) || rewritten_sheets.contains(name) || tables_.contains(name) ||
          pivots_.contains(name) || caches_.contains(name) || sheet_rels_.contains(name) ||
          package_parts.contains(name) || signature_parts.contains(name) || note_parts_.contains(name) ||
          control_parts_.contains(name) || drawing_parts_.contains(name) ||
          removed_.contains(name))
        continue;
      if (name == kWorkbookPart && workbook_changed_) continue;
      const auto it = edits_.archive.entries.find(name);
      if (it == edits_.archive.entries.end()) continue;
      const ArchiveEntry& e = it->second;
      if (e.data_offset > file.size() || e.compressed_size > file.size() - e.data_offset) continue;
      write::RawZipEntry raw;
      raw.name = name;
      raw.data.assign(file.substr(e.data_offset, e.compressed_size));
      raw.uncompressed_size = e.uncompressed_size;
      raw.crc32 = e.crc32;
      raw.method = e.method;
      write::push_raw_zip_entry(builder, std::move(raw));
    }
    for (write::ZipEntry& entry : *sheet_entries) write::push_zip_entry(builder, std::move(entry));
    std::vector<std::pair<std::string_view, std::string_view>> fresh;
    for (const PartMap* map : {&tables_, &pivots_, &caches_, &sheet_rels_, &note_parts_, &control_parts_, &drawing_parts_})
      for (const auto& [name, text] : *map) fresh.emplace_back(name, text);
    if (workbook_changed_ && workbook_) fresh.emplace_back(kWorkbookPart, *workbook_);
    for (std::string_view name : {kRootRels, kContentTypes, kWorkbookRels})
      if (auto it = package_parts.find(name); it != package_parts.end()) fresh.emplace_back(name, it->second);
    std::string styles;
    if (styles_changed_) {
      styles = patch_->text();
      fresh.emplace_back(kStylesPart, styles);
    }
    for (const auto& [name, text] : fresh) {
      if (auto r = check_entities(name, text); !r) return err(std::move(r).error());
      report_dropped(name);
    }
    // The other rewritten parts are compressed side by side and added in
    // their fixed order.
    auto compressed = pool::map_ordered<write::ZipEntry>(fresh.size(), [&](std::size_t i) {
      std::string prefixed;
      std::string_view text = fresh[i].second;
      if (auto p = prefixes_.find(fresh[i].first); p != prefixes_.end()) {
        append_prefixed(text, p->second, prefixed);
        text = prefixed;
      }
      write::ZipEntry entry = write::make_zip_entry_copy(fresh[i].first, text, builder.level);
      write::shrink_deflate_scratch();  // a worker keeps no huge buffer after a huge sheet
      return entry;
    });
    for (write::ZipEntry& entry : compressed) write::push_zip_entry(builder, std::move(entry));
    return write::assemble_zip_archive(std::move(builder));
  }

  const WorkbookEdits& edits_;
  write::StyleEngine engine_;
  std::optional<StylesPatch> patch_;
  std::set<std::string, std::less<>> changed_;
  std::map<std::string, StyleIndexMap> style_maps_;
  bool styles_changed_ = false, workbook_changed_ = false, recalc_ = false;
  SheetMap sheets_;
  PartMap tables_, pivots_, caches_;
  PartMap sheet_rels_;  // worksheets' relationships parts that lost relationships
  PartMap note_parts_;  // comments, threaded comments and VML drawings whose notes or controls moved
  PartMap control_parts_;  // form controls' properties whose links moved
  std::set<std::string, std::less<>> linkless_;  // VML drawings and controls' properties naming no cell
  PartMap drawing_parts_;  // drawings whose anchors moved and charts whose formulas did, as stored
  std::optional<std::set<std::string, std::less<>>> chart_parts_;  // the package's chart parts
  std::set<std::string, std::less<>> removed_;  // parts left out of the new package
  // Parts read without the prefix their SpreadsheetML was written under.
  std::map<std::string, std::string, std::less<>> prefixes_;
  // The attributes each part read left out; reported for the parts written.
  std::map<std::string, std::vector<xmlwalk::DroppedAttribute>, std::less<>> dropped_;
  std::vector<DroppedAttribute>* reported_;
  std::vector<std::string>* notes_;
  std::vector<std::string> notes_list_;  // handed to notes_ when the save succeeds
  std::vector<TableRenames> renames_;  // columns named anew or deleted, by table, in the order of the edits
  std::optional<std::string> workbook_;
  bool workbook_read_ = false;
  std::optional<std::map<std::uint32_t, std::string>> cache_index_;
  RelationshipMap rels_;  // of the sheet being saved
};

}  // namespace

TurboError overlapping_rewrite(std::string_view sheet, const EditOp& op, std::string_view part) {
  return TurboError::refused("cannot " + describe_edit(op) + " in sheet '" + std::string(sheet) + "': part '" +
                             std::string(part) + "' cannot be rewritten: two of the places the edit changes in it overlap");
}

TurboError refused_edit_error(std::string_view sheet, const EditOp& op) {
  const std::string head = "cannot " + describe_edit(op) + " in sheet '" + std::string(sheet) +
                           "': refused because it would corrupt the worksheet \u2014 ";
  if (op.kind == EditOpKind::MoveRange)
    return TurboError::refused(head +
                               "a destination corner would leave the grid (rows 1..=1,048,576, columns 1..=16,384), "
                               "a shared-formula ref= would leave the grid, or the move would take or overwrite only "
                               "part of an array formula or data table");
  return TurboError::refused(head +
                             "a grid limit (1,048,576 rows / 16,384 columns) would be exceeded, or a shared-formula "
                             "master would be orphaned");
}

std::string sheet_part_name(const WorkbookEdits& edits, std::string_view sheet) {
  if (auto it = edits.archive.sheets.find(std::string(sheet)); it != edits.archive.sheets.end()) return it->second;
  if (sheet.starts_with("xl/")) return std::string(sheet);
  return "xl/worksheets/" + std::string(sheet) + ".xml";
}

std::vector<std::string> pivot_table_parts(const RelationshipMap& rels) {
  std::vector<std::string> parts;
  for (const auto& [id, rel] : rels)
    if (rel.kind == RelKind::PivotTable) parts.push_back(resolve_part_path("xl/worksheets/", rel.target));
  return parts;
}

Result<std::string, TurboError> save_overlay(const WorkbookEdits& edits, std::vector<DroppedAttribute>* dropped,
                                             std::vector<std::string>* notes) {
  return Saver(edits, dropped, notes).run();
}

}  // namespace movir::edit
