// The cell data's markup read alike by every consumer of cells: the faults;
// a start tag's attributes where they are not in the plain spelling (blanks,
// longer names, a prefix or a namespace declared, which the caller holds to
// the bindings in force); a cell's content read whole where it is not one of
// the common bodies; and the text between rows and after the cell data,
// which well-formed sheets reach only in their short stretches of white
// space.
#include "ooxml/markup.h"

#include <string>
#include <tuple>

#include "ooxml/bytefind.h"

namespace movir::ooxml::markup {

using ooxml::PartFault;

namespace {

PartFault broken(std::size_t at, std::string what) { return PartFault{at, false, std::move(what)}; }

// An XML name's bytes, ASCII only, as a fault text shows them.
inline bool shown_name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return static_cast<unsigned>((u | 0x20) - 'a') < 26u || static_cast<unsigned>(u - '0') < 10u || c == '_' || c == '-' || c == '.' || c == ':';
}

// Whether a start tag with a prefixed name begins at p[lt].
bool prefixed_start(std::string_view p, std::size_t lt, std::size_t end) {
  std::size_t k = lt + 1;
  if (k >= end || !name_start_byte(p[k])) return false;
  for (; k < end && name_byte(p[k]); ++k)
    if (p[k] == ':') return true;
  return false;
}

// What stands at p[lt] between two rows, for the fault's text.
std::string stray(std::string_view p, std::size_t lt) {
  if (p.compare(lt, 9, "<![CDATA[") == 0) return "text outside a row";
  const bool end_tag = p.compare(lt, 2, "</") == 0;
  std::size_t i = lt + (end_tag ? 2 : 1);
  const std::size_t from = i;
  while (i < p.size() && i - from < 40 && shown_name_char(p[i])) ++i;
  if (i == from) return "markup outside a row";
  return (end_tag ? "</" : "<") + std::string(p.substr(from, i - from)) + "> outside a row";
}

// A comment or processing instruction p[lt, ...) between rows, its body
// from `body`, closed by `close`: where it ends, or its fault. A row start
// inside it (in either spelling, see any_row_start_at) is refused there, and
// so is one where it runs to `end` (a piece ends at the next row start or at
// the end of the cell data).
std::optional<PartFault> skip_aside(std::string_view p, std::size_t body, std::size_t end, std::string_view close,
                                    std::string_view what, std::size_t& after, std::string_view prefix) {
  const std::size_t at = ooxml::bytes::find(p, close, body, end);
  if (const std::size_t r = find_any_row_start(p, body, at == npos ? end : at, prefix); r != npos)
    return ooxml::unreadable_at(r, "<row> inside " + std::string(what));
  if (at == npos) {
    if (any_row_start_at(p, end, prefix)) return ooxml::unreadable_at(end, "<row> inside " + std::string(what));
    return broken(end, std::string(what) + " is not closed");
  }
  // XML keeps "--" out of a comment's text.
  if (close == "-->")
    if (const std::size_t dd = ooxml::bytes::find(p, "--", body, at); dd != npos) return broken(dd, "-- inside a comment");
  after = at + close.size();
  return std::nullopt;
}

}  // namespace

std::size_t find_row_start(std::string_view p, std::size_t from, std::size_t end, std::string_view prefix) {
  const std::string needle = prefix.empty() ? std::string("<row") : "<" + std::string(prefix) + "row";
  while (true) {
    const std::size_t at = ooxml::bytes::find(p, needle, from, end);
    if (at == npos || row_start_at(p, at, prefix)) return at;
    from = at + needle.size();
  }
}

std::size_t find_any_row_start(std::string_view p, std::size_t from, std::size_t end, std::string_view prefix) {
  const std::size_t plain = find_row_start(p, from, end);
  if (prefix.empty()) return plain;
  const std::size_t prefixed = find_row_start(p, from, plain == npos ? end : plain, prefix);
  return prefixed != npos ? prefixed : plain;
}

bool prefix_in_scope(std::string_view prefix, const Bindings& bound) {
  if (prefix == "xml") return true;
  if (prefix == "xmlns") return false;
  for (const auto& [p, uri] : bound)
    if (p == prefix && !uri.empty()) return true;
  return false;
}

bool prefixed_attribute_in_scope(std::string_view name, const Bindings& bound) {
  return prefix_in_scope(name.substr(0, name.find(':')), bound);
}

