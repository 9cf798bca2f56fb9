// XML entity decoding of attribute values and element text.
#pragma once

#include <string>
#include <string_view>

namespace movir::turbo {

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

}  // namespace movir::turbo
