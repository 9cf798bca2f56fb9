#include "ooxml/xmlwrite.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "ooxml/a1ref.h"
#include "ooxml/limits.h"
#include "util/shortest.h"

namespace movir::ooxml {

namespace {

// Letters of every sheet column, made once, so a cell reference costs no
// conversion; columns beyond the sheet fall back to the conversion itself.
struct ColumnLetters {
  std::vector<char> bytes;
  std::vector<std::uint32_t> offsets;
  ColumnLetters() {
    offsets.reserve(kMaxCols + 2);
    offsets.push_back(0);
    offsets.push_back(0);  // column 0: no letters
    for (std::uint32_t c = 1; c <= kMaxCols; ++c) {
      std::string s = column_to_letters(c);
      bytes.insert(bytes.end(), s.begin(), s.end());
      offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
  }
};

const ColumnLetters& column_letters() {
  static const ColumnLetters table;
  return table;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t has_zero(std::uint64_t x) { return (x - kOnes) & ~x & kHighs; }
inline std::uint64_t has_byte(std::uint64_t x, unsigned char b) { return has_zero(x ^ (kOnes * b)); }
inline std::uint64_t has_below_0x20(std::uint64_t x) { return (x - kOnes * 0x20) & ~x & kHighs; }

// Characters XML 1.0 does not allow: C0 controls other than tab, LF, CR.
inline bool forbidden_control(unsigned char b) { return b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D; }

void append_escape_code(XmlBuf& buf, unsigned code) {
  static const char hex[] = "0123456789ABCDEF";
  char out[7] = {'_', 'x', hex[(code >> 12) & 0xF], hex[(code >> 8) & 0xF], hex[(code >> 4) & 0xF], hex[code & 0xF], '_'};
  buf.append(out, 7);
}

// Tab, line feed and carriage return as the character references that XML
// white-space normalisation leaves as they are.
void append_space_ref(XmlBuf& buf, unsigned char b) {
  switch (b) {
    case '\t': buf.append("&#9;", 4); break;
    case '\n': buf.append("&#10;", 5); break;
    default: buf.append("&#13;", 5); break;
  }
}

// Number of bytes at text[i] that need a replacement (0 when the byte is
// copied). U+FFFE and U+FFFF arrive as EF BF BE / EF BF BF.
// A literal "_xHHHH_" would read back as the character it names; its
// underscore is written as "_x005F_" so the text survives.
inline bool escape_like_at(std::string_view t, std::size_t i) {
  if (i + 6 >= t.size() || t[i + 1] != 'x' || t[i + 6] != '_') return false;
  for (std::size_t k = i + 2; k < i + 6; ++k)
    if (!std::isxdigit(static_cast<unsigned char>(t[k]))) return false;
  return true;
}

// How a text's readers take it: with "_xHHHH_" escapes decoded (cell texts,
// names, most attributes), literally but with them decoded where a character
// cannot be written otherwise (formulas), or literally with no such form at
// all (DrawingML), where a character XML cannot carry is dropped.
enum class Policy : std::uint8_t { Escaped, Literal, Plain };

inline std::size_t special_len(std::string_view text, std::size_t i, bool attribute, Policy policy) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  switch (b) {
    case '_':
      return policy == Policy::Escaped && escape_like_at(text, i) ? 1 : 0;
    case '&':
    case '<':
    case '>':
      return 1;
    case '"':
      return attribute ? 1 : 0;
    case 0xEF:
      return (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
              (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
                 ? 3
                 : 0;
    case '\t':
    case '\n':
      // Attribute-value normalisation reads a literal tab or line feed as a
      // space; a character reference is read as the character itself.
      return attribute ? 1 : 0;
    case '\r':
      // Line-end normalisation turns a literal CR into LF (a space in an
      // attribute); a character reference keeps it.
      return 1;
    default:
      return forbidden_control(b) ? 1 : 0;
  }
}

inline void write_replacement(XmlBuf& buf, std::string_view text, std::size_t i, Policy policy) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  switch (b) {
    case '&': buf.append("&amp;", 5); break;
    case '<': buf.append("&lt;", 4); break;
    case '>': buf.append("&gt;", 4); break;
    case '"': buf.append("&quot;", 6); break;
    case '_': append_escape_code(buf, '_'); break;
    case '\t':
    case '\n':
    case '\r': append_space_ref(buf, b); break;
    case 0xEF:
      if (policy != Policy::Plain) append_escape_code(buf, 0xFF00u | static_cast<unsigned char>(text[i + 2]) | 0x40u);
      break;
    default:
      if (policy != Policy::Plain) append_escape_code(buf, b);
  }
}

}  // namespace

void write_u64(XmlBuf& buf, std::uint64_t value) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, value);
  buf.append(tmp, static_cast<std::size_t>(r.ptr - tmp));
}

std::string numbered(std::string_view prefix, std::uint64_t n, std::string_view suffix) {
  std::string s(prefix);
  write_u64(s, n);
  s += suffix;
  return s;
}

void write_i64(XmlBuf& buf, std::int64_t value) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, value);
  buf.append(tmp, static_cast<std::size_t>(r.ptr - tmp));
}

