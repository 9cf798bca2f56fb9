#include "package/parttext.h"

namespace movir::package {

ooxml::sheettext::PlainText part_as_read(std::string_view part) {
  auto plain = ooxml::sheettext::plain_xml(part);
  if (!plain) return ooxml::sheettext::PlainText(part, {}, false);
  return std::move(plain).value();
}

}  // namespace movir::package
