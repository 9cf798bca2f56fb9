#include "validate/xml.h"

#include <set>
#include <vector>

#include "ooxml/closure.h"
#include "ooxml/sheettext.h"
#include "ooxml/xml.h"
#include "package/sst.h"
#include "util/cancel.h"

namespace movir::validate {

using namespace movir::package;

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The local name of the tag name starting at `from` and ending before `end`.
std::string_view local_name(std::string_view text, std::size_t from, std::size_t end) {
  std::size_t stop = from;
  while (stop < end) {
    const char c = text[stop];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/') break;
    ++stop;
  }
  std::string_view name = text.substr(from, stop - from);
  const std::size_t colon = name.find(':');
  return colon == npos ? name : name.substr(colon + 1);
}

// Moves past `terminator` searched from `from`; false when it is missing.
bool skip_past(std::string_view text, std::size_t from, std::string_view terminator, std::size_t& pos) {
  const std::size_t at = text.find(terminator, from);
  if (at == npos) return false;
  pos = at + terminator.size();
  return true;
}

// The detail of a text that ends inside `what`.
std::string cut_inside(std::string_view text, std::string_view what) {
  return "cut at byte " + std::to_string(text.size()) + " inside " + std::string(what);
}

std::optional<std::string> fault_after_root(std::string_view text);

}  // namespace

std::optional<std::string> xml_fault(std::string_view text) {
  // A prolog the readers refuse is refused with their cause: UTF-16 text
  // (read as UTF-8, its NUL bytes would make names of every tag), or a
  // declaration cut short.
  if (auto root = ooxml::read_root_tag(text);
      !root && (root.error().what == ooxml::kUtf16 || root.error().what == ooxml::kDeclarationNotClosed)) {
    const ooxml::PartFault& f = root.error();
    return (f.cut ? "cut at byte " : "broken at byte ") + std::to_string(f.at) + " (" + f.what + ")";
  }
  std::vector<std::string_view> open;
  bool rooted = false;  // an element was seen
  std::size_t pos = 0;
  cancel::Every look(65536);
  while (pos < text.size()) {
    look.step();
    const std::size_t lt = text.find('<', pos);
    if (lt == npos) break;
    if (lt + 1 >= text.size()) return cut_inside(text, "a tag");
    const std::string_view rest = text.substr(lt);
    if (rest.starts_with("<!--")) {
      if (!skip_past(text, lt + 4, "-->", pos)) return cut_inside(text, "a comment");
    } else if (rest.starts_with("<![CDATA[")) {
      if (!skip_past(text, lt + 9, "]]>", pos)) return cut_inside(text, "a CDATA section");
    } else if (rest.starts_with("<!")) {
      if (!skip_past(text, lt, ">", pos)) return cut_inside(text, "a declaration");
    } else if (rest.starts_with("<?")) {
      if (!skip_past(text, lt + 2, "?>", pos)) return cut_inside(text, "a processing instruction");
    } else if (rest.starts_with("</")) {
      const std::size_t gt = find_tag_end(text, lt);
      if (gt == npos) return cut_inside(text, "a tag");
      const std::string_view name = local_name(text, lt + 2, gt);
      if (name.empty()) return std::string("empty end tag name");
      if (open.empty()) return "close tag </" + lossy_text(name) + "> with no open tag";
      const std::string_view expected = open.back();
      open.pop_back();
      if (expected != name)
        return "mismatched close tag </" + lossy_text(name) + "> (expected </" + lossy_text(expected) + ">)";
      pos = gt + 1;
    } else {
      const std::size_t gt = find_tag_end(text, lt);
      if (gt == npos) return cut_inside(text, "a tag");
      const std::string_view name = local_name(text, lt + 1, gt);
      if (name.empty()) return std::string("empty tag name");
      if (text[gt - 1] != '/') open.push_back(name);
      rooted = true;
      pos = gt + 1;
    }
  }
  if (!open.empty()) return "unclosed element <" + lossy_text(open.back()) + ">";
  if (!rooted) return std::string("no root element");
  return std::nullopt;
}

namespace {

// The fault of a worksheet the readers' walk accepted, which ends at the
// root's end tag: what follows that tag. Only the text after the first end
// tag of the root's name is scanned; should that find a fault (the name
// also stands in a comment or a section inside the root), the whole text is.
std::optional<std::string> fault_after_root(std::string_view text) {
  const auto root = ooxml::read_root_tag(text);
  if (!root || root->self_closing) return xml_fault(text);
  const std::string close = "</" + std::string(root->name);
  for (std::size_t at = find_bytes(text, close, root->end); at != npos; at = find_bytes(text, close, at + 1)) {
    const std::size_t after = at + close.size();
    if (after < text.size() && !ooxml::xml::is_name_end(text[after])) continue;
    const std::size_t gt = text.find('>', after);
    if (gt == npos) break;
    const auto tail = xml_fault(text.substr(gt + 1));
    if (!tail || *tail == "no root element") return std::nullopt;
    break;
  }
  return xml_fault(text);
}

}  // namespace

void check_xml_well_formed(const LoadedParts& parts, ValidationReport& report, LoadedParts* respelled) {
  for (const auto& [name, bytes] : parts) {
    if (!ends_with(name, ".xml") && !ends_with(name, ".rels")) continue;
    std::optional<std::string> fault;
    std::optional<ooxml::sheettext::PlainText> plain;
    const bool worksheet = name.starts_with("xl/worksheets/") && ends_with(name, ".xml");
    if (worksheet) {
      // First as the readers read it (the byte and cause they would refuse
      // it with); the checks and a repair read the plain spelling, prefixes
      // kept where taking them off would change what the text means.
      auto walked = ooxml::sheettext::plain_part(as_text(bytes), ooxml::sheettext::References::AsParsed);
      if (!walked) {
        const ooxml::PartFault& f = walked.error();
        fault = (f.cut ? "cut at byte " : "broken at byte ") + std::to_string(f.at) + " (" + f.what + ")";
      } else if (respelled != nullptr && walked->changed()) {
        plain = std::move(walked).value();
      }
    }
    // Then as any part: the readers stop at the root's end, a parser does not.
    if (!fault) fault = worksheet ? fault_after_root(as_text(bytes)) : xml_fault(as_text(bytes));
    // The shared strings as the readers read them, which refuse what a
    // parser refuses there (a reference to nothing, in a value too).
    if (!fault && name == "xl/sharedStrings.xml")
      if (auto refused = package::check_shared_strings(as_text(bytes), name)) {
        const std::string lead = name + " is ";
        fault = refused->detail.starts_with(lead) ? refused->detail.substr(lead.size()) : refused->detail;
      }
    if (!fault) {
      if (plain) {
        const std::string_view view = plain->view();
        respelled->insert_or_assign(name, mem::ByteVec(view.begin(), view.end()));
      }
      continue;
    }
    push_finding(report, new_finding(FindingCode::XmlNotWellformed, Severity::Error, name, std::nullopt,
                                     "XML is not well-formed: " + *fault, false));
  }
}

void hold_repairs_of_malformed_parts(ValidationReport& report, std::vector<RepairEdit>* edits) {
  std::set<std::string_view> malformed;
  for (const Finding& f : report.findings)
    if (f.code == FindingCode::XmlNotWellformed) malformed.insert(f.part);
  if (malformed.empty()) return;
  for (Finding& f : report.findings)
    if (malformed.contains(f.part)) f.repairable = false;
  if (edits != nullptr) std::erase_if(*edits, [&](const RepairEdit& e) { return malformed.contains(e.part); });
}

}  // namespace movir::validate
