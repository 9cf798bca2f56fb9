"""Every fixed choice and range of the writer input, walked from the one table
the readers check (src/write/python/choices.cpp): each key is refused with a
value outside its list or range, on every road that writes it (the sheet
dictionaries, the editor's set_cell_style and its rich-text cell values), and
written with each accepted value into files that openpyxl and LibreOffice
open. The table must agree with the key tables of docs/writing.md, whose
words and ranges are the accepted values; keys whose own readers refuse
other values (with messages of their own) are walked the same way."""

from __future__ import annotations

import io
import re
import shutil
import struct
import subprocess
import zipfile
import zlib
from dataclasses import dataclass
from pathlib import Path

import pytest

import movir

openpyxl = pytest.importorskip("openpyxl")

ROOT = Path(__file__).resolve().parent.parent
CHOICES_CPP = ROOT / "src" / "write" / "python" / "choices.cpp"
WRITING = ROOT / "docs" / "writing.md"


# ---- The table, read from its source ----------------------------------------------------


@dataclass(frozen=True)
class Rule:
    groups: tuple[str, ...]
    keys: tuple[str, ...]
    kind: str                      # words, integers, fractions, index
    words: tuple[str, ...] = ()
    lo: float = 0
    hi: float = 0
    also: int | None = None
    last: str = ""


def read_table() -> list[Rule]:
    text = CHOICES_CPP.read_text(encoding="utf-8")
    arrays = {m.group(1): tuple(re.findall(r'"([^"]*)"', m.group(2)))
              for m in re.finditer(r"constexpr std::string_view (k\w+)\[\] = \{(.*?)\};", text, re.S)}
    rules = []
    for maker, groups, keys, rest in re.findall(
            r'^\s*(words|integers_or|integers|fractions|index_below)\(Choice::\w+, "([^"]*)", "([^"]*)", (.*)\),$',
            text, re.M):
        g, k = tuple(groups.split(", ")), tuple(keys.split(", "))
        if maker == "words":
            rules.append(Rule(g, k, "words", words=arrays[rest]))
        elif maker == "index_below":
            rules.append(Rule(g, k, "index", last=rest.strip('"')))
        else:
            nums = [float(x) for x in rest.split(", ")]
            kind = "fractions" if maker == "fractions" else "integers"
            rules.append(Rule(g, k, kind, lo=nums[0], hi=nums[1], also=int(nums[2]) if len(nums) > 2 else None))
    assert len(rules) >= 30, "the layout of the choices table changed; update this reader"
    return rules


TABLE = read_table()
# One case per docs group and key of each row.
CASES = [(rule, group, key) for rule in TABLE for group in rule.groups for key in rule.keys]


def case_id(case) -> str:
    return f"{case[1]}:{case[2]}"


# ---- The docs' key tables ---------------------------------------------------------------------


def cells(line: str) -> list[str]:
    return [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]


def documented_rows() -> dict[tuple[str, str], dict[str, str]]:
    """(group, first key of the row) -> the row's columns, for every key table of writing.md."""
    lines = WRITING.read_text(encoding="utf-8").splitlines()
    rows = {}
    for i, line in enumerate(lines):
        m = re.match(r"<!-- keys: (.+?) -->", line.strip())
        if not m:
            continue
        j = i + 1
        while not lines[j].startswith("|"):
            j += 1
        head = cells(lines[j])
        j += 2
        while j < len(lines) and lines[j].startswith("|"):
            row = dict(zip(head, cells(lines[j])))
            for key in re.findall(r"`([^`]+)`", row["key"]):
                rows.setdefault((m.group(1), key), row)
            j += 1
    return rows


def listed_words(row: dict[str, str]) -> list[str]:
    return [w for col in ("type", "meaning") for w in re.findall(r'`"([^"`]*)"`', row.get(col, ""))]


def listed_range(row: dict[str, str]) -> str | None:
    m = re.search(r"(-?\d+) to (-?\d+)(, or \d+)?|\b0 or more\b|to the [^|]*", row["type"])
    return m.group(0) if m else None


DOCS = documented_rows()


def number(x: float) -> str:
    return str(int(x)) if x == int(x) else repr(x)


