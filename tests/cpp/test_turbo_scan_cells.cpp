// The scanner's cell reading against independent readings: numbers as the
// C library reads them, texts decoded by hand, over bodies and tags of every
// length around the eight-byte steps the scanner takes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "turbo/scan/scan.h"
#include "turbo/scan/values.h"

using namespace movir::turbo;
using State = ColumnBuffer::State;

namespace {

SheetScan scan_rows(const std::string& rows) {
  const std::string part = "<worksheet xmlns:xr=\"urn:xr\"><sheetData><row r=\"1\"/>" + rows + "</sheetData></worksheet>";
  auto r = scan_sheet(part, 1, nullptr, ScanOptions{});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : SheetScan{};
}

// strtod's value for a text it reads whole, else nothing.
std::optional<double> c_library(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// Each text in its own row of column A, as "<v>text</v>".
void expect_numbers(const std::vector<std::string>& values) {
  std::string rows;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string r = std::to_string(i + 2);
    rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + values[i] + "</v></c></row>";
  }
  const SheetScan s = scan_rows(rows);
  ASSERT_EQ(s.columns.size(), 1u);
  const ColumnBuffer& c = s.columns[0];
  ASSERT_EQ(c.state, State::Number);
  ASSERT_EQ(c.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto want = c_library(values[i]);
    ASSERT_EQ(c.valid_at(i), want.has_value()) << values[i];
    if (!want) continue;
    // Bit for bit: the sign of a zero counts.
    double got = c.numbers[i];
    EXPECT_EQ(std::memcmp(&got, &*want, sizeof got), 0) << values[i] << " read as " << got;
  }
}

}  // namespace

TEST(ScanCells, NumberShapes) {
  expect_numbers({"0", "-0", "0.0", "-0.000", "7", "1.5", "-1.5", "00012.5000", "134.3642441124012",
                  "28.34747652200631", "9.204938554384977", "0.1", "0.3", "123456789", "12345678", "1234567",
                  "9007199254740992", "9007199254740993", "-9007199254740993", "1234567890123456789",
                  "12345678901234567890", "0.1234567890123456789", "1.0000000000000000000001",
                  "0.0000000000000000000001", "0.00000000000000000000001", "4.35", "1e5", "1.5E-3", "+5",
                  // not numbers
                  "", "-", ".", "1.2.3", "--1", "1-", "1,5", "12a"});
}

TEST(ScanCells, NumbersAsWritersPrintThem) {
  // Shortest and 17-digit forms of random values of every magnitude.
  std::mt19937_64 rng(7);
  std::vector<std::string> values;
  char buf[64];
  for (int i = 0; i < 4000; ++i) {
    double v;
    switch (i % 4) {
      case 0: v = std::uniform_real_distribution<double>(0, 1000)(rng); break;
      case 1: v = -std::uniform_real_distribution<double>(0, 1)(rng); break;
      case 2: v = std::ldexp(std::uniform_real_distribution<double>(1, 2)(rng), static_cast<int>(rng() % 120) - 60); break;
      default: v = static_cast<double>(rng() % 100000000) / 100; break;
    }
    std::snprintf(buf, sizeof buf, i % 2 ? "%.17g" : "%.15g", v);
    values.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(rng() % 23), v);
    values.emplace_back(buf);
  }
  expect_numbers(values);
}

