// A stack machine over the tokens of a name's formula: each operand token
// pushes its text, a union joins the two on top with ",", parentheses wrap
// the top one, and the tokens that only carry memory hints for Excel's own
// evaluation (the Mem* family, spaces) are stepped over.
#include "formats/xls/names.h"

#include <cstring>

#include "ooxml/a1ref.h"
#include "util/le.h"
#include "util/shortest.h"
#include "formats/xls/records.h"

namespace movir::formats::xls {

namespace {


bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a plain name could be read as a cell reference ("AB12") or an
// R1C1 one ("R", "C3", "R1C2").
bool reads_as_reference(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !is_digit(s[i]) && is_ascii_alnum(s[i])) ++i;
  if (i >= 1 && i <= 3 && i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j == s.size()) return true;
  }
  std::size_t k = 0;
  auto digits = [&] { while (k < s.size() && is_digit(s[k])) ++k; };
  if (k < s.size() && (s[k] | 0x20) == 'r') {
    ++k;
    digits();
  }
  if (k < s.size() && (s[k] | 0x20) == 'c') {
    ++k;
    digits();
  }
  return k > 0 && k == s.size();
}

std::string error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#VALUE!";
  }
}

std::string number_text(double v) {
  if (v == 0.0) return "0";
  const shortest::Digits d = shortest::decompose(v);
  std::string out = d.negative ? "-" : "";
  const std::string digits(d.digits, static_cast<std::size_t>(d.count));
  if (d.point > -5 && d.point <= 15) {
    if (d.point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-d.point), '0');
      out += digits;
    } else if (d.point >= d.count) {
      out += digits;
      out.append(static_cast<std::size_t>(d.point - d.count), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(d.point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(d.point));
    }
    return out;
  }
  out += digits[0];
  if (d.count > 1) {
    out += '.';
    out += digits.substr(1);
  }
  const int exp = d.point - 1;
  out += exp < 0 ? "E-" : "E+";
  out += std::to_string(exp < 0 ? -exp : exp);
  return out;
}

// A row or column field with its relative flag; the column field of a
// reference keeps the flags in its two high bits.
struct Loc {
  std::uint32_t row = 0, col = 0;
  bool row_rel = false, col_rel = false;
};

Loc loc(std::uint32_t row, std::uint16_t col_field, std::uint32_t last_col) {
  Loc l{row, col_field & 0x3FFFu, (col_field & 0x8000) != 0, (col_field & 0x4000) != 0};
  // A relative place in a name counts from A1 and wraps around the sheet:
  // rows do so by their field's width, columns within the grid (256 in .xls).
  if (l.col_rel) l.col &= last_col;
  return l;
}

void append_col(std::string& out, std::uint32_t col, bool rel) {
  if (!rel) out += '$';
  ooxml::append_column_letters(out, col + 1);
}
void append_row(std::string& out, std::uint32_t row, bool rel) {
  if (!rel) out += '$';
  out += std::to_string(row + 1);
}

std::string cell_text(const Loc& a) {
  std::string out;
  append_col(out, a.col, a.col_rel);
  append_row(out, a.row, a.row_rel);
  return out;
}

// Areas that span every column (or row) of the grid are whole rows (or
// columns), written "$1:$3" ("$A:$C").
std::string area_text(const Loc& a, const Loc& b, std::uint32_t last_row, std::uint32_t last_col) {
  std::string out;
  if (a.col == 0 && b.col == last_col) {
    append_row(out, a.row, a.row_rel);  // whole rows
    out += ':';
    append_row(out, b.row, b.row_rel);
    return out;
  }
  if (a.row == 0 && b.row == last_row) {
    append_col(out, a.col, a.col_rel);  // whole columns
    out += ':';
    append_col(out, b.col, b.col_rel);
    return out;
  }
  out = cell_text(a);
  out += ':';
  out += cell_text(b);
  return out;
}

class Decompiler {
 public:
  Decompiler(std::string_view tokens, const NameContext& ctx, TokenLayout layout)
      : t_(tokens), ctx_(ctx), wide_(layout == TokenLayout::Biff12) {}