void write_rels_open(XmlBuf& buf) {
  buf += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  write_rels_start(buf);
}

void write_rels_start(XmlBuf& buf) {
  buf += "<Relationships xmlns=\"";
  buf += kNsPkgRel;
  buf += "\">";
}

namespace {

// Closes a relationship's Type value, then its Target (escaped as
// escape_uri_attr does) and, unless `mode` is empty, its TargetMode.
void write_target_attrs(XmlBuf& buf, std::string_view target, std::string_view mode) {
  buf += "\" Target=\"";
  escape_uri_attr(buf, target);
  buf += '"';
  if (!mode.empty()) {
    buf += " TargetMode=\"";
    buf += mode;
    buf += '"';
  }
}

}  // namespace

void write_relationship(XmlBuf& buf, std::string_view kind, std::string_view target, std::uint64_t id,
                        bool external) {
  buf += "<Relationship Type=\"";
  buf += kNsRel;
  buf += '/';
  buf += kind;
  write_target_attrs(buf, target, external ? "External" : "");
  buf += " Id=\"rId";
  write_u64(buf, id);
  buf += "\"/>";
}

std::string single_relationship_part(std::string_view kind, std::string_view target, bool external) {
  std::string out;
  write_rels_open(out);
  write_relationship(out, kind, target, 1, external);
  out += "</Relationships>";
  return out;
}

void write_relationship_with_id(XmlBuf& buf, std::string_view id, std::string_view type, std::string_view target,
                                std::string_view target_mode) {
  buf += "<Relationship Id=\"";
  buf += id;
  buf += "\" Type=\"";
  buf += type;
  write_target_attrs(buf, target, target_mode);
  buf += "/>";
}

void write_cell_ref(XmlBuf& buf, std::uint32_t row, std::uint32_t column) {
  if (column <= kMaxCols) {
    const ColumnLetters& t = column_letters();
    std::uint32_t a = t.offsets[column], b = t.offsets[column + 1];
    buf.append(t.bytes.data() + a, b - a);
  } else {
    buf += column_to_letters(column);
  }
  write_u64(buf, row);
}

std::string format_range_ref(std::uint32_t row1, std::uint32_t col1, std::uint32_t row2, std::uint32_t col2) {
  std::string out;
  out.reserve(16);
  write_cell_ref(out, row1, col1);
  out.push_back(':');
  write_cell_ref(out, row2, col2);
  return out;
}

std::string_view truncate_cell_text(std::string_view text) {
  if (text.size() <= kMaxCellChars) return text;  // bytes bound characters from above
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  if (chars <= kMaxCellChars) return text;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == kMaxCellChars) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

namespace {

void escape_text(XmlBuf& buf, std::string_view text, bool attribute, Policy policy) {
  const std::size_t n = text.size();
  std::size_t run = 0;
  std::size_t i = 0;
  auto flush = [&](std::size_t upto) {
    if (upto > run) buf.append(text.data() + run, upto - run);
  };
  auto slow = [&](std::size_t from, std::size_t to) {
    while (from < to) {
      std::size_t used = special_len(text, from, attribute, policy);
      if (used == 0) {
        ++from;
        continue;
      }
      flush(from);
      write_replacement(buf, text, from, policy);
      from += used;
      run = from;
    }
    return from;
  };
  buf.reserve(buf.size() + n);
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    std::uint64_t hit = has_byte(w, '&') | has_byte(w, '<') | has_byte(w, '>') | has_below_0x20(w) | has_byte(w, 0xEF);
    if (policy == Policy::Escaped) hit |= has_byte(w, '_');
    if (attribute) hit |= has_byte(w, '"');
    if (hit == 0) {
      i += 8;
      continue;
    }
    // A three-byte U+FFFE/FFFF may straddle the word; slow() reads past it as needed.
    i = slow(i, i + 8);
  }
  i = slow(i, n);
  flush(n);
}

}  // namespace

