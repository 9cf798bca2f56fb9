/*
 * Gives a part's text as plain XML, falling back to the part's own bytes when plain_xml fails.
 */
#include "package/parttext.h"

#include "ooxml/plainxml.h"

namespace movir::package {

ooxml::xmlwalk::PlainText part_as_read(std::string_view part, ooxml::xmlwalk::Prefixes prefixes) {
  using namespace ooxml::xmlwalk;
  auto plain = ooxml::plainxml::plain_xml(part, References::AsRead, Controls::Kept, prefixes);
  // The error is dropped here, so the caller gets a PlainText either way.
  if (!plain) return PlainText(part, {}, false);
  return std::move(plain).value();
}

}  // namespace movir::package
