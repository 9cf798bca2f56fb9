/*
 * Finds elements, their text and their attributes in XML by searching bytes, without building a
 * tree. The searches yield offsets or views into the caller's text, and the text and attribute
 * readers cut a span with them, then decode it into a string of their own. Nothing is kept between
 * calls: the caller passes the place to start from and a scratch buffer for decoding. Elements are
 * mostly matched by local name, whatever the prefix, and an element ends at the first close tag of
 * its name, so nesting of like-named elements is not counted. Only the root lookup steps over
 * comments; elsewhere markup inside one matches like any other.
 */
#include "ooxml/xml.h"

#include <cstring>

#include "ooxml/decode.h"
#include "util/numparse.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace movir::ooxml::xml {

namespace {

constexpr std::size_t npos = std::string_view::npos;

inline std::size_t find_byte(std::string_view s, char c, std::size_t from) {
  // Keeps the length below from wrapping, and lets callers pass a position one past the last byte,
  // as they do after a match at the end.
  if (from >= s.size()) return npos;
  const void* p = std::memchr(s.data() + from, c, s.size() - from);
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) : npos;
}

inline std::size_t find_seq(std::string_view s, std::string_view needle, std::size_t from) {
  // The order matters: `from` is checked against the size first, so the subtraction that follows
  // cannot wrap.
  if (from > s.size() || needle.size() > s.size() - from) return npos;
  const void* p = memmem(s.data() + from, s.size() - from, needle.data(), needle.size());
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data()) : npos;
}

inline bool close_name_end(char c) { return is_space(c) || c == '>'; }

// Cuts at the first colon: "x:row" gives "row", and "row" is returned unchanged.
inline std::string_view local_of(std::string_view tag_name) {
  const std::size_t colon = tag_name.find(':');
  return colon == npos ? tag_name : tag_name.substr(colon + 1);
}

// Local name of the candidate start tag whose "<" is at `lt`, or nullopt when
// the "<" does not open an element.
inline std::optional<std::string_view> candidate_local(std::string_view s, std::size_t lt) {
  if (lt + 1 >= s.size()) return std::nullopt;
  const char next = s[lt + 1];
  // Declarations, comments, close tags and instructions are turned away here, so callers can step
  // past their "<" and search on.
  if (next == '!' || next == '/' || next == '?') return std::nullopt;
  std::size_t end = lt + 1;
  while (end < s.size() && !is_name_end(s[end])) ++end;
  return local_of(s.substr(lt + 1, end - lt - 1));
}

// The '>' that ends the start tag whose name follows `from`: the first one
// outside its quoted values (a value may hold '>'). When a quote is never
// closed, the first '>' after `from`, as the tag then cannot be paired.
std::size_t tag_end(std::string_view s, std::size_t from) {
  // Zero means outside a value; otherwise it holds the quote that opened the value, so the other
  // kind of quote inside it is plain text. In <a b="x>y"> the first '>' is passed over and the
  // last one is returned.
  char quote = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    } else if (c == '<') {
      // A "<" outside quotes means another tag starts before this one ended, so the plain search
      // below takes over.
      break;
    }
  }
  return find_byte(s, '>', from);
}

// Entities are decoded before the UTF-8 repair, so the repair also covers what decoding produced.
// The result owns its bytes, which leaves `scratch` free for the next call.
std::string decoded_lossy(std::string_view raw, std::string& scratch) {
  return utf8::lossy(decode_xml_entities(raw, scratch).view());
}

}  // namespace

std::optional<StartTag> find_start_local(std::string_view s, std::size_t from, std::string_view local) {
  std::size_t pos = from;
  while (true) {
    const std::size_t lt = find_byte(s, '<', pos);
    if (lt == npos) return std::nullopt;
    const auto name = candidate_local(s, lt);
    if (name && *name == local) {
      StartTag tag;
      tag.lt = lt;
      tag.gt = tag_end(s, lt + 1);
      // A tag cut off before its '>' is still returned, so callers must test has_end() before
      // using `gt`. The same test comes first here, to keep the index valid.
      tag.self_closing = tag.has_end() && s[tag.gt - 1] == '/';
      return tag;
    }
    pos = lt + 1;
  }
}

std::optional<CloseTag> find_close_local(std::string_view s, std::size_t from, std::string_view local) {
  std::size_t pos = from;
  while (true) {
    const std::size_t lt = find_seq(s, "</", pos);
    if (lt == npos || lt + 2 >= s.size()) return std::nullopt;
    std::size_t end = lt + 2;
    while (end < s.size() && !close_name_end(s[end])) ++end;
    if (local_of(s.substr(lt + 2, end - lt - 2)) == local) {
      const std::size_t gt = find_byte(s, '>', lt);
      // `end` is one past the '>', or the text's end when the tag is cut, so it can always be used
      // as a cut position.
      return CloseTag{lt, gt == npos ? s.size() : gt + 1};
    }
    pos = lt + 2;
  }
}

