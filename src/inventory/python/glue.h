// Glue shared by the Python entries of the feature inventories: reading the
// file named by a path with the interpreter released, and small dict helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bind/core.h"
#include "error/python/exceptions.h"
#include "ooxml/error.h"
#include "package/zipmin.h"
#include "turbo/mod.h"

namespace movir::inventory::py {

using bind::Ref;

// The whole file (a path holding a NUL byte refused). When the file cannot
// be read or is no zip archive, `what_it_is` receives what it looks like.
inline Result<mem::ByteVec, ooxml::TurboError> read_path(const std::string& path, std::string& what_it_is) {
  return turbo::read_package_file(path, what_it_is);
}

// Reads the file at `path` and runs `work` on its bytes, the interpreter
// released for both; `what_it_is` as for read_path.
template <class F>
auto on_file(const std::string& path, std::string& what_it_is, F&& work) -> decltype(work(std::string_view())) {
  return bind::detached([&]() -> decltype(work(std::string_view())) {
    auto bytes = read_path(path, what_it_is);
    if (!bytes) return err(std::move(bytes).error());
    return work(package::as_text(*bytes));
  });
}

// Raises a failure of a call on a file, with what the file looks like.
inline PyObject* raise_file_error(ooxml::TurboError&& e, std::string what_it_is) {
  return pyerr::file_error_to_pyerr(std::move(e), std::move(what_it_is)).raise();
}

inline bool set(PyObject* dict, const char* key, Ref value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

inline Ref opt_text(const std::optional<std::string>& v) { return v ? bind::to_py(*v) : bind::none(); }

}  // namespace movir::inventory::py