  std::optional<std::string> run() {
    while (pos_ < t_.size()) {
      const auto ptg = static_cast<std::uint8_t>(t_[pos_++]);
      if (!step(ptg)) return std::nullopt;
    }
    if (stack_.size() != 1) return std::nullopt;
    return std::move(stack_.back());
  }

 private:
  bool need(std::size_t n) const { return t_.size() - pos_ >= n; }
  std::uint16_t u16() {
    const std::uint16_t v = le::rd16(t_, pos_);
    pos_ += 2;
    return v;
  }
  std::uint32_t u32() {
    const std::uint32_t v = le::rd32(t_, pos_);
    pos_ += 4;
    return v;
  }
  std::size_t row_size() const { return wide_ ? 4 : 2; }
  std::uint32_t row() { return wide_ ? u32() : u16(); }
  std::uint32_t last_row() const { return wide_ ? 0xFFFFF : 0xFFFF; }
  std::uint32_t last_col() const { return wide_ ? 0x3FFF : 0xFF; }
  Loc at(std::uint32_t r, std::uint16_t c) const { return loc(r, c, last_col()); }
  std::string area(std::uint32_t r1, std::uint32_t r2, std::uint16_t c1, std::uint16_t c2) const {
    return area_text(at(r1, c1), at(r2, c2), last_row(), last_col());
  }

  // The "Sheet!" (or "'First:Last'!") prefix of a 3-D token.
  std::optional<std::string> sheet_prefix(std::uint16_t ixti) const {
    if (!ctx_.extern_sheets || ixti >= ctx_.extern_sheets->size()) return std::nullopt;
    const ExternSheet& x = (*ctx_.extern_sheets)[ixti];
    if (!ctx_.books || x.book >= ctx_.books->size() || (*ctx_.books)[x.book] != BookKind::Self) return std::nullopt;
    if (x.first == -2) return std::string();  // a workbook-level reference
    // A reference into a deleted sheet shows "#REF!" where the sheet was.
    if (x.first < 0 || x.last < 0) return std::string("#REF!");
    const auto& sheets = *ctx_.sheets;
    const auto first = static_cast<std::size_t>(x.first), last = static_cast<std::size_t>(x.last);
    if (first >= sheets.size() || last >= sheets.size()) return std::string("#REF!");
    if (first == last) return formula_sheet_name(sheets[first]) + "!";
    const std::string both = sheets[first] + ":" + sheets[last];
    const std::string a = formula_sheet_name(sheets[first]), b = formula_sheet_name(sheets[last]);
    // Quoted as one when either sheet needs quotes.
    if (a.front() == '\'' || b.front() == '\'') {
      std::string out = "'";
      for (char c : both) {
        out += c;
        if (c == '\'') out += '\'';
      }
      return out + "'!";
    }
    return both + "!";
  }

  bool push_prefixed(std::uint16_t ixti, std::string body) {
    auto prefix = sheet_prefix(ixti);
    if (!prefix) return false;
    stack_.push_back(*prefix + body);
    return true;
  }

