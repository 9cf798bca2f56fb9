// Helpers the writer's native tests share.
#pragma once

#include <string>

#include "turbo/write/xml.h"

namespace movir::turbo::write::test_support {

// What `write` appends to a fresh buffer.
template <class F>
std::string written(F&& write) {
  XmlBuf out;
  write(out);
  return out;
}

// The text of `s` between the first `a` and the next `b` (neither included);
// a marker naming `a` when it is missing.
inline std::string between(const std::string& s, const std::string& a, const std::string& b) {
  auto i = s.find(a);
  if (i == std::string::npos) return "<missing " + a + ">";
  i += a.size();
  return s.substr(i, s.find(b, i) - i);
}

}  // namespace movir::turbo::write::test_support
