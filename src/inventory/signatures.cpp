#include "inventory/signatures.h"

#include <optional>
#include <utility>

#include "ooxml/xml.h"
#include "package/zipmin.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace movir::inventory {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kSignatureFolder = "_xmlsignatures/";

bool is_name_end(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>'; }

// The element name starting at `at`, with any namespace prefix dropped.
std::string_view local_name_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && !is_name_end(text[end])) ++end;
  std::string_view name = text.substr(at, end - at);
  if (const auto colon = name.find(':'); colon != npos) name.remove_prefix(colon + 1);
  return name;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// What a stripper decides about one element: where it ends and whether it goes.
struct Verdict {
  std::size_t end = 0;
  bool remove = false;
};

// Walks every element whose local name `wanted` accepts; `judge` gets the
// start tag (without its ">") and the position after it, and returns the
// verdict or an error. The noted spans are cut out of a copy at the end.
template <class Wanted, class Judge>
Result<std::string, TurboError> strip_elements(std::string_view text, Wanted&& wanted, Judge&& judge,
                                               const char* tag_error) {
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = text.find('<', pos);
    if (lt == npos) break;
    pos = lt + 1;
    if (pos >= text.size()) break;
    const char next = text[pos];
    if (next == '!' || next == '/' || next == '?') continue;
    if (!wanted(local_name_at(text, pos))) continue;
    const std::size_t gt = text.find('>', lt);
    if (gt == npos) return err(TurboError::format(tag_error));
    Result<Verdict, TurboError> v = judge(text.substr(lt, gt - lt), gt + 1);
    if (!v) return err(std::move(v).error());
    if (v->remove) cuts.emplace_back(lt, v->end);
    pos = v->end;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (const auto& [b, e] : cuts) {
    out.append(text.substr(from, b - from));
    from = e;
  }
  out.append(text.substr(from));
  return out;
}

// An element found by local name: where its text begins (after the start
// tag) and where its first closing tag of the same local name begins.
struct ElementSpan {
  std::size_t text_begin = 0;
  std::size_t text_end = 0;
};

// The first element with local name `wanted` at or after `from` that has a
// closing tag; nullopt when the first match has none (no later start tag of
// the same name is tried).
std::optional<ElementSpan> find_element(std::string_view text, std::size_t from, std::string_view wanted) {
  std::size_t pos = from;
  while (true) {
    const std::size_t lt = text.find('<', pos);
    if (lt == npos) return std::nullopt;
    pos = lt + 1;
    if (pos >= text.size()) return std::nullopt;
    const char next = text[pos];
    if (next == '!' || next == '/' || next == '?') continue;
    if (local_name_at(text, pos) != wanted) continue;
    const std::size_t gt = text.find('>', lt);
    if (gt == npos) return std::nullopt;
    for (std::size_t at = text.find("</", gt + 1); at != npos; at = text.find("</", at + 2))
      if (local_name_at(text, at + 2) == wanted) return ElementSpan{gt + 1, at};
    return std::nullopt;
  }
}

// An element's raw text (entities and child markup kept), trimmed; absent
// when empty.
std::optional<std::string> trimmed_text(std::string_view text, const ElementSpan& e) {
  const std::string value = utf8::lossy(text.substr(e.text_begin, e.text_end - e.text_begin));
  const std::string_view t = unicode::trim_white_space(value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

SignatureInfo read_signature_part(std::string name, std::string_view text) {
  SignatureInfo info{std::move(name), std::nullopt, std::nullopt};
  if (const auto time = find_element(text, 0, "SignatureTime"))
    if (const auto value = find_element(text, time->text_begin, "Value")) info.signed_at = trimmed_text(text, *value);
  if (const auto subject = find_element(text, 0, "X509SubjectName")) info.signer_hint = trimmed_text(text, *subject);
  return info;
}

}  // namespace

Result<bool, TurboError> has_signature_parts(std::string_view zip) {
  auto listing = list_zip_entries(zip);
  if (!listing) return err(std::move(listing).error());
  for (const auto& e : listing->entries)
    if (std::string_view(e.name).starts_with(kSignatureFolder)) return true;
  return false;
}

Result<std::vector<SignatureInfo>, TurboError> read_signature_parts(std::string_view zip) {
  auto listing = list_zip_entries(zip);
  if (!listing) return err(std::move(listing).error());
  std::vector<SignatureInfo> out;
  // A name listed twice is one part, read from its later record.
  const std::vector<bool> superseded = superseded_entries(listing->entries);
  for (std::size_t i = 0; i < listing->entries.size(); ++i) {
    ArchiveEntry& e = listing->entries[i];
    const std::string_view name = e.name;
    if (superseded[i] || !name.starts_with(kSignatureFolder) || name.ends_with(".sigs")) continue;
    // A signature part that cannot be read leaves no record; the others still count.
    if (e.data_offset > zip.size() || e.compressed_size > zip.size() - e.data_offset) continue;
    auto bytes = inflate_entry(e.method, zip.substr(e.data_offset, e.compressed_size), e.uncompressed_size);
    if (!bytes) continue;
    out.push_back(read_signature_part(std::move(e.name), as_text(*bytes)));
  }
  return out;
}

Result<std::vector<std::string>, TurboError> signature_part_names(std::string_view zip) {
  auto listing = list_zip_entries(zip);
  if (!listing) return err(std::move(listing).error());
  std::vector<std::string> names;
  for (auto& e : listing->entries)
    if (std::string_view(e.name).starts_with(kSignatureFolder)) names.push_back(std::move(e.name));
  return names;
}

Result<std::string, TurboError> strip_signature_rels(std::string_view rels) {
  return strip_elements(
      rels, [](std::string_view name) { return name == "Relationship"; },
      [&](std::string_view tag, std::size_t after) -> Result<Verdict, TurboError> {
        Verdict v;
        if (tag.ends_with('/')) {
          v.end = after;
        } else {
          // The first closing tag of a Relationship ends the element.
          std::size_t at = after;
          while (true) {
            at = rels.find("</", at);
            if (at == npos) return err(TurboError::format("unterminated <Relationship> element in .rels"));
            if (local_name_at(rels, at + 2) == "Relationship") {
              const std::size_t gt = rels.find('>', at + 2);
              if (gt == npos) return err(TurboError::format("unterminated <Relationship> element in .rels"));
              v.end = gt + 1;
              break;
            }
            at += 2;
          }
        }
        // Attributes after any XML white space count, a line break included.
        const auto type = xml::attr_span(tag, "Type");
        const auto target = xml::attr_span(tag, "Target");
        v.remove = (type && type->ends_with("/digital-signature/origin")) ||
                   (target && target->starts_with(kSignatureFolder));
        return v;
      },
      "unterminated <Relationship> tag in .rels");
}

Result<std::string, TurboError> strip_signature_overrides(std::string_view content_types) {
  return strip_elements(
      content_types, [](std::string_view name) { return name == "Override" || name == "Default"; },
      [&](std::string_view tag, std::size_t after) -> Result<Verdict, TurboError> {
        if (!tag.ends_with('/'))
          return err(TurboError::format("unterminated declaration element in [Content_Types].xml"));
        Verdict v;
        v.end = after;
        const auto part = xml::attr_span(tag, "PartName");
        const auto ext = xml::attr_span(tag, "Extension");
        v.remove = (part && part->starts_with("/_xmlsignatures/")) || (ext && ascii_iequals(*ext, "sigs"));
        return v;
      },
      "unterminated declaration tag in [Content_Types].xml");
}

}  // namespace movir::inventory
