#!/usr/bin/env python3
"""A sheet spelled as Excel writes it, read by both readers of two builds.

Excel writes `spans` and `x14ac:dyDescent` on every row (the root declaring
x14ac and the other namespaces it marks `mc:Ignorable`) and a formatted cell
without a value as `<c r="E2" s="3"/>`. The book written here holds 150,000
rows of eight columns in that spelling: numbers plain and formatted (a
decimal format, a date, a percentage), texts from the shared strings, and
formatted empty cells, one column of them on every row and one on every
other row. It is written with zipfile alone, so that both builds read the
same bytes, once, under benchmarks/.cache.

Each load runs in a fresh process, the two builds in alternating order:
`read_excel_turbo(p).load_sheet(0).to_arrow()` or
`read_excel(p).load_sheet(0).to_arrow()`, `--loads` times in one process,
on each thread count (MOVIR_THREADS). The CPU (user + system) and wall time
of the loads are taken inside the process, around the loads alone (the
interpreter's start-up and the imports left out), and the peak RSS of the
whole process (ru_maxrss). It prints the median of the per-pair ratios
new/base, and the medians of each build.

    python benchmarks/paired_excel_spelling.py --base ../base/build/release/pkg --new build/release/pkg
    python benchmarks/paired_excel_spelling.py --base ../base/.venv/bin/python --pairs 12 --threads 1 --pin 3

A build is an interpreter with movir installed, or a directory put first on
PYTHONPATH for the interpreter running this script (a build's `pkg` folder,
or a venv's site-packages). Compare builds under one interpreter (two
directories) where their venvs differ: pyarrow's import brings in numpy
where it is installed, some 18 MB of peak memory before any load. `--pin
CPUS` runs every load under `taskset -c CPUS`.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import zipfile

from harness import build_command

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.path.join(HERE, ".cache")

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
X14AC = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac"
XR = "http://schemas.microsoft.com/office/spreadsheetml/2014/revision"
XR2 = "http://schemas.microsoft.com/office/spreadsheetml/2015/revision2"
XR3 = "http://schemas.microsoft.com/office/spreadsheetml/2016/revision3"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'

CONTENT_TYPES = (
    DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
    "</Types>")
ROOT_RELS = (
    DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
WORKBOOK_RELS = (
    DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    f'<Relationship Id="rId3" Type="{REL}/styles" Target="styles.xml"/>'
    f'<Relationship Id="rId4" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
    f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
WORKBOOK = (
    DECL + f'<workbook xmlns="{MAIN}" xmlns:r="{REL}" xmlns:mc="{MC}" mc:Ignorable="x15 xr xr6 xr10 xr2" '
    'xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/2010/11/main" '
    f'xmlns:xr="{XR}" xmlns:xr6="http://schemas.microsoft.com/office/spreadsheetml/2016/revision6" '
    'xmlns:xr10="http://schemas.microsoft.com/office/spreadsheetml/2016/revision10" '
    f'xmlns:xr2="{XR2}">'
    '<fileVersion appName="xl" lastEdited="7" lowestEdited="7" rupBuild="27328"/>'
    '<workbookPr defaultThemeVersion="202300"/>'
    '<bookViews><workbookView xWindow="-120" yWindow="-120" windowWidth="29040" windowHeight="15720"/></bookViews>'
    '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets><calcPr calcId="191029"/></workbook>')
# Cell formats: 0 general, 1 a decimal format, 2 a date, 3 a fill and a
# border (the formatted empty cells), 4 bold text, 5 a percentage.
STYLES = (
    DECL + f'<styleSheet xmlns="{MAIN}" xmlns:mc="{MC}" mc:Ignorable="x14ac x16r2 xr" xmlns:x14ac="{X14AC}" '
    'xmlns:x16r2="http://schemas.microsoft.com/office/spreadsheetml/2015/02/main" '
    f'xmlns:xr="{XR}">'
    '<numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.000"/></numFmts>'
    '<fonts count="2" x14ac:knownFonts="1">'
    '<font><sz val="11"/><color theme="1"/><name val="Aptos Narrow"/><family val="2"/><scheme val="minor"/></font>'
    '<font><b/><sz val="11"/><color theme="1"/><name val="Aptos Narrow"/><family val="2"/><scheme val="minor"/></font>'
    "</fonts>"
    '<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
    '<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor indexed="64"/></patternFill></fill></fills>'
    '<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border>'
    '<border><left style="thin"><color indexed="64"/></left><right style="thin"><color indexed="64"/></right>'
    '<top style="thin"><color indexed="64"/></top><bottom style="thin"><color indexed="64"/></bottom><diagonal/></border>'
    "</borders>"
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="6"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="0" fontId="0" fillId="2" borderId="1" xfId="0" applyFill="1" applyBorder="1"/>'
    '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>'
    '<xf numFmtId="10" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
    '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
    '<dxfs count="0"/><tableStyles count="0" defaultTableStyle="TableStyleMedium2" defaultPivotStyle="PivotStyleLight16"/>'
    "</styleSheet>")

HEADERS = ["Id", "Region", "Amount", "Booked", "Marked", "Owner", "Share", "Note"]
REGIONS = [f"Region {i:03d}" for i in range(400)]
OWNERS = [f"owner.{i}@example.com" for i in range(300)]
NOTES = ["checked", "open", "late", "n/a", "re-run", "waiting on supplier", "ok"]


def write_package(path, sheet, shared):
    """Writes the one-sheet package around `sheet` and `shared` (the sheet's
    and the shared strings' text) to `path`, through a temporary file so
    that a cut-off run leaves no half-written book in the cache."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in (("[Content_Types].xml", CONTENT_TYPES), ("_rels/.rels", ROOT_RELS),
                           ("xl/workbook.xml", WORKBOOK), ("xl/_rels/workbook.xml.rels", WORKBOOK_RELS),
                           ("xl/worksheets/sheet1.xml", sheet), ("xl/styles.xml", STYLES),
                           ("xl/sharedStrings.xml", shared)):
            z.writestr(name, text)
    os.replace(tmp, path)


