#include "validate/xml.h"

#include <set>
#include <vector>

#include "ooxml/plainxml.h"
#include "ooxml/closure.h"
#include "ooxml/sheettext.h"
#include "package/sst.h"
#include "util/cancel.h"

namespace movir::validate {

using namespace movir::package;

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// "broken at byte N (cause)", or "cut at byte N (cause)"; a name the cause
// quotes as written is shown with invalid UTF-8 replaced.
std::string fault_detail(const ooxml::PartFault& f) {
  return (f.cut ? "cut at byte " : "broken at byte ") + std::to_string(f.at) + " (" + lossy_text(f.what) + ")";
}

}  // namespace

void check_xml_well_formed(const LoadedParts& parts, ValidationReport& report, LoadedParts* respelled,
                           CellDataEnds* ends) {
  using namespace ooxml::sheettext;
  using namespace ooxml::xmlwalk;
  using namespace ooxml::plainxml;
  for (const auto& [name, bytes] : parts) {
    if (!ends_with(name, ".xml") && !ends_with(name, ".rels")) continue;
    cancel::checkpoint();
    const std::string_view text = as_text(bytes);
    std::optional<std::string> fault;
    std::optional<PlainText> plain;
    if (name.starts_with("xl/worksheets/") && ends_with(name, ".xml")) {
      // As a parser reads it and as the readers read it, in one walk; the
      // checks and a repair read the plain spelling, prefixes kept where
      // taking them off would change what the text means.
      auto walked = plain_part(text, References::AsParsed);
      if (!walked && walked.error().unreadable) {
        // Well-formed, but every reader refuses it: said as such, with what
        // they refuse it for.
        push_finding(report, new_finding(FindingCode::UnreadableSheet, Severity::Error, name, std::nullopt,
                                         "every reader refuses this sheet: " + fault_detail(walked.error()), false));
        continue;
      }
      if (!walked) {
        fault = fault_detail(walked.error());
      } else {
        // In the plain spelling when it changed, which the checks then read.
        if (ends != nullptr && (respelled != nullptr || !walked->changed())) {
          const auto& place = walked->cell_data();
          (*ends)[name] = place && !place->self_closing ? place->end : std::string_view::npos;
        }
        if (respelled != nullptr && walked->changed()) plain = std::move(walked).value();
      }
    } else if (auto f = ooxml::plainxml::xml_fault(text)) {
      fault = fault_detail(*f);
    }
    // The shared strings as the readers read them, which refuse what a
    // parser refuses there (an item left open where the part goes on).
    if (!fault && name == "xl/sharedStrings.xml")
      if (auto refused = package::check_shared_strings(text, name)) {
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
    if (unreadable_part(f)) malformed.insert(f.part);
  if (malformed.empty()) return;
  for (Finding& f : report.findings)
    if (malformed.contains(f.part)) f.repairable = false;
  if (edits != nullptr) std::erase_if(*edits, [&](const RepairEdit& e) { return malformed.contains(e.part); });
}

}  // namespace movir::validate