namespace {

// Whether every attribute name of the tag's attribute text `attrs` (read
// whole by read_start_tag: names after blanks and before '=', values
// quoted, holding no '"' of their own) passes `fits`.
template <class Fits>
bool every_name(std::string_view attrs, Fits&& fits) {
  std::size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && (ooxml::xml::is_space(attrs[i]) || attrs[i] == '/')) ++i;
    const std::size_t name = i;
    while (i < attrs.size() && name_byte(attrs[i])) ++i;
    if (i > name && !fits(attrs.substr(name, i - name))) return false;
    const std::size_t q = attrs.find('"', i);
    if (q == npos) return true;
    const std::size_t close = attrs.find('"', q + 1);
    if (close == npos) return true;
    i = close + 1;
  }
  return true;
}

}  // namespace

bool tag_in_scope(std::string_view attrs, const Bindings& bound) {
  return every_name(attrs, [&](std::string_view name) { return attribute_in_scope(name, bound); });
}

namespace detail {

namespace {

// An attribute name p[at, at + size) that holds a prefix (but xml:) or
// declares a namespace, noted for the caller, who holds it to the bindings
// in force: the tag is `qualified`, and `prefix_size` and `prefix_at` keep
// the one prefix all such names share (none where the offset does not fit).
void note_name(TagAttrs& out, const char* p, std::size_t at, std::size_t size) {
  const std::string_view name(p + at, size);
  std::string_view prefix;
  if (const std::size_t colon = name.find(':'); colon == npos) {
    if (name != "xmlns") return;
  } else {
    prefix = name.substr(0, colon);
    if (prefix == "xml") return;
    if (prefix == "xmlns") prefix = {};  // a declaration: the names are looked at whole
  }
  if (!out.qualified) {
    out.qualified = true;
    const bool fits = prefix.size() <= UINT8_MAX && at <= UINT32_MAX;
    out.prefix_size = fits ? static_cast<std::uint8_t>(prefix.size()) : 0;
    out.prefix_at = fits ? static_cast<std::uint32_t>(at) : 0;
  } else if (out.prefix_size != 0 && std::string_view(p + out.prefix_at, out.prefix_size) != prefix) {
    out.prefix_size = 0;
  }
}

}  // namespace

std::size_t read_tag_step(std::string_view part, std::size_t i, std::size_t end, TagAttrs& out, TagFault& fault,
                          bool plain, bool* spaced, std::size_t& gt) {
  const char* p = part.data();
  const auto stop = [&](std::size_t at) {
    fault = at >= end ? TagFault{TagFault::None, end} : TagFault{TagFault::Unusual, at};
    return npos;
  };
  const auto note_blanks = [&] {
    if (spaced) *spaced = true;
  };
  if (i >= end) return stop(end);
  const char c = p[i];
  if (c == '>') return gt = i, i;
  if (c == '/' && i + 1 < end && p[i + 1] == '>') return gt = i + 1, i;
  std::size_t n = i + 1;
  // ` name="value"` with a longer name (Excel's spans and x14ac:dyDescent
  // on every row): the name's bytes read up to its '='.
  if (c == ' ' && n < end && name_start_byte(p[n])) {
    bool colon = p[n] == ':';
    std::size_t k = n + 1;
    for (; k < end && name_byte(p[k]); ++k) colon |= p[k] == ':';
    if (end - k >= 2 && p[k] == '=' && p[k + 1] == '"') {
      // A longer name with a colon in it, or "xmlns", is noted for the
      // caller.
      if (k > n + 1 && (colon || (k - n == 5 && le::word32(p + n) == le::word32("xmln") && p[n + 4] == 's')))
        note_name(out, p, n, k - n);
      std::size_t q = find_value_end(p, k + 2, end);
      while (plain && q < end && p[q] == '&') q = find_value_end(p, q + 1, end);
      if (q >= end || p[q] != '"') return stop(q);
      if (k == n + 1 && !hold_value(out, p[n], std::string_view(p + k + 2, q - k - 2))) return stop(n);
      return q + 1;
    }
  }
  if (c != ' ' || n >= end) {
    // A tab or line end, and the blanks after it (an indented tag).
    if (!ooxml::xml::is_space(c)) return stop(i);
    note_blanks();
    n = skip_blanks(p, n, end);
    if (n >= end) return stop(end);
    if (p[n] == '>' || p[n] == '/') return n;
  }
  // ` name="value"`, blanks allowed around '='.
  std::size_t eq, name_end;
  if (end - n >= 2 && p[n + 1] == '=' && name_start_byte(p[n])) {
    eq = name_end = n + 1;
  } else {
    eq = find_tag_stop(p, n, end, '=');
    if (eq >= end) return stop(end);
    bool name_ok = p[eq] == '=' && name_start_byte(p[n]);
    for (std::size_t k = n + 1; name_ok && k < eq; ++k) name_ok = name_byte(p[k]);
    name_end = eq;
    if (!name_ok) {
      // More blanks, then the tag's end (read as above) or a name, which
      // blanks may part from its '='.
      if (ooxml::xml::is_space(p[n])) {
        note_blanks();
        n = skip_blanks(p, n, end);
        if (n >= end) return stop(end);
      }
      if (p[n] == '>' || p[n] == '/') {
        note_blanks();
        return n;
      }
      if (!name_start_byte(p[n])) return stop(n);
      name_end = n + 1;
      while (name_end < end && name_byte(p[name_end])) ++name_end;
      eq = skip_blanks(p, name_end, end);
      if (eq >= end) return stop(end);
      if (p[eq] != '=') return stop(eq);
      if (eq != name_end) note_blanks();
    }
    note_name(out, p, n, name_end - n);
  }
  std::size_t open = eq + 1;
  if (open >= end || p[open] != '"') {
    note_blanks();
    open = skip_blanks(p, open, end);
    if (open >= end || p[open] != '"') return stop(open);
  }
  // A reference in a value is decoded by sheettext, which also refuses
  // one that is undefined.
  std::size_t q = find_value_end(p, open + 1, end);
  while (plain && q < end && p[q] == '&') q = find_value_end(p, q + 1, end);
  if (q >= end || p[q] != '"') return stop(q);
  if (name_end == n + 1 && !hold_value(out, p[n], std::string_view(p + open + 1, q - open - 1))) return stop(n);
  return q + 1;
}

}  // namespace detail

