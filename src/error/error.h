// The module-level error: a kind with what it carries, plus context lines
// appended on the way up. Converted to a Python exception only at the boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace movir {

// A sheet or column named by position (as the caller gave it) or by name.
// The reading API's positions are unsigned and may use all 64 bits.
struct IdxOrName {
  std::variant<std::int64_t, std::string, std::uint64_t> v;
  static IdxOrName index(std::int64_t i) { return {i}; }
  static IdxOrName column(std::uint64_t i) { return {i}; }
  static IdxOrName name(std::string n) { return {std::move(n)}; }
  // "at index 3" or "with name \"Data\"".
  std::string display() const;
};

// What made an error, held for the boundary to raise as the exception's
// cause (a Python exception a caller's callable raised). Opaque here: only
// the Python side makes and reads one.
struct ErrorCause;

struct ModuleError {
  enum class Kind {
    UnsupportedColumnTypeCombination,
    CannotRetrieveCellData,
    TabuloCell,
    Tabulo,
    SheetNotFound,
    ColumnNotFound,
    Arrow,
    InvalidParameters,
    InvalidColumn,
    Movir,
  };

  Kind kind;
  std::string detail;  // the carried text, or the display of what is carried
  std::vector<std::string> context;
  std::shared_ptr<ErrorCause> cause;  // none for most errors

  static ModuleError unsupported_column_type_combination(std::string t) { return {Kind::UnsupportedColumnTypeCombination, std::move(t), {}}; }
  static ModuleError cannot_retrieve_cell_data(std::uint64_t row, std::uint64_t col) {
    return {Kind::CannotRetrieveCellData, std::to_string(row) + ", " + std::to_string(col), {}};
  }
  static ModuleError tabulo_cell(std::string t) { return {Kind::TabuloCell, std::move(t), {}}; }
  static ModuleError tabulo(std::string t) { return {Kind::Tabulo, std::move(t), {}}; }
  static ModuleError sheet_not_found(const IdxOrName& which) { return {Kind::SheetNotFound, which.display(), {}}; }
  static ModuleError column_not_found(const IdxOrName& which) { return {Kind::ColumnNotFound, which.display(), {}}; }
  static ModuleError arrow(std::string t) { return {Kind::Arrow, std::move(t), {}}; }
  static ModuleError invalid_parameters(std::string t) { return {Kind::InvalidParameters, std::move(t), {}}; }
  static ModuleError invalid_column(std::string t) { return {Kind::InvalidColumn, std::move(t), {}}; }
  static ModuleError movir(std::string t) { return {Kind::Movir, std::move(t), {}}; }

  // Appends one context line and gives the error back.
  ModuleError&& with_context(std::string line) && {
    context.push_back(std::move(line));
    return std::move(*this);
  }

  // Attaches what made the error and gives it back.
  ModuleError&& caused_by(std::shared_ptr<ErrorCause> c) && {
    cause = std::move(c);
    return std::move(*this);
  }

  // The kind's text, then "\nContext:\n" and "    {i}: {line}\n" per line.
  std::string text() const;
};

}  // namespace movir
