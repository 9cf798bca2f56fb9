// A worksheet's data validations, read from the text after its cell data.
// Only the unprefixed elements count: the validations of the x14 extension
// list are not read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movir::turbo {

// The needles of the validations reader: the list must end its name at its
// first occurrence (a space, '/' or '>' follows); "<dataValidation " carries
// its space, so a name followed by a tab or line break is not found.
namespace validation_needles {
inline constexpr std::string_view list = "<dataValidations";
inline constexpr std::string_view list_end = "</dataValidations>";
inline constexpr std::string_view validation = "<dataValidation ";
inline constexpr std::string_view validation_end = "</dataValidation>";
}  // namespace validation_needles

// One validation. No default of the file format is filled in: an absent
// type, operator or error style stays absent.
struct DataValidation {
  std::string sqref;  // as written, never blank
  std::optional<std::string> type;
  std::optional<std::string> operator_;
  bool allow_blank = false;
  bool show_input_message = false;
  bool show_error_message = false;
  bool show_drop_down = false;
  std::optional<std::string> error_style;
  std::optional<std::string> formula1;
  std::optional<std::string> formula2;
  std::optional<std::string> prompt_title;
  std::optional<std::string> prompt;
  std::optional<std::string> error_title;
  std::optional<std::string> error;
};

// The validations of the first "<dataValidations" list in `text`, in
// document order; a validation whose sqref is blank is dropped.
std::vector<DataValidation> parse_data_validations(std::string_view text);

}  // namespace movir::turbo
