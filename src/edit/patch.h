// Workbook-level patches of the editing save: the full-calculation flag of
// the workbook part, and the cell formats of pending styles appended to the
// package's own styles part (with the fonts, fills, borders and number
// formats they use), plus the declarations a styles part written new needs.
// Text splices: everything outside the spliced places stays byte for byte,
// except that a styles part spelled otherwise than plainly (blanks or quotes
// of another kind in its tags, comments, prefixes) is first respelled so, as
// an XML parser reads it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ooxml/error.h"
#include "util/result.h"
#include "write/style_engine.h"

namespace movir::edit {

// The workbook part with fullCalcOnLoad="1" on its calcPr (added, or set),
// none when it already says so; Format error when calcPr does not close or
// no place for a new calcPr is found.
Result<std::optional<std::string>, ooxml::TurboError> set_full_calc_on_load(std::string_view workbook);

// Where the engine's entries land in a package's styles part: the part's
// own entries first, then the engine's entries it lacks, in engine order.
class StylesPatch {
 public:
  // `source`: the package's styles part; none builds a complete part.
  StylesPatch(std::optional<std::string> source, const write::StyleEngine& engine);

  // The position of the engine's cell format `xf` in the saved part.
  std::uint32_t map_cell_format(std::uint32_t xf) const;
  // A date written into a cell of the package's format `xf` (0 for an index
  // the package lacks): the position of a copy of that format with the
  // number format `num_fmt_id`, made once and appended after the engine's
  // formats; none when the format shows numbers other than as General (its
  // number format is the user's) or the package has no styles part. The
  // engine takes no new format once this is asked.
  std::optional<std::uint32_t> dated_cell_format(std::uint32_t xf, std::uint32_t num_fmt_id);
  // The text of the saved styles part.
  std::string text() const;
  bool has_source() const { return source_.has_value(); }

 private:
  struct Section {
    std::uint32_t count = 0;  // child elements present in the package
    std::uint32_t start = 0;  // first engine index appended
    std::uint32_t map(std::uint32_t i) const { return i < start ? i : i + count - start; }
  };
  std::uint32_t map_num_fmt(std::uint32_t id) const;

  std::optional<std::string> source_;
  const write::StyleEngine& engine_;
  Section fonts_, fills_, borders_, xfs_;
  // Custom codes of the engine (ids 164 + position) to the ids they get.
  std::vector<std::uint32_t> num_fmt_ids_;
  std::vector<bool> num_fmt_new_;
  // The package's number format codes by id, and its cell formats' spans.
  std::map<std::uint32_t, std::string> declared_codes_;
  std::vector<std::pair<std::size_t, std::size_t>> source_xfs_;
  // Copies of the package's formats with a date number format.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> dated_index_;
  std::vector<std::string> dated_;
};

// Child elements named `child` inside the first `section` element (0 when
// it is missing or self-closing).
std::uint32_t count_children(std::string_view styles, std::string_view section, std::string_view child);

// The content types with an Override for a new /xl/styles.xml, as the last
// child of the root under the root's prefix; none when one is already
// declared or the root does not close. The text is in the plain spelling.
std::optional<std::string> declare_styles_content_type(std::string_view content_types);
// The workbook relationships with a styles relationship under an unused Id,
// placed as above; none when one exists already or the root does not close.
std::optional<std::string> add_styles_relationship(std::string_view rels);
// A relationships part (in the plain spelling) without the relationships
// whose Id is one of `ids`; none when it holds none of them.
std::optional<std::string> remove_relationships(std::string_view rels, const std::set<std::string, std::less<>>& ids);
// The content types (in the plain spelling) without the Override of any of
// `parts` (package part names, without the leading "/"; compared without
// ASCII case, as part names are); none when it declares none of them.
std::optional<std::string> remove_content_overrides(std::string_view content_types,
                                                    const std::set<std::string, std::less<>>& parts);

}  // namespace movir::edit
