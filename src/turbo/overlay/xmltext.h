// Byte-level XML helpers of the editing path: finding start tags and reading
// attribute values in raw part text. No namespace handling, no entity
// decoding, no white space around "=" and no single quotes: callers rely on
// these plain rules exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace movir::turbo::overlay {

// Position of the "<" of the next start tag named `name` at or after `start`
// (the name followed by a tab, LF, CR, blank, "/" or ">"); none otherwise.
std::optional<std::size_t> find_tag(std::string_view text, std::string_view name, std::size_t start);

// Raw bytes of the value of `name="..."` at its first occurrence in `text`
// (plain substring match), up to the next double quote; none without one.
std::optional<std::string_view> read_attr_raw(std::string_view text, std::string_view name);

// read_attr_raw as owned text, invalid UTF-8 replaced by U+FFFD; entities
// stay as written.
std::optional<std::string> read_attr(std::string_view text, std::string_view name);

// Byte offsets of the value of `name="..."` in `tag` (first plain occurrence,
// as read_attr_raw finds it): its first byte and its closing quote. The
// locator of in-place attribute splices.
std::optional<std::pair<std::size_t, std::size_t>> find_attr_value(std::string_view tag, std::string_view name);

}  // namespace movir::turbo::overlay
