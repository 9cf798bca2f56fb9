/*
 * Opens a workbook held in memory as a ZIP file and finds its sheets. The central directory is
 * walked first and fills the entry map that the part readers look names up in. The workbook part
 * then gives sheet names by relationship id, the relationships part gives targets by the same id,
 * and joining the two yields the sheet-to-part map. Shared strings are decoded at most once into a
 * holder that open_workbook_archive must create before shared_strings can return any texts. The
 * remaining functions pick worksheet parts out of name lists and read the number in a part name.
 */
#include "package/archive.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "ooxml/closure.h"
#include "ooxml/xml.h"
#include "package/rels.h"
#include "package/workbook.h"
#include "util/numparse.h"
#include "util/utf8.h"
#include "util/le.h"

namespace movir::package {

using namespace movir::ooxml;

// The shared strings of an archive, decoded once by the first reader that
// asks, whichever thread it runs on.
struct LazySharedStrings {
  std::once_flag once;
  // Unset until the guarded call has run; afterwards it holds the table or the error, and later
  // callers get that same outcome.
  std::optional<Result<std::shared_ptr<const SharedStrings>, TurboError>> result;
};

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr const char kSharedStrings[] = "xl/sharedStrings.xml";

using le::rd16;
using le::rd32;
using zipfmt::fits;

// Removes every leading copy of p, so "sheetsheet1" less "sheet" gives "1". The emptiness test
// matters because every string starts with an empty prefix, and the loop would never end.
std::string_view strip_prefix_repeated(std::string_view s, std::string_view p) {
  while (!p.empty() && s.starts_with(p)) s.remove_prefix(p.size());
  return s;
}
std::string_view strip_suffix_repeated(std::string_view s, std::string_view p) {
  while (!p.empty() && s.ends_with(p)) s.remove_suffix(p.size());
  return s;
}

}  // namespace

// A name that is not listed gives an empty optional, not an error; only a listed entry that fails
// to read is an error.
Result<std::optional<mem::ByteVec>, TurboError> WorkbookArchive::read_part(std::string_view name) const {
  const auto it = entries.find(std::string(name));
  if (it == entries.end()) return std::optional<mem::ByteVec>();
  auto r = read_listed_entry(data(), it->second);
  if (!r) return err(std::move(r).error());
  return std::optional<mem::ByteVec>(std::move(r).value());
}

// Differs from read_part only in the last step, where the read result passes through
// absent_if_uninflatable, so a part that does not inflate counts as missing.
Result<std::optional<mem::ByteVec>, TurboError> WorkbookArchive::read_inflatable_part(std::string_view name) const {
  const auto it = entries.find(std::string(name));
  if (it == entries.end()) return std::optional<mem::ByteVec>();
  return absent_if_uninflatable(read_listed_entry(data(), it->second));
}

