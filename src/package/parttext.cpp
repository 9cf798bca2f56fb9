#include "package/parttext.h"

#include "ooxml/xml.h"

namespace movir::package {

ooxml::sheettext::PlainText part_as_read(std::string_view part) {
  auto plain = ooxml::sheettext::plain_xml(part);
  if (!plain) return ooxml::sheettext::PlainText(part, {}, false);
  return std::move(plain).value();
}

std::string spreadsheetml_as_read(std::string_view part) {
  auto plain = ooxml::sheettext::plain_xml(part);
  if (!plain) return std::string(part);
  std::string out = std::move(plain).value().take();
  ooxml::xml::unprefix_spreadsheetml(out);
  return out;
}

}  // namespace movir::package
