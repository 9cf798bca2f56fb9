// Table column names as the writer gives them from header cells and the
// editor renames them after header cells: compared ignoring case as every
// name of a workbook is (unicode::fold_name), a name already taken made
// unique with the smallest number from 2 that sets it apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "model/model.h"
#include "util/namefold.h"

namespace movir::model {

// The text a header cell's value names its column by: a text, the runs of a
// rich text joined, a number (in its shortest form) or boolean as shown;
// with `cached`, a formula's cached value likewise. Empty when it names
// none (an empty cell, an error, a date, a formula without a cached value).
std::string header_text(const CellValue& v, bool cached = true);

// The name a column gets for `name` when that is taken already: `name`
// followed by the first number from `k` on whose folded form `taken` (a set
// or map of names through unicode::fold_name, with contains()) does not hold; `k` is left past
// it, so that a caller naming many columns alike tries no number twice. Gives
// the name and its folded form.
template <class Taken>
std::pair<std::string, std::string> suffixed_column_name(std::string_view name, const Taken& taken, std::uint64_t& k) {
  for (;; ++k) {
    std::string candidate = std::string(name) + std::to_string(k);
    std::string key = unicode::fold_name(candidate);
    if (!taken.contains(key)) {
      ++k;
      return {std::move(candidate), std::move(key)};
    }
  }
}

}  // namespace movir::model