def book_path(rows):
    return os.path.join(CACHE, f"excel_spelling_{rows}.xlsx")


def make_book(rows, path):
    """Writes the book as Excel spells it; the shared strings in order of first use, as Excel numbers them."""
    rnd = random.Random(20240611)
    strings, index = [], {}
    uses = 0

    def sst(text):
        nonlocal uses
        uses += 1
        if text not in index:
            index[text] = len(strings)
            strings.append(text)
        return index[text]

    last = rows + 1
    head = (DECL + f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}" xmlns:mc="{MC}" mc:Ignorable="x14ac xr xr2 xr3" '
            f'xmlns:x14ac="{X14AC}" xmlns:xr="{XR}" xmlns:xr2="{XR2}" xmlns:xr3="{XR3}" '
            'xr:uid="{6F0A5C21-3B0E-4C55-9D0C-3D2B8E7A1F44}">'
            f'<dimension ref="A1:H{last}"/><sheetViews><sheetView tabSelected="1" workbookViewId="0">'
            '<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>'
            '<selection pane="bottomLeft" activeCell="A2" sqref="A2"/></sheetView></sheetViews>'
            '<sheetFormatPr defaultRowHeight="15" x14ac:dyDescent="0.25"/>'
            '<cols><col min="2" max="2" width="14.7109375" customWidth="1"/><col min="6" max="6" width="28" customWidth="1"/></cols>'
            "<sheetData>")
    parts = [head]
    parts.append('<row r="1" spans="1:8" x14ac:dyDescent="0.25">' +
                 "".join(f'<c r="{chr(65 + j)}1" s="4" t="s"><v>{sst(h)}</v></c>' for j, h in enumerate(HEADERS)) + "</row>")
    for r in range(2, last + 1):
        amount = round(rnd.uniform(-5000, 250000), rnd.choice((0, 1, 2, 3)))
        amount_text = repr(float(amount)).removesuffix(".0")
        booked = 44927 + rnd.randrange(1100)
        share = rnd.randrange(10000) / 10000
        cells = [f'<c r="A{r}"><v>{r - 1}</v></c>',
                 f'<c r="B{r}" t="s"><v>{sst(rnd.choice(REGIONS))}</v></c>',
                 f'<c r="C{r}" s="1"><v>{amount_text}</v></c>',
                 f'<c r="D{r}" s="2"><v>{booked}</v></c>',
                 f'<c r="E{r}" s="3"/>',
                 f'<c r="F{r}" s="4" t="s"><v>{sst(rnd.choice(OWNERS))}</v></c>',
                 f'<c r="G{r}" s="5"><v>{share}</v></c>',
                 f'<c r="H{r}" s="3"/>' if r % 2 else f'<c r="H{r}" s="3" t="s"><v>{sst(rnd.choice(NOTES))}</v></c>']
        parts.append(f'<row r="{r}" spans="1:8" x14ac:dyDescent="0.25">' + "".join(cells) + "</row>")
    parts.append('</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
                 "</worksheet>")
    shared = (DECL + f'<sst xmlns="{MAIN}" count="{uses}" uniqueCount="{len(strings)}">' +
              "".join(f"<si><t>{s}</t></si>" for s in strings) + "</sst>")
    write_package(path, "".join(parts), shared)