Result<WorkbookArchive, TurboError> open_workbook_archive(std::shared_ptr<const mem::ByteVec> bytes,
                                                         StringsDecoded strings) {
  // This view stays valid after bytes is moved into the archive below, since moving the shared_ptr
  // leaves the vector where it is.
  const std::string_view zip = as_text(*bytes);
  auto cd = locate_central_directory(zip);
  if (!cd) return err(std::move(cd).error());
  WorkbookArchive ar;
  ar.bytes = std::move(bytes);
  // A central record takes at least 46 bytes, so the directory size bounds the count whatever the
  // file declares: 460 bytes claiming 1000 entries reserve room for 10. The fixed cap limits the
  // reservation for huge directories.
  ar.names.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({cd->size / 46, cd->entry_count, 1'048'576})));
  std::uint64_t cursor = cd->offset;
  for (std::uint64_t i = 0; i < cd->entry_count; ++i) {
    // The bounds test has to come first, as it guards the signature read and the fixed-offset
    // reads that follow.
    if (!fits(zip.size(), cursor, 46) || rd32(zip, cursor) != zipfmt::kCentralSig)
      return err(TurboError::format("Corrupt central directory record"));
    const std::uint16_t name_len = rd16(zip, cursor + 28);
    const std::uint16_t extra_len = rd16(zip, cursor + 30);
    const std::uint16_t comment_len = rd16(zip, cursor + 32);
    if (!fits(zip.size(), cursor + 46, name_len)) return err(TurboError::format("Truncated filename in central directory"));
    std::string name = utf8::lossy(zip.substr(cursor + 46, name_len));
    auto z = read_zip64_extra(zip, cursor, name_len);
    if (!z) return err(std::move(z).error());
    const std::uint64_t lho = z->local_header_offset;
    // A local header has its own name and extra lengths, which may differ from the central
    // record's, so the payload start is worked out from the local header.
    const auto data_offset = local_data_offset(zip, lho);
    if (!data_offset) return err(TurboError::format("Invalid local header for entry " + name));
    if (!fits(zip.size(), *data_offset, z->compressed_size))
      return err(TurboError::format("Entry payload overruns ZIP file for " + name));
    // Offset 16 of the central record is the CRC-32 and offset 10 the compression method.
    ArchiveEntry entry{name, z->compressed_size, z->uncompressed_size, lho, *data_offset, rd32(zip, cursor + 16),
                       rd16(zip, cursor + 10)};
    // When a name is listed twice the later record replaces the earlier one here, while names
    // keeps both. The name is moved from only on the next line, after its last use as a key.
    ar.entries.insert_or_assign(name, std::move(entry));
    ar.names.push_back(std::move(name));
    // Steps over the fixed part and the three variable fields: a 24-byte name with no extra field
    // or comment advances the cursor by 70.
    cursor += 46 + static_cast<std::uint64_t>(name_len) + extra_len + comment_len;
  }

  // The sheets and relationships as the readers read them: whatever the
  // spelling of the two parts, a sheet is found under the name the workbook
  // gives it, or not at all.
  std::unordered_map<std::string, std::string> sheet_by_rel;  // r:id -> sheet name
  // Ids in order of first appearance, which the hash map above does not keep.
  std::vector<std::string> rel_order;
  {
    auto read = ar.read_inflatable_part("xl/workbook.xml");
    if (!read) return err(std::move(read).error());
    if (const auto& part = *read) {
      // A cut workbook part would lose the sheets after the cut.
      if (auto e = check_part_closed("xl/workbook.xml", as_text(*part))) return err(std::move(*e));
      for (SheetEntry& sheet : parse_workbook_xml(as_text(*part)).sheets) {
        if (!sheet.rel_id) continue;
        // Must run before the assignment below, whose operator[] inserts the id. A repeated id
        // keeps its first position but takes the later sheet name.
        if (!sheet_by_rel.contains(*sheet.rel_id)) rel_order.push_back(*sheet.rel_id);
        sheet_by_rel[*sheet.rel_id] = std::move(sheet.name);
      }
    }
  }
  std::unordered_map<std::string, std::string> target_by_rel;
  std::unordered_set<std::string> chart_rels;
  {
    auto read = ar.read_inflatable_part("xl/_rels/workbook.xml.rels");
    if (!read) return err(std::move(read).error());
    if (const auto& part = *read) {
      for (const auto& [id, rel] : parse_relationships(as_text(*part))) {
        std::string_view t = rel.target;
        std::string resolved;
        // "xl/worksheets/sheet1.xml" stays as it is, "/xl/worksheets/sheet1.xml" loses its leading
        // slashes, and "worksheets/sheet1.xml" gains "xl/". A target made only of slashes becomes
        // empty.
        if (t.size() >= 3 && t.starts_with("xl/")) resolved = std::string(t);
        else if (t.starts_with("/")) resolved = std::string(t.substr(t.find_first_not_of('/') == npos ? t.size() : t.find_first_not_of('/')));
        else resolved = "xl/" + std::string(t);
        target_by_rel[id] = std::move(resolved);
        if (rel.kind == RelKind::Chartsheet) chart_rels.insert(id);
      }
    }
  }
  for (const auto& id : rel_order) {
    const auto t = target_by_rel.find(id);
    if (t != target_by_rel.end()) {
      ar.sheets.emplace(sheet_by_rel[id], t->second);
      // A chartsheet is listed in sheets as well; this set only marks it.
      if (chart_rels.contains(id)) ar.chartsheets.insert(sheet_by_rel[id]);
    } else
      ar.unrelated_sheets.emplace(sheet_by_rel[id], id);
  }
  // Reached when no sheet could be joined to a target. Names are then made from the parts, so
  // "xl/worksheets/sheet3.xml" becomes "Sheet3".
  if (ar.sheets.empty()) {
    for (const auto& [name, entry] : ar.entries) {
      std::string_view n = name;
      if (n.size() < 19 || !n.starts_with("xl/worksheets/sheet") || !n.ends_with(".xml")) continue;
      std::string_view rest = strip_prefix_repeated(n, "xl/worksheets/");
      rest = strip_suffix_repeated(rest, ".xml");
      rest = strip_prefix_repeated(rest, "sheet");
      ar.sheets.emplace("Sheet" + std::string(rest), name);
    }
  }
  // std::once_flag can be neither copied nor moved, so holding it behind a pointer lets the
  // archive be returned by value. It has to exist before the call below, which otherwise returns
  // the empty table.
  ar.lazy_strings = std::make_shared<LazySharedStrings>();
  if (strings == StringsDecoded::AtOpen) {
    // The decode refuses a cut part as the check below does.
    if (auto table = ar.shared_strings(); !table) return err(std::move(table).error());
    return ar;
  }
  // A cut part is refused now, as it always was; its texts wait until a
  // reader asks for them, and the inflated part is dropped meanwhile.
  auto read = ar.read_inflatable_part(kSharedStrings);
  if (!read) return err(std::move(read).error());
  if (auto& part = *read)
    if (auto e = check_shared_strings(as_text(*part))) return err(std::move(*e));
  return ar;
}

