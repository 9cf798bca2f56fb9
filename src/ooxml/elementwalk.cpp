/*
 * Walks XML text tag by tag without building a tree, giving each element's name split at its colon
 * and the namespace its prefix stands for. The walk moves a position forward through the text
 * while a stack of open elements and a stack of namespace declarations grow at start tags and
 * shrink at matching end tags. Each open element remembers how many declarations stood before it,
 * so closing it restores the outer scope.
 */
#include "ooxml/elementwalk.h"

namespace movir::ooxml {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Past the end of the first `close` at or after `from`; the text's end when
// there is none.
std::size_t past(std::string_view text, std::string_view close, std::size_t from) {
  const std::size_t at = text.find(close, from);
  return at == npos ? text.size() : at + close.size();
}

}  // namespace

// Gives the index of the '>' itself, or npos when the text ends first. In `<a b=">">` the '>' at 6
// is quoted, so the result is 8.
std::size_t tag_end(std::string_view text, std::size_t lt) {
  char quote = 0;
  for (std::size_t i = lt + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return npos;
}

// Searched newest first, so an inner declaration hides an outer one of the same prefix. An
// undeclared prefix gives an empty view.
std::string_view ElementWalk::bound(std::string_view prefix) const {
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
    if (it->first == prefix) return it->second;
  return prefix == "xml" ? kXmlNamespace : std::string_view();
}

// Open elements and declarations are kept, so the new text continues inside them; later offsets
// count from its start.
void ElementWalk::go_on_in(std::string_view text) {
  text_ = text;
  pos_ = 0;
}

// End tags passed over here still close their elements, because next_tag does that before
// returning.
std::optional<NamedElement> ElementWalk::next() {
  while (const auto tag = next_tag())
    if (tag->kind == WalkedTag::Kind::Start) return tag->element;
  return std::nullopt;
}

std::optional<WalkedTag> ElementWalk::next_tag() {
  while (true) {
    const std::size_t lt = text_.find('<', pos_);
    if (lt == npos || lt + 1 >= text_.size()) {
      pos_ = text_.size();
      return std::nullopt;
    }
    const std::string_view rest = text_.substr(lt);
    // These three are skipped before tag_end runs, since their content may hold '>' or an unpaired
    // quote.
    if (rest.starts_with("<!--")) {
      pos_ = past(text_, "-->", lt + 4);
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      pos_ = past(text_, "]]>", lt + 9);
      continue;
    }
    if (rest.starts_with("<?")) {
      pos_ = past(text_, "?>", lt + 2);
      continue;
    }
    const std::size_t gt = tag_end(text_, lt);
    if (gt == npos) {
      pos_ = text_.size();
      return std::nullopt;
    }
    pos_ = gt + 1;
    if (text_[lt + 1] == '!') continue;
    if (text_[lt + 1] == '/') {
      std::size_t end = lt + 2;
      while (end < gt && !is_blank(text_[end])) ++end;
      // Only the element it closes: the end tag of one left out with a
      // stretch of the text (go_on_in) closes nothing met here.
      if (open_.empty() || open_.back().name != text_.substr(lt + 2, end - lt - 2)) continue;
      const Open closed = open_.back();
      bindings_.resize(closed.bindings);
      open_.pop_back();
      WalkedTag t;
      t.kind = WalkedTag::Kind::End;
      t.element.lt = lt;
      t.element.gt = gt;
      t.element.name = closed.name;
      t.element.local = closed.local;
      t.element.ns = closed.ns;
      t.element.prefixed = closed.local.size() != closed.name.size();
      return t;
    }
    std::size_t i = lt + 1;
    while (i < gt && !is_blank(text_[i]) && text_[i] != '/') ++i;
    NamedElement e;
    e.lt = lt;
    e.gt = gt;
    e.name = text_.substr(lt + 1, i - lt - 1);
    e.self_closing = text_[gt - 1] == '/';
    const std::size_t before = bindings_.size();
    // The declarations the tag makes, each `name="value"` or with single quotes.
    while (i < gt) {
      while (i < gt && is_blank(text_[i])) ++i;
      const std::size_t name_at = i;
      while (i < gt && text_[i] != '=' && !is_blank(text_[i]) && text_[i] != '/') ++i;
      const std::string_view attr = text_.substr(name_at, i - name_at);
      while (i < gt && (is_blank(text_[i]) || text_[i] == '=')) ++i;
      // No quoted value here, as at the '/' of `<a/>`: stepping one byte keeps the loop moving.
      if (i >= gt || (text_[i] != '"' && text_[i] != '\'')) {
        ++i;
        continue;
      }
      const char quote = text_[i];
      const std::size_t open = i + 1;
      const std::size_t close = text_.find(quote, open);
      if (close == npos || close > gt) break;
      i = close + 1;
      const std::string_view value = text_.substr(open, close - open);
      if (attr == "xmlns") bindings_.emplace_back(std::string_view(), value);
      else if (attr.starts_with("xmlns:")) bindings_.emplace_back(attr.substr(6), value);
    }
    const std::size_t colon = e.name.find(':');
    e.prefixed = colon != npos;
    e.local = e.prefixed ? e.name.substr(colon + 1) : e.name;
    // Looked up after the attributes are read, because a tag's own declarations apply to its own
    // name: `<x:a xmlns:x="u">` is in "u".
    e.ns = bound(e.prefixed ? e.name.substr(0, colon) : std::string_view());
    // A self-closing element yields no End tag, so its declarations are dropped at once and it is
    // never pushed.
    if (e.self_closing) bindings_.resize(before);
    else open_.push_back(Open{e.name, e.local, e.ns, before});
    return WalkedTag{WalkedTag::Kind::Start, e};
  }
}

}  // namespace movir::ooxml
