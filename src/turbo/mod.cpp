#include "turbo/mod.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "package/cfb.h"
#include "turbo/loadsteps.h"
#include "package/parttext.h"
#include "package/rels.h"
#include "package/sst.h"
#include "turbo/scan/scan_stream.h"
#include "turbo/scan/values.h"
#include "turbo/meta/workbook.h"
#include "package/zipmin.h"
#include "ooxml/closure.h"
#include "ooxml/cellwalk.h"
#include "ooxml/xml.h"
#include "util/cancel.h"
#include "util/oserror.h"
#include "util/pool.h"

namespace movir::turbo {

using namespace movir::package;
using namespace movir::ooxml;

Result<mem::ByteVec, TurboError> read_file_bytes(const std::string& path) {
  auto opened = OpenFile::open(path);
  if (!opened) return err(std::move(opened).error());
  return read_file_bytes(*opened);
}

Result<mem::ByteVec, TurboError> read_file_bytes(const OpenFile& file) {
  // A stretch at a time, Ctrl-C looked for between stretches: a large file
  // on a slow disk is read for seconds.
  constexpr std::size_t kStretch = std::size_t{32} << 20;
  mem::ByteVec out(file.first_capacity());
  std::size_t used = 0;
  while (true) {
    cancel::checkpoint();
    if (used == out.size()) out.resize(out.size() + std::max<std::size_t>(out.size(), 65536));
    auto n = file.read_some(reinterpret_cast<char*>(out.data()) + used, std::min(out.size() - used, kStretch));
    if (!n) return err(std::move(n).error());
    if (*n == 0) break;
    used += *n;
  }
  out.resize(used);
  return out;
}

namespace {

Result<FileImage, TurboError> package_image(Result<FileImage, TurboError> image) {
  if (!image) return image;
  if (is_encrypted_package(image->text())) return err(TurboError::format(kEncryptedWorkbook));
  return image;
}

}  // namespace

Result<FileImage, TurboError> read_package_image(const std::string& path) {
  return package_image(FileImage::read(path));
}

namespace {

// Sheet names in workbook order; the workbook part's error when it is cut.
Result<std::vector<std::string>, TurboError> sheet_names_of(std::string_view workbook_xml) {
  if (auto e = check_part_closed(kWorkbookPart, workbook_xml)) return err(std::move(*e));
  const WorkbookXml wb = parse_workbook_xml(workbook_xml);
  std::vector<std::string> names;
  names.reserve(wb.sheets.size());
  for (const auto& s : wb.sheets) names.push_back(s.name);
  return names;
}

// The end record, its comment and the Zip64 records fit in this much of a
// file's end.
constexpr std::uint64_t kDirectoryTail = std::uint64_t{128} << 10;

// Reads the start, the end and the central directory of a regular file into
// an image of which nothing else is read; nullopt when that does not plainly
// succeed, or for a compound file.
std::optional<FileImage> image_of_directory(OpenFile file) {
  auto opened = FileImage::unread(std::move(file));
  if (!opened) return std::nullopt;
  FileImage& img = *opened;
  const std::uint64_t size = img.text().size();
  if (size < kDirectoryTail || !img.load(0, 8) || !img.load(size - kDirectoryTail, size)) return std::nullopt;
  if (has_cfb_signature(img.text())) return std::nullopt;
  auto cd = locate_central_directory(img.text());
  if (!cd || !img.load(cd->offset, cd->offset + cd->size)) return std::nullopt;
  return std::move(*opened);
}

// An entry read into such an image: its local header and payload.
struct LoadedEntry {
  std::uint64_t header = 0;  // the local header's offset
  std::uint64_t data = 0;    // the payload's
  std::uint64_t end = 0;     // past the payload
  std::uint16_t method = 0;
};

// Reads the named entry's local header and payload into the image; nullopt
// when it is absent or anything about it is amiss.
std::optional<LoadedEntry> load_entry(FileImage& img, std::string_view name) {
  const std::uint64_t size = img.text().size();
  auto entry = find_central_entry(img.text(), name);
  if (!entry || !entry->has_value()) return std::nullopt;
  const std::uint64_t header = (*entry)->sizes.local_header_offset;
  if (header >= size || !img.load(header, header + 30)) return std::nullopt;
  const auto data = local_data_offset(img.text(), header);
  if (!data || !img.load(header + 30, *data) || *data > size || (*entry)->sizes.compressed_size > size - *data)
    return std::nullopt;
  return LoadedEntry{header, *data, *data + (*entry)->sizes.compressed_size, (*entry)->method};
}

// The sheet names of a package (a regular file) read from its directory and
// workbook part alone, without reading the rest of the file; nullopt whenever
// that does not plainly succeed (a compound file, any error), so that the
// whole-file read gives today's answer or error.
std::optional<std::vector<std::string>> sheet_names_from_directory(OpenFile file) {
  auto img = image_of_directory(std::move(file));
  if (!img) return std::nullopt;
  auto entry = load_entry(*img, "xl/workbook.xml");
  if (!entry || !img->load(entry->data, entry->end)) return std::nullopt;
  // The ordinary reading over the bytes now in place: every byte it looks at
  // is the file's.
  auto part = read_zip_entry(img->text(), "xl/workbook.xml");
  if (!part || !part->has_value()) return std::nullopt;
  auto names = sheet_names_of(as_text(**part));
  if (!names) return std::nullopt;
  return std::move(names).value();
}

// The part path of the sheet at `index`: its relationship's target whatever
// its kind, else the conventional worksheet name.
std::string sheet_part_path(const SheetEntry& entry, const RelationshipMap& rels, std::uint64_t index) {
  const Relationship* rel = entry.rel_id ? rels.find(*entry.rel_id) : nullptr;
  if (rel) return resolve_part_path("xl/", rel->target);
  return "xl/worksheets/sheet" + std::to_string(index + 1) + ".xml";
}

// A sheet whose compressed bytes are this large starts inflating before they
// are all read.
constexpr std::uint64_t kDeferredSheetMin = std::uint64_t{16} << 20;

// The package with the selected worksheet's compressed bytes left to be read
// as its inflate reaches them (several stretches at once, on the pool) and
// everything else read now. Only a plainly laid out package qualifies: the
// sheet's bytes overlap no other entry and no directory record, and nothing
// the load reads before the sheet (the parts it reads by name, and those the
// workbook's other relationships lead to) is that part. Nullopt otherwise,
// and on any doubt: the file is then read whole.
std::optional<FileImage> image_with_sheet_deferred(OpenFile file, std::uint64_t sheet_index) {
  auto img = image_of_directory(std::move(file));
  if (!img) return std::nullopt;
  auto read_small = [&](std::string_view name) -> std::optional<std::pair<LoadedEntry, mem::ByteVec>> {
    auto e = load_entry(*img, name);
    if (!e || !img->load(e->data, e->end)) return std::nullopt;
    auto part = read_zip_entry(img->text(), name);
    if (!part || !part->has_value()) return std::nullopt;
    return std::make_pair(*e, std::move(**part));
  };
  auto wb = read_small("xl/workbook.xml");
  auto wb_rels = read_small("xl/_rels/workbook.xml.rels");
  if (!wb || !wb_rels) return std::nullopt;
  const auto wb_plain = part_as_read(as_text(wb->second));
  const std::string_view wb_text = wb_plain.view();
  const WorkbookXml wbx = parse_workbook_xml(wb_text);
  const RelationshipMap rels = parse_relationships(as_text(wb_rels->second));
  if (sheet_index >= wbx.sheets.size() || !wbx.sheets[sheet_index].rel_id) return std::nullopt;
  const std::string& id = *wbx.sheets[sheet_index].rel_id;
  const Relationship* rel = rels.find(id);
  if (!rel || rel->kind != RelKind::Worksheet) return std::nullopt;
  const std::string path = sheet_part_path(wbx.sheets[sheet_index], rels, sheet_index);
  for (std::string_view name : {std::string_view("xl/sharedStrings.xml"), std::string_view("xl/workbook.xml"),
                                std::string_view("xl/_rels/workbook.xml.rels"), kStylesPart, kCorePropsPart,
                                kAppPropsPart, kVbaFallbackPart})
    if (path == name) return std::nullopt;
  for (const auto& [other, r] : rels)
    if (other != id && resolve_part_path("xl/", r.target) == path) return std::nullopt;
  // The id names the sheet and nothing else in the workbook part.
  const std::string quoted = "\"" + id + "\"";
  if (wb_text.find(quoted) != wb_text.rfind(quoted)) return std::nullopt;

  auto sheet = load_entry(*img, path);
  if (!sheet || sheet->method != 8 || sheet->end - sheet->data < kDeferredSheetMin) return std::nullopt;
  const std::uint64_t a = sheet->data, b = sheet->end, size = img->text().size();
  auto cd = locate_central_directory(img->text());
  auto apart = [&](std::uint64_t from, std::uint64_t to) { return to <= a || from >= b; };
  if (!cd || !apart(cd->offset, cd->offset + cd->size)) return std::nullopt;
  if (!img->load(0, a) || !img->load(b, size)) return std::nullopt;
  auto listing = list_zip_entries(img->text());
  if (!listing || !listing->damage.empty()) return std::nullopt;
  for (const ArchiveEntry& e : listing->entries) {
    if (e.local_header_offset == sheet->header && e.name == path) continue;
    const std::uint64_t end =
        e.compressed_size > UINT64_MAX - e.data_offset ? UINT64_MAX : e.data_offset + e.compressed_size;
    if (!apart(e.local_header_offset, end)) return std::nullopt;
  }
  if (std::count_if(listing->entries.begin(), listing->entries.end(),
                    [&](const ArchiveEntry& e) { return e.local_header_offset == sheet->header; }) != 1)
    return std::nullopt;
  img->defer(a, b);
  return std::move(*img);
}

// The package for loading sheet `sheet_index`: a large worksheet's compressed
// bytes are read as its inflate needs them, the rest at once; any other file
// is read whole. A path is opened once, so a named pipe still works.
Result<FileImage, TurboError> open_package_image(const std::string& path, std::uint64_t sheet_index) {
  auto opened = OpenFile::open(path);
  if (!opened) return err(std::move(opened).error());
  if (S_ISREG(opened->stat().st_mode) && static_cast<std::uint64_t>(opened->stat().st_size) >= kDeferredSheetMin) {
    if (auto img = image_with_sheet_deferred(std::move(*opened), sheet_index)) return std::move(*img);
    opened = OpenFile::open(path);
    if (!opened) return err(std::move(opened).error());
  }
  return package_image(FileImage::read(std::move(*opened)));
}

}  // namespace

std::string describe_workbook_bytes(const std::string& path, std::string_view file) {
  std::string line = path + ": ";
  if (has_cfb_signature(file)) {
    // The refusal of an encrypted workbook says so itself.
    if (is_encrypted_package(file)) return {};
    return line + "an OLE compound file (a legacy .xls workbook, not an Office Open XML package)";
  }
  if (!locate_central_directory(file)) {
    if (file.starts_with("PK\x03\x04")) return line + "a zip archive cut short (its central directory is missing)";
    if (file.empty()) return line + "an empty file, not a zip archive";
    return line + "not a zip archive (an .xlsx or .xlsm workbook is one)";
  }
  auto has = [&](std::string_view name) {
    auto found = find_zip_entry(file, name);
    return found && found->has_value();
  };
  if (has("xl/workbook.xml")) return line + "an Office Open XML package";
  if (has("xl/workbook.bin")) return line + "a zip archive holding xl/workbook.bin: an .xlsb workbook";
  if (has("content.xml")) return line + "a zip archive holding content.xml: an OpenDocument spreadsheet";
  return line + "a zip archive without a workbook part";
}

std::string describe_unreadable_file(const std::string& path) {
  // An empty path names no file: shown as one, rather than as nothing.
  return (path.empty() ? std::string("\"\" (an empty path)") : path) + ": the file could not be read";
}

Result<mem::ByteVec, TurboError> read_package_file(const std::string& path, std::string& what_it_is) {
  // The operating system would read the path only up to a NUL byte, which
  // names another file: refused as it refuses a bad argument.
  if (path.find('\0') != std::string::npos) return err(TurboError::io(os_error_text(EINVAL)));
  auto file = read_file_bytes(path);
  if (!file) {
    what_it_is = describe_unreadable_file(path);
    return file;
  }
  if (!has_end_record(as_text(*file))) {
    // An encrypted workbook is no zip archive: the zip reader's refusal
    // would not say why, so the context line does, as the readers do.
    what_it_is = is_encrypted_package(as_text(*file)) ? path + ": " + kEncryptedWorkbook
                                                       : describe_workbook_bytes(path, as_text(*file));
  }
  return file;
}

Result<std::vector<std::string>, TurboError> open_sheet_names(const std::string& path, std::string* what_it_is) {
  // Opened once: a pipe gives its bytes to one reader only.
  auto opened = OpenFile::open(path);
  constexpr off_t kWorthIt = off_t{8} << 20;
  if (opened && S_ISREG(opened->stat().st_mode) && opened->stat().st_size >= kWorthIt) {
    if (auto names = sheet_names_from_directory(std::move(opened).value())) return std::move(*names);
    opened = OpenFile::open(path);
  }
  auto file = opened ? read_file_bytes(*opened) : Result<mem::ByteVec, TurboError>(err(std::move(opened).error()));
  if (!file) {
    if (what_it_is) *what_it_is = describe_unreadable_file(path);
    return err(std::move(file).error());
  }
  auto failed = [&](TurboError e) -> Result<std::vector<std::string>, TurboError> {
    if (what_it_is) *what_it_is = describe_workbook_bytes(path, as_text(*file));
    return err(std::move(e));
  };
  if (is_encrypted_package(as_text(*file))) return failed(TurboError::format(kEncryptedWorkbook));
  auto part = read_zip_entry(as_text(*file), "xl/workbook.xml");
  if (!part) return failed(std::move(part).error());
  if (!part->has_value()) return failed(TurboError::missing_part("xl/workbook.xml"));
  auto names = sheet_names_of(as_text(**part));
  if (!names) return failed(std::move(names).error());
  return std::move(names).value();
}

TurboSheet init_sheet_features(std::string name, SheetState state, SheetKind kind, Features features) {
  TurboSheet s;
  static_cast<SheetFeatureSlots&>(s) = init_feature_slots(features);
  if (features & features::kSheetMeta) s.row_dimensions.emplace();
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

// A part whose root element is none of the expected ones (under any prefix)
// would read as empty: it is an error naming the part instead.
std::optional<TurboError> unrecognised_root(std::string_view text, std::string_view part,
                                            std::initializer_list<std::string_view> expected) {
  // A declaration cut short would take the root's start tag in, leaving a
  // child for the root: it is where the part breaks. UTF-16 text has no
  // root the byte-level readers can name.
  if (auto tag = ooxml::read_root_tag(text);
      !tag && (tag.error().what == ooxml::kDeclarationNotClosed || tag.error().what == ooxml::kUtf16))
    return ooxml::fault_error(part, tag.error());
  const std::string_view root = xml::root_local_name(text);
  for (std::string_view name : expected)
    if (root == name) return std::nullopt;
  std::string what = root.empty() ? std::string("no root element") : "root element <" + std::string(root) + ">";
  return TurboError::format(std::string(part) + " has " + what + " where <" + std::string(*expected.begin()) +
                            "> was expected");
}

// The worksheet text before the cell data's start tag, and from the cell
// data's end tag on (where the walk met it, `data_end`), as the scan gives
// them: as the feature readers read them.
SheetText split_sheet_text(std::string_view text, const ooxml::cellwalk::CellData& data,
                           std::optional<std::uint64_t> data_end,
                           const std::optional<ooxml::sheettext::Around>& plain) {
  if (plain) return SheetText{plain->head(), plain->tail()};
  return SheetText{text.substr(0, data.lt), text.substr(data.self_closing ? data.end : data_end.value_or(data.end))};
}

// The shared strings, scanned on every load: read on the pool while the
// workbook's other parts are, and waited for only when the cells are scanned.
class SharedStringsRead {
 public:
  explicit SharedStringsRead(std::string_view zip) {
    // Inflated and decoded in place: the part is held once.
    group_.run([this, zip] { result_ = read_shared_strings(zip); });
  }
  // The table, null when the package has none; the read's error.
  Result<const SharedStrings*, TurboError> get() {
    group_.wait();
    if (!result_) return err(result_.error());
    return result_->has_value() ? &**result_ : nullptr;
  }

 private:
  Result<std::optional<SharedStrings>, TurboError> result_ = std::optional<SharedStrings>();
  pool::TaskGroup group_;  // last: waits for the read before the result goes
};

Result<TurboWorkbook, TurboError> load_package_sheet(std::string_view zip, FileImage& file, Features features,
                                                     std::uint64_t sheet_index, std::uint64_t chunk_count,
                                                     SharedStringsRead& shared) {
  TurboWorkbook wb;
  // The workbook-level feature results, kept here until the sheet's steps
  // have used the persons and pivot caches.
  WorkbookFeatureState state;

  if (auto styled = load_styles_step(zip, features, state.slots); !styled) return err(std::move(styled).error());

  auto wb_part = read_part(zip, "xl/workbook.xml");
  if (!wb_part) return err(std::move(wb_part).error());
  if (!wb_part->has_value()) return err(TurboError::missing_part("xl/workbook.xml"));
  if (auto e = unrecognised_root(as_text(**wb_part), "xl/workbook.xml", {"workbook"})) return err(std::move(*e));
  if (auto e = check_part_closed(kWorkbookPart, as_text(**wb_part))) return err(std::move(*e));
  // Every reader of the workbook part below reads its plain spelling.
  const auto wb_plain = part_as_read(as_text(**wb_part));
  const std::string_view wb_text = wb_plain.view();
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

  // Document properties, persons, the VBA project and the pivot caches.
  if (auto done = load_workbook_steps(zip, features, wb_text, props, rels, state); !done)
    return err(std::move(done).error());

  const std::uint64_t pieces = chunk_count ? chunk_count : pool::concurrency();

  if (sheet_index >= wbx.sheets.size())
    return err(TurboError::format("sheet index " + std::to_string(sheet_index) + " out of range (" +
                                  std::to_string(wbx.sheets.size()) + " sheets)"));
  SheetEntry& entry = wbx.sheets[sheet_index];
  const std::string part_path = sheet_part_path(entry, rels, sheet_index);

  TurboSheet sheet = init_sheet_features(entry.name, entry.state, entry.kind, features);
  const auto index32 = static_cast<std::uint32_t>(sheet_index);
  if (entry.kind == SheetKind::Chartsheet) {
    if (auto done = extract_chartsheet_features(zip, part_path, index32, features, sheet); !done)
      return err(std::move(done).error());
  } else {
    ScanOptions opts;
    opts.want_styles = features & features::kStyles;
    opts.want_formulas = features & features::kFormulas;
    opts.want_row_dims = features & features::kSheetMeta;
    opts.want_around = features & kReadsSheetText;
    opts.date1904 = props.date1904;
    opts.part_name = part_path;
    auto sst = shared.get();
    if (!sst) return err(std::move(sst).error());
    // A large sheet is inflated and scanned together, piece by piece; the
    // whole-text path below stays for small sheets and unusual shapes.
    std::optional<StreamedSheet> streamed;
    auto located = find_zip_entry(zip, part_path);
    if (!located) return err(std::move(located).error());
    if (!located->has_value()) return err(TurboError::missing_part(part_path));
    const LocatedEntry& found = **located;
    if (std::max<std::uint64_t>(found.uncompressed_size, found.method == 0 ? found.payload.size() : 0) >=
        kStreamedSheetMin) {
      const auto head_ok = [&](std::string_view head) {
        return !unrecognised_root(head, part_path, {"worksheet", "dialogsheet", "macrosheet"});
      };
      // The compressed bytes already inflated are handed back as the stream
      // goes, so a large sheet does not hold them as well as its scan.
      const auto payload_at = static_cast<std::uint64_t>(found.payload.data() - zip.data());
      StreamOptions stream;
      stream.payload_done = [&](std::uint64_t consumed) { file.release(payload_at, payload_at + consumed); };
      stream.load = [&](std::uint64_t begin, std::uint64_t end) {
        return file.load_deferred(payload_at + begin, payload_at + end);
      };
      const StreamedEntry streamed_entry{found.method, found.payload, found.uncompressed_size, found.crc32};
      auto result = scan_sheet_streamed(streamed_entry, *sst, opts, head_ok, stream);
      if (!result) return err(std::move(result).error());
      streamed = std::move(*result);
    }
    std::optional<mem::ByteVec> whole;
    std::string_view text;
    std::optional<ooxml::cellwalk::CellData> data;
    if (!streamed) {
      // The whole-text path reads every byte of the part.
      if (!file.load_deferred(0, UINT64_MAX)) return err(TurboError::io(os_error_text(EIO)));
      auto part = read_part(zip, part_path);
      if (!part) return err(std::move(part).error());
      if (!part->has_value()) return err(TurboError::missing_part(part_path));
      whole = std::move(**part);
      text = as_text(*whole);
      if (auto e = unrecognised_root(text, part_path, {"worksheet", "dialogsheet", "macrosheet"}))
        return err(std::move(*e));
      auto range = locate_sheet_data(text, part_path);
      if (!range) return err(std::move(range).error());
      data = *range;
    }
    if (streamed || data) {
      auto scan = streamed ? Result<SheetScan, TurboError>(std::move(streamed->scan))
                           : scan_sheet(text, *data, pieces, *sst, opts);
      if (!scan) return err(std::move(scan).error());
      std::vector<RowDims> row_dims = std::move(scan->row_dims);
      const std::optional<std::uint64_t> data_end = scan->data_end;
      const auto plain_around = std::move(scan->plain_around);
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
      const SheetText around = streamed ? SheetText{streamed->head, streamed->tail}
                                        : split_sheet_text(text, *data, data_end, plain_around);
      if (auto done = extract_worksheet_features(zip, part_path, around, index32, features, state, sheet);
          !done)
        return err(std::move(done).error());
    }
  }
  wb.sheets.push_back(std::move(sheet));
  static_cast<WorkbookFeatureSlots&>(wb) = std::move(state.slots);
  return wb;
}

}  // namespace

Result<TurboWorkbook, TurboError> build_turbo_workbook(const std::string& path, Features features,
                                                       std::uint64_t sheet_index, std::uint64_t chunk_count) {
  features |= features::kValues;
  auto file = open_package_image(path, sheet_index);
  if (!file) return err(std::move(file).error());
  const std::string_view zip = file->text();
  SharedStringsRead shared(zip);
  auto loaded = load_package_sheet(zip, *file, features, sheet_index, chunk_count, shared);
  // The shared strings' error comes first, as it did when they were read
  // before anything else.
  if (auto sst = shared.get(); !sst) return err(std::move(sst).error());
  return loaded;
}

}  // namespace movir::turbo
