// Helpers the feature readers' native tests share: damaged copies of a part
// and small zip archives built in memory.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "write/zip.h"

namespace movir::turbo::test_support {

// Calls `check` on every prefix of `part` and on `part` with each byte
// replaced by each markup byte; each copy is its own heap block so that a
// read past its end is caught.
template <class F>
void damage(std::string_view part, F&& check) {
  for (std::size_t n = 0; n <= part.size(); ++n) check(std::string(part.substr(0, n)));
  for (std::size_t i = 0; i < part.size(); ++i)
    for (char c : std::string_view("<>/\":= \0&", 9)) {
      std::string copy(part);
      copy[i] = c;
      check(copy);
    }
}

inline std::string zip_of(std::initializer_list<std::pair<std::string_view, std::string_view>> parts) {
  write::ZipArchiveBuilder b;
  for (const auto& [name, bytes] : parts) write::add_zip_entry(b, name, bytes);
  return write::assemble_zip_archive(std::move(b));
}

}  // namespace movir::turbo::test_support
