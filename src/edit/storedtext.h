// An element's text as stored, for every formula and number the editor
// rewrites (cell formulas, rules, validations, defined names, table
// columns, chart series, the positions of drawn objects and notes): the
// element's content read as an XML parser reads it, character and entity
// references decoded, CDATA sections as their text and line ends
// normalised, so that a sheet named P&L is the same name in 'P&amp;L'!A5 as
// in the workbook's list; the comments and processing instructions standing
// in the content are no part of the text and are kept. A rewritten text is
// escaped once on the way back, the kept markup after it. Content holding
// an element holds no text to rewrite, and stays as stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/utf8.h"

namespace movir::edit {

class StoredText {
 public:
  // The text of an element's content (the bytes between its start and end
  // tags); none when the content holds an element or markup that does not
  // close.
  static std::optional<StoredText> read(std::string_view content);

  // The text as a parser reads it.
  std::string_view text() const { return decoded_ ? std::string_view(text_) : plain_; }
  // Whether the content is the text itself, as stored.
  bool plain() const { return !decoded_; }
  // The content that stores `text` in place of the text read.
  std::string write(std::string_view text) const;

 private:
  std::string_view plain_;  // the content itself, when it needed no reading
  std::string text_;        // the text read, when it did
  std::string asides_;      // the comments and instructions met, in order
  bool decoded_ = false;
};

// The content with its formula through `fn` (the formula text to the new
// text, or none to keep it); none when it stays as stored, as it does for a
// formula that is not UTF-8 or that `fn` gives back unchanged.
template <class Fn>
std::optional<std::string> rewrite_stored_formula(std::string_view content, Fn&& fn) {
  if (content.empty()) return std::nullopt;
  const std::optional<StoredText> f = StoredText::read(content);
  if (!f || !utf8::valid(f->text())) return std::nullopt;
  std::optional<std::string> moved = fn(f->text());
  if (!moved || *moved == f->text()) return std::nullopt;
  return f->write(*moved);
}

}  // namespace movir::edit
