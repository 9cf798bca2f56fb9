// Writes archives and escaped text with the writer's own code so that the
// Python tests can check them with independent readers.
//   movir_zip_driver OUT_DIR [big]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ooxml/xmlwrite.h"
#include "write/cells.h"
#include "write/docprops.h"
#include "write/rels.h"
#include "write/style_engine.h"
#include "write/workbook.h"
#include "write/worksheet.h"
#include "write/zip.h"

using namespace movir::write;
using namespace movir::model;
using namespace movir::ooxml;

namespace {

// Four payloads with different traits: 2,000 repetitive rows that compress well, 3,000 bytes of
// noise that hardly compress, a three-byte text and an empty entry.
std::vector<std::pair<std::string, std::string>> sample_parts() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<row r=\"" + std::to_string(i + 1) + "\"><c><v>1.0</v></c></row>";
  // The seed is a constant and the standard fixes the mt19937 sequence, so each run writes the
  // same noise and readers can compare it byte for byte.
  std::mt19937 rng(5);
  std::string noise(3000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  return {{"docProps/core.xml", text}, {"xl/media/image1.png", noise}, {"tiny.txt", "abc"}, {"empty", ""}};
}

// Binary mode keeps the bytes unchanged. False means that the file could not be opened, was
// written short, or failed on close.
bool write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first in the condition so that it also runs after a short write. Its own result
  // counts because buffered bytes may reach the disk only at this point.
  return std::fclose(f) == 0 && ok;
}

// Builds the whole archive in memory and writes it in one go. Entries keep the order of parts, and
// assembly consumes the builder, so all entries must be added before it.
bool write_builder(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  ZipArchiveBuilder b;
  for (auto& [n, d] : parts) add_zip_entry(b, n, d);
  auto a = assemble_zip_archive(std::move(b));
  return write_file(path, a);
}

// Runs fill against a writer on a freshly truncated file. Fill adds the entries and returns false
// to give up. Finishing consumes the writer and hands back the descriptor, which is closed here,
// so the stream counts as written only if that close succeeds too.
template <class Fill>
bool write_stream(const std::string& path, Fill fill) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  ZipStreamWriter w = zip_stream_new(fd);
  if (!fill(w)) return false;
  auto r = zip_stream_finish(std::move(w));
  if (!r.ok()) return false;
  return ::close(*r) == 0;
}

// One of every part the package writers produce, with awkward content.
bool write_parts(const std::string& dir) {
  // Markup characters, both kinds of quote, the control byte 0x01 and the UTF-8 bytes of U+FFFE,
  // which XML 1.0 does not allow. The same text goes into names, values, styles and properties
  // below.
  const std::string odd = "a<b>&\"c\" 'd'\x01\xEF\xBF\xBE";
  WorkbookModel m = default_workbook_model();
  SheetModel& s = m.sheets[0];
  s.name = odd;
  s.freeze_cell = "B2";
  s.tab_color = "1F4E78";
  s.col_dims.push_back(ColumnDimSpec{12.0, 1, 1, 3, false, true, true, 1});
  // The leading space also tests whitespace at the edge of a text value.
  place_cell_value(s, 1, 1, CellValue::str(" " + odd));
  place_cell_value(s, 1, 2, CellValue::num(1.5));
  place_cell_value(s, 2, 1, CellValue::formula("=A1&\"<\"", FormulaKind::array("A2:A2\""),
                                               CachedValue{CachedValue::Kind::Str, 0, false, odd}));
  place_cell_value(s, 2, 2, CellValue::rich({{odd, RunProps{odd, 9.0, true, true, "single", true, "superscript", ColorSpec::theme(1, 0.5)}}}));
  // Under IEEE arithmetic this is infinity, a number without a decimal spelling.
  place_cell_value(s, 3, 1, CellValue::num(1.0 / 0.0));
  place_cell_value(s, 3, 2, CellValue::error("#N/A"));
  s.print_area = "A1:B2,D1:E2";
  s.print_titles = "1:1";
  s.auto_filter = AutoFilterSpec{{0, 0, 3, 1}, {}};
  m.defined_names.push_back({odd, odd, std::nullopt, true});
  StyleEngine e = new_style_engine();
  StyleSpec st;
  st.font = FontSpec{};
  st.font->name = odd;
  st.fill = FillSpec{};
  st.fill->kind = FillSpec::Kind::LinearGradient;
  st.fill->stops = {{ColorSpec::rgb(0xFF000000), 0}, {ColorSpec::indexed(5), 1}};
  st.num_fmt = odd;
  st.alignment = AlignmentSpec{};
  st.alignment->horizontal = odd;
  st.protection = CellProtectionSpec{false, true};
  register_named_style(e, odd, st, 7);
  // Set only after registration, so the spec handed to register_named_style does not refer to a
  // named style itself.
  st.named_style = odd;
  s.rows[0].cells[0].style_spec = st;
  // Has to follow the style_spec assignment above and come before the sheet is emitted, because it
  // works from the specs stored in the cells.
  assign_cell_styles(e, m.sheets);
  DxfSpec d;
  d.num_fmt = std::make_pair(170u, odd);
  d.border = BorderSpec{};
  d.border->left = BorderSideSpec{odd, ColorSpec::rgb(1)};
  register_dxf(e, d);
  SharedStringTable sst;
  PartCounters counters;
  XmlBuf sheet_xml, sst_sheet;
  emit_worksheet(m.sheets[0], false, true, false, sst, counters, 0x7, nullptr, {}, sheet_xml);
  // Differs from the call before only in the second argument. Both share sst and counters, and sst
  // is turned into its own part only after both have run.
  emit_worksheet(m.sheets[0], true, true, false, sst, counters, 0x7, nullptr, {}, sst_sheet);
  XmlBuf grid;
  // A 2 by 2 grid holding 1, NaN, negative infinity and 4, so two of its four cells are not
  // finite.
  write_grid_sheet(grid, DenseGrid{"G", std::make_shared<const std::vector<double>>(std::vector<double>{1, 0.0 / 0.0, -1.0 / 0.0, 4}), 2, 2});
  DocProps p;
  p.title = odd;
  p.company = odd;
  p.custom = {{odd, odd}};
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"sheet.xml", sheet_xml},
      {"sheet_sst.xml", sst_sheet},
      {"sharedStrings.xml", write_shared_strings(sst)},
      {"grid.xml", grid},
      {"styles.xml", write_styles_xml(e)},
      {"workbook.xml", write_workbook_xml(m, {{odd, 1}}, {odd}, {{0, 0}}, {"rId9"})},
      {"workbook.xml.rels", write_workbook_rels(1, 1, 1, true, {{0, 0}}, {"rId9"})},
      {"package.rels", write_package_rels(true)},
      {"content_types.xml", write_content_types(1, 1, true, true, true, {{"png", "image/png"}}, {{"/x.xml", "t"}})},
      {"core.xml", write_core_props(p, odd)},
      {"app.xml", write_app_props(p, {odd, "b"})},
      {"custom.xml", write_custom_props(p.custom)},
  };
  // Stops at the first part that cannot be written, leaving the earlier files in place.
  for (const auto& [name, text] : parts)
    if (!write_file(dir + "/" + name, text)) return false;
  return true;
}

}  // namespace

