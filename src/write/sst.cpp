/*
 * Decides whether cell texts are shared, numbers the distinct ones, and writes them out as one
 * part. sst_intern fills the table, after which sst_lookup and write_shared_strings only read it.
 * A text's index is its position in the written list, so the order of strings must not change once
 * indexes are in use.
 */
#include "write/sst.h"

#include <unordered_set>

#include "util/cancel.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {
// Whitespace at either end of a text can be lost on reading unless the element asks for it to be
// preserved.
inline bool edge_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
}  // namespace

StringMode choose_shared_strings(const WorkbookModel& model) {
  if (model.string_mode != StringMode::Auto) return model.string_mode;
  std::uint64_t total = 0;
  // Holds views into the model's texts, so the model must stay unchanged while counting.
  std::unordered_set<std::string_view> distinct;
  cancel::Every look(4096);
  for (const SheetModel& s : model.sheets)
    for (const RowModel& r : s.rows) {
      look.step();
      for (const CellModel& c : r.cells)
        if (c.value.kind == CellValue::Kind::Text) {
          ++total;
          distinct.insert(c.value.text);
        }
    }
  // Avoids dividing zero by zero.
  if (total == 0) return StringMode::Inline;
  const double ratio = static_cast<double>(distinct.size()) / static_cast<double>(total);
  // Five distinct texts out of ten give 0.5; a threshold of 0.6 shares them, while 0.5 does not,
  // as the comparison is strict.
  return model.auto_sst_threshold > ratio ? StringMode::Sst : StringMode::Inline;
}

// Interning "a", "b", "a" returns 0, 1, 0 and leaves count at 3 with two strings.
std::uint32_t sst_intern(SharedStringTable& t, std::string_view text) {
  ++t.count;
  if (auto it = t.index.find(text); it != t.index.end()) return it->second;
  const auto i = static_cast<std::uint32_t>(t.strings.size());
  t.index.emplace(std::string(text), i);
  t.strings.emplace_back(text);
  return i;
}

std::uint32_t sst_lookup(const SharedStringTable& t, std::string_view text) {
  auto it = t.index.find(text);
  // A miss looks the same as the first text, so callers must have interned the text before.
  return it == t.index.end() ? 0 : it->second;
}

std::string write_shared_strings(const SharedStringTable& t) {
  std::string out;
  out.reserve(t.strings.size() * 32 + 128);
  out += kXmlDecl;
  out += "\n<sst xmlns=\"";
  out += kNsMain;
  out += "\" count=\"";
  write_u64(out, t.count);
  out += "\" uniqueCount=\"";
  write_u64(out, t.strings.size());
  out += "\">";
  for (const std::string& s : t.strings) {
    std::string_view cut = truncate_cell_text(s);
    out += "<si><t";
    // The ends of the cut text are tested, since cutting can leave a space last.
    if (!cut.empty() && (edge_space(cut.front()) || edge_space(cut.back()))) out += " xml:space=\"preserve\"";
    out += '>';
    escape_xml(out, cut, false);
    out += "</t></si>";
  }
  out += "</sst>";
  return out;
}

}  // namespace movir::write
