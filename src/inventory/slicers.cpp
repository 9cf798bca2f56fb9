/*
 * Collects slicer and timeline facts from a workbook zip held in memory by searching the XML text
 * for start tags, without building a tree. scan_slicer_caches first walks the zip listing and
 * sends each matching part, chosen by folder, to a reader that appends to one shared
 * SlicerInventory. Only if such a part exists does a second walk look at worksheets, reading a
 * sheet's relationships before deciding to inflate the sheet itself. Errors travel up as Result
 * values and the first one ends the scan. Inflated bytes last for one loop step, so the records
 * own their strings.
 */
#include "inventory/slicers.h"

#include <unordered_map>
#include <utility>

#include "ooxml/xml.h"
#include "package/parttext.h"
#include "package/zipmin.h"
#include "util/utf8.h"

namespace movir::inventory {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

namespace msg {
// Only what a reader insists on has a message. A missing caption, columnCount or sourceName is
// accepted, and so is a timeline cache without a name.
constexpr const char* kSlicerName = "slicer missing name attribute";
constexpr const char* kSlicerCache = "slicer missing cache attribute";
constexpr const char* kTimelineName = "timeline missing name attribute";
constexpr const char* kTimelineCache = "timeline missing cache attribute";
constexpr const char* kNoSlicerCache = "slicerCacheDefinition root element not found";
constexpr const char* kSlicerCacheName = "slicerCacheDefinition missing name attribute";
constexpr const char* kNoTimelineCache = "timelineCacheDefinition root element not found";
}  // namespace msg

// The trailing slash belongs to the match: it keeps "xl/slicers/" from matching a sibling folder
// whose name merely starts the same way. The comparison is case-sensitive.
constexpr std::string_view kSlicers = "xl/slicers/";
constexpr std::string_view kSlicerCaches = "xl/slicerCaches/";
constexpr std::string_view kTimelines = "xl/timelines/";
constexpr std::string_view kTimelineCaches = "xl/timelineCaches/";

// This test and the branches in scan_slicer_caches must cover the same folders. A folder added
// only here would fall into the last branch there and be read as a timeline cache.
bool is_slicer_part(std::string_view name) {
  return name.starts_with(kSlicers) || name.starts_with(kSlicerCaches) || name.starts_with(kTimelines) ||
         name.starts_with(kTimelineCaches);
}

// The start tag at `tag`: "<" through ">" or to the end of the part.
std::string_view tag_text(std::string_view s, const xml::StartTag& tag) {
  // Both brackets are included: lt 10 and gt 25 give 16 characters.
  return tag.has_end() ? s.substr(tag.lt, tag.gt + 1 - tag.lt) : s.substr(tag.lt);
}

// Calls `fn(tag text)` for every element with this local name; stops at the
// first error, or at a start tag that runs to the end of the part.
template <class Fn>
Result<bool, TurboError> each_element(std::string_view s, std::string_view local, Fn&& fn) {
  std::size_t pos = 0;
  while (auto tag = xml::find_start_local(s, pos, local)) {
    // The callback runs before the check for a missing ">", so a tag cut off by the end of the
    // part is still handed over once.
    Result<bool, TurboError> r = fn(tag_text(s, *tag));
    // Only an error stops the walk; the bool inside a successful result is not looked at.
    if (!r) return r;
    if (!tag->has_end()) break;
    // Resuming right after the start tag, not after the element's end, means that matching
    // elements nested inside are visited too.
    pos = tag->gt + 1;
  }
  return true;
}

// Appends one record per slicer element. A missing name or cache fails the part, and records
// already appended stay in out, which does no harm because the scan then returns the error in
// place of the inventory.
Result<bool, TurboError> read_slicers(std::string_view s, std::vector<SlicerRecord>& out) {
  std::string scratch;
  return each_element(s, "slicer", [&](std::string_view tag) -> Result<bool, TurboError> {
    auto name = xml::read_attr_str(tag, "name", scratch);
    if (!name) return err(TurboError::format(msg::kSlicerName));
    auto cache = xml::read_attr_str(tag, "cache", scratch);
    if (!cache) return err(TurboError::format(msg::kSlicerCache));
    auto caption = xml::read_attr_str(tag, "caption", scratch);
    // The count is taken as raw text, and a value that does not parse becomes nullopt, so a
    // malformed columnCount does not cost the caller the slicer.
    const auto count = xml::attr_span(tag, "columnCount");
    out.push_back(SlicerRecord{std::move(*name), std::move(*cache), std::move(caption),
                               count ? parse_column_count(*count) : std::nullopt});
    return true;
  });
}

Result<bool, TurboError> read_timelines(std::string_view s, std::vector<TimelineRecord>& out) {
  std::string scratch;
  return each_element(s, "timeline", [&](std::string_view tag) -> Result<bool, TurboError> {
    auto name = xml::read_attr_str(tag, "name", scratch);
    if (!name) return err(TurboError::format(msg::kTimelineName));
    auto cache = xml::read_attr_str(tag, "cache", scratch);
    if (!cache) return err(TurboError::format(msg::kTimelineCache));
    out.push_back(TimelineRecord{std::move(*name), std::move(*cache), xml::read_attr_str(tag, "caption", scratch)});
    return true;
  });
}

// Takes name and sourceName from the first slicerCacheDefinition tag, then searches the part for
// pivotTable elements. The record is appended only at the end, so a failing part adds nothing.
Result<bool, TurboError> read_slicer_cache(std::string_view s, std::vector<SlicerCacheRecord>& out) {
  std::string scratch;
  const auto root = xml::find_start_local(s, 0, "slicerCacheDefinition");
  if (!root) return err(TurboError::format(msg::kNoSlicerCache));
  const std::string_view tag = tag_text(s, *root);
  auto name = xml::read_attr_str(tag, "name", scratch);
  if (!name) return err(TurboError::format(msg::kSlicerCacheName));
  SlicerCacheRecord rec{std::move(*name), xml::read_attr_str(tag, "sourceName", scratch), {}};
  (void)each_element(s, "pivotTable", [&](std::string_view pt) -> Result<bool, TurboError> {
    // A pivotTable without a name is passed over. This callback never returns an error, which is
    // why the result of the walk can be dropped.
    if (auto n = xml::read_attr_str(pt, "name", scratch)) rec.pivot_tables.push_back(std::move(*n));
    return true;
  });
  out.push_back(std::move(rec));
  return true;
}

Result<bool, TurboError> read_timeline_cache(std::string_view s, std::vector<std::string>& out) {
  std::string scratch;
  const auto root = xml::find_start_local(s, 0, "timelineCacheDefinition");
  if (!root) return err(TurboError::format(msg::kNoTimelineCache));
  // Unlike a slicer cache, a timeline cache without a name is not an error and just adds no entry,
  // so the list may be shorter than the number of parts.
  if (auto name = xml::read_attr_str(tag_text(s, *root), "name", scratch)) out.push_back(std::move(*name));
  return true;
}

// The middle of "xl/worksheets/sheet{middle}.xml" when it is non-empty and
// holds no "/"; nullopt for any other name.
std::optional<std::string_view> worksheet_middle(std::string_view name) {
  constexpr std::string_view kPrefix = "xl/worksheets/sheet", kExt = ".xml";
  // The size test comes first so that prefix and extension cannot overlap and the subtraction
  // below cannot wrap. "xl/worksheets/sheet.xml" has 23 characters, exactly 19 + 4, and is
  // refused; "xl/worksheets/sheet12.xml" has 25 and yields "12". The middle need not be a number.
  if (name.size() <= kPrefix.size() + kExt.size() || !name.starts_with(kPrefix) || !name.ends_with(kExt))
    return std::nullopt;
  const std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kExt.size());
  if (middle.find('/') != npos) return std::nullopt;
  return middle;
}

