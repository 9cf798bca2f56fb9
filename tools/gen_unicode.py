#!/usr/bin/env python3
"""Generate src/util/unicode.cpp from the Unicode Character Database.

Reads the data files of Debian's unicode-data package (default
/usr/share/unicode) and writes range tables for the properties the system
asks about: White_Space, Alphabetic, Grapheme_Extend, Cased,
Case_Ignorable and the general categories Nd, Nl and No, and the full default
case mappings (UnicodeData.txt's simple mappings overridden by the
unconditional entries of SpecialCasing.txt).

    python3 tools/gen_unicode.py [UCD_DIR] > src/util/unicode.cpp
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

LINE = re.compile(r"^([0-9A-F]{4,6})(?:\.\.([0-9A-F]{4,6}))?\s*;\s*([A-Za-z_]+)")


def property_ranges(path: Path, wanted: str) -> list[tuple[int, int]]:
    out = []
    for line in path.read_text(encoding="utf-8").splitlines():
        m = LINE.match(line)
        if m and m.group(3) == wanted:
            lo = int(m.group(1), 16)
            hi = int(m.group(2) or m.group(1), 16)
            out.append((lo, hi))
    return merge(out)


def category_ranges(path: Path, category: str) -> list[tuple[int, int]]:
    """General category ranges from UnicodeData.txt (with its First/Last pairs)."""
    out = []
    first = None
    for line in path.read_text(encoding="utf-8").splitlines():
        fields = line.split(";")
        if len(fields) < 3:
            continue
        cp = int(fields[0], 16)
        name, cat = fields[1], fields[2]
        if name.endswith(", First>"):
            first = cp
            continue
        lo = first if name.endswith(", Last>") and first is not None else cp
        first = None
        if cat == category:
            out.append((lo, cp))
    return merge(out)


def case_mappings(ucd: Path) -> tuple[dict[int, list[int]], dict[int, list[int]]]:
    """Full upper and lower mappings of every code point that changes."""
    upper: dict[int, list[int]] = {}
    lower: dict[int, list[int]] = {}
    for line in (ucd / "UnicodeData.txt").read_text(encoding="utf-8").splitlines():
        f = line.split(";")
        if len(f) < 14:
            continue
        cp = int(f[0], 16)
        if f[12]:
            upper[cp] = [int(f[12], 16)]
        if f[13]:
            lower[cp] = [int(f[13], 16)]
    for line in (ucd / "SpecialCasing.txt").read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        f = [x.strip() for x in line.split(";")]
        # code; lower; title; upper; [conditions;] -- only unconditional rows
        if len(f) > 5 and f[4]:
            continue
        cp = int(f[0], 16)
        low = [int(x, 16) for x in f[1].split()]
        up = [int(x, 16) for x in f[3].split()]
        for table_, mapped in ((lower, low), (upper, up)):
            if mapped == [cp]:
                table_.pop(cp, None)
            else:
                table_[cp] = mapped
    return upper, lower


def case_table(name: str, mapping: dict[int, list[int]]) -> str:
    rows = []
    items = sorted(mapping.items())
    for i in range(0, len(items), 3):
        cells = []
        for cp, mapped in items[i : i + 3]:
            assert 1 <= len(mapped) <= 3
            padded = mapped + [0] * (3 - len(mapped))
            cells.append("{0x%X, {%s}}," % (cp, ", ".join(f"0x{m:X}" for m in padded)))
        rows.append("    " + " ".join(cells))
    body = "\n".join(rows)
    return f"constexpr CaseEntry {name}[] = {{\n{body}\n}};\n"


def merge(ranges):
    ranges = sorted(ranges)
    merged: list[list[int]] = []
    for lo, hi in ranges:
        if merged and lo <= merged[-1][1] + 1:
            merged[-1][1] = max(merged[-1][1], hi)
        else:
            merged.append([lo, hi])
    return [(lo, hi) for lo, hi in merged]


def table(name: str, ranges) -> str:
    rows = []
    for i in range(0, len(ranges), 4):
        rows.append("    " + " ".join(f"{{0x{lo:X}, 0x{hi:X}}}," for lo, hi in ranges[i : i + 4]))
    body = "\n".join(rows)
    return f"constexpr Range {name}[] = {{\n{body}\n}};\n"


def main() -> None:
    ucd = Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode")
    version = "unknown"
    readme = (ucd / "ReadMe.txt").read_text(encoding="utf-8")
    m = re.search(r"DerivedAge-(\d+\.\d+\.\d+)", (ucd / "DerivedAge.txt").read_text(encoding="utf-8")[:4000])
    if m:
        version = m.group(1)
    else:
        m = re.search(r"Date: (\S+)", readme)
        version = m.group(1) if m else version
    props = {
        "kWhiteSpace": property_ranges(ucd / "PropList.txt", "White_Space"),
        "kAlphabetic": property_ranges(ucd / "DerivedCoreProperties.txt", "Alphabetic"),
        "kGraphemeExtend": property_ranges(ucd / "DerivedCoreProperties.txt", "Grapheme_Extend"),
        "kCased": property_ranges(ucd / "DerivedCoreProperties.txt", "Cased"),
        "kCaseIgnorable": property_ranges(ucd / "DerivedCoreProperties.txt", "Case_Ignorable"),
        "kNd": category_ranges(ucd / "UnicodeData.txt", "Nd"),
        "kNl": category_ranges(ucd / "UnicodeData.txt", "Nl"),
        "kNo": category_ranges(ucd / "UnicodeData.txt", "No"),
    }
    out = [
        f"// Generated by tools/gen_unicode.py from the Unicode Character Database {version}.",
        "// Do not edit by hand; rerun the generator instead.",
        '#include "util/unicode.h"',
        "",
        "#include <algorithm>",
        "",
        '#include "util/utf8.h"',
        "",
        "namespace movir::unicode {",
        "",
        "namespace {",
        "",
        "struct Range {",
        "  char32_t lo, hi;",
        "};",
        "",
        "// A code point and its full mapping, zero-padded to three code points.",
        "struct CaseEntry {",
        "  char32_t cp;",
        "  char32_t to[3];",
        "};",
        "",
    ]
    for name, ranges in props.items():
        out.append(table(name, ranges))
    upper, lower = case_mappings(ucd)
    out.append(case_table("kUpper", upper))
    out.append(case_table("kLower", lower))
    out += [
        "template <std::size_t N>",
        "bool in(const Range (&ranges)[N], char32_t cp) {",
        "  const Range* end = ranges + N;",
        "  const Range* it = std::upper_bound(ranges, end, cp, [](char32_t c, const Range& r) { return c < r.lo; });",
        "  return it != ranges && cp <= (it - 1)->hi;",
        "}",
        "",
        "template <std::size_t N>",
        "int map_case(const CaseEntry (&table)[N], char32_t cp, char32_t out[3]) {",
        "  const CaseEntry* end = table + N;",
        "  const CaseEntry* it = std::lower_bound(table, end, cp, [](const CaseEntry& e, char32_t c) { return e.cp < c; });",
        "  if (it == end || it->cp != cp) {",
        "    out[0] = cp;",
        "    return 1;",
        "  }",
        "  int n = 0;",
        "  while (n < 3 && it->to[n] != 0) {",
        "    out[n] = it->to[n];",
        "    ++n;",
        "  }",
        "  return n;",
        "}",
        "",
        "}  // namespace",
        "",
        "int to_upper_full(char32_t cp, char32_t out[3]) { return map_case(kUpper, cp, out); }",
        "int to_lower_full(char32_t cp, char32_t out[3]) { return map_case(kLower, cp, out); }",
        "bool is_cased(char32_t cp) { return in(kCased, cp); }",
        "bool is_case_ignorable(char32_t cp) { return in(kCaseIgnorable, cp); }",
        "bool is_white_space(char32_t cp) { return in(kWhiteSpace, cp); }",
        "bool is_alphabetic(char32_t cp) { return in(kAlphabetic, cp); }",
        "bool is_grapheme_extend(char32_t cp) { return in(kGraphemeExtend, cp); }",
        "bool is_decimal_number(char32_t cp) { return in(kNd, cp); }",
        "bool is_letter_number(char32_t cp) { return in(kNl, cp); }",
        "bool is_other_number(char32_t cp) { return in(kNo, cp); }",
        "bool is_numeric(char32_t cp) { return in(kNd, cp) || in(kNl, cp) || in(kNo, cp); }",
        "bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }",
        "",
        "std::string_view trim_white_space(std::string_view s) {",
        "  std::size_t begin = 0;",
        "  while (begin < s.size()) {",
        "    std::size_t next = begin;",
        "    const char32_t cp = utf8::decode_next(s, next);",
        "    if (cp == utf8::kReplacement || !is_white_space(cp)) break;",
        "    begin = next;",
        "  }",
        "  std::size_t end = s.size();",
        "  while (end > begin) {",
        "    std::size_t prev = end;",
        "    const char32_t cp = utf8::decode_prev(s, prev);",
        "    if (prev < begin || cp == utf8::kReplacement || !is_white_space(cp)) break;",
        "    end = prev;",
        "  }",
        "  return s.substr(begin, end - begin);",
        "}",
        "",
        "std::string lower_one_for_one(std::string_view s) {",
        "  std::string out;",
        "  out.reserve(s.size());",
        "  std::size_t pos = 0;",
        "  while (pos < s.size()) {",
        "    char32_t lower[3];",
        "    to_lower_full(utf8::decode_next(s, pos), lower);",
        "    utf8::append_code_point(out, lower[0]);",
        "  }",
        "  return out;",
        "}",
        "",
        "}  // namespace movir::unicode",
        "",
    ]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
