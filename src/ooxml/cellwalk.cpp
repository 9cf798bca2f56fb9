// The cell walk's colder half: where the cell data lies, a cell body read
// in full, and the text before the first row.
#include "ooxml/cellwalk.h"

#include <string>

#include "ooxml/decode.h"
#include "ooxml/sheettext.h"
#include "util/utf8.h"

namespace movir::ooxml::cellwalk {

namespace {

// The position past the '>' of the start tag whose name ends at `name_end`
// (npos when it does not close before `end`), and whether it closes itself.
std::size_t tag_end(std::string_view p, std::size_t name_end, std::size_t end, bool& self_closing) {
  const std::size_t gt = bytes::find_byte(p, '>', name_end, end);
  if (gt == npos) return npos;
  self_closing = p[gt - 1] == '/';
  return gt + 1;
}

// Where the walk of the rows and cells, reading the text as stored (as the
// readers read it before they hand anything to the tokenizer), meets the
// cell data's own end tag. None where it stops short of it: a spelling it
// leaves to the tokenizer, a fault, text that is not UTF-8, or no end tag.
std::optional<std::size_t> walked_end(std::string_view text, const CellData& d) {
  const sheettext::Namespaces scope = sheettext::cell_data_namespaces(text.substr(0, d.begin));
  Walk walk(text, text.size(), false, d.prefix(), &scope.bound);
  std::size_t at = 0, pos = d.begin;
  for (Step step = walk.first_row(d.begin, at); step != Step::End; step = walk.next_row(pos, at)) {
    if (step != Step::Item) return std::nullopt;
    Tag row;
    if (walk.row(at, row) != Step::Item) return std::nullopt;
    pos = row.gt + 1;
    if (row.self_closing) continue;
    while (true) {
      Tag c;
      const Step got = walk.cell(pos, c);
      if (got == Step::End) break;
      if (got != Step::Item) return std::nullopt;
      if (c.self_closing) continue;
      Body body;
      if (walk.body(c, body) != Step::Item) return std::nullopt;
      pos = body.after;
    }
  }
  if (at >= text.size() || utf8::first_invalid(text, d.begin, at) != at) return std::nullopt;
  return at;
}

}  // namespace

Result<std::optional<CellData>, PartFault> cell_data_at(std::string_view text) {
  using Found = std::optional<CellData>;
  auto root = read_root_tag(text);
  if (!root) return err(std::move(root).error());
  // The start tag is the tokenizer's to find, so that a prefix, a name that
  // merely begins alike, or a copy in a comment is read as a parser reads
  // it; the head before it is short.
  auto start = sheettext::cell_data_start(text);
  if (!start) return err(std::move(start).error());
  if (!*start) {
    // The walk read the whole text: a root that does not close is all there
    // is left to find.
    if (auto fault = root_fault(text)) return err(std::move(*fault));
    return Found();
  }
  const sheettext::CellDataStart& s = **start;
  CellData d{s.lt, s.end, s.end, s.end, s.self_closing, s.name};
  if (!s.self_closing) d.end = d.after = text.size();
  return Found(d);
}

Result<std::optional<CellData>, TurboError> cell_data_at(std::string_view text, std::string_view part) {
  auto found = cell_data_at(text);
  if (!found) return err(fault_error(part, found.error()));
  return *found;
}

Result<std::optional<CellData>, PartFault> locate(std::string_view text) {
  auto found = cell_data_at(text);
  if (!found || !*found) return found;
  CellData& d = **found;
  if (const auto end = d.self_closing ? std::optional<std::size_t>() : walked_end(text, d)) {
    d.end = *end;
    d.after = d.end + end_tag_at(text, d.end, d.end_tag());
  } else if (!d.self_closing) {
    // Where the walk of the rows stops short, the tokenizer's walk decides,
    // as the readers' last piece is walked: to where it meets the cell
    // data's own end tag, with the declarations around it.
    const sheettext::Namespaces scope = sheettext::cell_data_namespaces(text.substr(0, d.begin));
    auto w = xmlwalk::walk(text, d.begin, text.size(),
                           {.mode = xmlwalk::Mode::Piece, .scope = &scope, .start = sheettext::Start::CellData,
                            .until_data_end = true});
    if (w.fault) return err(std::move(*w.fault));
    if (!w.data_end) {
      // Where the text goes on past the open cell data, the root's end tag
      // is where it breaks; otherwise the text was cut.
      std::size_t at = text.size();
      if (auto root = read_root_tag(text))
        if (auto end = root_end_tag(text, d.begin, root->name)) at = *end;
      return err(unclosed(d.name, at, text.size()));
    }
    d.end = *w.data_end;
    d.after = d.end + end_tag_at(text, d.end, d.end_tag());
  }
  if (auto fault = root_fault(text)) return err(std::move(*fault));
  return found;
}

Result<std::optional<CellData>, TurboError> locate(std::string_view text, std::string_view part) {
  auto found = locate(text);
  if (!found) return err(fault_error(part, found.error()));
  return *found;
}

namespace {

// s without the XML blanks around it.
std::string_view collapsed(std::string_view s) {
  while (!s.empty() && xml::is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && xml::is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::uint64_t> detail::collapsed_row_number(std::string_view r) {
  r = collapsed(r);
  if (!r.empty() && r.front() == '+') r.remove_prefix(1);
  return num::parse_digits_saturating(r);
}

std::optional<std::string> row_past_sheet(std::string_view r) {
  const auto n = row_number(r);
  if (!n || *n <= kMaxRows) return std::nullopt;
  r = collapsed(r);
  if (r.front() == '+') r.remove_prefix(1);
  while (r.size() > 1 && r.front() == '0') r.remove_prefix(1);
  return "row number " + std::string(r) + " exceeds the sheet limit of " + std::to_string(kMaxRows);
}

std::optional<std::string> cell_past_sheet(std::string_view r) {
  const CellRef ref = cell_ref(r);
  if (!ref.row || *ref.row <= kMaxRows) return std::nullopt;
  // cell_ref gave a row: the collapsed reference is letters and '$', then
  // the digits.
  r = collapsed(r);
  std::size_t n = 0;
  while (n < r.size() && static_cast<unsigned char>(r[n] - '0') >= 10) ++n;
  std::string_view digits = r.substr(n);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return "row number " + std::string(digits) + " exceeds the sheet limit of " + std::to_string(kMaxRows);
}

std::optional<std::uint64_t> cell_row(const Tag& cell) {
  const std::string_view r = cell.attrs.r;
  if (!r.data()) return std::nullopt;
  std::optional<std::uint64_t> row;
  if (cell.letters != 0) row = num::parse_digits_saturating(r.substr(cell.letters));
  // Blanks around it, or a '$': the reference as every consumer reads it.
  if (!row) row = cell_ref(r).row;
  if (row && *row == 0) return std::nullopt;
  return row;
}

CellRef cell_ref(std::string_view r) {
  r = collapsed(r);
  // A '$' before the letters and before the digits, as a formula writes a
  // fixed reference, reads as the reference.
  if (!r.empty() && r.front() == '$') r.remove_prefix(1);
  CellRef out;
  out.column = detail::leading_column(r);
  std::size_t n = 0;
  while (n < r.size() && static_cast<unsigned>((r[n] | 0x20) - 'a') < 26u) ++n;
  if (n < r.size() && r[n] == '$') ++n;
  if (out.column != 0 && n < r.size()) out.row = num::parse_digits_saturating(r.substr(n));
  return out;
}

namespace {

// A cell's value text with its references decoded (the plain spelling keeps
// one to a control character as written: a line feed is "&#10;" there), in
// `scratch` when it holds any.
std::string_view referenced(std::string_view s, std::string& scratch) {
  if (s.find('&') == std::string_view::npos) return s;
  const std::string_view text = decode_xml_entities(s, scratch).view();
  if (text.data() != scratch.data()) scratch.assign(text);
  return scratch;
}

}  // namespace

std::optional<bool> cell_boolean(std::string_view s) {
  std::string scratch;
  s = collapsed(referenced(s, scratch));
  if (s == "1") return true;
  if (s == "0") return false;
  if (s == "true") return true;
  if (s == "false") return false;
  return std::nullopt;
}

std::optional<double> cell_number(std::string_view s) {
  const DecimalText d = read_decimal(s.data(), 0, s.size());
  if (d.end == s.size())
    if (const auto v = d.exact()) return v;
  if (auto v = num::parse_f64(s)) return v;
  std::string scratch;
  const std::string_view text = referenced(s, scratch);
  const std::string_view inner = collapsed(text);
  if ((inner.size() == s.size() && text.data() == s.data()) || inner.empty()) return std::nullopt;
  return num::parse_f64(inner);
}

CellData located(std::string_view plain, const xmlwalk::DataPlace& place) {
  CellData d{place.lt, place.begin, place.end, place.after, place.self_closing, {}};
  d.name = plain.substr(place.lt + 1, place.name.size());
  return d;
}

Step Walk::first_row(std::size_t from, std::size_t& at) const {
  // Before the first row, text and elements other than rows are passed
  // over; the cell data's end tag may come first.
  for (std::size_t i = from;;) {
    const std::size_t lt = bytes::find_byte(p_, '<', i, end_);
    if (lt == npos) {
      at = end_;
      return Step::End;
    }
    if (markup::row_start_at(p_, lt, prefix_)) {
      at = lt;
      return Step::Item;
    }
    if (markup::data_end_tag_after(p_, lt, end_, prefix_) != npos) {
      at = lt;
      return Step::End;
    }
    // As stored, a comment may hold a row start, and an element the
    // tokenizer alone can tell from a row may stand here.
    if (!plain_) return Step::Unusual;
    i = lt + 1 < end_ && p_[lt + 1] == '/' ? lt + 2 : markup::skip_element(p_, lt, end_);
  }
}

Walk::Walk(std::string_view p, std::size_t end, bool plain, std::string_view prefix, const markup::Bindings* bound)
    : p_(p), end_(end), plain_(plain), prefix_(plain ? std::string_view() : prefix), bound_(plain ? nullptr : bound) {
  if (prefix_.empty()) return;
  spelled_.emplace(prefix_);
  const std::string x(prefix_);
  row_ = x + "row";
  cell_ = x + "c";
  v_close_ = "</" + x + "v";
  f_close_ = "</" + x + "f>";
  is_close_ = "</" + x + "is";
}

bool Walk::in_scope(const markup::TagAttrs& attrs, std::size_t from, std::size_t to) {
  const std::string_view text = p_.substr(from, to - from);
  if (attrs.prefix_size == 0) return markup::tag_in_scope(text, *bound_);
  const std::string_view prefix = attrs.prefix(p_);
  if (prefix == in_scope_) return true;
  if (!markup::prefix_in_scope(prefix, *bound_)) return false;
  in_scope_ = prefix;
  return true;
}

// The cell's child element at `lt` (before `stop`), noted in `out` when it
// is the first of its name among the cell's value, formula and inline
// string; gives the place past it. Each child is stepped over whole, so
// that an element of the same name inside another (one of another
// namespace) is not taken for the cell's own.
std::size_t Walk::child(std::size_t lt, std::size_t stop, Body& out) const {
  std::size_t k = lt + 1;
  while (k < stop && markup::name_byte(p_[k])) ++k;
  std::string_view name = p_.substr(lt + 1, k - lt - 1);
  // As stored under a prefix, the content was read with every child under
  // it (markup::cell_content_end): the local name is what counts.
  if (!prefix_.empty() && name.starts_with(prefix_)) name.remove_prefix(prefix_.size());
  const bool bare = prefix_.empty();
  bool self_closing = false;
  // What the child holds is looked for within it only.
  const std::size_t past = markup::skip_element(p_, lt, stop);
  if (name == "v" && !out.value_element) {
    out.value_element = Span{lt, past};
    const std::size_t after = tag_end(p_, k, past, self_closing);
    if (after != npos && !self_closing) {
      const std::size_t close = markup::find_end_tag(p_, bare ? std::string_view("</v") : v_close_, after, past);
      out.value = Span{after, close == npos ? past : close};
    }
  } else if (name == "f" && !out.formula_attrs) {
    const std::size_t after = tag_end(p_, k, past, self_closing);
    const std::size_t gt = after == npos ? past : after - 1;
    out.formula_attrs = Span{k, gt};
    out.formula_element = Span{lt, past};
    if (after != npos && !self_closing) {
      const std::size_t close = bytes::find(p_, bare ? std::string_view("</f>") : f_close_, after, past);
      out.formula = Span{after, close == npos ? past : close};
    } else {
      out.formula = Span{gt, gt};
    }
  } else if (name == "is" && !out.inline_string) {
    const std::size_t after = tag_end(p_, k, past, self_closing);
    if (after != npos && !self_closing) {
      const std::size_t close = markup::find_end_tag(p_, bare ? std::string_view("</is") : is_close_, after, past);
      out.inline_string = Span{after, close == npos ? past : close};
    } else if (after != npos) {
      out.inline_string = Span{after, after};  // <is/>: the empty text
    }
  }
  return past;
}

Step Walk::body(const Tag& cell, Body& out) {
  out = Body{};
  const std::size_t content = cell.gt + 1;
  if (plain_) {
    // In the plain spelling every '<' opens a tag: the cell's children are
    // read and stepped over whole (an element of another namespace may hold
    // anything, a cell of the sheet's namespace too), and the first end tag
    // met between them is the cell's. One pass.
    for (std::size_t i = content;;) {
      const std::size_t lt = bytes::find_byte(p_, '<', i, end_);
      if (lt == npos) return fail(markup::left_open("c", end_));
      if (lt + 1 >= end_) return fail(markup::left_open("c", lt));
      if (p_[lt + 1] != '/') {
        i = child(lt, end_, out);
        continue;
      }
      bool broken = false;
      const std::size_t after = p_.compare(lt, 3, "</c") == 0 ? markup::end_tag_after(p_, lt + 3, end_, broken) : npos;
      if (after == npos) return fail(markup::left_open("c", lt));
      out.close = lt;
      out.after = after;
      return Step::Item;
    }
  }
  markup::ContentEnd ce;
  if (auto f = markup::cell_content_end(p_, content, end_, ce, spelled(), bound_)) return fail(std::move(*f));
  if (ce.unusual) return Step::Unusual;
  out.close = ce.close;
  out.after = ce.after;
  // The children, in one pass over the content; the first of each name counts.
  const std::size_t stop = out.close;
  for (std::size_t i = content;;) {
    const std::size_t lt = bytes::find_byte(p_, '<', i, stop);
    if (lt == npos) break;
    if (lt + 1 < stop && p_[lt + 1] == '/') {  // an end tag closing nothing the content opened
      i = lt + 1;
      continue;
    }
    i = child(lt, stop, out);
  }
  return Step::Item;
}

namespace {

// The cell's own formula element of a body read in the plain spelling.
std::optional<ElementSpan> formula_span(const Body& body) {
  // A start tag that does not close within the element (text no parser
  // takes) gives no formula to rewrite.
  if (!body.formula_element || body.formula_attrs.end >= body.formula_element.end) return std::nullopt;
  ElementSpan f;
  f.begin = body.formula_element.begin;
  f.end = body.formula_element.end;
  f.tag_end = body.formula_attrs.end + 1;
  // One that closes itself has an empty text at its '>'.
  f.self_closing = body.formula.begin == body.formula_attrs.end;
  f.inner_end = f.self_closing ? f.tag_end : body.formula.end;
  return f;
}

}  // namespace

namespace {

// The cells of the row whose content goes on at `from`, each beginning
// before `limit`, into `out`; `end` past the row's end tag. False when the
// walk stops before it.
bool row_cells(Walk& walk, std::size_t from, std::size_t limit, std::vector<PlainCell>& out, std::size_t& end) {
  out.clear();
  const char* base = walk.text().data();
  std::size_t pos = from;
  Tag tag;
  while (true) {
    const Step step = walk.cell(pos, tag);
    if (step == Step::End) {
      end = pos;
      return true;
    }
    if (step != Step::Item || tag.lt >= limit) return false;
    PlainCell cell;
    cell.begin = tag.lt;
    cell.tag_end = tag.gt + 1;
    cell.self_closing = tag.self_closing;
    cell.inner_end = cell.end = cell.tag_end;
    cell.column = tag.column;
    if (const std::string_view r = tag.attrs.r; r.data()) {
      const auto at = static_cast<std::size_t>(r.data() - base);
      cell.r = Span{at, at + r.size()};
    }
    if (!tag.self_closing) {
      Body body;
      // Most cells hold one value, read in one pass.
      if (!walk.common_body(tag.gt, body) && walk.body(tag, body) != Step::Item) return false;
      if (body.after > limit) return false;
      cell.inner_end = body.close;
      cell.end = body.after;
      cell.formula = formula_span(body);
    }
    out.push_back(cell);
    pos = cell.end;
  }
}

}  // namespace

bool plain_row_cells(std::string_view text, std::size_t from, std::size_t row_end, std::vector<PlainCell>& out) {
  Walk walk(text, text.size(), true);
  std::size_t end = 0;
  return row_cells(walk, from, row_end, out, end);
}

PlainRows::PlainRows(std::string_view text, std::uint64_t previous)
    : walk_(text, text.size(), true), at_(markup::find_row_start(text, 0, text.size())), last_(previous) {
  if (at_ == npos) at_ = text.size();
  walk_.follow_row(previous);
}

bool PlainRows::next(PlainRow& row) {
  const std::string_view p = walk_.text();
  if (at_ >= p.size()) return false;
  Tag tag;
  if (walk_.row(at_, tag) != Step::Item) {
    broken_ = true;
    at_ = p.size();
    return false;
  }
  row = PlainRow{};
  row.begin = at_;
  row.tag_end = tag.gt + 1;
  row.self_closing = tag.self_closing;
  row.inner_end = row.end = tag.self_closing ? row.tag_end : npos;
  row.number = last_ = tag.number;
  if (const std::string_view r = tag.attrs.r; r.data()) {
    const auto at = static_cast<std::size_t>(r.data() - p.data());
    row.r = Span{at, at + r.size()};
  }
  // In the plain spelling a row start stands nowhere but where a row
  // begins: the tokenizer refuses one inside a value, a comment or an
  // element of another namespace.
  const std::size_t following = markup::find_row_start(p, row.tag_end, p.size());
  row.next = at_ = following == npos ? p.size() : following;
  return true;
}

bool PlainRows::cells(PlainRow& row, std::vector<PlainCell>& out) {
  out.clear();
  if (row.self_closing) return true;
  std::size_t end = 0;
  if (!row_cells(walk_, row.tag_end, row.next, out, end) || end > row.next) {
    broken_ = true;
    return false;
  }
  row.end = end;
  row.inner_end = walk_.text().rfind('<', end - 1);
  return true;
}

std::optional<ElementSpan> plain_cell_formula(std::string_view cell) {
  // In the plain spelling a formula of the sheet's namespace is written "<f":
  // a cell without those bytes has none, and most cells are such.
  if (cell.find("<f") == std::string_view::npos) return std::nullopt;
  Walk walk(cell, cell.size(), true);
  std::size_t pos = 0;
  Tag tag;
  if (walk.cell(pos, tag) != Step::Item || tag.lt != 0 || tag.self_closing) return std::nullopt;
  Body body;
  if (walk.body(tag, body) != Step::Item) return std::nullopt;
  return formula_span(body);
}

}  // namespace movir::ooxml::cellwalk
