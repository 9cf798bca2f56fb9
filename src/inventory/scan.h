// Shared pieces of the byte-level feature readers: a start tag's text and
// where the scan resumes after it, decoded values and element text, and the
// inflation of one named entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ooxml/decode.h"
#include "ooxml/error.h"
#include "ooxml/xml.h"
#include "package/zipmin.h"
#include "util/mem.h"
#include "util/result.h"
#include "util/utf8.h"

namespace movir::inventory::scan {

constexpr std::size_t npos = std::string_view::npos;

inline bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The start tag at `tag`: "<" through ">" (or the end of the text).
inline std::string_view tag_text(std::string_view s, const ooxml::xml::StartTag& tag) {
  return tag.has_end() ? s.substr(tag.lt, tag.gt + 1 - tag.lt) : s.substr(tag.lt);
}

// Where the scan resumes after a start tag: past its ">", or past its "<".
inline std::size_t after_tag(const ooxml::xml::StartTag& tag) { return tag.has_end() ? tag.gt + 1 : tag.lt + 1; }

inline std::string decoded(std::string_view raw, std::string& scratch) {
  return utf8::lossy(ooxml::decode_xml_entities(raw, scratch).view());
}

// The text of the element opened by `tag` up to the first close tag with the
// same local name, decoded; empty when self-closing or never closed.
inline std::string element_text(std::string_view s, const ooxml::xml::StartTag& tag, std::string_view local,
                                std::string& scratch) {
  if (!tag.has_end() || tag.self_closing) return std::string();
  const auto close = ooxml::xml::find_close_local(s, tag.gt + 1, local);
  if (!close) return std::string();
  return decoded(s.substr(tag.gt + 1, close->lt - tag.gt - 1), scratch);
}

// Inflates the entry `name` of the listing; nullopt when the directory search
// does not find it.
inline Result<std::optional<mem::ByteVec>, ooxml::TurboError> inflate_named(std::string_view zip,
                                                                            std::string_view name) {
  auto found = package::find_zip_entry(zip, name);
  if (!found) return err(std::move(found).error());
  if (!*found) return std::optional<mem::ByteVec>();
  auto bytes = package::inflate_entry((*found)->method, (*found)->payload, (*found)->uncompressed_size);
  if (!bytes) return err(std::move(bytes).error());
  return std::optional<mem::ByteVec>(std::move(*bytes));
}

}  // namespace movir::inventory::scan
