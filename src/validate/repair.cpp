#include "validate/repair.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <unordered_map>

#include "util/oserror.h"
#include "util/utf8.h"
#include "validate/directory.h"
#include "validate/elements.h"
#include "validate/sheet.h"
#include "write/filewrite.h"
#include "write/zip.h"

namespace movir::validate {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kSnippetChars = 80;

std::string_view start_tag(std::string_view text, const NamedElement& e) { return text.substr(e.lt, e.gt - e.lt + 1); }

// Whether an element is one an edit shaped like `shape` may change: one of
// the part's own (`own` its namespace), or of the edit's further namespace.
bool may_target(const NamedElement& e, const RepairEdit& shape, std::string_view own) {
  return e.local == shape.element &&
         (is_own(e, own) || (!shape.also_namespace.empty() && e.ns == shape.also_namespace));
}

// The elements of a part an edit may change, in document order, as a parser
// reads the part: none inside a comment, none of another namespace.
class Targets {
 public:
  Targets(std::string_view text, const RepairEdit& shape)
      : walk_(text), own_(own_namespace(shape.part, text)), shape_(shape) {}
  std::optional<NamedElement> next() {
    while (auto e = walk_.next())
      if (may_target(*e, shape_, own_)) return e;
    return std::nullopt;
  }

