// Glue shared by the Python entries of the feature inventories: reading the
// file named by a path with the interpreter released, and small dict helpers.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bind/core.h"
#include "error/python/exceptions.h"
#include "ooxml/error.h"
#include "package/zipmin.h"
#include "turbo/mod.h"
#include "util/oserror.h"

namespace movir::inventory::py {

using bind::Ref;

// The whole file; a path the operating system would refuse (it holds a NUL
// byte) fails as the reader's open does.
inline Result<mem::ByteVec, ooxml::TurboError> read_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return err(ooxml::TurboError::io(os_error_text(EINVAL)));
  return turbo::read_file_bytes(path);
}

// Raises the refusal of a path holding a NUL byte; false then.
inline bool path_is_usable(const std::string& path) {
  if (path.find('\0') == std::string::npos) return true;
  pyerr::turbo_error_to_pyerr(ooxml::TurboError::io(os_error_text(EINVAL))).raise();
  return false;
}

// Reads the file at `path` and runs `work` on its bytes, the interpreter
// released for both.
template <class F>
auto on_file(const std::string& path, F&& work) -> decltype(work(std::string_view())) {
  return bind::detached([&]() -> decltype(work(std::string_view())) {
    auto bytes = read_path(path);
    if (!bytes) return err(std::move(bytes).error());
    return work(package::as_text(*bytes));
  });
}

inline bool set(PyObject* dict, const char* key, Ref value) {
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

inline Ref opt_text(const std::optional<std::string>& v) { return v ? bind::to_py(*v) : bind::none(); }

}  // namespace movir::inventory::py