Result<std::shared_ptr<const SharedStrings>, TurboError> WorkbookArchive::shared_strings() const {
  static const auto kEmpty = std::make_shared<const SharedStrings>();
  // An archive that was not filled by open_workbook_archive has no holder or bytes and reads as
  // having no strings.
  if (!lazy_strings || !bytes) return kEmpty;
  LazySharedStrings& lazy = *lazy_strings;
  std::call_once(lazy.once, [&] {
    // Set first so that each early return below leaves a result to dereference after the call. If
    // the decode throws, the flag stays unset and the next caller tries again.
    lazy.result.emplace(kEmpty);
    const auto it = entries.find(kSharedStrings);
    if (it == entries.end()) return;
    const auto entry = located(data(), it->second);
    if (!entry) return;
    // As at the open: a part that does not inflate holds no strings, one
    // whose text disagrees with the listing is refused.
    auto text = absent_if_uninflatable(read_entry_text(kSharedStrings, *entry));
    if (!text) {
      lazy.result.emplace(err(std::move(text).error()));
      return;
    }
    if (!*text) return;
    // The inflated text is given away by move, so the callback reads the entry afresh should the
    // scan need it again. It captures entry by reference and must not be kept beyond this call.
    auto table =
        scan_shared_strings_in_place(std::move(**text), [&] { return read_entry_text(kSharedStrings, *entry); });
    if (!table) lazy.result.emplace(err(std::move(table).error()));
    else lazy.result.emplace(std::make_shared<const SharedStrings>(std::move(table).value()));
  });
  return *lazy.result;
}

// Neither prefix nor suffix is required: "xl/worksheets/sheet12.xml" and "12" both leave "12" for
// the parser. worksheet_part_number is the strict form.
std::optional<std::uint32_t> sheet_part_number(std::string_view part_name) {
  std::string_view rest = strip_prefix_repeated(part_name, "xl/worksheets/sheet");
  rest = strip_suffix_repeated(rest, ".xml");
  return num::parse_u32(rest);
}