 private:
  ElementWalk walk_;
  std::string own_;
  const RepairEdit& shape_;
};

// What picks out an element for an edit: the value of the edit's attribute
// and, for a scoped edit, the localSheetId the element carries (none when it
// carries none). An edit targets the elements of its own identity.
struct Identity {
  std::string_view value;
  std::optional<std::uint32_t> scope;
  bool operator==(const Identity&) const = default;
};

Identity edit_identity(const RepairEdit& e) {
  return Identity{e.value, e.match_local_sheet ? e.local_sheet : std::nullopt};
}

// The identity of an element for edits shaped like `shape`; nothing when no
// such edit can match it (the attribute is missing, or the scope is not a
// number).
std::optional<Identity> element_identity(std::string_view tag, const RepairEdit& shape) {
  const auto value = tag_attribute_value(tag, shape.attribute);
  if (!value) return std::nullopt;
  Identity id{*value, std::nullopt};
  if (!shape.match_local_sheet) return id;
  const auto scope = tag_attribute_value(tag, "localSheetId");
  if (!scope) return id;
  id.scope = parse_u32(*scope);
  if (!id.scope) return std::nullopt;
  return id;
}

// Whether a start tag identifies the element the edit targets.
bool matches(std::string_view tag, const RepairEdit& edit) {
  const auto id = element_identity(tag, edit);
  return id && *id == edit_identity(edit);
}

struct Cut {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The first (or last) matching element with a close tag, as a byte range.
std::optional<Cut> find_match(std::string_view text, const RepairEdit& edit, bool last) {
  std::optional<Cut> found;
  std::size_t past = 0;  // the end of the last match: what lies inside it is not looked at
  Targets targets(text, edit);
  while (auto e = targets.next()) {
    if (e->lt < past || !matches(start_tag(text, *e), edit)) continue;
    const std::size_t end = element_end(text, e->lt, e->gt, e->name);
    if (end == npos) continue;
    found = Cut{e->lt, end};
    if (!last) break;
    past = end;
  }
  return found;
}

// The bytes without the cuts, which are in document order and apart.
void erase_all(mem::ByteVec& bytes, const std::vector<Cut>& cuts) {
  mem::ByteVec kept;
  kept.reserve(bytes.size());
  std::size_t from = 0;
  for (const Cut& cut : cuts) {
    kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                bytes.begin() + static_cast<std::ptrdiff_t>(cut.begin));
    from = cut.end;
  }
  kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
  bytes = std::move(kept);
}

RepairAction not_found(const RepairEdit& edit) {
  return RepairAction{edit.part, edit.description + " (target element not found)", "", "", edit.severity, edit.code};
}

RepairAction applied(const RepairEdit& edit, std::string before, std::string after = {}) {
  return RepairAction{edit.part, edit.description, std::move(before), std::move(after), edit.severity, edit.code};
}

RepairAction refusal(std::string why) {
  return RepairAction{"package", "wrote nothing: " + std::move(why), "", "", Severity::Error,
                      FindingCode::RepairRefused};
}

// Why a copy whose report is `copy` is worse than its source, or nothing:
// it has more errors, and these codes have more of them.
std::optional<std::string> added_errors(const ValidationReport& source, const ValidationReport& copy) {
  if (copy.errors <= source.errors) return std::nullopt;
  constexpr std::size_t kCodes = static_cast<std::size_t>(FindingCode::RepairRefused) + 1;
  // Counted by kind: a long run of one finding is not all listed.
  std::array<std::int64_t, kCodes> more{};
  auto count = [&](const ValidationReport& report, std::int64_t sign) {
    for (const auto& [kind, tally] : report.kinds)
      if (kind.severity == Severity::Error)
        more[static_cast<std::size_t>(kind.code)] += sign * static_cast<std::int64_t>(tally.found);
  };
  count(copy, 1);
  count(source, -1);
  std::string codes;
  for (std::size_t c = 0; c < kCodes; ++c) {
    if (more[c] <= 0) continue;
    if (!codes.empty()) codes += ", ";
    codes += finding_code_text(static_cast<FindingCode>(c));
  }
  return "the repaired copy would have " + std::to_string(copy.errors) + " errors where the source has " +
         std::to_string(source.errors) + " (new: " + codes + ")";
}

// Whether the entries at `indexes` inflated, where the listing puts them,
// to the CRC-32 it gives.
bool entries_check_out(const PackageValidation& v, const std::vector<std::size_t>& indexes) {
  return std::all_of(indexes.begin(), indexes.end(), [&](std::size_t i) {
    return i < v.data.size() && v.data[i].inflated && v.data[i].crc32 == v.entries[i].crc32;
  });
}

// An entry copied as stored. Where validation inflated its data and the
// stored CRC-32 or size does not match it, the copy carries the data's own
// (an action says so): readers refuse an entry whose checksum or size
// fails, though its data is whole.
write::ZipEntry copied_entry(std::string_view file, const ArchiveEntry& e, const EntryData* data,
                             std::vector<RepairAction>& actions) {
  write::ZipEntry z;
  z.name = e.name;
  z.data.assign(file.substr(e.data_offset, e.compressed_size));
  z.compressed_size = e.compressed_size;
  z.uncompressed_size = e.uncompressed_size;
  z.crc32 = e.crc32;
  z.method = e.method;
  if (data == nullptr || !data->inflated) return z;
  if (data->size != e.uncompressed_size) {
    actions.push_back(RepairAction{e.name, "wrote " + e.name + " with the size of its data",
                                   std::to_string(e.uncompressed_size), std::to_string(data->size), Severity::Error,
                                   FindingCode::CrcMismatch});
    z.uncompressed_size = data->size;
  }
  if (data->crc32 != e.crc32) {
    actions.push_back(RepairAction{e.name, "wrote " + e.name + " with the CRC-32 of its data", crc_text(e.crc32),
                                   crc_text(data->crc32), Severity::Error, FindingCode::CrcMismatch});
    z.crc32 = data->crc32;
  }
  return z;
}

void erase(mem::ByteVec& bytes, const Cut& cut) {
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(cut.begin), bytes.begin() + static_cast<std::ptrdiff_t>(cut.end));
}

bool removes_one_match(const RepairEdit& e) {
  return e.kind == RepairEditKind::DropFirstMatch || e.kind == RepairEditKind::DropLastMatch;
}

// Whether two edits remove elements found by the same walk: one part, one
// kind of removal, one element and attribute matched the same way.
bool same_walk(const RepairEdit& a, const RepairEdit& b) {
  return removes_one_match(a) && a.part == b.part && a.kind == b.kind && a.element == b.element &&
         a.attribute == b.attribute && a.match_local_sheet == b.match_local_sheet;
}

// An identity as one text, to look elements up by: within one shape of
// edit, equal identities give equal keys. The length keeps the value's bytes
// apart from the scope's.
std::string identity_key(const Identity& id, const RepairEdit& shape) {
  std::string key = std::to_string(id.value.size()) + ':' + std::string(id.value);
  if (shape.match_local_sheet) key += id.scope ? ':' + std::to_string(*id.scope) : std::string(":");
  return key;
}

