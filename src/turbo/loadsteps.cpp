/*
 * Fills the feature slots of a load in two stages. load_styles_step and load_workbook_steps fill
 * the workbook's slots and the pivot cache map; extract_worksheet_features or
 * extract_chartsheet_features then fills the slots of one sheet, taking person names and pivot
 * caches from the first stage, which therefore has to run before it. Related parts are reached by
 * resolving a relationship's target against a base folder, reading that entry from the zip and
 * parsing its text. An absent part is skipped or replaced by a default. A read error ends the step
 * at once, except for the legacy comments part, and slots filled before it keep their contents.
 */
#include "turbo/loadsteps.h"

#include "ooxml/closure.h"
#include "turbo/structural/comments.h"
#include "turbo/meta/layout.h"
#include "turbo/meta/protection.h"
#include "turbo/sheetdrawings.h"
#include "turbo/meta/sheethead.h"
#include "turbo/styles/styles.h"
#include "turbo/structural/tables.h"
#include "turbo/meta/validations.h"
#include "package/zipmin.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace movir::turbo {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

using Part = Result<std::optional<mem::ByteVec>, TurboError>;

// The features that read the sheet's relationships part, that parse the
// sheet head, and that read the style sheet.
constexpr Features need_sheet_rels = features::kTables | features::kHyperlinks | features::kComments |
                                     features::kCharts | features::kPivots | features::kImages;
// Both features take values from the head, so one parse of it serves the two.
constexpr Features need_sheet_head = features::kSheetMeta | features::kPageSetup;
// Conditional formatting rules point into the style sheet by `dxf_id`, so cond_format needs it
// even when styles was not requested.
constexpr Features need_styles = features::kStyles | features::kCondFormat;

// Propagates a read error out of the enclosing function returning
// Result<Unit, TurboError>.
#define MOVIR_TRY_READ(var, expr)            \
  Part var = (expr);                         \
  if (!var) return Err(std::move(var).error())

// Dereferences the result and then the optional, so the caller must have ruled out both a read
// error and an absent part. The view does not own its text: the part has to outlive it.
std::string_view text_of(const Part& p) { return as_text(**p); }

// Part paths already taken for one list. A hostile sheet can name one part
// through thousands of relationships; each part is read and listed once, so
// the load stays as large as the package rather than as large as the
// product of references and part size.
class SeenParts {
 public:
  // True the first time a path is offered.
  bool first(const std::string& path) { return seen_.insert(path).second; }

 private:
  // Holds resolved paths, not relationship ids, so two ids that lead to the same part count as
  // one.
  std::unordered_set<std::string> seen_;
};

// A list slot to fill: present already when the slots came from
// init_feature_slots, made present otherwise.
template <typename T>
std::vector<T>& list_slot(std::optional<std::vector<T>>& slot) {
  // A list that is already present keeps its entries; callers append to it.
  if (!slot) slot.emplace();
  return *slot;
}

// The first relationship of a kind, in the relationships part's order.
const Relationship* first_of_kind(const RelationshipMap& rels, RelKind kind) {
  // The pointer returned refers into `rels`, so the map must stay alive and unchanged while it is
  // used.
  for (const auto& [id, rel] : rels) {
    if (rel.kind == kind) return &rel;
  }
  return nullptr;
}

// A part without a relationships part is normal and gives an empty map; only a failed read is an
// error.
Result<RelationshipMap, TurboError> read_rels(std::string_view zip, std::string_view path) {
  Part part = read_zip_entry(zip, path);
  if (!part) return Err(std::move(part).error());
  return *part ? parse_relationships(as_text(**part)) : RelationshipMap{};
}

