/*
 * Finds the namespace that marks a part's own elements; a part without any start tag gives an
 * empty string.
 */
#include "validate/elements.h"

#include "ooxml/sheettext.h"
#include "validate/mod.h"

namespace movir::validate {

std::string own_namespace(std::string_view part_name, std::string_view text) {
  if (part_name.starts_with("xl/worksheets/")) return ooxml::sheettext::cell_data_namespaces(text).main;
  ElementWalk walk(text);
  const auto root = walk.next();
  return root ? std::string(root->ns) : std::string();
}

}  // namespace movir::validate