PartFault left_open(std::string_view element, std::size_t at) { return ooxml::unclosed(element, at, UINT64_MAX); }

PartFault tag_fault(std::string_view element, const TagFault& f) {
  if (f.kind == TagFault::BadAttribute) return broken(f.at, "<" + std::string(element) + "> has a malformed attribute");
  return left_open(element, f.at);
}

PartFault end_tag_fault(std::string_view name, std::size_t at) {
  return broken(at, "</" + std::string(name) + " is not closed by '>'");
}

std::size_t find_end_tag_from(std::string_view p, std::string_view head, std::size_t from, std::size_t end) {
  while (true) {
    const std::size_t at = ooxml::bytes::find(p, head, from, end);
    if (at == npos) return npos;
    const std::size_t k = skip_blanks(p.data(), at + head.size(), end);
    if (k < end && p[k] == '>') return at;
    from = at + 1;
  }
}

std::size_t skip_element(std::string_view p, std::size_t lt, std::size_t end) {
  std::size_t depth = 0;
  while (true) {
    const std::size_t gt = ooxml::bytes::find_byte(p, '>', lt, end);
    if (gt == npos) return end;
    if (p[lt + 1] == '/') --depth;
    else if (p[gt - 1] != '/') ++depth;
    if (depth == 0) return gt + 1;
    lt = ooxml::bytes::find_byte(p, '<', gt + 1, end);
    if (lt == npos) return end;
  }
}


