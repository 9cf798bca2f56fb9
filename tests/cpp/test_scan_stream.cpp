#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <sstream>
#include <string>

#include "deflate_helpers.h"
#include "package/entrystream.h"
#include "package/sst.h"
#include "package/zipmin.h"
#include "turbo/scan/scan.h"
#include "turbo/scan/scan_stream.h"
#include "write/deflate.h"
#include "scan_helpers.h"

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;
using movir::Result;
using movir::package::test_support::crc_of;
using movir::package::test_support::zlib_deflate;
using movir::package::test_support::zlib_deflate_fixed_then_dynamic;
using movir::package::test_support::zlib_deflate_with;
using movir::turbo::test_support::describe;

namespace {

std::string deflated(const std::string& text) {
  auto d = movir::write::deflate_entry(std::string_view(text), 5);
  EXPECT_EQ(d.method, 8);
  return d.bytes;
}

std::string big_sst_xml() {
  std::string x = "<sst>";
  for (int i = 0; i < 40; ++i) x += "<si><t>" + std::string(300 + i * 7, char('a' + i % 26)) + "</t></si>";
  return x + "</sst>";
}

std::string sheet(const std::string& data, const std::string& tail = "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells></worksheet>") {
  return "<?xml version=\"1.0\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<dimension ref=\"A1:C9\"/><sheetData>" + data + tail;
}

// Rows of varied length and kind: numbers, shared and inline strings,
// formulas (plain and shared), styles, row properties, errors, booleans.
std::string mixed_rows(int n, bool numbered) {
  std::mt19937 rng(11);
  std::string rows = "\n  ";
  for (int r = 1; r <= n; ++r) {
    const std::string R = std::to_string(r);
    rows += numbered ? "<row r=\"" + R + "\"" : std::string("<row");
    if (r % 9 == 0) rows += " ht=\"21\" customHeight=\"1\"";
    if (r % 13 == 0) {
      rows += "/>";
      continue;
    }
    rows += ">";
    const int cells = 1 + static_cast<int>(rng() % 5);
    for (int c = 0; c < cells; ++c) {
      const std::string ref = numbered ? " r=\"" + std::string(1, char('A' + c)) + R + "\"" : "";
      switch ((r + c) % 7) {
        case 0: rows += "<c" + ref + " t=\"s\"><v>" + std::to_string(rng() % 40) + "</v></c>"; break;
        case 1: rows += "<c" + ref + " t=\"inlineStr\"><is><t>in &amp; " + std::string(rng() % 200, 'x') + "</t></is></c>"; break;
        case 2: rows += "<c" + ref + " s=\"" + std::to_string(rng() % 4) + "\"><f>A" + R + "*2</f><v>" + R + "</v></c>"; break;
        case 3: rows += "<c" + ref + " t=\"e\"><v>#N/A</v></c>"; break;
        case 4: rows += "<c" + ref + " t=\"b\"><v>1</v></c>"; break;
        case 5:
          if (numbered && r % 2 == 0) rows += "<c" + ref + "><f t=\"shared\" si=\"0\"" + (r == 2 ? " ref=\"F2:F40\">B2+1" : ">") + "</f><v>3</v></c>";
          else rows += "<c" + ref + "><v>" + std::to_string(rng() % 100000) + ".25</v></c>";
          break;
        default: rows += "<c" + ref + "><v>" + std::to_string(r * 1.5) + "</v></c>"; break;
      }
    }
    rows += "</row>\n  ";
  }
  return rows;
}

struct Shape {
  const char* name;
  std::string text;
};

std::vector<Shape> shapes() {
  return {
      {"one row", sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c></row>")},
      {"numbered rows", sheet(mixed_rows(120, true))},
      {"rows without r", sheet(mixed_rows(90, false))},
      {"empty rows and blanks", sheet("   \n\t  <row r=\"1\"/><row r=\"3\"/>  <row r=\"4\"></row>\n\n   ")},
      {"no rows, only blanks", sheet(std::string(3000, ' '))},
      {"huge inline string", sheet("<row r=\"1\"><c t=\"inlineStr\"><is><t>h</t></is></c></row><row r=\"2\"><c t=\"inlineStr\"><is><t>" +
                                   std::string(5000, 'q') + "</t></is></c><c><v>2</v></c></row><row r=\"3\"><c><v>3</v></c></row>")},
      // The cell data's end tag with blanks before its ">": a few, and more
      // than a piece and the look-ahead hold.
      {"blanks in the end tag", sheet(mixed_rows(120, true), "</sheetData \n\t><mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells></worksheet>")},
      {"a long run of blanks in the end tag", sheet(mixed_rows(90, false), "</sheetData" + std::string(300, ' ') + "></worksheet>")},
      {"no rows, a long run of blanks in the end tag", sheet(std::string(3000, ' '), "</sheetData" + std::string(5000, '\n') + "></worksheet>")},
  };
}

ScanOptions all_options() {
  ScanOptions o;
  o.want_styles = o.want_formulas = o.want_row_dims = o.want_around = true;
  return o;
}

// The CRC-32 the archive lists for a text.
std::uint32_t listed_crc(std::string_view text) { return crc32_of(text); }

Result<std::optional<StreamedSheet>, TurboError> stream(const std::string& payload, std::uint16_t method,
                                                        std::uint64_t declared, std::uint32_t crc,
                                                        const SharedStrings* sst, std::uint64_t piece,
                                                        std::size_t part = kStreamedScanPart) {
  StreamOptions o;
  o.piece_bytes = piece;
  o.scan_part = part;
  return scan_sheet_streamed(StreamedEntry{method, payload, declared, crc}, sst, all_options(),
                             [](std::string_view) { return true; }, o);
}

}  // namespace

// A part cut short, or with its cell data or a row left open, fails read as
// a stream with the error of the whole read, at the same byte of the part,
// whatever the piece size.
TEST(StreamedScan, CutOrOpenPartsFailAsWholeOnes) {
  const SharedStrings sst = scan_shared_strings(big_sst_xml()).value();
  const std::string good = sheet(mixed_rows(120, true));
  std::string open_row = good;
  open_row.erase(open_row.find("</row>", good.size() / 2), 6);
  std::string open_data = good;
  open_data.erase(open_data.find("</sheetData>"), 12);
  const std::string cases[] = {
      good.substr(0, good.size() / 2),
      good.substr(0, good.find("</sheetData>") + 12),
      good.substr(0, good.size() - 3),
      sheet(mixed_rows(40, true), ""),
      open_row,
      open_data,
  };
  for (const std::string& text : cases) {
    auto whole = scan_sheet(text, 1, &sst, all_options());
    ASSERT_FALSE(whole.ok()) << text.size();
    const std::string packed = deflated(text);
    for (std::uint16_t method : {0, 8})
      for (std::uint64_t piece : {37, 256, 4096})
        for (std::size_t part : {std::size_t{1}, std::size_t{300}, kStreamedScanPart}) {
          auto got = stream(method == 0 ? text : packed, method, text.size(), listed_crc(text), &sst, piece, part);
          ASSERT_FALSE(got.ok()) << text.size() << " piece " << piece;
          EXPECT_EQ(got.error().text(), whole.error().text())
              << " method " << method << " piece " << piece << " part " << part;
        }
    // Inflated on several cores.
    StreamOptions several;
    several.parallel_min = 0;
    several.inflate_chunk = 4096;
    several.inflate_helpers = 3;
    several.scan_part = 300;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    auto got = scan_sheet_streamed(StreamedEntry{8, packed, text.size(), crc}, &sst, all_options(),
                                   [](std::string_view) { return true; }, several);
    ASSERT_FALSE(got.ok()) << text.size();
    EXPECT_EQ(got.error().text(), whole.error().text()) << " on several cores";
  }
}

TEST(StreamedScan, SameScanAndTextsAsTheWholePartForEveryPieceSize) {
  const SharedStrings sst = scan_shared_strings(big_sst_xml()).value();
  for (const Shape& shape : shapes()) {
    const std::string& text = shape.text;
    auto whole = scan_sheet(text, 1, &sst, all_options());
    ASSERT_TRUE(whole.ok()) << shape.name;
    const std::string want = describe(*whole);
    // The head and tail as the feature readers read them.
    ASSERT_TRUE(whole->plain_around.has_value()) << shape.name;
    const std::string want_head(whole->plain_around->head());
    const std::string want_tail(whole->plain_around->tail());
    const std::string packed = deflated(text);
    for (std::uint16_t method : {0, 8}) {
      const std::string& payload = method == 0 ? text : packed;
      for (std::uint64_t piece : {1, 37, 100, 256, 999, 4096, 1 << 20})
        // Pieces scanned in parts as short as one row give the same scan.
        for (std::size_t part : {std::size_t{1}, std::size_t{97}, kStreamedScanPart}) {
          auto got = stream(payload, method, text.size(), listed_crc(text), &sst, piece, part);
          ASSERT_TRUE(got.ok()) << shape.name << " " << got.error().text();
          ASSERT_TRUE(got->has_value()) << shape.name;
          const StreamedSheet& s = **got;
          EXPECT_EQ(describe(s.scan), want)
              << shape.name << " method " << method << " piece " << piece << " part " << part;
          EXPECT_EQ(s.head, want_head) << shape.name;
          EXPECT_EQ(s.tail, want_tail) << shape.name;
        }
    }
  }
}

// A sheet written wholly under a prefix (as SDK-based producers write it) is
// read as a stream in place, with the scan of the same sheet spelled plainly
// and its head and tail without the prefix, for the feature readers.
TEST(StreamedScan, APrefixedSheetReadsAsItsPlainSpelling) {
  const SharedStrings sst = scan_shared_strings(big_sst_xml()).value();
  const std::string rows = mixed_rows(120, true);
  const std::string plain = sheet(rows);
  // Every element under x:, its end tags too; the tail keeps its merge.
  std::string prefixed;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    prefixed += plain[i];
    if (plain[i] == '<' && i + 1 < plain.size() && plain[i + 1] != '?' && plain[i + 1] != '!') {
      if (plain[i + 1] == '/') prefixed += plain[++i];
      prefixed += "x:";
    }
  }
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  prefixed.replace(prefixed.find(ns), ns.size(), "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"");
  ASSERT_NE(prefixed.find("<x:row r=\"2\""), std::string::npos);
  auto want = scan_sheet(plain, 1, &sst, all_options());
  ASSERT_TRUE(want.ok());
  const std::string packed = deflated(prefixed);
  for (std::uint64_t piece : {37, 999, 1 << 20})
    for (std::size_t part : {std::size_t{97}, kStreamedScanPart}) {
      auto got = stream(packed, 8, prefixed.size(), listed_crc(prefixed), &sst, piece, part);
      ASSERT_TRUE(got.ok()) << got.error().text();
      ASSERT_TRUE(got->has_value()) << piece;
      EXPECT_EQ(describe((*got)->scan), describe(*want)) << piece << " part " << part;
      EXPECT_EQ((*got)->head, "<?xml version=\"1.0\"?>\n<worksheet xmlns:x=\"http://schemas.openxmlformats.org/"
                               "spreadsheetml/2006/main\"><dimension ref=\"A1:C9\"/>");
      EXPECT_EQ((*got)->tail, "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells></worksheet>");
    }
  // The whole text read in place gives the same.
  auto whole = scan_sheet(prefixed, 3, &sst, all_options());
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_EQ(describe(*whole), describe(*want));
}

TEST(StreamedScan, ErrorsAreTheWholeReadsErrors) {
  const std::string text = sheet(mixed_rows(200, true));
  const std::string packed = deflated(text);
  const std::uint32_t crc = listed_crc(text);
  // Damage in the middle of the stream that the whole read detects (not every
  // damaged byte leaves invalid Deflate data).
  std::string corrupt;
  for (std::size_t at = packed.size() / 2; at + 1 < packed.size() && corrupt.empty(); ++at) {
    std::string c = packed;
    c[at] ^= 0xFF;
    c[at + 1] ^= 0xA5;
    if (!inflate_entry(8, c, text.size()).ok()) corrupt = c;
  }
  ASSERT_FALSE(corrupt.empty());
  std::string repetitive;
  for (int r = 1; r <= 3000; ++r) repetitive += "<row><c t=\"b\"><v>1</v></c></row>";
  const std::string flat = sheet(repetitive);
  const std::string flat_packed = deflated(flat);
  ASSERT_GT(flat.size(), 8 * flat_packed.size());
  std::string changed = text;
  changed[changed.rfind("<v>") + 3] ^= 1;  // a digit changed, the CRC-32 left as it was
  const std::string mismatch = "format error: worksheet: its data do not match the archive's checksum";
  const auto past = [](std::uint64_t declared) {
    return "format error: worksheet: its data run past the " + std::to_string(declared) + " bytes the archive lists";
  };
  const std::string shorter = "format error: worksheet: its data are " + std::to_string(text.size()) +
                             " bytes long where the archive lists " + std::to_string(text.size() + 1);
  struct Case {
    const char* name;
    std::string payload;
    std::uint64_t declared;
    std::uint32_t crc;
    std::string error;  // empty: the whole read's own
  };
  const std::vector<Case> cases = {
      {"truncated", packed.substr(0, packed.size() / 2), text.size(), crc, "inflate error: BadData"},
      {"corrupt", corrupt, text.size(), crc, ""},
      {"declared beyond what the payload can hold", packed, std::uint64_t{1} << 40, crc, ""},
      {"inflates past its declared size", flat_packed, flat.size() - 1, listed_crc(flat), past(flat.size() - 1)},
      {"declared far smaller than the text", packed, 10, crc, past(10)},
      {"declared larger than the text", packed, text.size() + 1, crc, shorter},
      {"no declared size", flat_packed, 0, listed_crc(flat), past(0)},
      {"a digit changed under the old CRC-32", deflated(changed), text.size(), crc, mismatch},
      {"garbage", std::string(5000, '\xff'), 0, 0, "inflate error: BadData"},
  };
  for (const Case& c : cases) {
    auto whole = read_entry("worksheet", LocatedEntry{c.payload, 8, c.declared, c.crc});
    ASSERT_FALSE(whole.ok()) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(whole.error().text(), c.error) << c.name;
    }
    for (std::uint64_t piece : {64, 1 << 20}) {
      auto got = stream(c.payload, 8, c.declared, c.crc, nullptr, piece);
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().text(), whole.error().text()) << c.name;
    }
  }
  auto method = stream(text, 12, text.size(), crc, nullptr, 64);
  ASSERT_FALSE(method.ok());
  EXPECT_EQ(method.error().text(), inflate_entry(12, text, text.size()).error().text());
}

