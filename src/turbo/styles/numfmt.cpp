/*
 * Maps a numFmtId to its format code and decides from the code alone whether it shows dates or
 * times. number_format_code supplies the code and is_date_format can then be run on it; the two
 * share no state. The test is a single forward pass that stops at the first letter that counts.
 */
#include "turbo/styles/numfmt.h"

namespace movir::turbo {

const std::array<std::string_view, 50> BUILTIN_NUM_FMTS = {
    "General",
    "0",
    "0.00",
    "#,##0",
    "#,##0.00",
    "\"$\"#,##0_);(\"$\"#,##0)",
    "\"$\"#,##0_);[Red](\"$\"#,##0)",
    "\"$\"#,##0.00_);(\"$\"#,##0.00)",
    "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)",
    "0%",
    "0.00%",
    "0.00E+00",
    "# ?/?",
    "# ?\?/?\?",
    "mm-dd-yy",
    "d-mmm-yy",
    "d-mmm",
    "mmm-yy",
    "h:mm AM/PM",
    "h:mm:ss AM/PM",
    "h:mm",
    "h:mm:ss",
    "m/d/yy h:mm",
    "", "", "", "", "", "", "", "", "", "", "", "", "", "",  // 23..36
    "#,##0_);(#,##0)",
    "#,##0_);[Red](#,##0)",
    "#,##0.00_);(#,##0.00)",
    "#,##0.00_);[Red](#,##0.00)",
    "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)",
    "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)",
    "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)",
    "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)",
    "mm:ss",
    "[h]:mm:ss",
    "mmss.0",
    "##0.0E+0",
    "@",
};

// The view may point into num_fmts, so it lasts only as long as that entry. An empty custom code
// is returned as it is.
std::string_view number_format_code(const NumFmtMap& num_fmts, std::uint16_t id) {
  if (auto it = num_fmts.find(id); it != num_fmts.end()) return it->second;
  // Id 14 gives "mm-dd-yy"; ids 23 and 50 both end at "General".
  if (id < BUILTIN_NUM_FMTS.size() && !BUILTIN_NUM_FMTS[id].empty()) return BUILTIN_NUM_FMTS[id];
  return "General";
}

namespace {

bool is_elapsed_token(std::string_view inner) {
  return inner == "h" || inner == "m" || inner == "s" || inner == "hh" || inner == "mm" || inner == "ss";
}

bool is_date_letter(char c) {
  switch (c) {
    case 'D': case 'H': case 'M': case 'S': case 'Y':
    case 'd': case 'h': case 'm': case 's': case 'y':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_date_format(std::string_view code) {
  std::string_view section = code.substr(0, code.find(';'));

  // Walk the section, dropping quoted literals and non-elapsed bracket tokens,
  // and test each kept byte against the byte kept before it.
  char prev = 0;
  bool have_prev = false;
  auto keep = [&](char c) {
    // In "0_d" the d follows "_" and does not count. In "\dd" the first d is escaped, but the
    // second follows a d and counts.
    const bool counts = is_date_letter(c) && (!have_prev || (prev != '_' && prev != '\\'));
    prev = c;
    have_prev = true;
    return counts;
  };

  std::size_t i = 0;
  while (i < section.size()) {
    const char c = section[i];
    if (c == '"') {
      const std::size_t close = section.find('"', i + 1);
      // An unclosed quote makes the rest a literal, so no date letter can follow.
      if (close == std::string_view::npos) break;
      i = close + 1;
    } else if (c == '[') {
      std::size_t close = section.find(']', i + 1);
      const bool closed = close != std::string_view::npos;
      if (!closed) close = section.size();
      const std::string_view inner = section.substr(i + 1, close - i - 1);
      // "[Red]" is dropped whole, so its d does not make a number format a date.
      if (is_elapsed_token(inner)) {
        // This never returns true, but it makes "[" the previous byte, so the h in "_[h]" still
        // counts.
        if (keep('[')) return true;
        for (char t : inner)
          if (keep(t)) return true;
        if (closed && keep(']')) return true;
      }
      i = closed ? close + 1 : section.size();
    } else {
      if (keep(c)) return true;
      ++i;
    }
  }
  return false;
}

}  // namespace movir::turbo