def test_the_table_says_what_the_docs_say():
    for rule in TABLE:
        rows = [(g, k, DOCS.get((g, k))) for g in rule.groups if g != "keyword" for k in rule.keys]
        for g, k, row in rows:
            assert row is not None, f"{g} {k} is in the choices table but has no row in writing.md"
        if rule.kind == "words":
            # Each row may list a part (an anchor kind its own type) or refer to another's list (a border's style).
            words = {w for _, _, row in rows for w in listed_words(row)}
            assert words == set(rule.words), f"{rule.keys}: docs {sorted(words)}, table {rule.words}"
            continue
        for g, k, row in rows:
            if rule.kind == "index":
                assert listed_range(row), f"{g} {k}: the docs give no range"
            else:
                also = f", or {rule.also}" if rule.also is not None else ""
                assert listed_range(row) == f"{number(rule.lo)} to {number(rule.hi)}{also}", (g, k)


# Keys whose row lists words or a range but whose reader refuses other values
# with a message of its own (walked in the second half of this file), and the
# rows that show examples, not a fixed list.
OWN_READERS = {("sheet", "visibility"), ("run font", "sz"), ("font", "sz"), ("row_dims item", "height"),
               ("col_dims item", "width"), ("formula", "kind"), ("conditional format rule", "type"),
               ("chart", "grouping"), ("chart series", "marker_symbol"), ("pivot data field", "agg"),
               ("one-cell anchor", "width_cm"), ("one-cell anchor", "col_off"), ("two-cell anchor", "from_off"),
               ("absolute anchor", "cx"), ("absolute anchor", "x")}
EXAMPLES = {("style", "num_fmt"), ("defined name", "value")}


def test_every_docs_row_with_a_list_or_a_range_is_walked():
    walked = {(group, key) for _, group, key in CASES} | OWN_READERS | EXAMPLES
    for (group, key), row in DOCS.items():
        if len(listed_words(row)) >= 2 or listed_range(row):
            keys = re.findall(r"`([^`]+)`", row["key"])
            assert any((group, k) in walked for k in keys), f"{group} {keys} lists values nothing walks"


# ---- Putting a key's values into a workbook --------------------------------------------------


def png() -> bytes:
    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\x00" + b"\x44\x72\xc4" * 4 for _ in range(4))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


PNG = png()
ROWS = [[r * 4 + c for c in range(4)] for r in range(5)]
SERIES = {"val": "S!$A$1:$A$5"}


def style_of(group: str, key: str, v):
    """The style dict that gives `key` of `group` the value `v`, or None for groups outside a style."""
    if group == "font":
        return {"font": {key: v}}
    if group == "color":
        return {"font": {"color": {"theme": 1, key: v}}}
    if group == "fill":
        if key == "patternType":
            return {"fill": {key: v, "fgColor": "FF0000"}}
        if key == "type":
            return {"fill": {key: v, "stops": ["FF0000", "0000FF"]}}
        return {"fill": {"type": "path", key: v, "stops": ["FF0000", "0000FF"]}}
    if group == "gradient stop":
        return {"fill": {"type": "linear", "stops": [{key: v, "color": "FF0000"}]}}
    if group == "border":
        return {"border": {key: v}}
    if group == "border side":
        return {"border": {"left": {key: v}}}
    if group == "alignment":
        return {"alignment": {key: v}}
    return None


def anchor_of(key: str, v, i: int):
    if key == "edit_as":
        return {"type": "twoCell", "from": f"F{1 + 5 * i}", "to": f"H{4 + 5 * i}", "edit_as": v}
    if v in ("twoCell", "two_cell"):
        return {"type": v, "from": f"F{1 + 5 * i}", "to": f"H{4 + 5 * i}"}
    if v == "absolute":
        return {"type": v, "x": 9525 * i, "cx": 952500, "cy": 952500}
    return {"type": v, "cell": f"F{1 + 5 * i}"}


# The count an index key is below, and the workbook that holds it.
INDEX_COUNT = {"filter column": 4, "keyword": 2, "defined name": 2}