TEST(StreamedScan, RowLimitErrorOfTheFirstFailingPiece) {
  std::string unnumbered;
  for (int r = 0; r < 1048577; ++r) unnumbered += "<row/>";
  // A row numbered past the limit, and rows placed by position alone past it
  // (which only the merge of the pieces finds out).
  const std::string past = "<row r=\"1048577\"><c><v>1</v></c></row><row r=\"1048578\"/>";
  for (const std::string& text : {sheet(mixed_rows(30, true) + past), sheet("<row><c><v>1</v></c></row>" + unnumbered)}) {
    auto whole = scan_sheet(text, 1, nullptr, all_options());
    ASSERT_FALSE(whole.ok());
    for (std::uint64_t piece : {100u, 1u << 20}) {
      auto got = stream(deflated(text), 8, text.size(), listed_crc(text), nullptr, piece);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), whole.error().text());
    }
  }
}

TEST(StreamedScan, ShapesOnlyTheWholePathReadsAreHandedBack) {
  const std::vector<std::string> texts = {
      "<worksheet><dimension ref=\"A1\"/></worksheet>",
      "<worksheet><sheetData/></worksheet>",
  };
  for (const std::string& t : texts) {
    auto got = stream(deflated(t + std::string(100, ' ')), 8, t.size() + 100, listed_crc(t + std::string(100, ' ')),
                      nullptr, 64);
    ASSERT_TRUE(got.ok()) << t;
    EXPECT_FALSE(got->has_value()) << t;
  }
  const std::string text = sheet(mixed_rows(5, true));
  StreamOptions o;
  o.piece_bytes = 64;
  auto refused = scan_sheet_streamed(StreamedEntry{0, text, text.size(), listed_crc(text)}, nullptr, {},
                                     [](std::string_view) { return false; }, o);
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(refused->has_value());
}