// Whether a worksheet's relationships name a slicer part, read as the
// readers read relationships (package/parttext); the look ends at the first
// such relationship, or at a tag cut off before its ">".
bool names_a_slicer(std::string_view rels) {
  // plain has to stay alive for the whole function, since text is a view obtained from it.
  const auto plain = part_as_read(rels);
  const std::string_view text = plain.view();
  std::size_t pos = 0;
  while (const auto tag = xml::find_start_local(text, pos, "Relationship")) {
    const std::size_t end = tag->has_end() ? tag->gt : text.size();
    const auto type = xml::attr_span(text.substr(tag->lt, end - tag->lt), "Type");
    // "/slicer" is 7 characters long and must end the value, so a type ending in "/slicerCache"
    // does not count.
    if (type && type->size() >= 7 && type->ends_with("/slicer")) return true;
    if (!tag->has_end()) return false;
    pos = tag->gt + 1;
  }
  return false;
}

void read_sheet_slicer_refs(std::string_view sheet, std::vector<std::string>& out) {
  // A plain substring search spares sheets without a slicer list the tag walk; they add nothing to
  // out.
  if (sheet.find("slicerList") == npos) return;
  (void)each_element(sheet, "slicer", [&](std::string_view tag) -> Result<bool, TurboError> {
    if (const auto id = xml::attr_span(tag, "r:id")) out.push_back(utf8::lossy(*id));
    return true;
  });
}

}  // namespace