def workbook(group: str, key: str, values: list) -> tuple[list[dict], dict]:
    """The sheets and keywords of one workbook giving `key` of `group` each of `values`."""
    sheet = {"name": "S", "rows": ROWS}
    if style_of(group, key, 0) is not None:
        return [{**sheet, "cell_styles": {(i, 0): style_of(group, key, v) for i, v in enumerate(values)}}], {}
    if group == "run font":
        return [{"name": "S", "rows": [[{"rich": ["a ", {"text": "b", "font": {key: v}}]}] for v in values]}], {}
    if group == "data validation":
        base = {"type": "whole", "operator": "between", "formula1": "1", "formula2": "9"}
        return [{**sheet, "dv": [{**base, "sqref": f"B{i + 1}", key: v} for i, v in enumerate(values)]}], {}
    if group == "conditional format rule":
        rule = {"operator": {"type": "cellIs", "formulas": ["1", "2"]}, "iconSet": {"type": "iconSet"},
                "priority": {"formula": "1"}}[key]
        return [{**sheet, "cf": [{"sqref": f"A{i + 1}", **rule, key: v} for i, v in enumerate(values)]}], {}
    if group == "cfvo":
        return [{**sheet, "cf": [{"sqref": f"A{i + 1}", "type": "dataBar", "cfvos": [{key: v, "val": "1"}, {"type": "max"}]}
                                 for i, v in enumerate(values)]}], {}
    if group == "page_setup":
        return [{"name": f"S{i or ''}", "rows": [[1]], "page_setup": {key: v}} for i, v in enumerate(values)], {}
    if group in ("chart", "chart series", "marker"):
        def chart(i, v):
            if group == "chart":
                return {"type": "bar", "series": [SERIES], key: v, "anchor": f"F{1 + 16 * i}"}
            series = {**SERIES, "symbol": "circle", key: v} if group == "chart series" else \
                {**SERIES, "marker": {"symbol": "circle", key: v}}
            return {"type": "line", "series": [series], "anchor": f"F{1 + 16 * i}"}
        return [{**sheet, "charts": [chart(i, v) for i, v in enumerate(values)]}], {}
    if group.endswith("anchor"):
        return [{**sheet, "images": [{"data": PNG, "anchor": anchor_of(key, v, i)} for i, v in enumerate(values)]}], {}
    if group == "filter column":
        return [{**sheet, "auto_filter": {"ref": "A1:D5", "columns": [{key: v, "values": ["1"]} for v in values]}}], {}
    if group == "keyword":  # active_tab: one workbook per value
        (v,) = values
        return [{"name": "S", "rows": [[1]]}, {"name": "T", "rows": [[2]]}], {key: v}
    if group == "defined name":
        return ([{"name": "S", "rows": [[1]]}, {"name": "T", "rows": [[2]]}],
                {"defined_names": [{"name": f"Name_{i}", "value": "S!$A$1", key: v} for i, v in enumerate(values)]})
    raise AssertionError(f"no placement for {group} {key}")


def outside(rule: Rule, group: str) -> list:
    if rule.kind == "words":
        return ["Bogus"]
    if rule.kind == "index":
        return [INDEX_COUNT[group]]
    if rule.kind == "fractions":
        return [rule.lo - 0.5, rule.hi + 0.5]
    out = [int(rule.lo) - 1, int(rule.hi) + 1]
    if rule.also is not None:
        out += [rule.also - 1, rule.also + 1]
    return out


def accepted(rule: Rule, group: str) -> list:
    if rule.kind == "words":
        return list(rule.words)
    if rule.kind == "index":
        return list(range(INDEX_COUNT[group]))
    if rule.kind == "fractions":
        return [rule.lo, (rule.lo + rule.hi) / 2, rule.hi]
    return [int(rule.lo), int(rule.hi)] + ([rule.also] if rule.also is not None else [])


def refusal_tail(rule: Rule, group: str, key: str, bad) -> str:
    """The end of the refusal: the key, the value, the sheet and what is accepted."""
    sheet = "" if group in ("keyword", "defined name") else ' of sheet "S"'
    if rule.kind == "words":
        return f'{key} "{bad}"{sheet} is not one of {", ".join(rule.words)}'
    if rule.kind == "index":
        return f"{key} {bad}{sheet} is past the last {rule.last} (0 to {INDEX_COUNT[group] - 1})"
    also = f", or {rule.also}" if rule.also is not None else ""
    shown = number(bad) if rule.kind == "fractions" else str(bad)
    return f"{key} {shown}{sheet} is not between {number(rule.lo)} and {number(rule.hi)}{also}"