// Exit status 2 means that the output directory is missing from the arguments, 1 that some step
// failed, and 0 that all succeeded. Each step is guarded by ok, so nothing more is written after a
// failure.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string dir = argv[1];
  auto parts = sample_parts();
  bool ok = write_builder(dir + "/builder.zip", parts);
  // Media parts are stored (method 0) and the others deflated (method 8). Searching backwards from
  // position 0 makes rfind a prefix test: "xl/media/image1.png" gives 0, while "tiny.txt" gives
  // npos.
  ok = ok && write_stream(dir + "/stream.zip", [&](ZipStreamWriter& w) {
         for (auto& [n, d] : parts)
           if (!zip_stream_add_entry(w, n, d, n.rfind("xl/media/", 0) == 0 ? 0 : 8).ok()) return false;
         return true;
       });
  std::vector<std::pair<std::string, std::string>> many;
  // 65,535 is the largest 16-bit value, the width of the entry count in the classic zip end
  // record. Names run from f0 to f65534, and each entry holds its own number.
  for (int i = 0; i < 65535; ++i) many.emplace_back("f" + std::to_string(i), std::to_string(i));
  ok = ok && write_builder(dir + "/many.zip", many);
  ok = ok && write_stream(dir + "/many_stream.zip", [&](ZipStreamWriter& w) {
         for (auto& [n, d] : many)
           if (!zip_stream_add_entry(w, n, d, 8).ok()) return false;
         return true;
       });
  // Every character XML 1.0 forbids, inside element text and an attribute.
  std::string forbidden;
  // Adds 29 bytes: the 32 below 0x20 less tab, line feed and carriage return. push_back keeps the
  // zero byte, which would end a C string literal.
  for (int c = 0; c < 0x20; ++c)
    if (c != 0x09 && c != 0x0A && c != 0x0D) forbidden.push_back(static_cast<char>(c));
  // U+FFFE and U+FFFF in UTF-8, then characters that need escaping, and finally literal text that
  // looks like an OOXML character escape.
  forbidden += "\xEF\xBF\xBE\xEF\xBF\xBF & < > \" ' tab\t end _x0041_";
  XmlBuf doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root a=\"";
  escape_xml(doc, forbidden, true);
  // The second attribute takes the string-returning function, so the document covers both escaping
  // functions, and escape_xml in both of its modes.
  doc += "\" b=\"" + escape_xml_string(forbidden) + "\">";
  escape_xml(doc, forbidden, false);
  doc += "</root>";
  ok = ok && write_file(dir + "/escaped.xml", doc);
  ok = ok && write_parts(dir);
  if (argc > 2 && std::string(argv[2]) == "big") {
    // One stored entry above 4 GiB, written in pieces, then a small one after it.
    ok = ok && write_stream(dir + "/big.zip", [](ZipStreamWriter& w) {
           if (!zip_stream_start_entry(w, "big.bin", 0).ok()) return false;
           std::string chunk(1 << 24, 'z');
           // 257 chunks of 16,777,216 bytes make 4,311,744,512 bytes, one chunk more than 4 GiB.
           // The entry is stored, so the one after it also starts beyond the reach of a 32-bit
           // offset.
           for (int i = 0; i < 257; ++i)
             if (!zip_stream_write(w, chunk).ok()) return false;
           return zip_stream_add_entry(w, "after.txt", "after", 8).ok();
         });
  }
  return ok ? 0 : 1;
}
