#include "util/quoted.h"

#include <cstdio>

#include "util/unicode.h"
#include "util/utf8.h"

namespace movir::text {

namespace {

// Characters written as \u{...}: controls, format characters, separators
// other than the blank, and anything the decoder could not read.
bool non_printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return true;
  if (cp == ' ') return false;
  // U+FFFD is not escaped: quoted writes it in a branch of its own.
  if (cp == utf8::kReplacement) return false;
  if (unicode::is_white_space(cp)) return true;  // Zs, Zl, Zp beyond the blank
  switch (cp) {
    case 0xad: case 0x61c: case 0x180e: case 0xfeff:
      return true;
    default:
      break;
  }
  return (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x206f) ||
         (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0xe000 && cp <= 0xf8ff) || (cp >= 0xfff9 && cp <= 0xfffb) ||
         cp >= 0xf0000;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = utf8::decode_next(text, pos);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (non_printable(cp) || unicode::is_grapheme_extend(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp == utf8::kReplacement) {
      // Written out rather than copied, since the source bytes here may be an invalid sequence.
      out += "\xef\xbf\xbd";
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace movir::text
