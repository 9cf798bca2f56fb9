// Commands for the XML foundations: text helpers, relationships, workbook
// part and properties.
#include <cstring>
#include <memory>
#include <string>

#include "dump/commands.h"
#include "dump/json.h"
#include "ooxml/a1ref.h"
#include "ooxml/decode.h"
#include "turbo/meta/props.h"
#include "package/rels.h"
#include "turbo/meta/workbook.h"
#include "util/numparse.h"
#include "util/utf8.h"

namespace dump {
namespace {

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;

// Prints the converted text itself, not JSON, so the output can be compared byte by byte.
Register utf8_cmd("utf8", [](const std::vector<std::string>& a) { return movir::utf8::lossy(read_file(a.at(0))); });

Register entities_cmd("entities", [](const std::vector<std::string>& a) {
  std::string scratch;
  // The decoder gets a scratch string to work in, declared outside the call so that it still
  // exists when str() reads the result. The file text is a temporary that lives until the end of
  // this statement, which covers str() too.
  return decode_xml_entities(read_file(a.at(0)), scratch).str();
});

// One float per line of the file: its value, or null when not a float.
Register f64_cmd("f64", [](const std::vector<std::string>& a) {
  const std::string text = read_file(a.at(0));
  Json j;
  j.begin_arr();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    // A line that does not parse prints null instead of being skipped, so entry i of the output
    // belongs to line i of the input. An empty line is passed on like the others.
    j.opt_num(movir::num::parse_f64(std::string_view(text).substr(start, nl - start)));
    start = nl + 1;
  }
  j.end_arr();
  return j.text();
});

Register letters_cmd("letters", [](const std::vector<std::string>& a) {
  // Both ends are included: 3 and 5 give three lines. A start above the end gives empty output.
  const auto from = std::stoul(a.at(0)), to = std::stoul(a.at(1));
  std::string out;
  for (auto n = from; n <= to; ++n) {
    out += column_to_letters(static_cast<std::uint32_t>(n));
    out += '\n';
  }
  return out;
});

// Lines of "base\ttarget" in, one resolved path per line out.
Register resolve_cmd("resolve", [](const std::vector<std::string>& a) {
  const std::string text = read_file(a.at(0));
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line = std::string_view(text).substr(start, nl - start);
    // Only the first tab splits the line, so a later one stays in the target. In
    // "xl/workbook.xml\tworksheets/sheet1.xml" the tab is at 15 and the target starts at 16.
    const std::size_t tab = line.find('\t');
    // Without a tab the whole line is the base, since substr up to npos takes everything, and the
    // target is empty.
    out += resolve_part_path(line.substr(0, tab), tab == std::string_view::npos ? "" : line.substr(tab + 1));
    out += '\n';
    // Steps over the newline. After a last line without one, start ends up beyond the text and the
    // loop stops.
    start = nl + 1;
  }
  return out;
});

Register rels_cmd("rels", [](const std::vector<std::string>& a) {
  const auto map = parse_relationships(read_file(a.at(0)));
  Json j;
  j.begin_arr();
  // The entries come in the iteration order of the map, which need not be the order of the file.
  for (const auto& [id, rel] : map) {
    j.begin_obj().key("id").str(id).key("target").str(rel.target).key("kind").str(rel_kind_name(rel.kind));
    j.key("external").boolean(rel.external).end_obj();
  }
  j.end_arr();
  return j.text();
});

Register workbook_cmd("workbook", [](const std::vector<std::string>& a) {
  const auto wb = parse_workbook_xml(read_file(a.at(0)));
  Json j;
  j.begin_obj().key("sheets").begin_arr();
  // The rel_id may be null, so a sheet that names no relationship is still listed.
  for (const auto& s : wb.sheets)
    j.begin_obj().key("name").str(s.name).key("rel_id").opt(s.rel_id).key("state").str(sheet_state_text(s.state)).end_obj();
  j.end_arr().key("defined_names").begin_arr();
  for (const auto& d : wb.defined_names) {
    j.begin_obj().key("name").str(d.name).key("value").str(d.value).key("reserved").opt(d.reserved);
    // A null scope means that no sheet index was given for the name, which keeps it apart from a
    // name scoped to index 0.
    j.key("scope").opt_num(d.scope).key("hidden").boolean(d.hidden).key("external").boolean(d.external);
    j.key("kind").str(name_kind_text(d.kind)).end_obj();
  }
  j.end_arr().end_obj();
  return j.text();
});

Register wbprops_cmd("wbprops", [](const std::vector<std::string>& a) {
  const auto p = parse_workbook_props(read_file(a.at(0)));
  Json j;
  j.begin_obj().key("code_name").opt(p.code_name).key("date1904").boolean(p.date1904);
  j.key("calc_id").opt_num(p.calc_id).key("full_calc_on_load");
  // This flag keeps "not given" as null, whereas date1904 above is a plain boolean and always
  // prints true or false.
  if (p.full_calc_on_load) j.boolean(*p.full_calc_on_load);
  else j.raw("null");
  j.end_obj();
  return j.text();
});

// Prints the document properties as optional texts, dates and revision included, so nothing is
// converted and a missing property is null. The keys are spelled like the property names in the
// part, not like the C++ members.
Register core_cmd("core", [](const std::vector<std::string>& a) {
  const auto c = parse_core_props(read_file(a.at(0)));
  Json j;
  j.begin_obj();
  j.key("title").opt(c.title).key("creator").opt(c.creator).key("description").opt(c.description);
  j.key("subject").opt(c.subject).key("lastModifiedBy").opt(c.last_modified_by).key("created").opt(c.created);
  j.key("modified").opt(c.modified).key("category").opt(c.category).key("keywords").opt(c.keywords);
  j.key("revision").opt(c.revision).key("version").opt(c.version).key("contentStatus").opt(c.content_status);
  j.key("language").opt(c.language).key("identifier").opt(c.identifier);
  j.end_obj();
  return j.text();
});

// Only two of the extended properties are read, and either can be null.
Register app_cmd("app", [](const std::vector<std::string>& a) {
  const auto p = parse_app_props(read_file(a.at(0)));
  Json j;
  j.begin_obj().key("Application").opt(p.application).key("AppVersion").opt(p.app_version).end_obj();
  return j.text();
});

// Runs every reader of this family on each prefix of a part: a sweep for the
// sanitizer build. Prints the number of prefixes read.
Register sweep_cmd("sweep", [](const std::vector<std::string>& a) {
  const std::string text = read_file(a.at(0));
  std::size_t n = 0;
  // The inclusive bound covers the empty prefix and the whole text, so each reader also meets
  // input cut in the middle of a tag, a name or an entity.
  for (std::size_t len = 0; len <= text.size(); ++len) {
    // A fresh heap copy of exactly `len` bytes so that any read past it is caught.
    std::unique_ptr<char[]> prefix(new char[len == 0 ? 1 : len]);
    std::memcpy(prefix.get(), text.data(), len);
    const std::string_view v(prefix.get(), len);
    (void)parse_workbook_xml(v);
    (void)parse_relationships(v);
    (void)parse_workbook_props(v);
    (void)parse_core_props(v);
    (void)parse_app_props(v);
    // A new scratch string for each prefix, so no text or capacity from an earlier round can hide
    // a wrong read.
    std::string scratch;
    (void)decode_xml_entities(v, scratch);
    (void)parse_range_ref(v);
    ++n;
  }
  // The count is the file size plus one, so even an empty file prints 1.
  return std::to_string(n);
});

}  // namespace
}  // namespace dump