std::optional<Candidate> next_candidate(std::string_view s, std::size_t from) {
  std::size_t pos = from;
  while (true) {
    const std::size_t lt = find_byte(s, '<', pos);
    if (lt == npos) return std::nullopt;
    if (const auto name = candidate_local(s, lt)) return Candidate{lt, *name};
    pos = lt + 1;
  }
}

// Returns the offset just past the element whose "<" is at `lt`: for "<a/>b" and 0, the '>' is at
// 3 with '/' before it, giving 4. An element that is never closed runs to the end of the text, so
// a caller skipping elements always moves forward.
std::size_t element_end(std::string_view s, std::size_t lt, std::string_view local) {
  const std::size_t gt = find_byte(s, '>', lt + 1);
  if (gt == npos) return s.size();
  if (s[gt - 1] == '/') return gt + 1;
  const auto close = find_close_local(s, gt + 1, local);
  return close ? close->end : s.size();
}

// The needle is compared byte for byte with no check on what follows it, so "<c" also stops at
// "<cols". The last field tells whether a '>' was found; without one the tag runs to the end of
// the text.
std::optional<LiteralTag> next_literal_tag(std::string_view s, std::size_t from, std::string_view needle) {
  const std::size_t at = find_seq(s, needle, from);
  if (at == npos) return std::nullopt;
  const std::size_t gt = find_byte(s, '>', at + needle.size());
  if (gt == npos) return LiteralTag{at, s.size(), false};
  return LiteralTag{at, gt + 1, true};
}

// The view includes both tags. Unlike element_end, an element without its close tag gives none
// instead of the rest of the text.
std::optional<std::string_view> find_element_local(std::string_view s, std::string_view local) {
  const auto tag = find_start_local(s, 0, local);
  if (!tag || !tag->has_end()) return std::nullopt;
  if (tag->self_closing) return s.substr(tag->lt, tag->gt + 1 - tag->lt);
  const auto close = find_close_local(s, tag->gt + 1, local);
  if (!close) return std::nullopt;
  return s.substr(tag->lt, close->end - tag->lt);
}

// An absent or unclosed element gives none, while a self-closing one gives an empty string, so
// callers can tell the two apart. Markup between the tags is not removed.
std::optional<std::string> child_text(std::string_view s, std::string_view local, std::string& scratch) {
  const auto tag = find_start_local(s, 0, local);
  if (!tag || !tag->has_end()) return std::nullopt;
  if (tag->self_closing) return std::string();
  const auto close = find_close_local(s, tag->gt + 1, local);
  if (!close) return std::nullopt;
  return decoded_lossy(s.substr(tag->gt + 1, close->lt - tag->gt - 1), scratch);
}

namespace {

// Where the root element's name lies: [lt + 1, end). Skips the XML
// declaration, processing instructions and comments.
std::optional<std::pair<std::size_t, std::size_t>> root_name_span(std::string_view s) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = find_byte(s, '<', pos);
    if (lt == npos || lt + 1 >= s.size()) return std::nullopt;
    const char c = s[lt + 1];
    if (c == '?' || c == '!') {
      // A comment may hold '>', so it is skipped to its "-->", searched from past the opening
      // dashes. In "<!--a>b--><r>" that is at 7; the search resumes at 8, passes the leftover "->"
      // and finds the root's "<" at 10.
      const std::size_t gt = c == '!' && s.compare(lt, 4, "<!--") == 0 ? s.find("-->", lt + 4) : find_byte(s, '>', lt);
      if (gt == npos) return std::nullopt;
      pos = gt + 1;
      continue;
    }
    std::size_t end = lt + 1;
    while (end < s.size() && !is_name_end(s[end])) ++end;
    return std::pair{lt + 1, end};
  }
}

}  // namespace

std::string_view root_local_name(std::string_view s) {
  const auto span = root_name_span(s);
  if (!span) return {};
  const std::string_view name = s.substr(span->first, span->second - span->first);
  const std::size_t colon = name.find(':');
  return colon == npos ? name : name.substr(colon + 1);
}


// Differs from child_text only in the decoder applied to the text, and gives none or an empty
// string in the same cases.
std::optional<std::string> child_escaped_text(std::string_view s, std::string_view local, std::string& scratch) {
  const auto tag = find_start_local(s, 0, local);
  if (!tag || !tag->has_end()) return std::nullopt;
  if (tag->self_closing) return std::string();
  const auto close = find_close_local(s, tag->gt + 1, local);
  if (!close) return std::nullopt;
  return utf8::lossy(decode_escaped_text(s.substr(tag->gt + 1, close->lt - tag->gt - 1), scratch).view());
}