TEST(EntryStream, ReadsTheWholeEntryInPieces) {
  const std::string text = sheet(mixed_rows(300, true));
  for (std::uint16_t method : {0, 8}) {
    const std::string payload = method == 0 ? text : deflated(text);
    auto s = EntryStream::open("sheet.xml", LocatedEntry{payload, method, text.size(), listed_crc(text)});
    ASSERT_TRUE(s.ok());
    std::string out;
    while (true) {
      auto more = s->read(out, 333);
      ASSERT_TRUE(more.ok());
      if (!*more) break;
    }
    EXPECT_EQ(out, text);
    EXPECT_EQ(s->produced(), text.size());
  }
}

namespace {

// A scan or its error, as one comparable text.
std::string outcome(const Result<std::optional<StreamedSheet>, TurboError>& r) {
  if (!r) return "error: " + r.error().text();
  if (!r->has_value()) return "handed back";
  return (*r)->head + "\n" + (*r)->tail + "\n" + describe((*r)->scan);
}

std::string crc_text(const std::string& s) {
  return std::to_string(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

}  // namespace

TEST(StreamedScan, ReadOnSeveralCoresGivesTheSingleStreamsScanOrError) {
  const SharedStrings sst = scan_shared_strings(big_sst_xml()).value();
  const std::string large = sheet(mixed_rows(3000, true));
  const std::string small = sheet(mixed_rows(20, false));
  // Longer than a piece of inflated text, with row tags after the cell data
  // (in a comment), or a long tail without any.
  const std::string rows = mixed_rows(50000, true);
  std::string noise;
  for (int i = 0; i < 4000; ++i) noise += "<!-- <row r=\"" + std::to_string(i) + "\"><c><v>1</v></c></row> -->";
  const std::string rows_after = sheet(rows, "</sheetData>" + noise + "</worksheet>");
  const std::string long_tail = sheet(rows, "</sheetData><extLst>" + std::string(300000, ' ') + "</extLst></worksheet>");
  const std::string blank_close = sheet(rows, "</sheetData" + std::string(200000, ' ') + "></worksheet>");
  struct Entry {
    std::string name, payload;
    std::uint64_t declared;
    std::uint32_t crc;
    std::uint64_t chunk = 0;  // a chunk size to try besides the usual ones
  };
  std::vector<Entry> entries;
  for (const std::string* text : {&large, &small, &rows_after, &long_tail, &blank_close}) {
    const std::string packed = deflated(*text);
    const auto crc = static_cast<std::uint32_t>(std::stoul(crc_text(*text)));
    const std::string size = text == &large        ? "large "
                             : text == &small      ? "small "
                             : text == &rows_after ? "rows after the data, "
                             : text == &long_tail  ? "long tail, "
                                                   : "blanks in the end tag, ";
    auto add = [&](std::string what, std::string payload, std::uint64_t declared, std::uint32_t listed) {
      entries.push_back({size + what, std::move(payload), declared, listed});
    };
    add("intact", packed, text->size(), crc);
    if (text == &rows_after || text == &long_tail || text == &blank_close) continue;
    for (double at : {0.1, 0.5, 0.9}) {
      std::string flipped = packed;
      flipped[static_cast<std::size_t>(at * static_cast<double>(packed.size()))] ^= 0x10;
      add("a bit flipped at " + std::to_string(at), flipped, text->size(), crc);
    }
    std::string last = packed;
    last.back() ^= 0x01;
    add("the last byte changed", last, text->size(), crc);
    for (double at : {0.3, 0.7}) {
      const auto keep = static_cast<std::size_t>(at * static_cast<double>(packed.size()));
      add("cut at " + std::to_string(at), packed.substr(0, keep), text->size(), crc);
    }
    add("cut by one byte", packed.substr(0, packed.size() - 1), text->size(), crc);
    add("declared one byte short", packed, text->size() - 1, crc);
    add("declared as nothing", packed, 0, crc);
    add("declared beyond what the payload holds", packed, std::uint64_t{1} << 40, crc);
    add("a wrong listed CRC", packed, text->size(), crc ^ 0x400);
    add("bytes after the final block", packed + std::string(70000, '\x5a'), text->size(), crc);
  }
  // Streams whose blocks go on past a final one, and stored blocks, over a
  // text long enough that helpers begin well past where the first final
  // block ends. Each is listed as the text up to that block and as the whole.
  const std::string medium = sheet(mixed_rows(12000, true));
  const std::size_t half = medium.size() / 2;
  const std::string first = medium.substr(0, half);
  auto add_both = [&](const std::string& what, const std::string& payload, std::uint64_t chunk = 0) {
    entries.push_back({what + ", listed as its first part", payload, first.size(), crc_of(first), chunk});
    entries.push_back({what + ", listed as the whole", payload, medium.size(), crc_of(medium), chunk});
  };
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    const std::string codes = strategy == Z_FIXED ? " (fixed codes)" : "";
    add_both("two streams back to back" + codes,
             zlib_deflate(first, 6, strategy) + zlib_deflate(medium.substr(half), 6, strategy));
    add_both("a final empty stored block followed by more blocks" + codes,
             zlib_deflate_with(medium, half, std::string("\x01\x00\x00\xff\xff", 5), nullptr, 6, strategy));
    std::size_t at = 0;
    std::string final_coded = zlib_deflate_with(medium, half, "", &at, 6, strategy);
    final_coded[at] |= 1;  // the first block after the flush made final
    add_both("a final coded block followed by more blocks" + codes, final_coded);
  }
  // The first block a helper can begin at after the first stream lies more
  // than 64 KiB on, in the chunk where the first stream ends: the frontier
  // meets that end on its way to the helper.
  const std::string one = zlib_deflate(first, 6, Z_FIXED);
  const std::string second = medium.substr(half);
  add_both("two streams back to back, the second's first blocks fixed-code",
           one + zlib_deflate_fixed_then_dynamic(second, second.size() * 7 / 10), one.size() - 1000);
  const std::size_t third = medium.size() / 3;
  add_both("three streams back to back", zlib_deflate(first, 6) + zlib_deflate(medium.substr(half, third), 6) +
                                             zlib_deflate(medium.substr(half + third), 6));
  // Stored blocks, each a header byte, LEN, NLEN and LEN bytes: chunk
  // boundaries fall inside them. One with a Deflate stream among its bytes
  // gives helpers blocks to find inside stored data.
  const std::string stored = zlib_deflate(medium, 0);
  std::vector<std::size_t> lengths;  // where each block's LEN begins
  for (std::size_t at = 0; at + 5 <= stored.size();) {
    lengths.push_back(at + 1);
    const std::size_t len = static_cast<unsigned char>(stored[at + 1]) | static_cast<unsigned char>(stored[at + 2]) << 8;
    if (stored[at] & 1) break;
    at += 5 + len;
  }
  ASSERT_GT(lengths.size(), 8u);
  const std::size_t mid = lengths[lengths.size() / 2];
  entries.push_back({"stored blocks", stored, medium.size(), crc_of(medium)});
  std::string nlen = stored;
  nlen[mid + 3] ^= 0x01;
  entries.push_back({"a stored block whose NLEN is not its LEN's complement", nlen, medium.size(), crc_of(medium)});
  std::string both = stored;
  both[mid + 1] ^= 0x40;  // LEN and NLEN changed alike: they agree, and are wrong
  both[mid + 3] ^= 0x40;
  entries.push_back({"a stored block whose LEN and NLEN agree and are wrong", both, medium.size(), crc_of(medium)});
  const std::string holding = sheet(mixed_rows(3000, true), "</sheetData><extLst>" + zlib_deflate(medium, 6) +
                                                                "</extLst></worksheet>");
  entries.push_back({"stored blocks holding a Deflate stream", zlib_deflate(holding, 0), holding.size(),
                     crc_of(holding)});
  for (const Entry& e : entries) {
    StreamOptions single;
    single.piece_bytes = 999;
    single.parallel_min = UINT64_MAX;
    const std::string want = outcome(scan_sheet_streamed(StreamedEntry{8, e.payload, e.declared, e.crc}, &sst,
                                                         all_options(), [](std::string_view) { return true; }, single));
    for (std::uint64_t chunk : {std::uint64_t{4096}, std::uint64_t{32768}, e.chunk}) {
      if (chunk == 0) continue;
      for (std::size_t helpers : {1u, 3u, 7u}) {
        // Pieces scanned in parts far shorter than themselves, several at
        // once, with the end of the cell data looked for in each part.
        for (std::size_t part : {kStreamedScanPart, std::size_t{2000}}) {
          if (part != kStreamedScanPart && chunk != 4096) continue;
          StreamOptions several = single;
          several.parallel_min = 0;
          several.inflate_chunk = chunk;
          several.inflate_helpers = helpers;
          several.scan_part = part;
          const std::string got = outcome(scan_sheet_streamed(StreamedEntry{8, e.payload, e.declared, e.crc}, &sst,
                                                              all_options(), [](std::string_view) { return true; },
                                                              several));
          ASSERT_TRUE(got == want) << e.name << ", chunk " << chunk << ", helpers " << helpers << ", part " << part
                                   << "\n" << got.substr(0, 200) << "\nwhere the single stream gives\n"
                                   << want.substr(0, 200);
        }
      }
    }
  }
}

namespace {

// Rows of numbers and inline strings, the same cells in three spellings:
// plain; with the sheet's own namespace under prefixes (declared on the root
// for some cells, on rows for themselves or their cells, and on the first
// row when `lead` says so); with newlines and runs of blanks in every tag.
std::string spelled_rows(int n, const std::string& how, bool lead = false) {
  const std::string M = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  std::string out = "<worksheet xmlns=\"" + M + "\" xmlns:x=\"" + M + "\"><dimension ref=\"A1\"/><sheetData>";
  for (int r = 1; r <= n; ++r) {
    const std::string R = std::to_string(r);
    const bool row_prefixed = how == "prefixed" && (r % 7 == 3 || (lead && r == 1));
    const bool cells_prefixed = how == "prefixed" && r % 5 == 2;
    const std::string row = row_prefixed ? "y:row" : "row";
    const std::string c = cells_prefixed ? "z:c" : "c";
    if (how == "blanks") out += "<row\n r =\"" + R + "\"\tspans=\"1:3\"\n>";
    else
      out += "<" + row + (row_prefixed ? " xmlns:y=\"" + M + "\"" : "") + (cells_prefixed ? " xmlns:z=\"" + M + "\"" : "") +
             " r=\"" + R + "\">";
    for (int k = 0; k < 3; ++k) {
      const std::string ref = std::string(1, char('A' + k)) + R;
      const std::string cell = how == "prefixed" && k == 1 && r % 3 == 0 ? "x:c" : c;
      const std::string v = cell == "x:c" ? "x:v" : "v";
      if (how == "blanks") {
        out += "<c\n\tr=\"" + ref + "\"\n  s=\"0\"" + (k == 2 ? "\n t = \"inlineStr\" >" : "  >");
        out += k == 2 ? "<is><t>t" + R + "</t></is></c\n>" : "<v>" + R + "." + std::to_string(k) + "</v ></c>";
        continue;
      }
      out += "<" + cell + " r=\"" + ref + "\"" + (k == 2 ? " t=\"inlineStr\">" : ">");
      out += k == 2 ? "<is><t>t" + R + "</t></is>" : "<" + v + ">" + R + "." + std::to_string(k) + "</" + v + ">";
      out += "</" + cell + ">";
    }
    out += how == "blanks" ? "</row \n>" : "</" + row + ">";
  }
  return out + "</sheetData></worksheet>";
}

}  // namespace

// The cell data in another spelling gives the scan of its plain spelling, on
// every path: the whole text, the single stream in pieces of any size, and
// the stream read on several cores, a part whose first row is prefixed
// included (its first piece is read from there).
TEST(StreamedScan, PrefixedNamesAndBlanksReadAsThePlainSpelling) {
  const std::string plain = spelled_rows(3000, "plain");
  auto want = scan_sheet(plain, 1, nullptr, all_options());
  ASSERT_TRUE(want.ok());
  const std::string expected = describe(*want);
  for (const std::string& text : {spelled_rows(3000, "prefixed"), spelled_rows(3000, "blanks"),
                                  spelled_rows(3000, "prefixed", true)}) {
    for (std::uint64_t chunks : {1, 3, 8}) {
      auto whole = scan_sheet(text, chunks, nullptr, all_options());
      ASSERT_TRUE(whole.ok()) << whole.error().text();
      EXPECT_EQ(describe(*whole), expected) << text.substr(0, 300) << " in " << chunks;
    }
    const std::string packed = deflated(text);
    for (std::uint64_t piece : {97, 4096, 1 << 20}) {
      auto got = stream(packed, 8, text.size(), listed_crc(text), nullptr, piece, 300);
      ASSERT_TRUE(got.ok()) << got.error().text();
      ASSERT_TRUE(got->has_value()) << piece;
      EXPECT_EQ(describe((*got)->scan), expected) << text.substr(0, 300) << " piece " << piece;
    }
    StreamOptions several;
    several.parallel_min = 0;
    several.inflate_chunk = 4096;
    several.inflate_helpers = 3;
    several.scan_part = 300;
    auto got = scan_sheet_streamed(StreamedEntry{8, packed, text.size(), listed_crc(text)}, nullptr, all_options(),
                                   [](std::string_view) { return true; }, several);
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(describe((*got)->scan), expected) << " on several cores";
  }
}