// Fills the map that cache_of_pivot looks in first. A cache whose part is absent gets no entry,
// which sends its pivot tables on to their own relationships. Should an id come up twice, the
// later cache replaces the earlier one.
Result<Unit, TurboError> load_pivot_caches(std::string_view zip, std::string_view workbook_xml,
                                           const RelationshipMap& rels, PivotCacheMap& caches) {
  for (auto& [id, path] : pivot_cache_parts(workbook_xml, rels)) {
    MOVIR_TRY_READ(part, read_zip_entry(zip, path));
    if (!*part) continue;
    // The read above was the last use of `path` here, so it can be moved into the parser.
    auto cache = std::make_shared<const PivotCacheInfo>(parse_pivot_cache_def(text_of(part), std::move(path)));
    caches.insert_or_assign(id, std::move(cache));
  }
  return Unit{};
}

using SharedCache = std::shared_ptr<const PivotCacheInfo>;
// Caches reached through pivot tables' own relationships, by part path: many
// tables naming one cache part read and hold it once.
using OwnCaches = std::unordered_map<std::string, SharedCache>;

// The cache of one pivot table: the workbook's cache its cacheId names, else
// the first cache definition of the table's own relationships (null: none).
Result<SharedCache, TurboError> cache_of_pivot(std::string_view zip, std::string_view table_path,
                                               std::string_view table_text, const PivotCacheMap& caches,
                                               OwnCaches& own) {
  // An id that the workbook's map does not hold is no error: the search goes on below, just as for
  // a table without an id.
  if (const auto id = find_pivot_cache_id(table_text)) {
    if (const auto it = caches.find(*id); it != caches.end()) return it->second;
  }
  auto rels = read_rels(zip, rels_part_path(kPivotTablesBase, table_path));
  if (!rels) return Err(std::move(rels).error());
  const Relationship* rel = first_of_kind(*rels, RelKind::PivotCacheDef);
  if (!rel) return SharedCache();
  std::string path = resolve_part_path(kPivotTablesBase, rel->target);
  // A hit may be a null pointer, stored when an earlier table led to the same absent part.
  if (const auto it = own.find(path); it != own.end()) return it->second;
  Part part = read_zip_entry(zip, path);
  if (!part) return Err(std::move(part).error());
  SharedCache cache;
  if (*part) cache = std::make_shared<const PivotCacheInfo>(parse_pivot_cache_def(text_of(part), path));
  // Stored even when null, so that a missing part is looked up once and not again for the next
  // table that names it. `path` is moved only here because the parser above still needs it.
  own.emplace(std::move(path), cache);
  return cache;
}

// Appends the sheet's pivot tables in the order of its relationships. `own` lives as long as this
// call, so caches found through the tables' own relationships are shared within one sheet, while
// those in `caches` are shared across the workbook.
Result<Unit, TurboError> extract_pivots(std::string_view zip, std::string_view base, const RelationshipMap& rels,
                                        std::uint32_t sheet_index, const PivotCacheMap& caches,
                                        std::vector<PivotTableInfo>& out) {
  SeenParts seen;
  OwnCaches own;
  for (const auto& [id, rel] : rels) {
    if (rel.kind != RelKind::PivotTable) continue;
    const std::string path = resolve_part_path(base, rel.target);
    if (!seen.first(path)) continue;
    MOVIR_TRY_READ(part, read_zip_entry(zip, path));
    if (!*part) continue;
    auto cache = cache_of_pivot(zip, path, text_of(part), caches, own);
    if (!cache) return Err(std::move(cache).error());
    // The cache may be null here; the table is still parsed and, if that succeeds, listed.
    if (auto table = parse_pivot_table_def(text_of(part), sheet_index, std::move(*cache))) {
      out.push_back(std::move(*table));
    }
  }
  return Unit{};
}

// The list follows the ids found in the sheet's tail, not the order of the relationships. An id
// without a relationship, a path already taken, an absent part and a part that does not parse are
// each passed over without an error.
Result<Unit, TurboError> extract_tables(std::string_view zip, std::string_view base, std::string_view tail,
                                        const RelationshipMap& rels, std::uint32_t sheet_index,
                                        std::vector<TableInfo>& out) {
  SeenParts seen;
  for (const std::string& id : table_part_ids(tail)) {
    const Relationship* rel = rels.find(id);  // any kind of relationship will do
    if (!rel) continue;
    const std::string path = resolve_part_path(base, rel->target);
    if (!seen.first(path)) continue;
    MOVIR_TRY_READ(part, read_zip_entry(zip, path));
    if (!*part) continue;
    if (auto table = parse_table_part(text_of(part), sheet_index)) out.push_back(std::move(*table));
  }
  return Unit{};
}