// Joins the text of the "t" elements in document order with nothing between them:
// <r><t>a</t></r><r><t>b</t></r> gives "ab". Text outside them is ignored.
std::string concat_text_runs(std::string_view s, std::string& scratch) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = find_byte(s, '<', pos);
    if (lt == npos) return out;
    const auto name = candidate_local(s, lt);
    if (!name || *name != "t") {
      pos = lt + 1;
      continue;
    }
    const std::size_t gt = find_byte(s, '>', lt + 1);
    if (gt == npos) return out;
    if (s[gt - 1] == '/') {
      pos = gt + 1;
      continue;
    }
    const auto close = find_close_local(s, gt + 1, "t");
    // An unclosed run contributes everything up to the end of the text, and is then the last one.
    const std::size_t stop = close ? close->lt : s.size();
    out += decoded_lossy(s.substr(gt + 1, stop - gt - 1), scratch);
    if (!close) return out;
    pos = close->lt + 1;
  }
}

// Here the name is matched as written, prefix included, and the close tag must be exactly
// "</name>" without blanks.
std::optional<std::string> element_text(std::string_view s, std::string_view name, std::string& scratch) {
  std::string open = "<";
  open += name;
  const std::size_t at = find_seq(s, open, 0);
  if (at == npos) return std::nullopt;
  const std::size_t after = at + open.size();
  // Keeps a search for "t" from accepting "<title".
  if (after < s.size() && s[after] != ' ' && s[after] != '/' && s[after] != '>') return std::nullopt;
  const std::size_t gt = find_byte(s, '>', at);
  if (gt == npos) return std::nullopt;
  if (s[gt - 1] == '/') return std::string();
  std::string close = "</";
  close += name;
  close += '>';
  const std::size_t end = find_seq(s, close, gt);
  if (end == npos) return std::nullopt;
  return decoded_lossy(s.substr(gt + 1, end - gt - 1), scratch);
}

// Give it one start tag: the search is not bounded by '>', so in longer text it could match an
// attribute of a later element. For <c r="B2"> and "r", the name is at 3, '=' at 4 and the value
// begins at 6; the closing quote at 8 leaves "B2". The view is still undecoded.
std::optional<std::string_view> attr_span(std::string_view s, AttrName name) {
  // The name must follow XML white space, so that "ref" does not match xref
  // and "id" does not match r:id, and be followed by '=' (blanks allowed
  // around it) and a value in either quote.
  const std::string_view n = name.text();
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = find_seq(s, n, pos);
    if (at == npos) return std::nullopt;
    // Set before the checks, so every `continue` resumes past this match and the loop ends.
    pos = at + 1;
    if (at == 0 || !is_space(s[at - 1])) continue;
    std::size_t i = at + n.size();
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) continue;
    const std::size_t begin = i + 1;
    const std::size_t quote = find_byte(s, s[i], begin);
    if (quote == npos) return std::nullopt;
    return s.substr(begin, quote - begin);
  }
}

std::optional<std::string> read_attr_str(std::string_view s, AttrName name, std::string& scratch) {
  const auto raw = attr_span(s, name);
  if (!raw) return std::nullopt;
  return decoded_lossy(*raw, scratch);
}

std::optional<std::string> read_attr_text(std::string_view s, AttrName name, std::string& scratch) {
  const auto raw = attr_span(s, name);
  if (!raw) return std::nullopt;
  return utf8::lossy(decode_escaped_text(*raw, scratch, TextPlace::Attribute).view());
}

// Entities stay as written, so "a&amp;b" is returned unchanged; only invalid UTF-8 is replaced.
std::optional<std::string> read_attr_raw(std::string_view s, AttrName name) {
  const auto raw = attr_span(s, name);
  if (!raw) return std::nullopt;
  return utf8::lossy(*raw);
}

// The digit syntaxes are ASCII-only, so a value that passes them is valid
// UTF-8 by construction.
std::optional<std::uint8_t> read_attr_u8(std::string_view s, AttrName name) {
  // A missing attribute and a value that does not parse both give none; callers cannot tell them
  // apart.
  const auto raw = attr_span(s, name);
  return raw ? num::parse_u8(*raw) : std::nullopt;
}

std::optional<std::uint32_t> read_attr_u32(std::string_view s, AttrName name) {
  const auto raw = attr_span(s, name);
  return raw ? num::parse_u32(*raw) : std::nullopt;
}

std::optional<std::int64_t> read_attr_i64(std::string_view s, AttrName name) {
  const auto raw = attr_span(s, name);
  // The trimming that follows works on Unicode white space, so the bytes are checked as UTF-8
  // first.
  if (!raw || !utf8::valid(*raw)) return std::nullopt;
  return num::parse_i64(unicode::trim_white_space(*raw));
}

std::optional<double> read_attr_f64(std::string_view s, AttrName name) {
  const auto raw = attr_span(s, name);
  return raw ? num::parse_f64(*raw) : std::nullopt;
}

// An absent attribute reads as false, so a flag whose default is true needs its own test for
// presence.
bool read_flag_exact(std::string_view s, AttrName name) {
  const auto raw = attr_span(s, name);
  return raw && num::flag_exact(*raw);
}

}  // namespace movir::ooxml::xml
