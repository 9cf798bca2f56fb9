#include "turbo/mod.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "turbo/crypto/cfb.h"
#include "turbo/rels.h"
#include "turbo/sst.h"
#include "turbo/values.h"
#include "turbo/workbook.h"
#include "turbo/zipmin.h"
#include "util/pool.h"

namespace movir::turbo {

namespace {

// The operating system's text for an error number, as "{text} (os error {n})".
std::string os_error_text(int e) {
  char buf[256];
  const char* text = strerror_r(e, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(e) + ")";
}

}  // namespace

Result<mem::ByteVec, TurboError> read_file_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(TurboError::io(os_error_text(errno)));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(TurboError::io(os_error_text(errno)));
  if (S_ISDIR(st.st_mode)) return err(TurboError::io(os_error_text(EISDIR)));
  mem::ByteVec out;
  // The size is a hint only: the file may change while it is read.
  out.reserve(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  std::size_t used = 0;
  while (true) {
    if (out.size() - used < 65536) out.resize(std::max<std::size_t>(out.size() * 2, used + 65536));
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(TurboError::io(os_error_text(errno)));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

Result<mem::ByteVec, TurboError> read_package_bytes(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  // An ordinary zip package fails the signature test at once.
  if (!has_cfb_signature(as_text(*bytes))) return bytes;
  const CfbOpen opened = cfb_open(as_text(*bytes));
  if (const auto* cf = std::get_if<CompoundFile>(&opened); cf && classify_cfb(*cf) == CfbContent::EncryptedPackage)
    return err(TurboError::format(kEncryptedWorkbook));
  return bytes;
}

Result<std::vector<std::string>, TurboError> open_sheet_names(const std::string& path) {
  auto bytes = read_package_bytes(path);
  if (!bytes) return err(std::move(bytes).error());
  auto part = read_zip_entry(as_text(*bytes), "xl/workbook.xml");
  if (!part) return err(std::move(part).error());
  if (!part->has_value()) return err(TurboError::missing_part("xl/workbook.xml"));
  const WorkbookXml wb = parse_workbook_xml(as_text(**part));
  std::vector<std::string> names;
  names.reserve(wb.sheets.size());
  for (const auto& s : wb.sheets) names.push_back(s.name);
  return names;
}

TurboSheet init_sheet_features(std::string name, SheetState state, SheetKind kind, Features features) {
  TurboSheet s;
  s.name = std::move(name);
  s.sheet_state = state;
  s.sheet_kind = kind;
  s.features = features | features::kValues;
  return s;
}

namespace {

// A part's bytes, nullopt when the package has no such entry.
Result<std::optional<mem::ByteVec>, TurboError> read_part(std::string_view zip, std::string_view name) {
  return read_zip_entry(zip, name);
}

// The text after the sheet data (where the table part references stand).
std::string_view sheet_tail(std::string_view text) {
  const auto range = find_sheet_data(text);
  return range ? text.substr(range->second) : std::string_view();
}

// The tables of a worksheet, through its relationships part.
Result<std::vector<TableInfo>, TurboError> read_sheet_tables(std::string_view zip, std::string_view text,
                                                             const std::string& part_path, std::uint32_t sheet) {
  std::vector<TableInfo> out;
  const std::size_t slash = part_path.rfind('/');
  const std::string file = slash == std::string::npos ? part_path : part_path.substr(slash + 1);
  auto rels_part = read_part(zip, "xl/worksheets/_rels/" + file + ".rels");
  if (!rels_part) return err(std::move(rels_part).error());
  if (!rels_part->has_value()) return out;
  const RelationshipMap rels = parse_relationships(as_text(**rels_part));
  for (const auto& id : table_part_ids(sheet_tail(text))) {
    const Relationship* r = rels.find(id);
    if (!r) continue;
    auto part = read_part(zip, resolve_part_path("xl/worksheets/", r->target));
    if (!part) return err(std::move(part).error());
    if (!part->has_value()) continue;
    if (auto t = parse_table_part(as_text(**part), sheet)) out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace

Result<TurboWorkbook, TurboError> build_turbo_workbook(const std::string& path, Features features,
                                                       std::uint64_t sheet_index, std::uint64_t chunk_count) {
  features |= features::kValues;
  auto file = read_package_bytes(path);
  if (!file) return err(std::move(file).error());
  const std::string_view zip = as_text(*file);
  TurboWorkbook wb;

  // Shared strings, scanned on every load.
  auto sst_part = read_part(zip, "xl/sharedStrings.xml");
  if (!sst_part) return err(std::move(sst_part).error());
  std::optional<SharedStrings> sst;
  if (sst_part->has_value()) {
    sst = scan_shared_strings(as_text(**sst_part));
    sst_part->reset();
  }

  if (features & (features::kStyles | features::kCondFormat)) {
    auto styles = read_part(zip, "xl/styles.xml");
    if (!styles) return err(std::move(styles).error());
    // Without a styles part every cell has format 0, so the default sheet
    // (one "General" format, the "Normal" style) still describes them.
    wb.styles = parse_styles_xml(styles->has_value() ? as_text(**styles) : std::string_view());
  }

  auto wb_part = read_part(zip, "xl/workbook.xml");
  if (!wb_part) return err(std::move(wb_part).error());
  if (!wb_part->has_value()) return err(TurboError::missing_part("xl/workbook.xml"));
  const std::string_view wb_text = as_text(**wb_part);
  WorkbookXml wbx = parse_workbook_xml(wb_text);
  const WorkbookProps props = parse_workbook_props(wb_text);
  wb.date1904 = props.date1904;
  if (features & features::kDefinedNames) wb.defined_names = std::move(wbx.defined_names);

  auto rels_part = read_part(zip, "xl/_rels/workbook.xml.rels");
  if (!rels_part) return err(std::move(rels_part).error());
  const RelationshipMap rels = rels_part->has_value() ? parse_relationships(as_text(**rels_part)) : RelationshipMap{};
  for (auto& entry : wbx.sheets) {
    if (!entry.rel_id) continue;
    const Relationship* r = rels.find(*entry.rel_id);
    if (r && r->kind == RelKind::Chartsheet) entry.kind = SheetKind::Chartsheet;
  }

  if (features & features::kWorkbookMeta) {
    WorkbookMeta meta;
    meta.workbook = props;
    auto core = read_part(zip, "docProps/core.xml");
    if (!core) return err(std::move(core).error());
    if (core->has_value()) meta.core = parse_core_props(as_text(**core));
    auto app = read_part(zip, "docProps/app.xml");
    if (!app) return err(std::move(app).error());
    if (app->has_value()) meta.app = parse_app_props(as_text(**app));
    wb.workbook_meta = std::move(meta);
  }

  const std::uint64_t pieces = chunk_count ? chunk_count : pool::concurrency();

  if (sheet_index >= wbx.sheets.size())
    return err(TurboError::format("sheet index " + std::to_string(sheet_index) + " out of range (" +
                                  std::to_string(wbx.sheets.size()) + " sheets)"));
  SheetEntry& entry = wbx.sheets[sheet_index];
  std::string part_path;
  const Relationship* rel = entry.rel_id ? rels.find(*entry.rel_id) : nullptr;
  if (rel) part_path = resolve_part_path("xl/", rel->target);
  else part_path = "xl/worksheets/sheet" + std::to_string(sheet_index + 1) + ".xml";

  TurboSheet sheet = init_sheet_features(entry.name, entry.state, entry.kind, features);
  if (entry.kind == SheetKind::Worksheet) {
    auto part = read_part(zip, part_path);
    if (!part) return err(std::move(part).error());
    if (!part->has_value()) return err(TurboError::missing_part(part_path));
    const std::string_view text = as_text(**part);
    if (find_sheet_data(text)) {
      ScanOptions opts;
      opts.want_styles = features & features::kStyles;
      opts.want_formulas = features & features::kFormulas;
      opts.want_row_dims = features & features::kSheetMeta;
      opts.date1904 = props.date1904;
      auto scan = scan_sheet(text, pieces, sst ? &*sst : nullptr, opts);
      if (!scan) return err(std::move(scan).error());
      std::vector<RowDims> row_dims = std::move(scan->row_dims);
      auto values = build_values_batch(std::move(scan).value());
      if (!values) return err(std::move(values).error());
      sheet.column_names = std::move(values->column_names);
      sheet.columns = std::move(values->arrays);
      sheet.cell_errors = std::move(values->cell_errors);
      sheet.nrows = values->nrows;
      sheet.ncols = values->ncols;
      if (features & features::kStyles)
        sheet.style_indices = values->style_ids ? std::move(*values->style_ids) : std::vector<arrow::ArrayPtr>{};
      if (features & features::kFormulas)
        sheet.formulas = values->formulas ? std::move(values->formulas) : new_formula_set();
      if (features & features::kSheetMeta) sheet.row_dimensions = std::move(row_dims);
      if (features & features::kTables) {
        auto tables = read_sheet_tables(zip, text, part_path, static_cast<std::uint32_t>(sheet_index));
        if (!tables) return err(std::move(tables).error());
        sheet.tables = std::move(tables).value();
      }
    } else if (features & features::kTables) {
      sheet.tables.emplace();
    }
  } else if (features & features::kTables) {
    sheet.tables.emplace();
  }
  wb.sheets.push_back(std::move(sheet));
  return wb;
}

}  // namespace movir::turbo
