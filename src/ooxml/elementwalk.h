// The elements of a part's text in document order, each with the namespace
// it stands in as an XML parser reads it: comments, processing instructions
// and sections are passed over whole, a prefix is looked up among the
// declarations in force where it is used, and an end tag closes the element
// it names. Validation and repair pick out a part's own elements by it, and
// the editor the elements it rewrites, with where each ends and the element
// it stands directly in, so that an element of another namespace named like
// one of the part's own, one written inside a comment, or one nested deeper
// than it belongs is never taken for it. Meant for text a parser reads (a
// tag without its '>' ends the walk); it refuses nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace movir::ooxml {

struct NamedElement {
  std::size_t lt = 0;       // its '<'
  std::size_t gt = 0;       // the '>' of its start tag
  std::string_view name;    // as written, a prefix included
  std::string_view local;   // after the prefix
  std::string_view ns;      // the namespace it stands in; empty for none
  bool prefixed = false;
  bool self_closing = false;
};

// One tag of the walk: a start tag, or the end tag of an element the walk
// saw open (its '<' and '>' in `lt`, `gt`; its name and namespace those of
// the element it closes).
struct WalkedTag {
  enum class Kind : bool { Start, End };
  Kind kind = Kind::Start;
  NamedElement element;
};

class ElementWalk {
 public:
  explicit ElementWalk(std::string_view text) : text_(text) {}
  // The next start tag; none at the end of the text.
  std::optional<NamedElement> next();
  // The next start tag or end tag; none at the end of the text. An end tag
  // that closes no element the walk saw open (one left out with a stretch
  // of the text, see go_on_in) is passed over.
  std::optional<WalkedTag> next_tag();
  // Goes on in `text`, the declarations and open elements where the last
  // text ended still in force: for a text read in stretches with what lies
  // between them left out (a worksheet's text around its cell data). The
  // views of the elements already met stay into the texts they came from.
  void go_on_in(std::string_view text);
  // How many elements are open where the walk stands.
  std::size_t depth() const { return open_.size(); }

 private:
  struct Open {
    std::string_view name, local, ns;
    std::size_t bindings = 0;  // the declarations in force before it
  };
  std::string_view bound(std::string_view prefix) const;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::pair<std::string_view, std::string_view>> bindings_;  // prefix ("" the default), namespace
  std::vector<Open> open_;
};

// The '>' that ends the tag whose '<' is at `lt` (one in a quoted value does
// not); npos when there is none.
std::size_t tag_end(std::string_view text, std::size_t lt);

// One element a walk kept, with where it ends in the text walked.
struct ElementNode {
  static constexpr std::size_t npos = std::string_view::npos;
  NamedElement element;
  std::size_t body = 0;     // past its start tag
  std::size_t close = npos; // its end tag's '<' (`body` when it closes itself); npos when it does not close
  std::size_t end = npos;   // past its end tag
  // The kept element it stands directly in; npos when the element around it
  // is not kept, or there is none.
  std::size_t parent = npos;
  bool closed() const { return end != npos; }
  std::string_view local() const { return element.local; }
};

// The elements of the rest of `walk` for which `keep(element)` holds, in
// document order.
template <class Keep>
std::vector<ElementNode> kept_elements(ElementWalk& walk, Keep&& keep) {
  std::vector<ElementNode> nodes;
  // Each element opened here: its kept node (npos for one not kept) and
  // the walk's depth inside it. An element open before the walk started is
  // none of them.
  std::vector<std::pair<std::size_t, std::size_t>> open;
  while (const auto tag = walk.next_tag()) {
    if (tag->kind == WalkedTag::Kind::End) {
      if (!open.empty() && open.back().second == walk.depth() + 1) {
        const std::size_t node = open.back().first;
        open.pop_back();
        if (node != ElementNode::npos) {
          nodes[node].close = tag->element.lt;
          nodes[node].end = tag->element.gt + 1;
        }
      }
      continue;
    }
    const NamedElement& e = tag->element;
    std::size_t node = ElementNode::npos;
    if (keep(e)) {
      node = nodes.size();
      ElementNode n;
      n.element = e;
      n.body = e.gt + 1;
      n.parent = open.empty() ? ElementNode::npos : open.back().first;
      if (e.self_closing) {
        n.close = n.body;
        n.end = n.body;
      }
      nodes.push_back(n);
    }
    if (!e.self_closing) open.emplace_back(node, walk.depth());
  }
  return nodes;
}

}  // namespace movir::ooxml