std::optional<PartFault> cell_content_end(std::string_view p, std::size_t content, std::size_t end, ContentEnd& out,
                                          const Spelling* spelled, const Bindings* bound) {
  const std::string_view prefix = spelled ? std::string_view(spelled->prefix) : std::string_view();
  // One walk over the content's markup: its end tag, a row start (pieces
  // are cut there, so the cell is left open at it), and comments and CDATA
  // sections stepped over whole, though a row start inside one is refused
  // just the same. Whatever is not plain, or not well-formed, is noted on
  // the way: the elements open inside the cell are held to pair their end
  // tags. Under a prefix, as stored, the cell's own children carry it: a
  // name without it (of no namespace, or of another) is the tokenizer's.
  constexpr std::size_t kDepth = 8;
  std::string_view open[kDepth];
  std::size_t depth = 0;
  const auto name_at = [&](std::size_t from) {
    std::size_t k = from;
    if (k < end && name_start_byte(p[k]))
      while (k < end && name_byte(p[k])) ++k;
    return p.substr(from, k - from);
  };
  // A name as written, without the cell data's prefix; empty for one the
  // byte-level reading leaves to the tokenizer (another prefix, or none
  // where the cell data has one).
  const auto own = [&](std::string_view name) -> std::string_view {
    if (prefix.empty()) return name.find(':') == std::string_view::npos ? name : std::string_view();
    if (!name.starts_with(prefix)) return {};
    name.remove_prefix(prefix.size());
    return name.find(':') == std::string_view::npos ? name : std::string_view();
  };
  // v, t and f hold text only.
  const auto text_only = [&](std::string_view name) {
    const std::string_view local = own(name);
    return local == "v" || local == "t" || local == "f";
  };
  CommonBody common;
  if (common_body(p, content, end, spelled, common)) {
    out.close = common.close;
    out.after = common.after;
    return std::nullopt;
  }
  const std::size_t cell_close_name = 2 + prefix.size() + 1;  // "</" prefix "c"
  std::size_t i = content;
  while (true) {
    const std::size_t lt = ooxml::bytes::find_byte(p, '<', i, end);
    if (lt == npos) return left_open("c", end);
    const char next = lt + 1 < p.size() ? p[lt + 1] : '\0';
    if (next == '/') {
      if (p.compare(lt, 2, "</") == 0 && p.compare(lt + 2, prefix.size(), prefix) == 0 &&
          p.compare(lt + 2 + prefix.size(), 1, "c") == 0) {
        bool broken_tag = false;
        const std::size_t after = end_tag_after(p, lt + cell_close_name, end, broken_tag);
        if (broken_tag) return end_tag_fault("c", lt);
        if (after != npos) {
          if (depth != 0) out.unusual = true;  // an element left open in the cell
          out.close = lt;
          out.after = after;
          return std::nullopt;
        }
      }
      const std::string_view name = name_at(lt + 2);
      std::size_t k = lt + 2 + name.size();
      while (k < end && ooxml::xml::is_space(p[k])) ++k;
      if (depth == 0 || name.empty() || open[depth - 1] != name || k >= end || p[k] != '>') out.unusual = true;
      else --depth;
      // The end of a text or formula is found as written, without blanks;
      // a prefix but the cell data's names a namespace only the tokenizer
      // resolves.
      const std::string_view local = own(name);
      if ((k != lt + 2 + name.size() && (local == "t" || local == "f" || local == "rPh")) || local.empty())
        out.unusual = true;
      i = lt + 2;
      continue;
    }
    if (next == '!' || next == '?') {
      out.unusual = true;
      // Text set aside is stepped over whole; a row start inside it is
      // refused naming it, as between rows.
      if (next == '?' && declaration_at(p, lt, end)) return broken(lt, std::string(ooxml::kDeclarationNotAtStart));
      for (const auto& [open_text, close, what] : {std::tuple{"<!--", "-->", "a comment"},
                                                  std::tuple{"<![CDATA[", "]]>", "a CDATA section"},
                                                  std::tuple{"<?", "?>", "a processing instruction"}}) {
        const std::string_view opening = open_text;
        if (p.compare(lt, opening.size(), opening) != 0) continue;
        if (auto f = skip_aside(p, lt + opening.size(), end, close, what, i, prefix)) return f;
        break;
      }
      if (i <= lt) i = lt + 1;
      continue;
    }
    if (any_row_start_at(p, lt, prefix)) return left_open("c", lt);
    const std::string_view name = name_at(lt + 1);
    const std::string_view local = own(name);
    if (local.empty() || local == "c" || (depth > 0 && text_only(open[depth - 1]))) {
      out.unusual = true;
      i = lt + 1;
      continue;
    }
    // The tag is read as a cell's is. A formula's attributes are read as
    // written, so only their plain spelling is read here.
    TagAttrs attrs;
    TagFault tf;
    bool spaced = false;
    const std::size_t gt = read_start_tag(p, lt + 1 + name.size(), end, attrs, tf, false, &spaced);
    if (gt == npos || (spaced && local == "f") ||
        (attrs.qualified && bound && !tag_in_scope(p.substr(lt + 1 + name.size(), gt - lt - 1 - name.size()), *bound))) {
      out.unusual = true;
      i = lt + 1;
      continue;
    }
    if (p[gt - 1] != '/') {
      if (depth == kDepth) out.unusual = true;
      else open[depth++] = name;
    }
    i = gt + 1;
  }
}

