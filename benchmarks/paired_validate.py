#!/usr/bin/env python3
"""validate_excel over a large sheet, timed in two builds.

Two books, both from the sheet of paired_excel_spelling.py (rows of eight
columns as Excel spells them, `spans` and `x14ac:dyDescent` on every row),
written once under benchmarks/.cache:

- "values": that sheet alone;
- "features": the same sheet with, after its cell data, 50,000 two-cell
  merges beside the data (I:J on every row from row 2), 2,000 hyperlinks to
  web addresses (F2 ... F2001, each through the sheet's relationships) and
  one table over the data (A1:H, its column names the header cells), so that
  the checks that read the text around the cell data (merges, relationship
  ids, tables against merges and header cells) read a long list.

Each validation runs in a fresh process, the two builds in alternating
order. The CPU (user + system) and wall time of `validate_excel` are taken
inside the process around the call alone (with --repeat R, the call of
least CPU time of R in the process), and the peak RSS of the whole process. It prints the medians of each build and the median of the
per-pair ratios new/base.

    python benchmarks/paired_validate.py --base /work/base/17a9a9c --new .pkg --pairs 10 --threads 8

A build is an interpreter with movir installed, or a directory put first on
PYTHONPATH for the interpreter running this script.
"""
import argparse
import os
import statistics
import subprocess
import sys
import zipfile

from harness import build_command
from paired_excel_spelling import CACHE, HEADERS, REL, book_path, make_book

MERGES = 50_000
LINKS = 2_000
CT_TABLE = "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"


def features_book(rows, values):
    """The values book with the merges, the hyperlinks and the table added."""
    path = os.path.join(CACHE, f"validate_features_{rows}.xlsx")
    if os.path.exists(path):
        return path
    last = rows + 1
    merges = "".join(f'<mergeCell ref="I{r}:J{r}"/>' for r in range(2, MERGES + 2))
    links = "".join(f'<hyperlink ref="F{r}" r:id="rId{r + 1}"/>' for r in range(2, LINKS + 2))
    tail = (f'<mergeCells count="{MERGES}">{merges}</mergeCells><hyperlinks>{links}</hyperlinks>'
            '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
            '<tableParts count="1"><tablePart r:id="rId1"/></tableParts></worksheet>')
    sheet_rels = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<Relationships xmlns="{PKG_REL}">'
                  f'<Relationship Id="rId1" Type="{REL}/table" Target="../tables/table1.xml"/>'
                  + "".join(f'<Relationship Id="rId{r + 1}" Type="{REL}/hyperlink" Target="https://example.com/{r}" '
                            'TargetMode="External"/>' for r in range(2, LINKS + 2))
                  + "</Relationships>")
    columns = "".join(f'<tableColumn id="{i + 1}" name="{h}"/>' for i, h in enumerate(HEADERS))
    table = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
             '<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="Data" '
             f'displayName="Data" ref="A1:H{last}"><autoFilter ref="A1:H{last}"/>'
             f'<tableColumns count="{len(HEADERS)}">{columns}</tableColumns>'
             '<tableStyleInfo name="TableStyleMedium2" showRowStripes="1"/></table>')
    tmp = path + ".tmp"
    with zipfile.ZipFile(values) as src, zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename).decode()
            if item.filename == "xl/worksheets/sheet1.xml":
                data = data[:data.index("</sheetData>") + len("</sheetData>")] + tail
            elif item.filename == "[Content_Types].xml":
                data = data.replace("</Types>", f'<Override PartName="/xl/tables/table1.xml" ContentType="{CT_TABLE}"/>'
                                    "</Types>")
            dst.writestr(item.filename, data)
        dst.writestr("xl/worksheets/_rels/sheet1.xml.rels", sheet_rels)
        dst.writestr("xl/tables/table1.xml", table)
    os.replace(tmp, path)
    return path


# The least CPU time of `repeat` validations in one process, with its wall
# time: on a busy machine the least is the one least disturbed.
CODE = ("import movir,sys,time,resource\np,n=sys.argv[1],int(sys.argv[2])\nbest=None\n"
        "for _ in range(n):\n"
        " a=resource.getrusage(resource.RUSAGE_SELF);s=time.perf_counter()\n"
        " report=movir.validate_excel(p)\n"
        " w=time.perf_counter()-s;r=resource.getrusage(resource.RUSAGE_SELF)\n"
        " assert report['valid'], report['findings'][:3]\n"
        " c=r.ru_utime+r.ru_stime-a.ru_utime-a.ru_stime\n"
        " best=min(best or (c,w),(c,w))\n"
        "print(best[0], best[1], r.ru_maxrss, movir.__file__)")


def validate(build, book, threads, pin, repeat):
    cmd, env = build_command(build, CODE, [book, str(repeat)], pin)
    env["MOVIR_THREADS"] = str(threads)
    out = subprocess.run(cmd, capture_output=True, text=True, env=env, check=True).stdout.split()
    return float(out[0]), float(out[1]), float(out[2]), out[3]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--base", required=True, help="the build compared with: an interpreter or a PYTHONPATH dir")
    ap.add_argument("--new", default=sys.executable, help="the build measured (default: this interpreter)")
    ap.add_argument("--rows", type=int, default=150_000)
    ap.add_argument("--pairs", type=int, default=10)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--pin", default="", help="a taskset CPU list every validation runs under")
    ap.add_argument("--repeat", type=int, default=1, help="validations per process, the least CPU time kept")
    a = ap.parse_args()
    values = book_path(a.rows)
    if not os.path.exists(values):
        make_book(a.rows, values)
    books = {"values": values, "features": features_book(a.rows, values)}
    builds = {"new": a.new, "base": a.base}
    runs = {}
    files = set()
    for i in range(a.pairs):
        order = [(b, k) for b in builds for k in books]
        if i % 2:
            order.reverse()
        for build, kind in order:
            cpu, wall, rss, f = validate(builds[build], books[kind], a.threads, a.pin, a.repeat)
            runs.setdefault((build, kind), []).append((cpu, wall, rss))
            files.add(f"{build}: {f}")
    print("\n".join(sorted(files)))
    print(f"{a.rows} rows, threads {a.threads}, {a.pairs} pairs")
    for (build, kind), xs in sorted(runs.items()):
        cpus, walls, peaks = zip(*xs)
        print(f"{build} {kind}: median CPU {statistics.median(cpus):.3f} s, wall {statistics.median(walls):.3f} s, "
              f"peak RSS {statistics.median(peaks) / 1024:.1f} MiB")

    def ratio(kind, k):
        rs = [n[k] / b[k] for n, b in zip(runs[("new", kind)], runs[("base", kind)])]
        return f"{statistics.median(rs):.3f} (min {min(rs):.3f}, max {max(rs):.3f})"

    for kind in books:
        print(f"{kind} new/base: CPU {ratio(kind, 0)}, wall {ratio(kind, 1)}, peak RSS {ratio(kind, 2)}")


if __name__ == "__main__":
    main()