std::string edit_key(const RepairEdit& e) { return identity_key(edit_identity(e), e); }

// The key of an element for edits shaped like `shape`; nothing when no such
// edit can match it.
std::optional<std::string> element_key(std::string_view tag, const RepairEdit& shape) {
  const auto id = element_identity(tag, shape);
  if (!id) return std::nullopt;
  return identity_key(*id, shape);
}

// The elements some edit of a run can remove, by key, in document order;
// [front, back) are those no earlier edit of the run took.
struct Candidates {
  std::vector<Cut> cuts;
  std::size_t front = 0;
  std::size_t back = 0;
};

// Applies a run of removals (same_walk) in one walk of the part, appending
// one action per edit. Applied one after another, each edit would walk the
// part again from its start, which a run of a million duplicate cells
// cannot afford. The result is the same when every element an edit may
// remove is found whole by one walk that steps over each element's start
// tag: no such element starts inside another, and no tag met inside one
// runs past its end, so removing any of them leaves the walk over the rest
// unchanged. Otherwise nothing is changed and false is returned.
bool apply_run_at_once(mem::ByteVec& bytes, std::span<const RepairEdit* const> run,
                       std::vector<RepairAction>& actions) {
  const RepairEdit& shape = *run.front();
  std::vector<std::string> keys;
  keys.reserve(run.size());
  std::unordered_map<std::string, Candidates> found;
  for (const RepairEdit* edit : run) found.try_emplace(keys.emplace_back(edit_key(*edit)));
  const std::string_view text = as_text(bytes);
  const std::string own = own_namespace(shape.part, text);
  ElementWalk walk(text);
  std::size_t inside_end = 0;  // the end of the last element found
  while (const auto e = walk.next()) {
    if (e->lt < inside_end && e->gt >= inside_end) return false;
    if (!may_target(*e, shape, own)) continue;
    const auto key = element_key(start_tag(text, *e), shape);
    if (!key) continue;
    const auto it = found.find(*key);
    if (it == found.end()) continue;
    const std::size_t end = element_end(text, e->lt, e->gt, e->name);
    if (end == npos) continue;
    if (e->lt < inside_end) return false;
    it->second.cuts.push_back(Cut{e->lt, end});
    inside_end = end;
  }
  for (auto& [key, c] : found) c.back = c.cuts.size();
  std::vector<Cut> cuts;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const RepairEdit& edit = *run[i];
    Candidates& c = found.find(keys[i])->second;
    if (c.front == c.back) {
      actions.push_back(not_found(edit));
      continue;
    }
    const Cut cut = edit.kind == RepairEditKind::DropLastMatch ? c.cuts[--c.back] : c.cuts[c.front++];
    cuts.push_back(cut);
    actions.push_back(applied(edit, removal_snippet(text.substr(cut.begin, cut.end - cut.begin))));
  }
  if (cuts.empty()) return true;
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.begin < b.begin; });
  erase_all(bytes, cuts);
  return true;
}

// Applies `run` (edits of one part, in the order recorded) to the loaded
// parts, appending one action per edit.
void apply_run(LoadedParts& parts, std::span<const RepairEdit* const> run, std::vector<RepairAction>& actions) {
  const auto it = parts.find(run.front()->part);
  if (run.size() > 1 && it != parts.end() && removes_one_match(*run.front()) &&
      apply_run_at_once(it->second, run, actions))
    return;
  for (const RepairEdit* edit : run) actions.push_back(apply_repairs(parts, *edit));
}

}  // namespace

std::size_t element_end(std::string_view text, std::size_t lt, std::size_t gt, std::string_view name) {
  if (gt > lt && text[gt - 1] == '/') return gt + 1;
  const std::string close = "</" + std::string(name) + ">";
  const std::size_t at = text.find(close, gt + 1);
  return at == npos ? npos : at + close.size();
}