TEST(ScanCells, InlineTextsAroundEveryStep) {
  // A text of every length up to 20 with an escape at every place: the
  // escape decodes wherever it falls against the scanner's steps.
  struct Escape {
    std::string written, read;
  };
  const std::vector<Escape> escapes = {{"", ""}, {"&amp;", "&"}, {"_x0041_", "A"}, {"\r\n", "\n"}, {"_", "_"}};
  std::string rows;
  std::vector<std::string> want;
  std::size_t row = 2;
  for (const Escape& e : escapes) {
    for (std::size_t n = 0; n <= 20; ++n) {
      for (std::size_t at = 0; at <= n; ++at) {
        const std::string plain(n, 'w');
        const std::string text = plain.substr(0, at) + e.written + plain.substr(at);
        const std::string r = std::to_string(row++);
        rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>";
        want.push_back(plain.substr(0, at) + e.read + plain.substr(at));
        if (e.written.empty()) break;
      }
    }
  }
  const SheetScan s = scan_rows(rows);
  ASSERT_EQ(s.columns.size(), 1u);
  ASSERT_EQ(s.columns[0].state, State::Text);
  ASSERT_EQ(s.columns[0].ids.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(s.strings.get(s.columns[0].ids[i]), want[i]) << i;
}

TEST(ScanCells, TagsOfManyShapes) {
  // Attribute order, white space, quotes, names that are not read and
  // values of every length; the column comes from r, the type from t.
  const SheetScan s = scan_rows(
      "<row r=\"2\">"
      "<c r=\"B2\" s=\"3\" t=\"inlineStr\"><is><t>x</t></is></c>"
      "<c t=\"inlineStr\" r=\"D2\"><is><t>y</t></is></c>"
      "<c xr:uid=\"{ABCDEF01-2345-6789}\" r=\"F2\"><v>6</v></c>"
      "<c cm='1' r='J2'><v>10</v></c>"
      "<c r = \"L2\"\tt\n=\"n\"><v>12</v></c>"
      "<c  r=\"N2\" ><v>14</v></c>"
      "<c r=\"P2\" x=\"a>b\" t=\"inlineStr\"><is><t>p</t></is></c>"
      "<c r=\"ABC2\"   t=\"n\"  ><v>11</v></c>"
      "</row>");
  ASSERT_EQ(s.columns.size(), 731u);  // ABC is column 731
  EXPECT_EQ(s.strings.get(s.columns[1].ids[0]), "x");
  EXPECT_EQ(s.strings.get(s.columns[3].ids[0]), "y");
  EXPECT_EQ(s.columns[5].numbers[0], 6);
  EXPECT_EQ(s.columns[9].numbers[0], 10);
  EXPECT_EQ(s.columns[11].numbers[0], 12);
  EXPECT_EQ(s.columns[13].numbers[0], 14);
  EXPECT_EQ(s.strings.get(s.columns[15].ids[0]), "p");
  EXPECT_EQ(s.columns[730].numbers[0], 11);
}

TEST(ScanCells, MalformedTagsAreRefusedWhereTheyBreak) {
  // An XML parser refuses these; read on, a value would be taken from the
  // wrong place.
  const std::string head = "<worksheet><sheetData><row r=\"1\"/><row r=\"2\">";
  const struct {
    const char* cell;
    const char* where;
    const char* what;
  } cases[] = {
      {"<c cm=1 r=\"J2\"><v>10</v></c>", "1 r=", "<c> has a malformed attribute"},
      {"<c r=\"L2\" t=inlineStr><v>12</v></c>", "inlineStr>", "<c> has a malformed attribute"},
      {"<c r=\"P2\" =\"x\"><v>1</v></c>", "=\"x", "<c> has a malformed attribute"},
  };
  for (const auto& c : cases) {
    const std::string part = head + c.cell + "</row></sheetData></worksheet>";
    auto r = scan_sheet(part, 1, nullptr, ScanOptions{});
    ASSERT_FALSE(r.ok()) << c.cell;
    EXPECT_NE(r.error().text().find("is broken at byte " + std::to_string(part.find(c.where)) + " (" + c.what + ")"),
              std::string::npos)
        << r.error().text();
  }
}

TEST(ScanCells, NumberColumnsJoinAcrossPiecesAtAnyRow) {
  // Row r holds r / 4 unless r is a multiple of 5 (an empty cell) or of 7
  // (no row at all); pieces end wherever the cut falls, most of them inside
  // a word of the validity bits.
  std::string rows;
  const int last = 701;  // a row that is there
  for (int r = 2; r <= last; ++r) {
    if (r % 7 == 0) continue;
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"" + (r % 5 == 0 ? "/>" : "><v>" + std::to_string(r / 4.0) + "</v></c>") +
            "</row>";
  }
  const std::string part = "<worksheet xmlns:xr=\"urn:xr\"><sheetData><row r=\"1\"/>" + rows + "</sheetData></worksheet>";
  for (std::uint64_t pieces : {1, 2, 3, 5, 9, 16, 41}) {
    auto r = scan_sheet(part, pieces, nullptr, ScanOptions{});
    ASSERT_TRUE(r.ok());
    const ColumnBuffer& c = r.value().columns.at(0);
    ASSERT_EQ(c.state, State::Number);
    ASSERT_EQ(c.size(), static_cast<std::uint64_t>(last - 1)) << pieces;
    for (int row = 2; row <= last; ++row) {
      const std::size_t i = static_cast<std::size_t>(row - 2);
      const bool held = row % 7 != 0 && row % 5 != 0;
      ASSERT_EQ(c.valid_at(i), held) << pieces << " pieces, row " << row;
      if (held) ASSERT_EQ(c.numbers[i], row / 4.0);
      else ASSERT_TRUE(std::isnan(c.numbers[i]));
    }
    for (std::uint64_t b = c.size(); b < c.validity.size() * 64; ++b)
      ASSERT_FALSE(c.valid_at(b)) << "a bit past the end is set";
  }
}

TEST(ScanCells, TextsDifferingInOneByteStayApartAtEveryLength) {
  // Texts of every length up to 40, each differing from the others of its
  // length in one byte at a different place: all distinct, found again as
  // the same numbers.
  StringInterner in;
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= 40; ++n) {
    texts.emplace_back(n, 'a');
    for (std::size_t at = 0; at < n; ++at) {
      std::string t(n, 'a');
      t[at] = 'b';
      texts.push_back(t);
    }
  }
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(in.intern(texts[i]), i) << texts[i];
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(in.intern(texts[i]), i) << texts[i];
    EXPECT_EQ(in.get(static_cast<std::uint32_t>(i)), texts[i]);
  }
}

