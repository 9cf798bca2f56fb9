/*
 * Finds one start tag by its literal and reads flags from such a span, for the metadata readers.
 */
#include "turbo/meta/metaread.h"

#include "util/numparse.h"

namespace movir::turbo {

using namespace movir::ooxml;

std::optional<MetaTag> find_first_start_tag(std::string_view text, std::string_view literal) {
  const std::size_t at = text.find(literal);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t after = at + literal.size();
  if (after < text.size()) {
    const char c = text[after];
    // In "<pageSetup/>" the name ends at offset 10 and the '>' is at 11, giving an 11-byte span
    // and end 12; "<pageSetupPr" fails here on its 'P'.
    if (c != ' ' && c != '/' && c != '>') return std::nullopt;
  }
  const std::size_t gt = text.find('>', after);
  if (gt == std::string_view::npos) return std::nullopt;
  return MetaTag{text.substr(at, gt - at), gt + 1};
}

std::optional<bool> read_meta_flag(std::string_view span, xml::AttrName name) {
  if (auto raw = xml::attr_span(span, name)) return num::flag_any_case(*raw);
  return std::nullopt;
}

}  // namespace movir::turbo
