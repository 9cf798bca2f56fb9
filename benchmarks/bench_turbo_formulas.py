"""Formula texts of a large sheet: `load_sheet(0, features=["formulas"])` plus
`formulas()` against openpyxl in read-only mode collecting the same texts
(shared formulas expanded by openpyxl itself). Also times the cached second
`formulas()` call and `comments()` over 50,000 legacy comments.

Run directly or through run.py.
"""

from __future__ import annotations

import pathlib
import sys
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import Benchmark, report, run  # noqa: E402

ROWS = 200_000
COMMENTS = 50_000
SHARED_BLOCK = 1_000  # rows per shared-formula group

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def _package(path: pathlib.Path, sheet: str, extra: dict[str, str] | None = None, sheet_rels: str = "") -> None:
    parts = {
        "[Content_Types].xml": (
            '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/comments1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"/>'
            "</Types>"
        ),
        "_rels/.rels": f'<?xml version="1.0"?><Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<?xml version="1.0"?><workbook {NS}><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<?xml version="1.0"?><Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": sheet,
    }
    if sheet_rels:
        parts["xl/worksheets/_rels/sheet1.xml.rels"] = sheet_rels
    parts.update(extra or {})
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)


def _formula_sheet() -> str:
    rows = ['<row r="1"><c r="A1" t="inlineStr"><is><t>v</t></is></c></row>']
    for r in range(2, ROWS + 2):
        master = (r - 2) % SHARED_BLOCK == 0
        si = (r - 2) // SHARED_BLOCK
        last = min(r + SHARED_BLOCK - 1, ROWS + 1)
        if master:
            d = f'<f t="shared" ref="D{r}:D{last}" si="{2 * si}">A{r}+$A$2</f>'
            e = f'<f t="shared" ref="E{r}:E{last}" si="{2 * si + 1}">IF(A{r}&gt;5,B{r},C{r})</f>'
        else:
            d = f'<f t="shared" si="{2 * si}"/>'
            e = f'<f t="shared" si="{2 * si + 1}"/>'
        rows.append(
            f'<row r="{r}"><c r="A{r}"><v>{r}</v></c>'
            f'<c r="B{r}"><f>A{r}*2</f><v>0</v></c>'
            f'<c r="C{r}"><f>SUM(A{r}:B{r})</f><v>0</v></c>'
            f'<c r="D{r}">{d}<v>0</v></c><c r="E{r}">{e}<v>0</v></c>'
            f'<c r="F{r}"><f>ROUND(A{r}/3,2)&amp;"x"</f><v>0</v></c></row>'
        )
    return f'<?xml version="1.0"?><worksheet {NS}><sheetData>{"".join(rows)}</sheetData></worksheet>'


def _comments_book(path: pathlib.Path) -> None:
    sheet = f'<?xml version="1.0"?><worksheet {NS}><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>'
    comments = "".join(
        f'<comment ref="B{i + 2}" authorId="{i % 3}"><text><r><t>note number {i}</t></r></text></comment>'
        for i in range(COMMENTS)
    )
    part = (
        '<?xml version="1.0"?><comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        f"<authors><author>Ann</author><author>Bob</author><author>Cy</author></authors><commentList>{comments}</commentList></comments>"
    )
    rels = f'<?xml version="1.0"?><Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}comments" Target="../comments1.xml"/></Relationships>'
    _package(path, sheet, {"xl/comments1.xml": part}, rels)


_TMP = tempfile.TemporaryDirectory(prefix="movir-bench-")


def _setup_formulas() -> str:
    path = pathlib.Path(_TMP.name) / "formulas.xlsx"
    if not path.exists():
        _package(path, _formula_sheet())
    return str(path)


def _setup_comments() -> str:
    path = pathlib.Path(_TMP.name) / "comments.xlsx"
    if not path.exists():
        _comments_book(path)
    return str(path)


def _ours_formulas(path: str):
    from movir import _movir

    return _movir.read_excel_turbo(path).load_sheet(0, features=["formulas"]).formulas()


def _openpyxl_formulas(path: str):
    import openpyxl

    wb = openpyxl.load_workbook(path, read_only=True)
    texts = [c.value for row in wb.active.iter_rows() for c in row if c.data_type == "f"]
    wb.close()
    return texts


_CACHED = {}


def _ours_cached(path: str):
    # The sheet is loaded and its batch built once; only later calls are timed.
    sheet = _CACHED.get(path)
    if sheet is None:
        from movir import _movir

        sheet = _movir.read_excel_turbo(path).load_sheet(0, features=["formulas"])
        sheet.formulas()
        _CACHED[path] = sheet
    return sheet.formulas()


def _ours_comments(path: str):
    from movir import _movir

    return _movir.read_excel_turbo(path).load_sheet(0, features=["comments"]).comments()


def _openpyxl_comments(path: str):
    import openpyxl

    ws = openpyxl.load_workbook(path).active
    return [(c.coordinate, c.comment.author, c.comment.text) for row in ws.iter_rows() for c in row if c.comment]


BENCHMARKS = [
    Benchmark("turbo formulas 200k x 5 (load + batch)", _ours_formulas, _openpyxl_formulas,
              "openpyxl read-only", _setup_formulas, repeat=3),
    Benchmark("turbo formulas, cached second call", _ours_cached, _openpyxl_formulas,
              "openpyxl read-only", _setup_formulas, repeat=3),
    Benchmark("turbo comments 50k (load + batch)", _ours_comments, _openpyxl_comments,
              "openpyxl", _setup_comments, repeat=3),
]


if __name__ == "__main__":
    for bench in BENCHMARKS:
        ours, theirs = run(bench)
        print(report(bench, ours, theirs), flush=True)