std::optional<std::uint32_t> parse_column_count(std::string_view raw) {
  // One leading plus is allowed: "+3" gives 3, while "+", "++3", "-1" and " 3" give nullopt.
  if (raw.starts_with('+')) raw.remove_prefix(1);
  if (raw.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : raw) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the sum from wrapping: v is at most 4294967295 before a step,
    // and ten times that plus 9 fits easily in 64 bits. "4294967295" is accepted and "4294967296"
    // is not.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

Result<SlicerInventory, TurboError> scan_slicer_caches(std::string_view zip) {
  auto listing = list_zip_entries(zip);
  if (!listing) return err(std::move(listing).error());
  SlicerInventory out;
  bool any = false;
  // A name listed twice is read once, from its later record.
  const std::vector<bool> superseded = superseded_entries(listing->entries);
  for (std::size_t i = 0; i < listing->entries.size(); ++i) {
    const ArchiveEntry& e = listing->entries[i];
    const std::string_view name = e.name;
    if (superseded[i] || !is_slicer_part(name)) continue;
    any = true;
    // A part that cannot be inflated fails the whole scan, so a returned inventory is never
    // silently missing a damaged part.
    auto bytes = inflate_listed_entry(zip, e);
    if (!bytes) return err(std::move(bytes).error());
    const std::string_view text = as_text(*bytes);
    Result<bool, TurboError> read = true;
    if (name.starts_with(kSlicers))
      read = read_slicers(text, out.slicers);
    else if (name.starts_with(kTimelines))
      read = read_timelines(text, out.timelines);
    else if (name.starts_with(kSlicerCaches))
      read = read_slicer_cache(text, out.slicer_caches);
    else
      read = read_timeline_cache(text, out.timeline_cache_names);
    if (!read) return err(std::move(read).error());
  }
  // Without any slicer or timeline part the worksheets are not looked at, and the cost stays at
  // reading the listing.
  if (!any) return out;
  // Only worksheets whose relationships name a slicer part are inflated.
  std::unordered_map<std::string_view, const ArchiveEntry*> by_name;
  // Assigning over an earlier entry makes the later record of a repeated name win, in line with
  // superseded. The keys are views of names held in listing, so its entries must not be moved or
  // changed while the map is in use.
  for (const ArchiveEntry& e : listing->entries) by_name.insert_or_assign(e.name, &e);
  for (std::size_t i = 0; i < listing->entries.size(); ++i) {
    const ArchiveEntry& e = listing->entries[i];
    if (superseded[i]) continue;
    const auto middle = worksheet_middle(e.name);
    if (!middle) continue;
    // For "xl/worksheets/sheet12.xml" this builds "xl/worksheets/_rels/sheet12.xml.rels".
    std::string rels_name = "xl/worksheets/_rels/sheet";
    rels_name.append(*middle);
    rels_name.append(".xml.rels");
    const auto rels = by_name.find(rels_name);
    // A sheet without a relationships part cannot refer to a slicer part, so it is skipped without
    // being inflated.
    if (rels == by_name.end()) continue;
    auto rels_bytes = inflate_listed_entry(zip, *rels->second);
    if (!rels_bytes) return err(std::move(rels_bytes).error());
    if (!names_a_slicer(as_text(*rels_bytes))) continue;
    auto sheet = inflate_listed_entry(zip, e);
    if (!sheet) return err(std::move(sheet).error());
    // Ids from all sheets go into one list in directory order, with no note of the sheet.
    // Relationship ids are unique only within one sheet's relationships, so equal values may come
    // from different sheets.
    read_sheet_slicer_refs(as_text(*sheet), out.sheet_slicer_refs);
  }
  return out;
}

// Works from the listing alone and inflates nothing. Superseded records are not filtered out here,
// so a name listed twice appears twice, unlike in scan_slicer_caches.
Result<std::vector<std::string>, TurboError> slicer_part_names(std::string_view zip) {
  auto listing = list_zip_entries(zip);
  if (!listing) return err(std::move(listing).error());
  std::vector<std::string> out;
  for (ArchiveEntry& e : listing->entries)
    if (is_slicer_part(e.name)) out.push_back(std::move(e.name));
  return out;
}

}  // namespace movir::inventory
