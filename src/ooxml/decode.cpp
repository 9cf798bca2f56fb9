#include "ooxml/decode.h"

#include <cstring>
#include <optional>

#include "util/utf8.h"

namespace movir::ooxml {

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

// Where a decode writes: a scratch string, or the decoded text's own bytes.
struct StringSink {
  std::string& out;
  void append(const char* p, std::size_t n) { out.append(p, n); }
  void push_back(char c) { out.push_back(c); }
  void code_point(std::uint32_t cp) { utf8::append_code_point(out, cp); }
};

// Writes at `at` of the buffer being decoded. A decode never writes more than
// it has read (no reference or escape is shorter than its character's UTF-8
// form, and a line end only shrinks), so the writes stay behind the reads;
// every token is read whole before its replacement is written.
struct InPlaceSink {
  char* base;
  std::size_t at;
  void append(const char* p, std::size_t n) {
    if (n != 0 && p != base + at) std::memmove(base + at, p, n);
    at += n;
  }
  void push_back(char c) { base[at++] = c; }
  void code_point(std::uint32_t cp) {
    std::string bytes;  // at most four bytes: no allocation
    utf8::append_code_point(bytes, cp);
    append(bytes.data(), bytes.size());
  }
};

// Appends the replacement of entity `name`; false when it is not one we decode.
template <class Sink>
bool append_entity(Sink& out, std::string_view name) {
  if (name == "lt") out.push_back('<');
  else if (name == "gt") out.push_back('>');
  else if (name == "amp") out.push_back('&');
  else if (name == "apos") out.push_back('\'');
  else if (name == "quot") out.push_back('"');
  else if (!name.empty() && name.front() == '#') {
    std::uint32_t cp;
    if (name.size() > 1 && (name[1] == 'x' || name[1] == 'X')) cp = reference_value(name.substr(2), 16);
    else cp = reference_value(name.substr(1), 10);
    out.code_point(cp);  // surrogates and > U+10FFFF append nothing
  } else {
    return false;
  }
  return true;
}

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of an "_xHHHH_" escape at raw[i], if one stands there.
std::optional<std::uint32_t> escape_unit(std::string_view raw, std::size_t i) {
  if (i + 7 > raw.size() || raw[i] != '_' || raw[i + 1] != 'x' || raw[i + 6] != '_') return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int d = hex_digit(raw[k]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// Bytes that make a text need the slow path.
struct SpecialBytes {
  bool table[256] = {};
  constexpr SpecialBytes() {
    table[static_cast<unsigned char>('&')] = true;
    table[static_cast<unsigned char>('_')] = true;
    table[static_cast<unsigned char>('\r')] = true;
  }
};
constexpr SpecialBytes kSpecial;

}  // namespace

namespace {

// The escaped-text decode from raw[first] on, everything before it already
// written as it stands; `escapes`: the package's "_xHHHH_" too.
template <class Sink>
void decode_escaped_from(std::string_view raw, std::size_t first, Sink& out, bool element, bool escapes = true) {
  std::size_t i = first;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '&') {
      const std::size_t semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos) {
        out.append(raw.data() + i, raw.size() - i);
        break;
      }
      if (!append_entity(out, raw.substr(i + 1, semi - i - 1))) out.append(raw.data() + i, semi + 1 - i);
      i = semi + 1;
    } else if (c == '_') {
      auto unit = escapes ? escape_unit(raw, i) : std::nullopt;
      if (!unit) {
        out.push_back(c);
        ++i;
      } else if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        auto low = escape_unit(raw, i + 7);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          out.code_point(0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
          i += 14;
        } else {
          out.append(raw.data() + i, 7);  // a lone surrogate stays as written
          i += 7;
        }
      } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
        out.append(raw.data() + i, 7);
        i += 7;
      } else {
        out.code_point(*unit);
        i += 7;
      }
    } else if (c == '\r' && element) {
      const bool pair = i + 1 < raw.size() && raw[i + 1] == '\n';
      out.push_back('\n');
      i += pair ? 2 : 1;
    } else {
      std::size_t j = i + 1;
      while (j < raw.size() && !kSpecial.table[static_cast<unsigned char>(raw[j])]) ++j;
      out.append(raw.data() + i, j - i);
      i = j;
    }
  }
}

std::size_t first_special(std::string_view raw) {
  std::size_t first = 0;
  while (first < raw.size() && !kSpecial.table[static_cast<unsigned char>(raw[first])]) ++first;
  return first;
}

}  // namespace

TransientText decode_escaped_text(std::string_view raw, std::string& scratch, TextPlace place) {
  const std::size_t first = first_special(raw);
  if (first == raw.size()) return TransientText(raw, false);
  scratch.clear();
  scratch.reserve(raw.size());
  scratch.append(raw.data(), first);
  StringSink sink{scratch};
  decode_escaped_from(raw, first, sink, place == TextPlace::Element);
  return TransientText(scratch, true);
}

std::size_t decode_escaped_text_in_place(char* buffer, std::size_t to, std::size_t from, std::size_t size) {
  const std::string_view raw(buffer + from, size);
  const std::size_t first = first_special(raw);
  InPlaceSink sink{buffer, to};
  sink.append(raw.data(), first);
  if (first < raw.size()) decode_escaped_from(raw, first, sink, true);
  return sink.at - to;
}

TransientText decode_xml_entities(std::string_view raw, std::string& scratch) {
  // An empty view may carry no pointer at all, which memchr must not see.
  if (raw.empty()) return TransientText(raw, false);
  const char* amp = static_cast<const char*>(std::memchr(raw.data(), '&', raw.size()));
  if (amp == nullptr) return TransientText(raw, false);
  scratch.clear();
  scratch.reserve(raw.size());
  StringSink sink{scratch};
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
    if (!append_entity(sink, name)) scratch.append(raw.data() + at, semi + 1 - at);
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

TransientText decode_element_text(std::string_view raw, std::string& scratch) {
  if (raw.empty() || std::memchr(raw.data(), '\r', raw.size()) == nullptr) return decode_xml_entities(raw, scratch);
  // A line end written as it stands: rare.
  scratch.clear();
  scratch.reserve(raw.size());
  StringSink sink{scratch};
  decode_escaped_from(raw, 0, sink, true, false);
  return TransientText(scratch, true);
}

std::optional<std::string> cdata_as_text(std::string_view text) {
  constexpr std::string_view kOpen = "<![CDATA[";
  std::size_t at = text.find(kOpen);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t pos = 0;
  while (at != std::string_view::npos) {
    const std::size_t body = at + kOpen.size();
    const std::size_t close = text.find("]]>", body);
    // A section not closed is left as written: the text is cut there.
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    for (std::size_t k = body; k < close; ++k) {
      const char c = text[k];
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += c;
    }
    pos = close + 3;
    at = text.find(kOpen, pos);
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace movir::ooxml
