// Byte-level XML reading over one part's text: start tags found by local
// name, close tags, literal tag needles, element text and attribute values.
// Nothing here fails: what is not found, or is malformed, is absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace movir::ooxml::xml {

// An attribute name as written in the XML, prefix included ("r:id"). Only
// literals are accepted, and at most 45 bytes: the search needle is built in a
// fixed stack buffer.
class AttrName {
 public:
  static constexpr std::size_t kMaxLength = 45;
  template <std::size_t N>
  consteval AttrName(const char (&name)[N]) : text_(name, N - 1) {
    static_assert(N - 1 <= kMaxLength, "attribute name longer than 45 bytes");
    if (N < 2) throw "empty attribute name";
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// XML white space: space, tab, line feed, carriage return.
constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A byte that ends an element name in a start tag: XML white space, "/" or ">".
constexpr bool is_name_end(char c) { return is_space(c) || c == '/' || c == '>'; }

// A start tag located in a span: its "<", its ">" (npos when there is none
// after the "<") and whether the byte before that ">" is "/".
struct StartTag {
  std::size_t lt = 0;
  std::size_t gt = std::string_view::npos;
  bool self_closing = false;
  bool has_end() const { return gt != std::string_view::npos; }
};

// A close tag: position of its "</" and the position just past its ">" (or
// the end of the span when it has none).
struct CloseTag {
  std::size_t lt = 0;
  std::size_t end = 0;
};

// A literal tag: from the needle's first byte to just past the first ">"
// after it, or to the end of the span (closed false) when there is none.
struct LiteralTag {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool closed = false;
};

// Local-name scan: the next start tag at or after `from` whose local name
// (the tag name after its first ":") equals `local`; its ">" is the first
// outside its quoted values.
std::optional<StartTag> find_start_local(std::string_view span, std::size_t from, std::string_view local);

// A candidate start tag of the local-name scan: its "<" and its local name
// (a view into the span).
struct Candidate {
  std::size_t lt = 0;
  std::string_view local;
};

// The next candidate start tag at or after `from`, whatever its name: a "<"
// not followed by "!", "/" or "?".
std::optional<Candidate> next_candidate(std::string_view span, std::size_t from);

// End (exclusive) of the element whose start tag opens at `lt`: past the '>'
// of a self-closing start tag, else past the end of the first later close
// tag with this local name; the span's end when the start tag has no '>' or
// no close tag follows. Nesting is not counted.
std::size_t element_end(std::string_view span, std::size_t lt, std::string_view local);

// Close-tag search from `from` (just after a start tag's ">") for the first
// close tag whose local name equals `local`; nesting is not tracked.
std::optional<CloseTag> find_close_local(std::string_view span, std::size_t from, std::string_view local);

// Literal tag scan for a fixed needle such as "<mergeCell ".
std::optional<LiteralTag> next_literal_tag(std::string_view span, std::size_t from, std::string_view needle);

// The first element with this local name, "<" through its close tag, or its
// start tag alone when self-closing.
std::optional<std::string_view> find_element_local(std::string_view span, std::string_view local);

// Entity-decoded text between the first such element's tags; empty when
// self-closing.
std::optional<std::string> child_text(std::string_view span, std::string_view local, std::string& scratch);

// As child_text, for text the package format escapes (comment bodies):
// _xHHHH_ escapes decoded and line ends normalised too.
std::optional<std::string> child_escaped_text(std::string_view span, std::string_view local, std::string& scratch);

// Decoded contents of every element with local name "t", in document order.
std::string concat_text_runs(std::string_view span, std::string& scratch);

// Decoded text of the first element written literally "<name" (prefix part
// of the name) up to the literal "</name>".
std::optional<std::string> element_text(std::string_view span, std::string_view name, std::string& scratch);

// Raw attribute value: the bytes of `name="..."` or `name='...'` (blanks
// allowed around '=') between its quotes, where the name follows XML white
// space. Not decoded.
std::optional<std::string_view> attr_span(std::string_view span, AttrName name);

std::optional<std::string> read_attr_str(std::string_view span, AttrName name, std::string& scratch);
std::optional<std::string> read_attr_raw(std::string_view span, AttrName name);
// An attribute holding escaped text (a table column name): entities and _xHHHH_ decoded.
std::optional<std::string> read_attr_text(std::string_view span, AttrName name, std::string& scratch);
std::optional<std::uint8_t> read_attr_u8(std::string_view span, AttrName name);
std::optional<std::uint32_t> read_attr_u32(std::string_view span, AttrName name);
std::optional<std::int64_t> read_attr_i64(std::string_view span, AttrName name);
std::optional<double> read_attr_f64(std::string_view span, AttrName name);

// The local name of a part's root element ("worksheet"), skipping the XML
// declaration, comments and processing instructions; empty when none.
std::string_view root_local_name(std::string_view part);

// Flag of the structural readers: "true" or "1"; absent is false.
bool read_flag_exact(std::string_view span, AttrName name);


}  // namespace movir::ooxml::xml