def accepted_books(rule: Rule, group: str, key: str) -> list[bytes]:
    values = accepted(rule, group)
    batches = [[v] for v in values] if group == "keyword" else [values]
    books = []
    for batch in batches:
        sheets, kw = workbook(group, key, batch)
        books.append(movir.write_excel_turbo_bytes(sheets, **kw))
    return books


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_a_value_outside_is_refused_and_each_accepted_one_opens_in_openpyxl(tmp_path, case):
    rule, group, key = case
    for bad in outside(rule, group):
        sheets, kw = workbook(group, key, [bad])
        path = tmp_path / "bad.xlsx"
        with pytest.raises(ValueError) as info:
            movir.write_excel_turbo(str(path), sheets, **kw)
        assert str(info.value).endswith(refusal_tail(rule, group, key, bad)), str(info.value)
        assert not path.exists()
    for data in accepted_books(rule, group, key):
        openpyxl.load_workbook(io.BytesIO(data))


# ---- The editor: set_cell_style and rich-text cell values ------------------------------------

EDITOR_GROUPS = {"font", "color", "fill", "gradient stop", "border", "border side", "run font"}
EDITOR_CASES = [c for c in CASES if c[1] in EDITOR_GROUPS]


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    path = tmp_path_factory.mktemp("src") / "source.xlsx"
    movir.write_excel_turbo(str(path), [{"name": "Data", "rows": ROWS}])
    return path


def edit_value(sheet, group: str, key: str, row: int, v) -> None:
    """Sets `key` of `group` to `v` on a cell of column A through the editor."""
    if group == "run font":
        sheet[f"A{row}"] = {"rich": ["a ", {"text": "b", "font": {key: v}}]}
    else:
        sheet.set_cell_style(row, 1, **style_of(group, key, v))


def edited_book(source: Path, target: Path, group: str, key: str, values: list) -> Path:
    book = movir.edit_excel(str(source))
    for i, v in enumerate(values):
        edit_value(book["Data"], group, key, i + 1, v)
    book.save(str(target))
    return target


@pytest.mark.parametrize("case", EDITOR_CASES, ids=case_id)
def test_the_editor_refuses_the_same_values_and_writes_the_accepted_ones(source, tmp_path, case):
    rule, group, key = case
    book = movir.edit_excel(str(source))
    for bad in outside(rule, group):
        with pytest.raises(ValueError) as info:
            edit_value(book["Data"], group, key, 1, bad)
        # The sheet, the value and what is accepted, after the call or cell.
        assert str(info.value).endswith(refusal_tail(rule, group, key, bad).replace('"S"', '"Data"')), info.value
    openpyxl.load_workbook(edited_book(source, tmp_path / "ok.xlsx", group, key, accepted(rule, group)))


def test_the_editors_refusals_name_the_call_or_the_cell(source):
    sheet = movir.edit_excel(str(source))["Data"]
    with pytest.raises(ValueError) as info:
        sheet["B2"] = {"rich": ["a", {"text": "b", "font": {"vertAlign": "sup"}}]}
    assert str(info.value) == ('B2 rich[1] font vertAlign "sup" of sheet "Data" is not one of '
                               "baseline, superscript, subscript")
    with pytest.raises(ValueError) as info:
        sheet.set_cell_style(2, 2, fill={"type": "path", "left": 5, "stops": ["FF0000"]})
    assert str(info.value) == 'set_cell_style fill left 5 of sheet "Data" is not between 0 and 1'
    assert sheet["B2"] == 5.0  # nothing was recorded


# ---- Keys refused by readers of their own --------------------------------------------------------

CHART_TYPES = ["bar", "bar3d", "column", "column3d", "line", "line3d", "area", "area3d", "pie", "pie3d", "doughnut",
               "scatter", "bubble", "radar", "stock", "surface", "surface3d"]
AGGREGATIONS = ["sum", "count", "countNums", "average", "max", "min", "product", "stdDev", "stdDevp", "var", "varp"]