LOADS = {"turbo": "movir.read_excel_turbo(p).load_sheet(0).to_arrow()",
         "read_excel": "movir.read_excel(p).load_sheet(0).to_arrow()"}
CODE = ("import movir,pyarrow,sys,time,resource\np,n=sys.argv[1],int(sys.argv[2])\n"
        "a=resource.getrusage(resource.RUSAGE_SELF);s=time.perf_counter()\n"
        "for _ in range(n): {load}\n"
        "w=time.perf_counter()-s;r=resource.getrusage(resource.RUSAGE_SELF)\n"
        "print(r.ru_utime+r.ru_stime-a.ru_utime-a.ru_stime, w, r.ru_maxrss, movir.__file__)")


def load(build, book, reader, threads, loads, pin):
    cmd, env = build_command(build, CODE.format(load=LOADS[reader]), [book, str(loads)], pin)
    env["MOVIR_THREADS"] = str(threads)
    # pyarrow's import loads numpy where it is installed, whose BLAS threads
    # spin a while after they start: their CPU, no part of the load, would be
    # timed with it.
    env.setdefault("OPENBLAS_NUM_THREADS", "1")
    out = subprocess.run(cmd, capture_output=True, text=True, env=env, check=True).stdout.split()
    return float(out[0]), float(out[1]), float(out[2]), out[3]


def pair_loads(builds, book, reader, threads, pairs, loads, pin):
    """Loads `book` in fresh processes by the builds "new" and "base", in alternating order: the line of the
    medians of the per-pair ratios new/base (CPU, wall, peak RSS) and of each build's own, and where each build's
    package was found."""
    got = {"new": [], "base": []}
    files = set()
    for i in range(pairs):
        for side in (("new", "base") if i % 2 == 0 else ("base", "new")):
            cpu, wall, rss, where = load(builds[side], book, reader, threads, loads, pin)
            got[side].append((cpu, wall, rss))
            files.add(f"{side}: {where}")
    ratio = [[n[k] / b[k] for n, b in zip(got["new"], got["base"])] for k in range(3)]
    med = {s: [statistics.median(x[k] for x in got[s]) for k in range(3)] for s in got}
    line = (f"{reader:10} {threads} thread(s): new/base median CPU {statistics.median(ratio[0]):.3f} "
            f"(min {min(ratio[0]):.3f}, max {max(ratio[0]):.3f}), wall {statistics.median(ratio[1]):.3f}, "
            f"peak RSS {statistics.median(ratio[2]):.3f} | CPU s new {med['new'][0]:.4f} base {med['base'][0]:.4f}, "
            f"RSS MB new {med['new'][2] / 1024:.0f} base {med['base'][2] / 1024:.0f}")
    return line, sorted(files)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--base", help="the build compared with: an interpreter or a PYTHONPATH dir")
    ap.add_argument("--new", default=sys.executable, help="the build measured (default: this interpreter)")
    ap.add_argument("--rows", type=int, default=150_000)
    ap.add_argument("--pairs", type=int, default=10)
    ap.add_argument("--loads", type=int, default=3, help="loads in one process")
    ap.add_argument("--threads", default="1,8")
    ap.add_argument("--readers", default="turbo,read_excel")
    ap.add_argument("--pin", default="", help="taskset CPU list for every load")
    ap.add_argument("--book", help="read this book instead of the generated one")
    ap.add_argument("--make", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.make:
        make_book(a.rows, a.make)
        return
    if not a.base:
        ap.error("--base is required")
    book = a.book or book_path(a.rows)
    if not os.path.exists(book):
        # Made in a child process: a process started from one that once held
        # the sheet's text would inherit its peak memory.
        subprocess.run([sys.executable, os.path.abspath(__file__), "--make", book, "--rows", str(a.rows)], check=True)
    print(f"book {book} ({os.path.getsize(book) / 1e6:.1f} MB), {a.loads} load(s) per process, {a.pairs} pairs")
    builds = {"new": a.new, "base": a.base}
    for reader in a.readers.split(","):
        for threads in a.threads.split(","):
            line, files = pair_loads(builds, book, reader, threads, a.pairs, a.loads, a.pin)
            if reader == a.readers.split(",")[0] and threads == a.threads.split(",")[0]:
                print("\n".join(files))
            print(line, flush=True)


if __name__ == "__main__":
    main()
