// XML entity decoding of attribute values and element text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace movir::ooxml {

// The text a decode gives. When the input held no "&" it is the input
// itself; otherwise it views the caller's scratch buffer and is valid only
// until that buffer is next used. Copy it (or convert it) before decoding
// the next value with the same scratch.
class TransientText {
 public:
  constexpr TransientText() = default;
  constexpr TransientText(std::string_view text, bool in_scratch) : text_(text), in_scratch_(in_scratch) {}
  constexpr std::string_view view() const { return text_; }
  // True when the text lives in the scratch buffer.
  constexpr bool in_scratch() const { return in_scratch_; }
  std::string str() const { return std::string(text_); }

 private:
  std::string_view text_;
  bool in_scratch_ = false;
};

// Decodes the five named entities (lt gt amp apos quot) and numeric
// character references. Text without "&" comes back untouched, without
// copying. No recursion: "&amp;lt;" gives "&lt;". Unknown or malformed
// references are kept verbatim; a numeric reference that cannot be read is
// U+0000; a surrogate or a value above U+10FFFF vanishes.
TransientText decode_xml_entities(std::string_view raw, std::string& scratch);

// Element text as a parser reads it, without the package's escapes (a
// formula's cached text, an error's text): references decoded as above and
// line ends normalised (a literal CR LF or lone CR reads LF, an encoded CR
// stays a CR). Text holding no "&" or CR comes back untouched.
TransientText decode_element_text(std::string_view raw, std::string& scratch);

// Text the package format escapes (cell and shared-string text, comments,
// table column names): entities decoded as above, then each "_xHHHH_" (four
// hex digits, a UTF-16 unit; a surrogate pair from two of them) gives its
// character, so a literal "_x0041_" stored as "_x005F_x0041_" reads back as
// written. Malformed forms and lone surrogates stay as written. Element text
// also has its line ends normalised as XML requires (a literal CR LF or lone
// CR reads LF) while an encoded CR (&#13;, _x000D_) stays a CR; attribute
// values leave that to their writer. Text holding no "&", "_" or CR comes
// back untouched, without copying.
enum class TextPlace : bool { Element, Attribute };
TransientText decode_escaped_text(std::string_view raw, std::string& scratch, TextPlace place = TextPlace::Element);

// decode_escaped_text of element text over its own buffer: the decoded text
// of buffer[from, from + size) is written at buffer + to (to <= from) and
// its length returned. It is never longer than the text it decodes, so a
// buffer can be decoded front to back into itself without a second copy.
std::size_t decode_escaped_text_in_place(char* buffer, std::size_t to, std::size_t from, std::size_t size);

// `text` with each CDATA section written as the escaped text it stands for
// ('&', '<' and '>' escaped, the section's markup dropped), so that the
// byte-level readers that decode element text read it as an XML parser
// does; none when the text holds no section.
std::optional<std::string> cdata_as_text(std::string_view text);

}  // namespace movir::ooxml