void escape_xml(XmlBuf& buf, std::string_view text, bool attribute) {
  escape_text(buf, text, attribute, Policy::Escaped);
}

void escape_formula_text(XmlBuf& buf, std::string_view text) { escape_text(buf, text, false, Policy::Literal); }

void escape_literal_attr(XmlBuf& buf, std::string_view text) { escape_text(buf, text, true, Policy::Literal); }

void escape_plain_text(XmlBuf& buf, std::string_view text, bool attribute) {
  escape_text(buf, text, attribute, Policy::Plain);
}

void escape_xml_char(XmlBuf& buf, unsigned char byte, bool attribute) {
  switch (byte) {
    case '&': buf.append("&amp;", 5); break;
    case '<': buf.append("&lt;", 4); break;
    case '>': buf.append("&gt;", 4); break;
    case '"':
      if (attribute) buf.append("&quot;", 6);
      break;
    case '\t':
    case '\n':
      if (attribute) append_space_ref(buf, byte);
      break;
    case '\r': append_space_ref(buf, byte); break;
    default:
      if (forbidden_control(byte)) append_escape_code(buf, byte);
  }
}

void escape_uri_attr(XmlBuf& buf, std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  auto percent = [&](unsigned char b) {
    char out[3] = {'%', hex[b >> 4], hex[b & 0xF]};
    buf.append(out, 3);
  };
  buf.reserve(buf.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case '&': buf.append("&amp;", 5); break;
      case '<': buf.append("&lt;", 4); break;
      case '>': buf.append("&gt;", 4); break;
      case '"': buf.append("&quot;", 6); break;
      case '\t':
      case '\n':
      case '\r': append_space_ref(buf, b); break;
      case 0xEF:
        // U+FFFE and U+FFFF are not XML characters: their UTF-8 bytes percent-encoded.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
          percent(0xEF);
          percent(0xBF);
          percent(static_cast<unsigned char>(text[i + 2]));
          i += 2;
        } else {
          buf.push_back(char(b));
        }
        break;
      default:
        if (b < 0x20)
          percent(b);
        else
          buf.push_back(char(b));
    }
  }
}

std::string escape_xml_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_xml(out, text, true);
  return out;
}

void write_float_text(XmlBuf& buf, double value) {
  if (std::isnan(value)) {
    buf.append("NaN", 3);
    return;
  }
  if (std::isinf(value)) {
    buf.append(value < 0 ? "-inf" : "inf");
    return;
  }
  if (value == 0.0) {
    buf.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  shortest::Digits d = shortest::decompose(value);
  char out[48];
  int len = 0;
  if (d.negative) out[len++] = '-';
  const int n = d.count, kk = d.point;
  const bool integral = std::trunc(value) == value;
  if (integral && kk <= 16) {
    std::memcpy(out + len, d.digits, n);
    len += n;
    for (int z = n; z < kk; ++z) out[len++] = '0';
    out[len++] = '.';
    out[len++] = '0';
  } else if (kk >= 1 && kk <= 16) {
    std::memcpy(out + len, d.digits, kk);
    len += kk;
    out[len++] = '.';
    std::memcpy(out + len, d.digits + kk, n - kk);
    len += n - kk;
  } else if (kk >= -4 && kk <= 0) {
    out[len++] = '0';
    out[len++] = '.';
    for (int z = 0; z < -kk; ++z) out[len++] = '0';
    std::memcpy(out + len, d.digits, n);
    len += n;
  } else {
    out[len++] = d.digits[0];
    if (n > 1) {
      out[len++] = '.';
      std::memcpy(out + len, d.digits + 1, n - 1);
      len += n - 1;
    }
    out[len++] = 'e';
    auto r = std::to_chars(out + len, out + sizeof out, kk - 1);
    len = static_cast<int>(r.ptr - out);
  }
  buf.append(out, static_cast<std::size_t>(len));
}

void write_compact_number(XmlBuf& buf, double value) {
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= 9007199254740992.0) {
    write_i64(buf, static_cast<std::int64_t>(value));
    return;
  }
  write_float_text(buf, value);
}

}  // namespace movir::ooxml