  bool step(std::uint8_t ptg) {
    // Operand tokens come in three classes (0x20, 0x40, 0x60) of one base.
    const std::uint8_t base = ptg >= 0x20 ? static_cast<std::uint8_t>((ptg & 0x1F) | 0x20) : ptg;
    switch (base) {
      case 0x10: {  // union
        if (stack_.size() < 2) return false;
        std::string b = std::move(stack_.back());
        stack_.pop_back();
        stack_.back() += ',';
        stack_.back() += b;
        return true;
      }
      case 0x15:  // parentheses
        if (stack_.empty()) return false;
        stack_.back() = "(" + stack_.back() + ")";
        return true;
      case 0x17: {  // text constant
        std::string text;
        if (wide_) {
          if (!need(2)) return false;
          const std::uint64_t bytes = std::uint64_t{u16()} * 2;
          if (!need(bytes)) return false;
          Utf16Sink sink(text);
          for (std::uint64_t i = 0; i < bytes; i += 2) sink.unit(le::rd16(t_, pos_ + i));
          sink.finish();
          pos_ += bytes;
        } else {
          Continued c(t_.substr(pos_));
          std::uint8_t cch = 0, flags = 0;
          if (!c.u8(cch) || !c.u8(flags)) return false;
          const std::uint64_t bytes = 2 + std::uint64_t{cch} * ((flags & 1) ? 2 : 1);
          if (!need(bytes) || !c.chars(cch, flags & 1, text)) return false;
          pos_ += bytes;
        }
        std::string out = "\"";
        for (char ch : text) {
          out += ch;
          if (ch == '"') out += '"';
        }
        stack_.push_back(out + "\"");
        return true;
      }
      case 0x19: {  // attribute: only spacing and volatility carry no meaning here
        if (!need(3)) return false;
        const auto kind = static_cast<std::uint8_t>(t_[pos_]);
        if (kind != 0x01 && kind != 0x40 && kind != 0x41) return false;
        pos_ += 3;
        return true;
      }
      case 0x1C:
        if (!need(1)) return false;
        stack_.push_back(error_text(static_cast<std::uint8_t>(t_[pos_++])));
        return true;
      case 0x1D:
        if (!need(1)) return false;
        stack_.push_back(t_[pos_++] ? "TRUE" : "FALSE");
        return true;
      case 0x1E:
        if (!need(2)) return false;
        stack_.push_back(std::to_string(u16()));
        return true;
      case 0x1F: {
        if (!need(8)) return false;
        double v = 0;
        const std::uint64_t bits = le::rd64(t_, pos_);
        std::memcpy(&v, &bits, 8);
        pos_ += 8;
        if (!(v - v == 0.0)) return false;  // not finite
        stack_.push_back(number_text(v));
        return true;
      }
      case 0x24: {  // reference
        if (!need(row_size() + 2)) return false;
        const std::uint32_t r = row();
        stack_.push_back(cell_text(at(r, u16())));
        return true;
      }
      case 0x25: {  // area
        if (!need(2 * row_size() + 4)) return false;
        const std::uint32_t r1 = row(), r2 = row();
        const std::uint16_t c1 = u16(), c2 = u16();
        stack_.push_back(area(r1, r2, c1, c2));
        return true;
      }
      case 0x26: case 0x27: case 0x28:  // memory hints around a sub-expression
        if (!need(6)) return false;
        pos_ += 6;
        return true;
      case 0x29: case 0x2E: case 0x2F:
        if (!need(2)) return false;
        pos_ += 2;
        return true;
      case 0x2A:  // a reference or area made invalid: its fields are kept, unused
      case 0x2B: {
        const std::size_t skip = base == 0x2A ? row_size() + 2 : 2 * row_size() + 4;
        if (!need(skip)) return false;
        pos_ += skip;
        stack_.push_back("#REF!");
        return true;
      }
      case 0x3A: {  // 3-D reference
        if (!need(row_size() + 4)) return false;
        const std::uint16_t ixti = u16();
        const std::uint32_t r = row();
        return push_prefixed(ixti, cell_text(at(r, u16())));
      }
      case 0x3B: {  // 3-D area
        if (!need(2 * row_size() + 6)) return false;
        const std::uint16_t ixti = u16();
        const std::uint32_t r1 = row(), r2 = row();
        const std::uint16_t c1 = u16(), c2 = u16();
        return push_prefixed(ixti, area(r1, r2, c1, c2));
      }
      case 0x3C:
      case 0x3D: {
        const std::size_t skip = base == 0x3C ? row_size() + 2 : 2 * row_size() + 4;
        if (!need(2 + skip)) return false;
        const std::uint16_t ixti = u16();
        pos_ += skip;
        return push_prefixed(ixti, "#REF!");
      }
      default: return false;
    }
  }

  std::string_view t_;
  const NameContext& ctx_;
  std::size_t pos_ = 0;
  bool wide_ = false;
  std::vector<std::string> stack_;
};

}  // namespace

std::string formula_sheet_name(std::string_view name) {
  bool plain = !name.empty() && !is_digit(name[0]) && name[0] != '.' && !reads_as_reference(name);
  for (char c : name)
    plain = plain && (is_ascii_alnum(c) || c == '_' || c == '.' || static_cast<unsigned char>(c) >= 0x80);
  if (plain) return std::string(name);
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::optional<std::string> decompile_name_formula(std::string_view tokens, const NameContext& ctx,
                                                  TokenLayout layout) {
  return Decompiler(tokens, ctx, layout).run();
}

}  // namespace movir::formats::xls
