// Reading helpers shared by the sheet metadata readers (sheet head, page
// layout, protection, auto-filter, validations): the single start tag found
// at the first occurrence of its name, and the flag rule these readers use.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "ooxml/xml.h"

namespace movir::turbo {

// A start tag: its span runs from the "<" to its '>' (not included).
struct MetaTag {
  std::string_view span;
  std::size_t end = 0;  // offset just past the '>' in the searched text
  // The byte just before the '>' is '/'.
  bool self_closing() const { return !span.empty() && span.back() == '/'; }
};

// The first occurrence of `literal` (e.g. "<pageSetup") in `text`, when the
// name ends there (a space, '/' or '>' follows, or the text ends) and a '>'
// closes the tag. Any other first occurrence gives nothing; later ones are
// not tried.
std::optional<MetaTag> find_first_start_tag(std::string_view text, std::string_view literal);

// Flag rule of the metadata readers: "1", or "true" in any ASCII case, is
// true, any other value false; absent when the attribute is.
std::optional<bool> read_meta_flag(std::string_view span, ooxml::xml::AttrName name);

}  // namespace movir::turbo
