#include "package/parttext.h"

namespace movir::package {

ooxml::sheettext::PlainText part_as_read(std::string_view part, ooxml::sheettext::Prefixes prefixes) {
  using namespace ooxml::sheettext;
  auto plain = plain_xml(part, References::AsRead, Controls::Kept, prefixes);
  if (!plain) return PlainText(part, {}, false);
  return std::move(plain).value();
}

}  // namespace movir::package
