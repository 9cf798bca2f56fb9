// Fuzz target: the .ods and .xlsb readers of the reading API. The first byte
// picks the part the rest stands for: 0 an .ods content.xml; 1 to 4 the
// sheet, workbook, shared-strings or styles part of an .xlsb package whose
// other parts are small and valid. Every sheet is read; nothing may crash or
// hang, every stored cell lies inside its range and every text is UTF-8.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "reading/excelreader.h"
#include "util/utf8.h"
#include "write/zip.h"

namespace {

// A trap ends the process in every build, whereas assert disappears under NDEBUG, so a broken rule
// is reported by the fuzzer as a crash.
void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Frames a payload as type, byte length, then the bytes. Both numbers are written seven bits at a
// time, lowest first, with the high bit set while more follow: 156 becomes 9C 01. The loop runs at
// least once, so type 0 or an empty payload still writes one zero byte.
std::string record(std::uint32_t type, std::string_view payload) {
  std::string out;
  auto varint = [&](std::uint32_t n) {
    do {
      const auto b = static_cast<char>(n & 0x7F);
      n >>= 7;
      out += static_cast<char>(b | (n ? 0x80 : 0));
    } while (n);
  };
  varint(type);
  varint(static_cast<std::uint32_t>(payload.size()));
  out += payload;
  return out;
}

// Shifting puts the lowest byte first whatever the host's byte order.
std::string u32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The prefix counts characters, not bytes, and each character takes two bytes: "S" gives 01 00 00
// 00 53 00. This holds for ASCII input only, as every byte becomes a unit of its own.
std::string wide(std::string_view ascii) {
  std::string s = u32(static_cast<std::uint32_t>(ascii.size()));
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

// Builds the package with the fuzzed bytes in place of the one part that mode (1 to 4) selects, so
// the reader gets past the other parts to reach it.
std::string package(std::uint8_t mode, std::string_view part) {
  using namespace movir::write;
  // The ids rId1 and rId2 must match those in workbook.bin.rels below, which lead to the two sheet
  // parts.
  const std::string workbook = record(156, u32(0) + u32(1) + wide("rId1") + wide("S")) +
                               record(156, u32(1) + u32(2) + wide("rId2") + wide("H"));
  const std::string sheet = record(0, u32(0) + std::string(13, '\0')) + record(7, u32(0) + u32(0) + u32(0)) +
                            record(5, u32(1) + u32(1) + std::string("\0\0\0\0\0\0\xf8\x3f", 8));
  const std::string sst = record(19, std::string(1, '\0') + wide("text"));
  const std::string styles = record(617, u32(2)) + record(47, std::string(16, '\0')) +
                             record(47, std::string("\0\0\x0e\0", 4) + std::string(12, '\0')) + record(618, "");
  ZipArchiveBuilder b;
  b.level = 0;
  add_zip_entry(b, "_rels/.rels",
                "<Relationships><Relationship Id=\"rId1\" Type=\"x/officeDocument\" Target=\"xl/workbook.bin\"/>"
                "</Relationships>");
  add_zip_entry(b, "xl/_rels/workbook.bin.rels",
                "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.bin\"/>"
                "<Relationship Id=\"rId2\" Type=\"x/worksheet\" Target=\"worksheets/sheet2.bin\"/></Relationships>");
  add_zip_entry(b, "xl/workbook.bin", mode == 2 ? part : std::string_view(workbook));
  add_zip_entry(b, "xl/worksheets/sheet1.bin", mode == 1 ? part : std::string_view(sheet));
  // The second sheet stays valid in every mode, so mode 1 also reads a sound sheet beside the
  // fuzzed one.
  add_zip_entry(b, "xl/worksheets/sheet2.bin", sheet);
  add_zip_entry(b, "xl/sharedStrings.bin", mode == 3 ? part : std::string_view(sst));
  add_zip_entry(b, "xl/styles.bin", mode == 4 ? part : std::string_view(styles));
  return assemble_zip_archive(std::move(b));
}

void check(const movir::formats::Range& r) {
  std::uint64_t n = 0;
  r.for_each([&](std::uint64_t row, std::uint64_t col, const movir::formats::Cell& c) {
    require(row < r.height() && col < r.width());
    if (c.kind == movir::formats::CellKind::String || c.kind == movir::formats::CellKind::DateTimeIso ||
        c.kind == movir::formats::CellKind::DurationIso)
      require(movir::utf8::valid(r.text(c)));
    ++n;
  });
  // Catches cells that are counted as stored but not visited, or the reverse.
  require(n == r.stored());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no mode, and size - 1 below would wrap around.
  if (size == 0) return 0;
  // The remainder gives every byte value a mode: 7 gives 2, the workbook part.
  const std::uint8_t mode = data[0] % 5;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string zip;
  if (mode == 0) {
    movir::write::ZipArchiveBuilder b;
    b.level = 0;
    movir::write::add_zip_entry(b, "content.xml", rest);
    zip = movir::write::assemble_zip_archive(std::move(b));
  } else {
    zip = package(mode, rest);
  }
  auto bytes = std::make_shared<movir::mem::ByteVec>(zip.begin(), zip.end());
  auto opened = movir::reading::open_format(
      mode == 0 ? movir::formats::FileFormat::Ods : movir::formats::FileFormat::Xlsb, bytes);
  // Refusing the input is a valid outcome; the checks below apply only to what opens.
  if (!opened) return 0;
  auto& wb = **opened;
  for (const auto& n : wb.defined_names()) require(movir::utf8::valid(n.name) && movir::utf8::valid(n.formula));
  for (const auto& s : wb.sheets()) {
    require(movir::utf8::valid(s.name));
    if (auto r = wb.read_range(s.name)) check(*r);
  }
  return 0;
}
