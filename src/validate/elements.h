// The start tags of a part's text in the plain spelling (ooxml/xmlwalk.h),
// in document order, each with the namespace it stands in as an XML parser
// reads it: comments, processing instructions and sections are passed over
// whole, and a prefix is looked up among the declarations in force where it
// is used. The checks and the repair pick out a part's own elements by it,
// so that an element of another namespace named like one of the part's own,
// or a tag written inside a comment, is never taken for one. Meant for text
// a parser reads (a tag without its '>' ends the walk); it refuses nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movir::validate {

// Excel's 2010 extension namespace, whose data validations a worksheet keeps
// in its extension list beside its own.
inline constexpr std::string_view kX14Namespace = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";

struct NamedElement {
  std::size_t lt = 0;       // its '<'
  std::size_t gt = 0;       // the '>' of its start tag
  std::string_view name;    // as written, a prefix included
  std::string_view local;   // after the prefix
  std::string_view ns;      // the namespace it stands in; empty for none
  bool prefixed = false;
  bool self_closing = false;
};

class ElementWalk {
 public:
  explicit ElementWalk(std::string_view text) : text_(text) {}
  // The next start tag; none at the end of the text.
  std::optional<NamedElement> next();
  // Goes on in `text`, the declarations in force where the last text ended
  // still in force: for a text read in stretches with what lies between
  // them left out (a worksheet's text around its cell data). The views of
  // the elements already met stay into the texts they came from.
  void go_on_in(std::string_view text);

 private:
  struct Open {
    std::string_view name;
    std::size_t bindings = 0;  // the declarations in force before it
  };
  std::string_view bound(std::string_view prefix) const;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::pair<std::string_view, std::string_view>> bindings_;  // prefix ("" the default), namespace
  std::vector<Open> open_;
};

// The namespace of a part's own elements: for a worksheet the one its cell
// data stands in (SpreadsheetML's wherever its root binds it: xmlwalk.h),
// for any other part its root element's.
std::string own_namespace(std::string_view part_name, std::string_view text);

// Whether an element stands in the part's own namespace `own`, or in none,
// which counts as the part's own as every reader takes it.
inline bool is_own(const NamedElement& e, std::string_view own) { return e.ns.empty() || e.ns == own; }

}  // namespace movir::validate