def anchored(anchor):
    """A builder of one chart per value, anchored by `anchor(value)`."""
    return lambda vs: ([{"name": "S", "rows": ROWS, "charts": [
        {"type": "line", "series": [SERIES], "anchor": anchor(v)} for v in vs]}], {})


def own_books():
    """(name, builder(values) -> (sheets, keywords), a value outside, the accepted values)."""
    def styled(part):
        return lambda vs: ([{"name": "S", "rows": ROWS, "cell_styles": {(i, 0): part(v) for i, v in enumerate(vs)}}], {})
    pivot = {"source_range": "A1:B3", "target_cell": "E1", "rows": ["k"]}
    return [
        ("visibility", lambda vs: ([{"name": "Main", "rows": [[1]]}] +
                                   [{"name": f"V{i}", "visibility": v} for i, v in enumerate(vs)], {}),
         "Hidden", ["visible", "hidden", "veryHidden"]),
        ("font sz", styled(lambda v: {"font": {"sz": v}}), -1, [0, 11.5]),
        ("run font sz", lambda vs: ([{"name": "S", "rows": [[{"rich": [{"text": "a", "font": {"sz": v}}]}]
                                                            for v in vs]}], {}), -1, [0, 11.5]),
        ("row height", lambda vs: ([{"name": "S", "rows": ROWS, "row_dims": [{"row": i + 1, "height": v}
                                                                             for i, v in enumerate(vs)]}], {}),
         -1, [0, 30.5]),
        ("column width", lambda vs: ([{"name": "S", "rows": ROWS, "col_dims": [{"min": i + 1, "width": v}
                                                                               for i, v in enumerate(vs)]}], {}),
         -1, [0, 30.5]),
        ("formula kind", lambda vs: ([{"name": "S", "rows": ROWS, "formulas": {
            (6, i): {"text": "=1+1", "kind": v, "ref": f"{'ABCD'[i]}7"} for i, v in enumerate(vs)}}], {}),
         "Array", ["normal", "array", "dataTable", "data_table"]),
        ("rule type", lambda vs: ([{"name": "S", "rows": ROWS, "cf": [
            {"sqref": f"A{i + 1}", "type": v, "formula": "1", "colors": ["FF0000", "00FF00"]}
            for i, v in enumerate(vs)]}], {}),
         "between", ["cellIs", "expression", "colorScale", "dataBar", "iconSet"]),
        ("chart type", lambda vs: ([{"name": "S", "rows": ROWS, "charts": [
            {"type": v, "series": [SERIES], "anchor": f"F{1 + 16 * i}"} for i, v in enumerate(vs)]}], {}),
         "column_3d", CHART_TYPES),
        ("grouping", lambda vs: ([{"name": "S", "rows": ROWS, "charts": [
            {"type": "column", "grouping": v, "series": [SERIES], "anchor": f"F{1 + 16 * i}"}
            for i, v in enumerate(vs)]}], {}),
         "100%", ["clustered", "standard", "stacked", "percentStacked"]),
        ("marker symbol", lambda vs: ([{"name": "S", "rows": ROWS, "charts": [
            {"type": "line", "series": [{**SERIES, "marker_symbol": v}], "anchor": f"F{1 + 16 * i}"}
            for i, v in enumerate(vs)]}], {}),
         "Circle", ["circle", "dash", "diamond", "dot", "none", "plus", "square", "star", "triangle", "x", "auto"]),
        ("pivot agg", lambda vs: ([{"name": "S", "rows": [["k", "v"], ["a", 1], ["b", 2]], "pivots": [
            {**pivot, "name": f"P{i}", "target_cell": f"E{1 + 8 * i}", "data": [{"field": "v", "agg": v}]}
            for i, v in enumerate(vs)]}], {}),
         "median", AGGREGATIONS),
        ("anchor size", anchored(lambda v: {"cell": "E2", "width_cm": v}), -1, [0, 8.5]),
        ("anchor offset", anchored(lambda v: {"cell": "E2", "col_off": v}), -1, [0, 9525]),
        ("two-cell offset", anchored(lambda v: {"type": "twoCell", "from": "E2", "to": "H9", "from_off": [v, 0]}),
         -1, [0, 9525]),
        ("absolute size", anchored(lambda v: {"type": "absolute", "cx": v}), -1, [0, 900000]),
        ("absolute position", anchored(lambda v: {"type": "absolute", "x": v}), -1, [0, 900000]),
        ("string_mode", lambda vs: ([{"name": "S", "rows": [["a", "b"]]}], {"string_mode": vs[0]}),
         "Inline", ["inline", "sst", "auto"]),
        ("sheet name length", lambda vs: ([{"name": v, "rows": [[1]]} for v in vs], {}), "x" * 32, ["x", "y" * 31]),
    ]