// The views point into names, which must outlive the result and stay unchanged.
std::vector<std::string_view> filter_worksheet_parts(const std::vector<std::string>& names) {
  std::vector<std::string_view> out;
  for (const std::string& name : names) {
    std::string_view n = name;
    if (n.size() >= 19 && n.starts_with("xl/worksheets/sheet") && n.ends_with(".xml")) out.push_back(n);
  }
  return out;
}

// Keeps the workbook's sheet order and leaves out sheets with no id, no matching relationship or
// an external target. The last field is true only for worksheets, so chartsheets are returned but
// marked.
std::vector<WorkbookSheetPart> workbook_sheet_parts(std::string_view workbook, std::string_view rels) {
  std::vector<WorkbookSheetPart> out;
  if (workbook.empty() || rels.empty()) return out;
  const RelationshipMap map = parse_relationships(rels);
  for (SheetEntry& sheet : parse_workbook_xml(workbook).sheets) {
    if (!sheet.rel_id) continue;
    const Relationship* rel = map.find(*sheet.rel_id);
    if (rel == nullptr || rel->external) continue;
    // Some producers write the target from the package root without its
    // leading "/"; the readers take it as such.
    std::string part = rel->target.starts_with("xl/") ? rel->target : resolve_part_path("xl/", rel->target);
    out.push_back({std::move(sheet.name), std::move(part), rel->kind == RelKind::Worksheet});
  }
  return out;
}

// Keeps parts that match the usual name pattern or appear in related, in the order of names. The
// views point into names, not into related.
std::vector<std::string_view> filter_worksheet_parts(const std::vector<std::string>& names,
                                                     const std::vector<std::string_view>& related) {
  std::vector<std::string_view> out;
  std::unordered_set<std::string_view> kept;
  for (const std::string& name : names) {
    const std::string_view n = name;
    const bool by_name = n.size() >= 19 && n.starts_with("xl/worksheets/sheet") && n.ends_with(".xml");
    if (!by_name && std::find(related.begin(), related.end(), n) == related.end()) continue;
    // names may hold a duplicate entry name twice; only the first is passed on.
    if (kept.insert(n).second) out.push_back(n);
  }
  return out;
}

// The folder must match exactly, but the stem and suffix may be in either ASCII case:
// "xl/worksheets/Sheet12.XML" gives 12. Leading zeros are accepted, so different names can share a
// number.
std::optional<std::uint32_t> worksheet_part_number(std::string_view part_name) {
  constexpr std::string_view kFolder = "xl/worksheets/", kStem = "sheet", kSuffix = ".xml";
  auto same_letters = [](std::string_view text, std::string_view lower) {
    // Reads as many characters as lower has, so text must be at least that long; the size test
    // that opens the condition below ensures it.
    for (std::size_t i = 0; i < lower.size(); ++i)
      if (text[i] != lower[i] && !(lower[i] >= 'a' && lower[i] <= 'z' && text[i] == lower[i] - 'a' + 'A')) return false;
    return true;
  };
  constexpr std::size_t kPrefixSize = kFolder.size() + kStem.size();
  if (part_name.size() < kPrefixSize + kSuffix.size() || !part_name.starts_with(kFolder) ||
      !same_letters(part_name.substr(kFolder.size(), kStem.size()), kStem) ||
      !same_letters(part_name.substr(part_name.size() - kSuffix.size()), kSuffix))
    return std::nullopt;
  std::string_view middle = part_name.substr(kPrefixSize, part_name.size() - kPrefixSize - kSuffix.size());
  if (middle.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : middle) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
    // Checking after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap. 4294967295 passes and 4294967296 is refused.
    if (value > 0xffffffffull) return std::nullopt;
  }
  return std::uint32_t(value);
}

}  // namespace movir::package
