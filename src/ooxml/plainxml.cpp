// Parts other than worksheets walked by the tokenizer.
#include "ooxml/plainxml.h"

#include "ooxml/xml.h"

namespace movir::ooxml::plainxml {

using xmlwalk::Mode;

Result<xmlwalk::PlainText, PartFault> plain_xml(std::string_view part, xmlwalk::References refs,
                                                xmlwalk::Controls controls, xmlwalk::Prefixes prefixes) {
  auto w = xmlwalk::walk(part, 0, part.size(),
                         {.mode = Mode::Other, .emit = true, .refs = refs, .controls = controls, .prefixes = prefixes});
  if (w.fault) return err(std::move(*w.fault));
  return std::move(w.plain);
}

std::optional<PartFault> xml_fault(std::string_view part) {
  return xmlwalk::walk(part, 0, part.size(), {.mode = Mode::Other, .refs = xmlwalk::References::AsParsed}).fault;
}

std::optional<std::string> spreadsheetml_unprefixed(std::string_view part) {
  // Most parts are written without a prefix: this costs the walk of their
  // root's start tag.
  if (xmlwalk::spelling_prefix(part).empty()) return std::nullopt;
  const Mode mode = xml::root_local_name(part) == "worksheet" ? Mode::Sheet : Mode::Other;
  auto w = xmlwalk::walk(part, 0, part.size(), {.mode = mode, .emit = true, .prefixes = xmlwalk::Prefixes::Dropped});
  if (w.fault) return std::nullopt;
  return std::move(w.plain).take();
}

}  // namespace movir::ooxml::plainxml
