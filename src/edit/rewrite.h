// The outcome of rewriting one part for one structural edit.
#pragma once

#include <string>
#include <utility>

namespace movir::edit {

struct PartRewrite {
  enum class Kind { Unchanged, Rewritten, Refused };
  Kind kind = Kind::Unchanged;
  std::string bytes;  // Rewritten only

  static PartRewrite unchanged() { return {}; }
  static PartRewrite refused() { return {Kind::Refused, {}}; }
  static PartRewrite rewritten(std::string b) { return {Kind::Rewritten, std::move(b)}; }
};

}  // namespace movir::edit
