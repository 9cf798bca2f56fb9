#include "turbo/decode.h"

#include <cstring>
#include <optional>

#include "util/utf8.h"

namespace movir::turbo {

namespace {

// Digit text of a numeric reference as an unsigned 32-bit number (one
// leading "+" allowed); anything unreadable is 0.
std::uint32_t reference_value(std::string_view digits, unsigned base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return 0;
    if (d >= base) return 0;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(v);
}

// Appends the replacement of entity `name`; false when it is not one we decode.
bool append_entity(std::string& out, std::string_view name) {
  if (name == "lt") out.push_back('<');
  else if (name == "gt") out.push_back('>');
  else if (name == "amp") out.push_back('&');
  else if (name == "apos") out.push_back('\'');
  else if (name == "quot") out.push_back('"');
  else if (!name.empty() && name.front() == '#') {
    std::uint32_t cp;
    if (name.size() > 1 && (name[1] == 'x' || name[1] == 'X')) cp = reference_value(name.substr(2), 16);
    else cp = reference_value(name.substr(1), 10);
    utf8::append_code_point(out, cp);  // surrogates and > U+10FFFF append nothing
  } else {
    return false;
  }
  return true;
}

}  // namespace

TransientText decode_xml_entities(std::string_view raw, std::string& scratch) {
  // An empty view may carry no pointer at all, which memchr must not see.
  if (raw.empty()) return TransientText(raw, false);
  const char* amp = static_cast<const char*>(std::memchr(raw.data(), '&', raw.size()));
  if (amp == nullptr) return TransientText(raw, false);
  scratch.clear();
  scratch.reserve(raw.size());
  std::size_t pos = 0;
  std::size_t at = static_cast<std::size_t>(amp - raw.data());
  while (true) {
    scratch.append(raw.data() + pos, at - pos);
    const std::size_t semi = raw.find(';', at + 1);
    if (semi == std::string_view::npos) {
      // No ";" anywhere after: every remaining byte is copied as is.
      scratch.append(raw.data() + at, raw.size() - at);
      break;
    }
    const std::string_view name = raw.substr(at + 1, semi - at - 1);
    if (!append_entity(scratch, name)) scratch.append(raw.data() + at, semi + 1 - at);
    pos = semi + 1;
    const void* next = pos < raw.size() ? std::memchr(raw.data() + pos, '&', raw.size() - pos) : nullptr;
    if (next == nullptr) {
      scratch.append(raw.data() + pos, raw.size() - pos);
      break;
    }
    at = static_cast<std::size_t>(static_cast<const char*>(next) - raw.data());
  }
  return TransientText(scratch, true);
}

}  // namespace movir::turbo
