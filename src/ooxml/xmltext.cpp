/*
 * Finds elements and attribute values in raw XML by plain byte search, without building a tree.
 * Searches hand back offsets or views into the caller's text, so that text must outlive the views;
 * a lossy owned copy of an attribute value is the exception. Block lookup chains the steps: locate
 * a start tag, measure the element from its "<" to its end tag, then reject one that is cut or has
 * no body. No state is kept between calls, and a failed search yields an empty optional.
 */
#include "ooxml/xmltext.h"

#include <cstring>

#include "util/utf8.h"

namespace movir::ooxml {

namespace {

// First occurrence of `needle` in `text` at or after `from`.
std::size_t search(std::string_view text, std::string_view needle, std::size_t from) {
  // The first test must come first: with `from` past the end, the subtraction in the second would
  // wrap to a huge length.
  if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos : static_cast<const char*>(hit) - text.data();
}

}  // namespace

std::optional<std::size_t> find_tag(std::string_view text, std::string_view name, std::size_t start) {
  if (start >= text.size()) return std::nullopt;
  // "<" + name without building a string: find "<", then compare the name.
  std::size_t pos = start;
  while (true) {
    const void* lt = std::memchr(text.data() + pos, '<', text.size() - pos);
    if (lt == nullptr) return std::nullopt;
    pos = static_cast<const char*>(lt) - text.data();
    std::size_t after = pos + 1 + name.size();
    // Too few bytes are left for the name here, and a later "<" would leave fewer still, so the
    // search ends.
    if (text.size() - pos - 1 < name.size()) return std::nullopt;
    if (text.compare(pos + 1, name.size(), name) == 0) {
      if (after >= text.size()) return std::nullopt;
      char next = text[after];
      if (next == '\t' || next == '\n' || next == '\r' || next == ' ' || next == '/' || next == '>') return pos;
      // A longer name matched only by its beginning: looking for "row" in "<rowBreaks>", the scan
      // resumes at the "B".
      pos = after;
    } else {
      pos += 1;
    }
    if (pos >= text.size()) return std::nullopt;
  }
}

std::optional<std::string_view> read_attr_raw(std::string_view text, std::string_view name) {
  // Attribute names are short; the needle (name, "=", quote) fits on the
  // stack. The value is in either quote: the first of name=" and name='.
  char needle[64];
  if (name.size() + 2 > sizeof needle) return std::nullopt;
  std::memcpy(needle, name.data(), name.size());
  needle[name.size()] = '=';
  needle[name.size() + 1] = '"';
  const std::size_t dq = search(text, std::string_view(needle, name.size() + 2), 0);
  needle[name.size() + 1] = '\'';
  const std::size_t sq = search(text, std::string_view(needle, name.size() + 2), 0);
  // npos is the largest size_t, so the smaller offset is the earlier match, and it is npos only
  // when both searches failed.
  const std::size_t at = dq < sq ? dq : sq;
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t begin = at + name.size() + 2;
  // The byte before the value is its opening quote, so the other kind may stand inside. For r="A1"
  // with the name r, `at` is 0, `begin` 3 and `end` 5.
  const std::size_t end = text.find(text[begin - 1], begin);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(begin, end - begin);
}

std::optional<std::pair<std::size_t, std::size_t>> find_attr_value(std::string_view tag, std::string_view name) {
  auto raw = read_attr_raw(tag, name);
  if (!raw) return std::nullopt;
  // The raw value is a view into `tag`, which makes the pointer difference its offset there.
  const std::size_t begin = static_cast<std::size_t>(raw->data() - tag.data());
  return std::make_pair(begin, begin + raw->size());
}

std::optional<std::string> read_attr(std::string_view text, std::string_view name) {
  auto raw = read_attr_raw(text, name);
  if (!raw) return std::nullopt;
  return utf8::lossy(*raw);
}

std::optional<ElementSpan> element_span(std::string_view text, std::size_t at, std::string_view close) {
  constexpr std::size_t npos = std::string_view::npos;
  const std::size_t gt = text.find('>', at);
  if (gt == npos) return std::nullopt;
  ElementSpan s;
  s.begin = at;
  s.tag_end = gt + 1;
  s.self_closing = gt > at && text[gt - 1] == '/';
  if (s.self_closing) {
    s.inner_end = s.end = s.tag_end;
  } else {
    // The first end tag wins, and nested elements of the same name are not counted. For <c>1</c>
    // at 0, `tag_end` is 3, `inner_end` 4 and `end` 8.
    const std::size_t found = text.find(close, s.tag_end);
    s.inner_end = found == npos ? text.size() : found;
    s.end = found == npos ? text.size() : found + close.size();
  }
  return s;
}

std::optional<ElementSpan> closed_element(std::string_view text, std::size_t at, std::string_view close) {
  auto s = element_span(text, at, close);
  // A body without its end tag runs to the end of the text: inner_end meets end.
  if (s && !s->self_closing && s->inner_end == s->end) return std::nullopt;
  return s;
}

std::optional<Block> find_block(std::string_view text, std::string_view name) {
  auto at = find_tag(text, name, 0);
  if (!at) return std::nullopt;
  // The end tag is matched byte for byte, so one with a blank before its ">" does not count.
  auto s = closed_element(text, *at, "</" + std::string(name) + ">");
  // Only the first element of that name is tried: when it is self-closing, a later one with a body
  // is not looked for.
  if (!s || s->self_closing) return std::nullopt;
  return Block{s->begin, s->tag_end, s->inner_end, s->end};
}

}  // namespace movir::ooxml