TEST(ScanCells, TextColumnsKeepEveryNullInTheArrowArray) {
  // 45 rows, a text in row r unless r is a multiple of 3 (an empty cell) or
  // of 7 (no cell), over whole and part bytes of the validity bitmap.
  std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c></row>";
  for (int r = 2; r <= 46; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\">";
    if (r % 7 == 0) rows += "<c r=\"B" + n + "\"><v>1</v></c>";
    else if (r % 3 == 0) rows += "<c r=\"A" + n + "\" t=\"inlineStr\"/>";
    else rows += "<c r=\"A" + n + "\" t=\"inlineStr\"><is><t>t" + std::to_string(r % 4) + "</t></is></c>";
    rows += "</row>";
  }
  auto scan = scan_sheet("<worksheet><sheetData>" + rows + "</sheetData></worksheet>", 3, nullptr, ScanOptions{});
  ASSERT_TRUE(scan.ok());
  auto v = build_values_batch(std::move(scan).value());
  ASSERT_TRUE(v.ok());
  const auto& a = *v.value().arrays.at(0);
  ASSERT_EQ(a.length(), 45);
  for (int r = 2; r <= 46; ++r) {
    const bool held = r % 7 != 0 && r % 3 != 0;
    ASSERT_EQ(a.is_null(r - 2), !held) << "row " << r;
    if (held) {
      EXPECT_EQ(a.string(r - 2), "t" + std::to_string(r % 4)) << "row " << r;
    }
  }
}

TEST(ScanCells, ManyShortTextsRepeatedKeepTheirOwnStrings) {
  // More distinct short texts than any small table of them holds, each seen
  // several times and in an order that keeps them colliding: every cell
  // reads back as its own text, and equal texts share a number.
  std::string rows;
  std::vector<std::string> want;
  for (int r = 2; r < 3000; ++r) {
    const int k = (r * 7919) % 1500;
    std::string text = std::to_string(k);
    text = text.substr(0, static_cast<std::size_t>(k % 9));  // 0 to 8 bytes
    if (k % 9 > 4) text += std::string(static_cast<std::size_t>(k % 9) - text.size(), 'x');
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>";
    want.push_back(text);
  }
  const SheetScan s = scan_rows(rows);
  ASSERT_EQ(s.columns.at(0).ids.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(s.strings.get(s.columns[0].ids[i]), want[i]) << i;
    for (std::size_t j = i + 1; j < want.size() && j < i + 40; ++j)
      ASSERT_EQ(want[i] == want[j], s.columns[0].ids[i] == s.columns[0].ids[j]) << i << " " << j;
  }
}