// Reads the legacy part first and then the threaded ones. The two differ on errors: a legacy part
// that cannot be read is ignored, while a threaded part that cannot be read fails the step.
Result<Unit, TurboError> extract_comments(std::string_view zip, std::string_view base, const RelationshipMap& rels,
                                          const WorkbookFeatureSlots& workbook, SheetFeatureSlots& slots) {
  if (const Relationship* legacy = first_of_kind(rels, RelKind::Comments)) {
    // On failure the slot keeps what the caller put there, which is a present but empty comments
    // part.
    if (auto comments = read_part_by_target(base, zip, legacy->target)) slots.comments = std::move(*comments);
  }
  auto& threaded = list_slot(slots.threaded_comments);
  SeenParts seen;
  for (const auto& [id, rel] : rels) {
    if (rel.kind != RelKind::ThreadedComment) continue;
    const std::string path = resolve_part_path(base, rel.target);
    if (!seen.first(path)) continue;
    MOVIR_TRY_READ(part, read_zip_entry(zip, path));
    if (!*part) continue;
    auto found = extract_threaded_comments(text_of(part));
    // The entries of several threaded parts end up in one list, in relationship order; `found` is
    // not used again, so its elements are moved.
    threaded.insert(threaded.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  // A named empty list lets the conditional below pick between two existing vectors, so the
  // persons are not copied for each sheet.
  static const std::vector<Person> kNoPersons;
  // Runs once after the loop, when the comments of all parts are in the list. The names come from
  // load_workbook_steps; without its persons slot the empty list is used.
  attach_person_names(threaded, workbook.persons ? *workbook.persons : kNoPersons);
  return Unit{};
}

// Needs both halves of the sheet's text: the name, colour, columns, format and view come from the
// head, the filter and the protection from the tail.
void extract_sheet_meta(const SheetMeta& head, std::string_view tail, SheetFeatureSlots& slots) {
  slots.code_name = head.code_name;
  slots.tab_color = head.tab_color;
  slots.column_dimensions = head.column_dimensions;
  if (head.sheet_format) {
    slots.sheet_format = head.sheet_format;
  } else {
    // A sheet that declares no format still gets a present slot, with a base column width of 8 and
    // a row height of 15.0.
    SheetFormat format;
    format.base_col_width = 8;
    format.default_row_height = 15.0;
    slots.sheet_format = format;
  }
  slots.sheet_view = head.sheet_view ? *head.sheet_view : SheetView{};
  // The filter is given no default here, whereas the view and the protection are present even when
  // the sheet declares none.
  slots.auto_filter = parse_auto_filter(tail);
  slots.protection = parse_sheet_protection(tail).value_or(SheetProtection{});
}

// Each of the four slots is present after this call, holding a default object where the tail has
// no such element.
void extract_page_setup(const SheetMeta& head, std::string_view tail, SheetFeatureSlots& slots) {
  PageSetup setup = parse_page_setup(tail).value_or(PageSetup{});
  // The flag is kept in the head, apart from the rest of the setup. It is copied in only if the
  // setup from the tail leaves it unset, and before `setup` is moved away.
  if (!setup.fit_to_page) setup.fit_to_page = head.fit_to_page;
  slots.page_setup = std::move(setup);
  slots.page_margins = parse_page_margins(tail).value_or(PageMargins{});
  slots.print_options = parse_print_options(tail).value_or(PrintOptions{});
  slots.header_footer = parse_header_footer(tail).value_or(HeaderFooter{});
}

}  // namespace

// For example "xl/worksheets/sub/sheet1.xml" gives "xl/worksheets/", while
// "xl/macrosheets/sheet1.xml" gives "xl/macrosheets/".
std::string sheet_base(std::string_view part_path) {
  if (part_path.starts_with(kWorksheetsBase)) return std::string(kWorksheetsBase);
  // Without a slash, rfind gives npos, adding 1 wraps to 0, and the base is the empty string.
  return std::string(part_path.substr(0, part_path.rfind('/') + 1));
}

// `base` comes before `zip` here, the other way round than in extract_comments. Both are string
// views, so a call with the two swapped would still compile.
std::optional<CommentsPart> read_part_by_target(std::string_view base, std::string_view zip, std::string_view target) {
  Part part = read_zip_entry(zip, resolve_part_path(base, target));
  if (!part || !*part) return std::nullopt;
  return parse_comments_part(text_of(part));
}

Result<Unit, TurboError> load_styles_step(std::string_view zip, Features features, WorkbookFeatureSlots& slots) {
  if (!(features & need_styles)) return Unit{};
  MOVIR_TRY_READ(part, read_zip_entry(zip, kStylesPart));
  // A style sheet that is present must also pass check_part_closed, whose error fails the step. An
  // absent part skips the check and still fills the slot below.
  if (*part)
    if (auto e = check_part_closed(kStylesPart, text_of(part))) return err(std::move(*e));
  slots.styles = parse_styles_xml(*part ? text_of(part) : std::string_view());
  return Unit{};
}

// Each feature builds its result in a local or a prepared slot and returns at the first read
// error, so the features after it are then not read at all.
Result<Unit, TurboError> load_workbook_steps(std::string_view zip, Features features, std::string_view workbook_xml,
                                             const WorkbookProps& props, const RelationshipMap& rels,
                                             WorkbookFeatureState& state) {
  auto& slots = state.slots;
  if (features & features::kWorkbookMeta) {
    WorkbookMeta meta;
    meta.workbook_props = props;
    MOVIR_TRY_READ(core, read_zip_entry(zip, kCorePropsPart));
    if (*core) meta.core = parse_core_props(text_of(core));
    MOVIR_TRY_READ(app, read_zip_entry(zip, kAppPropsPart));
    if (*app) meta.app = parse_app_props(text_of(app));
    // Stored after both property reads, so an error in either leaves the slot absent and not half
    // filled.
    slots.workbook_meta = std::move(meta);
  }
  if (features & features::kComments) {
    // Made present before the lookup: a workbook with no persons part then reports an empty list,
    // not an absent one.
    slots.persons.emplace();
    if (const Relationship* rel = first_of_kind(rels, RelKind::Person)) {
      MOVIR_TRY_READ(part, read_zip_entry(zip, resolve_part_path(kWorkbookBase, rel->target)));
      if (*part) slots.persons = parse_persons_part(text_of(part));
    }
  }
  // The workbook's relationship decides where the project is; the fixed path is tried only when
  // there is no such relationship.
  if (features & features::kVba) {
    VbaInfo vba;
    if (const Relationship* rel = first_of_kind(rels, RelKind::VbaProject)) {
      std::string path = resolve_part_path(kWorkbookBase, rel->target);
      MOVIR_TRY_READ(part, read_zip_entry(zip, path));
      if (*part) vba.bytes = std::move(**part);
      vba.part = std::move(path);
      // The relationship alone counts as a project. If its part is absent, `has_vba` is true and
      // `part` names the place, but `bytes` stays absent.
      vba.has_vba = true;
    } else {
      MOVIR_TRY_READ(part, read_zip_entry(zip, kVbaFallbackPart));
      // Without a relationship the part itself is the only evidence, so all three fields are set
      // together or not at all.
      if (*part) {
        vba.part = std::string(kVbaFallbackPart);
        vba.bytes = std::move(**part);
        vba.has_vba = true;
      }
    }
    slots.vba = std::move(vba);
  }
  if (features & features::kPivots) {
    // The caches go into the state beside the slots, where extract_pivots finds them for each
    // sheet.
    auto done = load_pivot_caches(zip, workbook_xml, rels, state.pivot_caches);
    if (!done) return done;
  }
  return Unit{};
}

// The relationships are read once, up front, and shared by the features that follow. `workbook`
// must be the state load_workbook_steps filled for the same features, or comments lose their names
// and pivot tables have only their own relationships to find a cache by.
Result<Unit, TurboError> extract_worksheet_features(std::string_view zip, std::string_view part_path, SheetText text,
                                                    std::uint32_t sheet_index, Features features,
                                                    const WorkbookFeatureState& workbook, SheetFeatureSlots& slots) {
  const std::string base = sheet_base(part_path);
  RelationshipMap rels;
  // When none of these features is requested the part is not read and `rels` stays empty, which
  // the steps below never notice.
  if (features & need_sheet_rels) {
    auto read = read_rels(zip, rels_part_path(base, part_path));
    if (!read) return Err(std::move(read).error());
    rels = std::move(*read);
  }
  if (features & features::kMerges) slots.merges = extract_merge_refs(text.tail);
  if (features & features::kHyperlinks) slots.hyperlinks = extract_hyperlinks(text.tail, rels);
  if (features & features::kTables) {
    auto done = extract_tables(zip, base, text.tail, rels, sheet_index, list_slot(slots.tables));
    if (!done) return done;
  }
  if (features & features::kComments) {
    // Decided by the relationship alone, whether or not the threaded part turns out to be present.
    slots.legacy_is_mirror = first_of_kind(rels, RelKind::ThreadedComment) != nullptr;
    // Covers slots that did not come from init_feature_slots; extract_comments itself does not
    // open this slot when the legacy part is missing.
    if (!slots.comments) slots.comments.emplace();
    auto done = extract_comments(zip, base, rels, workbook.slots, slots);
    if (!done) return done;
  }
  if (features & features::kCharts) {
    auto charts = collect_sheet_charts(zip, base, rels, sheet_index);
    if (!charts) return Err(std::move(charts).error());
    // Charts and images replace the slot's content, whereas tables and pivots are appended to the
    // list already there.
    slots.charts = std::move(*charts);
  }
  if (features & features::kImages) {
    auto images = collect_sheet_images(zip, base, rels, sheet_index);
    if (!images) return Err(std::move(images).error());
    slots.images = std::move(*images);
  }
  if (features & features::kPivots) {
    auto done = extract_pivots(zip, base, rels, sheet_index, workbook.pivot_caches, list_slot(slots.pivots));
    if (!done) return done;
  }
  if (features & need_sheet_head) {
    // The head is parsed once here and handed to both extractors.
    const SheetMeta head = parse_sheet_meta(text.head);
    if (features & features::kSheetMeta) extract_sheet_meta(head, text.tail, slots);
    if (features & features::kPageSetup) extract_page_setup(head, text.tail, slots);
  }
  if (features & features::kValidations) slots.data_validations = parse_data_validations(text.tail);
  if (features & features::kCondFormat) slots.conditional_formatting = parse_conditional_formats(text.tail);
  return Unit{};
}

// Returns before any read when neither charts nor images is requested, and leaves the slots of
// other features as they are. Relationships are looked up under the fixed chartsheet folder, not
// under one derived from the path as sheet_base does for worksheets.
Result<Unit, TurboError> extract_chartsheet_features(std::string_view zip, std::string_view part_path,
                                                     std::uint32_t sheet_index, Features features,
                                                     SheetFeatureSlots& slots) {
  if (!(features & (features::kCharts | features::kImages))) return Unit{};
  auto rels = read_rels(zip, rels_part_path(kChartsheetsBase, part_path));
  if (!rels) return Err(std::move(rels).error());
  if (features & features::kCharts) {
    auto charts = collect_sheet_charts(zip, kChartsheetsBase, *rels, sheet_index);
    if (!charts) return Err(std::move(charts).error());
    slots.charts = std::move(*charts);
  }
  if (features & features::kImages) {
    auto images = collect_sheet_images(zip, kChartsheetsBase, *rels, sheet_index);
    if (!images) return Err(std::move(images).error());
    slots.images = std::move(*images);
  }
  return Unit{};
}

}  // namespace movir::turbo

#undef MOVIR_TRY_READ