OWN = own_books()


@pytest.mark.parametrize("name, build, bad, good", OWN, ids=[o[0] for o in OWN])
def test_keys_with_readers_of_their_own_refuse_outside_and_open_inside(name, build, bad, good):
    with pytest.raises(ValueError):
        movir.write_excel_turbo_bytes(*build([bad])[:1], **build([bad])[1])
    batches = [[v] for v in good] if name == "string_mode" else [good]
    for batch in batches:
        sheets, kw = build(batch)
        openpyxl.load_workbook(io.BytesIO(movir.write_excel_turbo_bytes(sheets, **kw)))


# Readers of their own whose refusal lists the words they take, and the keyword `features`.
FEATURES = ["values", "formulas", "dims", "sheet_meta", "styles", "merges", "hyperlinks", "comments", "tables",
            "defined_names", "cf_dv", "cond_format", "validations", "charts", "props", "workbook_meta", "images",
            "pivots", "core", "all"]
LISTING = [o for o in OWN if o[0] in ("formula kind", "rule type", "chart type", "grouping")] + [
    ("features", lambda vs: ([{"name": "S", "rows": ROWS}], {"features": vs}), "nope", FEATURES)]


@pytest.mark.parametrize("name, build, bad, good", LISTING, ids=[o[0] for o in LISTING])
def test_a_refused_word_is_answered_with_every_word_taken(name, build, bad, good):
    sheets, kw = build([bad])
    with pytest.raises(ValueError) as info:
        movir.write_excel_turbo_bytes(sheets, **kw)
    listed = str(info.value).split("; expected one of ")[1].removesuffix(" (case ignored)").split(", ")
    assert set(good) <= set(listed)
    # Each word the message lists is taken.
    sheets, kw = build(listed)
    openpyxl.load_workbook(io.BytesIO(movir.write_excel_turbo_bytes(sheets, **kw)))


# ---- LibreOffice opens every accepted value, in one batch ------------------------------------------


@pytest.mark.skipif(shutil.which("soffice") is None, reason="LibreOffice is not installed")
def test_libreoffice_opens_every_accepted_value(source, tmp_path):
    books = {}
    for rule, group, key in CASES:
        for n, data in enumerate(accepted_books(rule, group, key)):
            books[f"w-{group}-{key}-{n}.xlsx".replace(" ", "_")] = data
    for rule, group, key in EDITOR_CASES:
        path = edited_book(source, tmp_path / "e.xlsx", group, key, accepted(rule, group))
        books[f"e-{group}-{key}.xlsx".replace(" ", "_")] = path.read_bytes()
    for name, build, _, good in OWN:
        for n, batch in enumerate([[v] for v in good] if name == "string_mode" else [good]):
            sheets, kw = build(batch)
            books[f"o-{name}-{n}.xlsx".replace(" ", "_")] = movir.write_excel_turbo_bytes(sheets, **kw)
    src = tmp_path / "in"
    src.mkdir()
    for name, data in books.items():
        (src / name).write_bytes(data)
    profile = (tmp_path / "profile").as_uri()
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", "xlsx",
                    "--outdir", str(tmp_path / "out"), *sorted(str(p) for p in src.iterdir())],
                   check=True, capture_output=True, timeout=600)
    missing = [n for n in books if not (tmp_path / "out" / n).exists()]
    assert not missing, f"LibreOffice did not open {missing}"
    for name in books:
        with zipfile.ZipFile(tmp_path / "out" / name) as z:
            assert "xl/workbook.xml" in z.namelist()
