/*
 * Collects the validations of a worksheet's first list by searching for literal needles instead of
 * building an XML tree. The text is narrowed to the list's content, then each pass of one loop
 * finds a start tag, works out where its element ends, and reads attributes from the tag and
 * formulas from the text inside. No error is reported: a missing list gives an empty vector.
 */
#include "turbo/meta/validations.h"

#include "turbo/meta/metaread.h"
#include "util/unicode.h"

namespace movir::turbo {

using namespace movir::ooxml;
namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

// A flag that yields no value becomes false, so the record does not tell the two apart.
bool flag(std::string_view span, xml::AttrName name) { return read_meta_flag(span, name).value_or(false); }

}  // namespace

std::vector<DataValidation> parse_data_validations(std::string_view text) {
  std::vector<DataValidation> out;
  auto list = find_first_start_tag(text, validation_needles::list);
  if (!list || list->self_closing()) return out;
  std::string_view content = text.substr(list->end);
  // Without an end tag the content runs to the end of the text, so a truncated list is still
  // searched.
  if (const std::size_t close = content.find(validation_needles::list_end); close != npos) content = content.substr(0, close);

  constexpr std::string_view kOpen = validation_needles::validation;
  constexpr std::string_view kClose = validation_needles::validation_end;
  std::string scratch;
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t start = content.find(kOpen, pos);
    if (start == npos) break;
    const std::size_t gt = content.find('>', start + kOpen.size());
    const std::string_view tag = content.substr(start, gt == npos ? npos : gt - start);
    // The tag excludes its '>', so a self-closing one ends in '/'; back() has a character to read
    // because the tag holds at least the needle.
    const bool self_closing = gt != npos && tag.back() == '/';

    // Where the validation ends, and where the next search starts (npos
    // when the element runs to the end of the content).
    std::string_view inner;
    std::size_t next = npos;
    if (gt == npos) {
      // A start tag cut off by the end of the content ends the list.
    } else if (self_closing) {
      next = gt + 1;
    } else {
      const std::size_t close = content.find(kClose, gt + 1);
      // With no end tag, inner takes the rest of the content and next stays npos: this validation
      // can still be recorded, as the last.
      inner = content.substr(gt + 1, close == npos ? npos : close - gt - 1);
      if (close != npos) next = close + 1;
    }

    auto sqref = xml::read_attr_str(tag, "sqref", scratch);
    // Trimming serves the test alone; the stored sqref keeps its surrounding white space.
    if (sqref && !unicode::trim_white_space(*sqref).empty()) {
      DataValidation v;
      v.sqref = std::move(*sqref);
      if (!self_closing) {
        v.formula1 = xml::element_text(inner, "formula1", scratch);
        v.formula2 = xml::element_text(inner, "formula2", scratch);
      }
      v.type = xml::read_attr_str(tag, "type", scratch);
      v.operator_ = xml::read_attr_str(tag, "operator", scratch);
      v.allow_blank = flag(tag, "allowBlank");
      v.show_input_message = flag(tag, "showInputMessage");
      v.show_error_message = flag(tag, "showErrorMessage");
      v.show_drop_down = flag(tag, "showDropDown");
      v.error_style = xml::read_attr_str(tag, "errorStyle", scratch);
      v.prompt_title = xml::read_attr_str(tag, "promptTitle", scratch);
      v.prompt = xml::read_attr_str(tag, "prompt", scratch);
      v.error_title = xml::read_attr_str(tag, "errorTitle", scratch);
      v.error = xml::read_attr_str(tag, "error", scratch);
      out.push_back(std::move(v));
    }
    if (next == npos) break;
    pos = next;
  }
  return out;
}

}  // namespace movir::turbo
