#include "edit/namefix.h"

#include "edit/fixup.h"
#include "edit/storedtext.h"
#include "ooxml/xmltext.h"

namespace movir::edit {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The sheet prefix of a name's text: the sheet name (quotes and doubled
// apostrophes removed) and the position after "!".
struct Prefix {
  std::string sheet;
  std::size_t rest = 0;
};

std::optional<Prefix> sheet_prefix(std::string_view t) {
  if (t.empty()) return std::nullopt;
  if (t.front() == '\'') {
    std::string name;
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (t[i] != '\'') {
        name += t[i];
        continue;
      }
      if (i + 1 < t.size() && t[i + 1] == '\'') {
        name += '\'';
        ++i;
        continue;
      }
      if (i + 1 < t.size() && t[i + 1] == '!') return Prefix{std::move(name), i + 2};
      return std::nullopt;
    }
    return std::nullopt;
  }
  const std::size_t bang = t.find('!');
  if (bang == npos || bang == 0) return std::nullopt;
  return Prefix{std::string(t.substr(0, bang)), bang + 1};
}

// A single range of the edited sheet, trimmed as a range; none when the text
// is not of that form (or names another sheet).
std::optional<std::optional<std::string>> fix_single_range(std::string_view text, std::string_view sheet,
                                                           const ShiftEdit& e) {
  auto prefix = sheet_prefix(text);
  if (!prefix || !same_sheet_name(prefix->sheet, sheet)) return std::nullopt;
  std::size_t rest = prefix->rest;
  if (rest < text.size() && text[rest] == '=') ++rest;
  const std::string_view range = text.substr(rest);
  if (!parse_range_ends(range)) return std::nullopt;
  ShiftOutcome r = shift_range(range, e, TrimMode::Trim);
  if (r.kind == ShiftOutcome::Kind::Unchanged) return std::optional<std::string>();
  std::string out(text.substr(0, prefix->rest));
  out += r.kind == ShiftOutcome::Kind::Removed ? std::string("#REF!") : r.text;
  return std::optional<std::string>(std::move(out));
}

}  // namespace

std::optional<std::string> fix_defined_names(std::string_view wb, std::string_view sheet, const ShiftEdit& e) {
  if (e.amount == 0 || e.index == 0) return std::nullopt;
  // Defined names stand in <definedNames>; a list that does not close is
  // left as it stands.
  auto tag = find_tag(wb, "definedNames", 0);
  if (!tag) return std::nullopt;
  const std::size_t gt = wb.find('>', *tag);
  if (gt == npos || wb[gt - 1] == '/') return std::nullopt;
  const std::size_t close = wb.find("</definedNames>", gt);
  if (close == npos) return std::nullopt;
  // A name's text belongs to no sheet: its unqualified references stay.
  const auto fix = [&](std::string_view stored) {
    return rewrite_stored_formula(stored, [&](std::string_view text) -> std::optional<std::string> {
      if (auto single = fix_single_range(text, sheet, e)) return std::move(*single);
      return shift_formula_refs(text, e, sheet, std::string_view());
    });
  };
  auto names = rewrite_element_texts(wb.substr(0, close), "definedName", fix);
  if (names) names->append(wb.substr(close));
  return names;
}

}  // namespace movir::edit
