/*
 * Collects the external books of a zipped package by walking its central directory and, for each
 * link part found, scanning the part's tags and then looking up its target in the matching
 * relationships part. The number in the file name becomes the book's index, while books are
 * returned in directory order, not sorted by it. A listing or inflation error, or a link part
 * without any markup, fails the whole load, so no partial list is returned.
 */
#include "inventory/external_links.h"

#include "inventory/scan.h"
#include "package/parttext.h"

namespace movir::inventory {

using namespace movir::package;
using namespace movir::ooxml;

using namespace scan;

std::uint32_t external_link_index(std::string_view rest) {
  if (rest.size() >= 12 && starts_with(rest, "externalLink")) rest.remove_prefix(12);
  std::uint32_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    v = v * 10u + static_cast<std::uint32_t>(c - '0');  // unsigned: wraps modulo 2^32
  }
  return v;
}

namespace {

// Unlike the file name number, one non-digit voids the whole value: "12" gives 12 but "12a" gives
// 0, as does an empty attribute.
std::uint32_t sheet_id_value(std::string_view raw) {
  std::uint32_t v = 0;
  for (char c : raw) {
    if (c < '0' || c > '9') return 0;
    v = v * 10u + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

// One forward pass over start tags, with no element stack: the current sheet id is carried from
// each sheetData tag to the cells after it, so document order matters. Cells before the first
// sheetData get id 0.
void scan_external_part(std::string_view part, ExternalBook& book) {
  std::string scratch;
  std::uint32_t sheet_id = 0;
  std::size_t pos = 0;
  while (auto cand = xml::next_candidate(part, pos)) {
    xml::StartTag tag;
    tag.lt = cand->lt;
    tag.gt = part.find('>', cand->lt + 1);
    tag.self_closing = tag.has_end() && part[tag.gt - 1] == '/';
    const std::string_view st = tag_text(part, tag);
    const std::string_view local = cand->local;
    if (local == "sheetName") {
      if (auto v = xml::read_attr_str(st, "val", scratch)) book.sheet_names.push_back(std::move(*v));
    } else if (local == "definedName") {
      ExternalDefinedName d;
      d.name = xml::read_attr_str(st, "name", scratch).value_or(std::string());
      auto refers = xml::read_attr_str(st, "refersTo", scratch);
      // An empty refersTo counts as missing, and the element's text is used instead.
      if (refers && !refers->empty())
        d.refers_to = std::move(*refers);
      else
        d.refers_to = element_text(part, tag, "definedName", scratch);
      book.defined_names.push_back(std::move(d));
    } else if (local == "sheetData") {
      if (auto raw = xml::attr_span(st, "sheetId")) sheet_id = sheet_id_value(*raw);
    } else if (local == "cell") {
      ExternalCachedCell c;
      c.sheet_id = sheet_id;
      c.cell = xml::read_attr_str(st, "r", scratch).value_or(std::string());
      c.kind = xml::read_attr_str(st, "t", scratch);
      if (tag.has_end() && !tag.self_closing) {
        const auto close = xml::find_close_local(part, tag.gt + 1, "cell");
        // A cell that is self-closing or has no end tag is still recorded, with an empty value.
        if (close) {
          const std::string_view content = part.substr(tag.gt + 1, close->lt - tag.gt - 1);
          if (auto v = xml::child_text(content, "v", scratch)) c.value = std::move(*v);
        }
      }
      book.cached.push_back(std::move(c));
    }
    // Resumes just past the start tag, not the element's end, so that nested tags are visited too.
    pos = after_tag(tag);
  }
}

// The target of the link's path relationship, its relationships read as the
// readers read them (package/parttext): under a prefix, in single quotes or
// by character references, the type and target are what they mean.
std::optional<std::string> link_target(std::string_view rels) {
  const auto plain = part_as_read(rels);
  const std::string_view text = plain.view();
  std::string scratch;
  std::size_t pos = 0;
  while (const auto tag = xml::find_start_local(text, pos, "Relationship")) {
    const std::string_view st = tag_text(text, *tag);
    const auto type = xml::attr_span(st, "Type");
    // The first relationship of this type decides: if it lacks a Target the result is none, and
    // later ones are not tried.
    if (type && type->size() > 16 && ends_with(*type, "/externalLinkPath"))
      return xml::read_attr_str(st, "Target", scratch);
    pos = after_tag(*tag);
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<ExternalBook>, TurboError> load_external_books(std::string_view zip) {
  constexpr std::string_view kFolder = "xl/externalLinks/";
  auto listing = list_zip_entries(zip);
  if (!listing) return err(std::move(listing).error());
  std::vector<ExternalBook> out;
  // A name listed twice is one link, read once (from its later record).
  const std::vector<bool> superseded = superseded_entries(listing->entries);
  for (std::size_t i = 0; i < listing->entries.size(); ++i) {
    const std::string_view name = listing->entries[i].name;
    // The ".xml" ending also keeps out the "_rels/" parts in the same folder, since they end in
    // ".rels".
    if (superseded[i] || name.size() <= 16 || !starts_with(name, kFolder) || !ends_with(name, ".xml")) continue;
    const std::string_view rest = name.substr(kFolder.size());
    auto bytes = inflate_named(zip, name);
    if (!bytes) return err(std::move(bytes).error());
    if (!*bytes) continue;
    const std::string_view part = as_text(**bytes);
    if (part.find('<') == npos) return err(TurboError::format("external link part is not XML"));
    ExternalBook book;
    book.index = external_link_index(rest);
    scan_external_part(part, book);
    // For "externalLink3.xml" this builds "xl/externalLinks/_rels/externalLink3.xml.rels". If that
    // part is absent, the book is kept without a target.
    std::string rels_name(kFolder);
    rels_name.append("_rels/").append(rest).append(".rels");
    auto rels = inflate_named(zip, rels_name);
    if (!rels) return err(std::move(rels).error());
    if (*rels) book.target = link_target(as_text(**rels));
    out.push_back(std::move(book));
  }
  return out;
}

}  // namespace movir::inventory