std::size_t data_end_tag_after(std::string_view p, std::size_t at, std::size_t end, std::string_view prefix) {
  const std::size_t name = at + 2 + prefix.size();
  if (end < name + 9 || p.compare(at, 2, "</") != 0 || p.compare(at + 2, prefix.size(), prefix) != 0 ||
      p.compare(name, 9, "sheetData") != 0)
    return npos;
  bool broken_tag = false;
  return end_tag_after(p, name + 9, end, broken_tag);
}

std::optional<PartFault> gap_fault(std::string_view p, std::size_t from, std::size_t end, std::size_t& next,
                                   bool plain, std::string_view prefix) {
  std::size_t i = from;
  while (true) {
    while (i < end && ooxml::xml::is_space(p[i])) ++i;
    if (i >= end) {
      next = end;
      return std::nullopt;
    }
    if (p[i] != '<') return broken(i, "text outside a row");
    if (row_start_at(p, i, prefix) || data_end_tag_after(p, i, end, prefix) != npos) {
      next = i;
      return std::nullopt;
    }
    if (plain && i + 1 < end && p[i + 1] == '/' && p.compare(i, 5, "</row") != 0)
      return left_open(std::string(prefix) + "sheetData", i);
    std::optional<PartFault> fault;
    if (p.compare(i, 4, "<!--") == 0) {
      fault = skip_aside(p, i + 4, end, "-->", "a comment", i, prefix);
    } else if (p.compare(i, 2, "<?") == 0) {
      if (declaration_at(p, i, end)) return broken(i, std::string(ooxml::kDeclarationNotAtStart));
      fault = skip_aside(p, i + 2, end, "?>", "a processing instruction", i, prefix);
    } else if (!plain) {
      // Whether an element here is a row of the sheet's namespace, one of
      // another namespace passed over, or markup out of place is the
      // tokenizer's to say.
      next = npos;
      return std::nullopt;
    } else if (prefixed_start(p, i, end)) {
      // In the plain spelling an element still prefixed is of another
      // namespace.
      i = skip_element(p, i, end);
      continue;
    } else {
      return broken(i, stray(p, i));
    }
    if (fault) return fault;
  }
}

namespace {

// Text set aside: comments, CDATA sections and processing instructions.
struct Aside {
  std::string_view open, close;
};
constexpr Aside kAsides[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};

}  // namespace

std::size_t aside_end(std::string_view p, std::size_t lt, std::size_t to) {
  for (const Aside& a : kAsides)
    if (p.compare(lt, a.open.size(), a.open) == 0) {
      const std::size_t at = ooxml::bytes::find(p, a.close, lt + a.open.size(), to);
      return at == npos ? npos : at + a.close.size();
    }
  return 0;
}

std::optional<PartFault> after_sheet_data_fault(std::string_view p, std::size_t from, std::size_t to,
                                                std::string_view close) {
  std::size_t i = from;
  while (true) {
    const std::size_t lt = ooxml::bytes::find_byte(p, '<', i, to);
    if (lt == npos) return std::nullopt;
    // Text set aside is stepped over whole; one not closed before the
    // root's end holds nothing read.
    if (const std::size_t past = aside_end(p, lt, to); past != 0) {
      if (past == npos) return std::nullopt;
      i = past;
      continue;
    }
    if (row_start_at(p, lt)) return broken(lt, "<row> after </sheetData>");
    if (p.compare(lt, close.size(), close) == 0 &&
        (lt + close.size() >= p.size() || ooxml::xml::is_name_end(p[lt + close.size()])))
      return broken(lt, "<" + std::string(close.substr(2)) + "> is closed twice");
    i = lt + 1;
  }
}

bool aside_open_at(std::string_view p, std::size_t at) {
  for (const Aside& a : kAsides) {
    if (at < a.open.size()) continue;
    const std::size_t o = p.rfind(a.open, at - a.open.size());
    if (o == npos) continue;
    const std::size_t c = p.find(a.close, o + a.open.size());
    if (c == npos || c + a.close.size() > at) return true;
  }
  return false;
}

std::optional<PartFault> sheet_data_tail_fault(std::string_view part, std::size_t data_end, std::string_view close) {
  const std::size_t length = ooxml::end_tag_at(part, data_end, close);
  if (length == 0) return std::nullopt;
  const std::size_t from = data_end + length;
  auto root = ooxml::read_root_tag(part);
  if (!root) return std::nullopt;
  auto end = ooxml::root_end_tag(part, from, root->name);
  return after_sheet_data_fault(part, from, end ? *end : part.size(), close);
}

}  // namespace movir::ooxml::markup
