// SpreadsheetML written with a namespace prefix (<x:worksheet
// xmlns:x="…/spreadsheetml/2006/main">, <x:row>, <x:c>) is edited as if it
// had none: the prefix comes off the element tags when a part is read, and
// goes back on every unprefixed element tag of what the save writes, the
// elements the save adds included. A part that also holds elements without
// the prefix keeps its text as it is: taking the prefix off would make them
// indistinguishable.
#pragma once

#include <string>
#include <string_view>

namespace movir::edit {

// The prefix bound to the main namespace on `part`'s root, when its root
// element carries it; empty otherwise.
std::string spreadsheetml_prefix(std::string_view part);

// Takes the prefix off the element tags of a text that arrives in pieces.
// Bytes that may begin a tag cut by the end of a piece wait for the next.
class Unprefixer {
 public:
  explicit Unprefixer(std::string prefix) : prefix_(std::move(prefix)) {}
  // Appends the unprefixed text of `piece` (and of what waited) to `out`;
  // `last` flushes everything.
  void feed(std::string_view piece, bool last, std::string& out);
  // Whether an element tag without the prefix was met.
  bool mixed() const { return mixed_; }

 private:
  void scan(std::string_view text, std::string& out);
  std::string prefix_;
  std::string held_;
  bool mixed_ = false;
  // Inside a comment, CDATA section or processing instruction: the text
  // that ends it.
  std::string_view skip_until_;
};

// `text` unprefixed whole; false (and `out` untouched) when it holds an
// element without the prefix.
bool unprefix_text(std::string_view text, std::string_view prefix, std::string& out);

// Appends `text` with `prefix` put on every element tag that has no prefix
// of its own; comments, CDATA sections, processing instructions and the
// declaration are copied as they are. A tag cut by the end of `text` must
// not occur (the save's pieces end between elements).
void append_prefixed(std::string_view text, std::string_view prefix, std::string& out);

}  // namespace movir::edit
