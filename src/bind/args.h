// Argument binding from a static description of each callable, with the
// module's exact TypeError texts, and the typed conversions of bound arguments.
#pragma once

#include "bind/core.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace movir::bind {

struct Param {
  const char* name;
  bool required = false;
  bool keyword_only = false;
};

class Signature {
 public:
  // owner: the class name for a method, null for a module function.
  Signature(const char* name, const char* owner, std::initializer_list<Param> params);

  std::size_t size() const { return params_.size(); }
  const Param& param(std::size_t i) const { return params_[i]; }
  // "read_excel_turbo()" or "_TurboReader.load_sheet()".
  const std::string& callable() const { return callable_; }

  // Binds a fast call's arguments into out[0..size()): borrowed references,
  // null for an omitted optional parameter. False with a TypeError set.
  bool bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> out) const;
  // The same for a classic (tuple, dict) call, used by constructors.
  bool bind_tuple(PyObject* args, PyObject* kwargs, std::span<PyObject*> out) const;

 private:
  bool finish(std::span<PyObject*> out) const;
  bool place_keyword(PyObject* key, PyObject* value, Py_ssize_t nargs, std::span<PyObject*> out) const;

  std::vector<Param> params_;
  std::string callable_;
  std::size_t n_positional_ = 0;
  std::size_t n_required_positional_ = 0;
};

// Fixed-size storage for one call's bound arguments.
template <std::size_t N>
struct Bound {
  PyObject* slot[N] = {};
  PyObject* operator[](std::size_t i) const { return slot[i]; }
  std::span<PyObject*> span() { return std::span<PyObject*>(slot, N); }
};

// The integers an argument accepts, as its refusal names them.
struct IntRange {
  std::int64_t lo;
  std::uint64_t hi;
};
inline constexpr IntRange kI64Range{INT64_MIN, INT64_MAX};
inline constexpr IntRange kU32Range{0, UINT32_MAX};
inline constexpr IntRange kU64Range{0, UINT64_MAX};

// Conversions. Each returns false with "argument '{name}': {text}" raised as a
// TypeError when the value has the wrong type; other errors pass unchanged.
bool arg_str(PyObject* value, const char* name, std::string& out);
bool arg_opt_str(PyObject* value, const char* name, std::optional<std::string>& out);
// A str naming a file. One holding a NUL byte is refused with ValueError
// "argument '{name}': embedded null byte": the operating system would read
// the path only up to that byte, and so open or replace another file.
bool arg_path(PyObject* value, const char* name, std::string& out);
bool arg_bool(PyObject* value, const char* name, bool& out);
// The integer conversions refuse an int their type cannot hold with
// OverflowError "argument '{name}': {value} is not between {lo} and {hi}".
// `shown` is the range the message names: the type's own, or the narrower
// one the caller accepts when it refuses the rest itself with a message of
// its own (an index of 0, a row past the sheet).
bool arg_i64(PyObject* value, const char* name, std::int64_t& out, IntRange shown = kI64Range);
bool arg_u32(PyObject* value, const char* name, std::uint32_t& out, IntRange shown = kU32Range);
bool arg_u64(PyObject* value, const char* name, std::uint64_t& out, IntRange shown = kU64Range);
// Raises that OverflowError for `value` with `subject` in place of
// "argument '{name}'" ("argument 'cells': item 0 row"); returns false.
bool int_out_of_range(const std::string& subject, PyObject* value, IntRange shown);
// Whether `value` is an int that fits an unsigned 64-bit number (no error set).
std::optional<std::uint64_t> as_u64(PyObject* value);
bool arg_f64(PyObject* value, const char* name, double& out);
bool arg_bytes(PyObject* value, const char* name, std::string& out);

// Re-raises a pending TypeError as "argument '{name}': {text}".
void rewrap_argument_error(const char* name);

// UTF-8 view of a str (valid until the object dies); nullopt with an error set.
std::optional<std::string_view> utf8_view(PyObject* str);

}  // namespace movir::bind