std::string removal_snippet(std::string_view removed) {
  std::string text = lossy_text(removed);
  std::size_t pos = 0;
  std::size_t chars = 0;
  while (pos < text.size() && chars < kSnippetChars) {
    utf8::decode_next(text, pos);
    ++chars;
  }
  if (pos >= text.size()) return text;
  text.resize(pos);
  text += "\xE2\x80\xA6";  // U+2026
  return text;
}

RepairAction apply_repairs(LoadedParts& parts, const RepairEdit& edit) {
  const auto it = parts.find(edit.part);
  if (it == parts.end()) return not_found(edit);
  mem::ByteVec& bytes = it->second;
  switch (edit.kind) {
    case RepairEditKind::DropFirstMatch:
    case RepairEditKind::DropLastMatch: {
      const auto cut = find_match(as_text(bytes), edit, edit.kind == RepairEditKind::DropLastMatch);
      if (!cut) return not_found(edit);
      std::string before = removal_snippet(as_text(bytes).substr(cut->begin, cut->end - cut->begin));
      erase(bytes, *cut);
      return applied(edit, std::move(before));
    }
    case RepairEditKind::DropEmptyAttribute: {
      const std::string_view text = as_text(bytes);
      std::string before;
      std::vector<Cut> cuts;
      Targets targets(text, edit);
      while (const auto e = targets.next()) {
        // One inside an element already removed goes with it.
        if ((!cuts.empty() && e->lt < cuts.back().end) || has_nonblank_value(text, e->lt, edit.attribute)) continue;
        const std::size_t end = element_end(text, e->lt, e->gt, e->name);
        if (end == npos) continue;
        if (!cuts.empty()) before += "; ";
        before += removal_snippet(text.substr(e->lt, end - e->lt));
        cuts.push_back(Cut{e->lt, end});
      }
      if (cuts.empty()) return not_found(edit);
      erase_all(bytes, cuts);
      return applied(edit, std::move(before));
    }
    case RepairEditKind::SetAttribute: {
      const std::string_view text = as_text(bytes);
      const std::string key = edit.attribute + "=\"";
      Targets targets(text, edit);
      while (const auto e = targets.next()) {
        const std::string_view tag = start_tag(text, *e);
        const std::size_t at = tag.find(key);
        if (at == npos) continue;
        const std::size_t open = e->lt + at + key.size();
        const std::size_t close = text.find('"', open);
        if (close == npos || close > e->gt) continue;
        std::string before = lossy_text(text.substr(open, close - open));
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(open), bytes.begin() + static_cast<std::ptrdiff_t>(close));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(open), edit.value.begin(), edit.value.end());
        return applied(edit, std::move(before), edit.value);
      }
      return not_found(edit);
    }
  }
  return not_found(edit);
}

std::string rebuild_archive(std::string_view file, const std::vector<ArchiveEntry>& entries,
                            const std::vector<EntryData>& data, const LoadedParts& parts,
                            const std::unordered_set<std::string>& repaired, std::vector<RepairAction>& actions) {
  write::ZipArchiveBuilder builder;
  builder.level = 5;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    if (repaired.contains(e.name)) {
      const auto part = parts.find(e.name);
      if (part != parts.end()) {
        write::add_zip_entry_owned(builder, e.name, std::string(as_text(part->second)));
        continue;
      }
    }
    const bool inside = e.data_offset <= file.size() && e.compressed_size <= file.size() - e.data_offset;
    if (!inside) {
      // Its old sizes and checksum would describe bytes the copy cannot hold.
      actions.push_back(RepairAction{e.name, "dropped entry " + e.name + " whose data runs past the end of the file",
                                     "", "", Severity::Error, FindingCode::PartUnreadable});
      continue;
    }
    write::push_zip_entry(builder, copied_entry(file, e, i < data.size() ? &data[i] : nullptr, actions));
  }
  return write::assemble_zip_archive(std::move(builder));
}

