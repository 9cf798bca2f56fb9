// Byte-level XML helpers over raw part text, for the editing path and the
// sheet-cell parser: finding start tags and reading attribute values. No namespace handling, no entity
// decoding and no white space around "=": callers rely on these plain rules
// exactly. A value may be in either quote.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace movir::ooxml {

// Position of the "<" of the next start tag named `name` at or after `start`
// (the name followed by a tab, LF, CR, blank, "/" or ">"); none otherwise.
std::optional<std::size_t> find_tag(std::string_view text, std::string_view name, std::size_t start);

// Raw bytes of the value of `name="..."` or `name='...'` at the first
// occurrence of either in `text` (plain substring match), up to the next
// quote of its kind; none without one.
std::optional<std::string_view> read_attr_raw(std::string_view text, std::string_view name);

// read_attr_raw as owned text, invalid UTF-8 replaced by U+FFFD; entities
// stay as written.
std::optional<std::string> read_attr(std::string_view text, std::string_view name);

// Byte offsets of the value of `name="..."` in `tag` (first plain occurrence,
// as read_attr_raw finds it): its first byte and its closing quote. The
// locator of in-place attribute splices.
std::optional<std::pair<std::size_t, std::size_t>> find_attr_value(std::string_view tag, std::string_view name);

// The extent of the element whose start tag begins at `at` in `text`, with
// `close` its end tag ("</row>"): a self-closing tag ends at its ">", an
// unclosed body runs to the end of `text`. None when the start tag has no ">".
struct ElementSpan {
  std::size_t begin = 0;      // at the start tag's "<"
  std::size_t tag_end = 0;    // one past the start tag's ">"
  std::size_t inner_end = 0;  // at the end tag, or the end of `text`
  std::size_t end = 0;        // one past the end tag
  bool self_closing = false;
};
std::optional<ElementSpan> element_span(std::string_view text, std::size_t at, std::string_view close);

// As element_span, but none also when a body's end tag is missing: for
// callers that must not take a cut element for a whole one.
std::optional<ElementSpan> closed_element(std::string_view text, std::size_t at, std::string_view close);

// The first element `name` of `text` as a block with a body: where it
// starts, where its body begins and ends, and where it ends. None when it is
// missing, self-closing, or a tag of it does not close.
struct Block {
  std::size_t begin = 0, body_begin = 0, body_end = 0, end = 0;
};
std::optional<Block> find_block(std::string_view text, std::string_view name);

// `text` with the text of each element `name` that holds text (its bytes
// as stored, between its start and end tags) through `fn`, which gives the
// new text as stored, or none to keep it; none when nothing changed. An
// element whose start or end tag does not close ends the search.
template <class Fn>
std::optional<std::string> rewrite_element_texts(std::string_view text, std::string_view name, Fn&& fn) {
  const std::string close = "</" + std::string(name) + ">";
  std::string out;
  std::size_t pos = 0, copied = 0;
  bool changed = false;
  while (const auto at = find_tag(text, name, pos)) {
    const std::size_t gt = text.find('>', *at);
    if (gt == std::string_view::npos) break;
    pos = gt + 1;
    if (text[gt - 1] == '/') continue;
    const std::size_t end = text.find(close, gt);
    if (end == std::string_view::npos) break;
    pos = end + close.size();
    std::optional<std::string> written = fn(text.substr(gt + 1, end - gt - 1));
    if (!written) continue;
    out.append(text.substr(copied, gt + 1 - copied));
    out += *written;
    copied = end;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace movir::ooxml