RepairedPackage repair_package(PackageValidation v, Severity threshold) {
  RepairedPackage out;
  RepairResult& result = out.result;
  result.report = std::move(v.report);
  // A damaged directory may hide the package the local headers hold whole.
  if (!v.is_package && !v.directory_disagrees()) return out;
  const std::string_view file = as_text(*v.bytes);
  std::optional<PackageValidation> salvaged;
  PackageValidation* work = &v;
  if (v.directory_disagrees()) {
    // A listing that lost, misnamed or mismeasured entries would make every
    // repair below act on a package that is not the one stored. The entries
    // come from the local headers, or from the directory when it was read
    // whole and the headers are the damaged side: every entry whose record
    // disagrees inflates, where the directory puts it, to the CRC-32 it
    // gives. Where both serve, the one whose package has fewer errors wins,
    // the local headers on a tie.
    std::optional<PackageValidation> local;
    std::optional<PackageValidation> listed;
    auto entries = entries_from_local_headers(file);
    if (entries) {
      local = validate_entries(v.bytes, std::move(entries).value());
      if (!local->is_package) local.reset();
    }
    if (!v.listing_damaged) {
      listed = validate_entries(v.bytes, entries_by_directory(file, v.entries, v.disagreeing));
      if (!listed->is_package || !entries_check_out(*listed, v.disagreeing)) listed.reset();
    }
    if (local && (!listed || local->report.errors <= listed->report.errors)) {
      result.actions.push_back(RepairAction{
          "package", "rebuilt the entry list from the local file headers, which the central directory disagrees with",
          std::to_string(v.entries.size()) + " entries", std::to_string(local->entries.size()) + " entries",
          Severity::Error, FindingCode::CorruptZip});
      salvaged = std::move(local);
    } else if (listed) {
      result.actions.push_back(RepairAction{
          "package", "rewrote the local file headers that disagree with the central directory, whose entries check out",
          "", "", Severity::Error, FindingCode::CorruptZip});
      salvaged = std::move(listed);
    } else {
      const std::string why = entries ? "the local headers do not hold a SpreadsheetML package"
                                      : "the local headers cannot be read in order (" + entries.error() + ")";
      result.actions.push_back(refusal("the central directory disagrees with the local file headers, and neither "
                                       "can be trusted: " + why));
      return out;
    }
    work = &*salvaged;
  }
  std::vector<const RepairEdit*> chosen;
  for (const RepairEdit& edit : work->edits)
    if (edit.severity >= threshold) chosen.push_back(&edit);
  // A part the checks read in its plain spelling is edited in it: its
  // elements were found there, however the file writes them.
  for (const RepairEdit* edit : chosen) {
    const auto plain = work->respelled.find(edit->part);
    if (plain == work->respelled.end()) continue;
    work->parts.insert_or_assign(edit->part, std::move(plain->second));
    work->respelled.erase(plain);
  }
  std::unordered_set<std::string> repaired;
  for (std::size_t i = 0; i < chosen.size();) {
    std::size_t j = i + 1;
    while (j < chosen.size() && same_walk(*chosen[i], *chosen[j])) ++j;
    apply_run(work->parts, std::span(chosen).subspan(i, j - i), result.actions);
    repaired.insert(chosen[i]->part);
    i = j;
  }
  std::string archive = rebuild_archive(file, work->entries, work->data, work->parts, repaired, result.actions);
  // The copy is validated as a reader would meet it; one that is worse than
  // its source is not written.
  const PackageValidation copy = validate_package_bytes(mem::ByteVec(archive.begin(), archive.end()), Repairs::Skip);
  if (auto worse = added_errors(result.report, copy.report)) {
    result.actions.assign(1, refusal(std::move(*worse)));
    return out;
  }
  out.archive = std::move(archive);
  return out;
}

Result<RepairResult, TurboError> repair_workbook(const std::string& path, const std::string& out_path,
                                                 Severity threshold) {
  RepairedPackage repaired = repair_package(validate_package(path), threshold);
  if (!repaired.archive) return std::move(repaired.result);
  // A path the operating system would cut at its first NUL must not write
  // the file that prefix names.
  if (out_path.find('\0') != std::string::npos) return err(TurboError::io(os_error_text(EINVAL)));
  auto written = write::write_bytes_replacing(out_path, *repaired.archive);
  if (!written) return err(TurboError::io(written.error().text()));
  repaired.result.wrote_output = true;
  return std::move(repaired.result);
}

}  // namespace movir::validate
