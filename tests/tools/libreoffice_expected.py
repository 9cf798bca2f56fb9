"""Expected formula results computed by LibreOffice Calc.

Run by hand, never by the test command (CI has no LibreOffice):

    python tests/tools/libreoffice_expected.py tests/data/lo/criteria.cases.json

A cases file is a JSON list of objects:

    {"formula": "=COUNTIF(A1:A3,\\"7\\")", "cells": {"A1": 7, "A2": "7"},
     "at": "ZZ1"}

`cells` maps A1 references of the case's sheet to numbers, texts, booleans or
null (a text starting with "=" is written as a formula). `at` is where the
formula goes (default ZZ1, away from the usual data). Every case gets a sheet
of its own, so cases cannot see each other's cells. A case that reads other
sheets names them in `sheets` ({"Data1": {"A5": -3}}), written beside its own;
the names must differ from every other case's and from the case sheets (C0,
C1, ...). With `"array": true` the formula is entered as an array formula over
its one cell `at` (as Ctrl+Shift+Enter does), so every argument is computed
as an array.

The script writes the cases with openpyxl (functions newer than the 2007
format get their "_xlfn." file prefix), has LibreOffice recalculate and save
them (`soffice --headless --convert-to xlsx`, in a profile directory of its
own that forces recalculation on load), reads the results back with openpyxl
(`data_only=True`) and writes `<name>.json` beside the cases file: the cases
with a `result` key. Error results are their literal text ("#DIV/0!").

Where LibreOffice departs from spreadsheet applications, see
libreoffice_departures.md beside this script: such cases are left out of the
cases files, or their committed result is the documented one.

LibreOffice comes from Debian's libreoffice-calc-nogui.
"""

from __future__ import annotations

import argparse
import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# Functions stored with the "_xlfn." prefix in the file format (added after
# the 2007 format); LibreOffice does not recognise them without it.
XLFN = {
    "ACOT", "ACOTH", "AGGREGATE", "ARABIC", "BASE", "BETA.DIST", "BETA.INV", "BINOM.DIST", "BINOM.DIST.RANGE",
    "BINOM.INV", "BITAND", "BITLSHIFT", "BITOR", "BITRSHIFT", "BITXOR", "CEILING.MATH", "CEILING.PRECISE",
    "CHISQ.DIST", "CHISQ.DIST.RT", "CHISQ.INV", "CHISQ.INV.RT", "CHISQ.TEST", "COMBINA", "CONCAT",
    "CONFIDENCE.NORM", "CONFIDENCE.T", "COT", "COTH", "COVARIANCE.P", "COVARIANCE.S", "CSC", "CSCH", "DAYS",
    "DECIMAL", "ERF.PRECISE", "ERFC.PRECISE", "EXPON.DIST", "F.DIST", "F.DIST.RT", "F.INV", "F.INV.RT", "F.TEST",
    "FILTER", "FLOOR.MATH", "FLOOR.PRECISE", "FORECAST.LINEAR", "FORMULATEXT", "GAMMA", "GAMMA.DIST", "GAMMA.INV",
    "GAMMALN.PRECISE", "GAUSS", "HYPGEOM.DIST", "IFNA", "IFS", "IMCOSH", "IMCOT", "IMCSC", "IMCSCH", "IMSEC",
    "IMSECH", "IMSINH", "IMTAN", "ISFORMULA", "ISOWEEKNUM", "LOGNORM.DIST", "LOGNORM.INV", "MAXIFS", "MINIFS",
    "MODE.MULT", "MODE.SNGL", "MUNIT", "NEGBINOM.DIST", "NORM.DIST", "NORM.INV", "NORM.S.DIST", "NORM.S.INV",
    "NUMBERVALUE", "PDURATION", "PERCENTILE.EXC", "PERCENTILE.INC", "PERCENTRANK.EXC", "PERCENTRANK.INC",
    "PERMUTATIONA", "PHI", "POISSON.DIST", "QUARTILE.EXC", "QUARTILE.INC", "RANDARRAY", "RANK.AVG", "RANK.EQ",
    "RRI", "SEC", "SECH", "SEQUENCE", "SHEET", "SHEETS", "SKEW.P", "SORT", "SORTBY", "STDEV.P", "STDEV.S",
    "SWITCH", "T.DIST", "T.DIST.2T", "T.DIST.RT", "T.INV", "T.INV.2T", "T.TEST", "TEXTJOIN", "UNICHAR",
    "UNICODE", "UNIQUE", "VAR.P", "VAR.S", "WEBSERVICE", "WEIBULL.DIST", "XLOOKUP", "XMATCH", "XOR", "Z.TEST",
    "ENCODEURL", "FILTERXML", "LET", "LAMBDA",
    # NETWORKDAYS.INTL and WORKDAY.INTL stay unprefixed: LibreOffice does not
    # recognise them with the prefix and answers "#NAME?".
    "TEXTBEFORE", "TEXTAFTER", "TEXTSPLIT", "VSTACK", "HSTACK", "TAKE", "DROP", "CHOOSECOLS", "CHOOSEROWS",
    "EXPAND", "TOCOL", "TOROW", "WRAPCOLS", "WRAPROWS", "ARRAYTOTEXT", "VALUETOTEXT",
}

_NAME = re.compile(r'"[^"]*"|(?<![\w.])([A-Za-z][A-Za-z0-9.]*)\s*\(')

# Forces recalculation of every formula on load, whatever cached values the
# file holds (openpyxl writes none, but be explicit).
_PROFILE_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
"""



def with_file_prefixes(formula: str) -> str:
    """The formula as the file format stores it: newer functions prefixed."""

    def fix(match: re.Match) -> str:
        name = match.group(1)
        if name is None or name.upper() not in XLFN:
            return match.group(0)
        return match.group(0).replace(name, "_xlfn." + name, 1)

    return _NAME.sub(fix, formula)


def write_cases(path: Path, cases: list[dict]) -> None:
    import openpyxl
    from openpyxl.worksheet.formula import ArrayFormula

    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for i, case in enumerate(cases):
        ws = wb.create_sheet(f"C{i}")
        for ref, value in (case.get("cells") or {}).items():
            if isinstance(value, str) and value.startswith("="):
                value = with_file_prefixes(value)
            ws[ref] = value
        at = case.get("at", "ZZ1")
        formula = with_file_prefixes(case["formula"])
        ws[at] = ArrayFormula(at, formula) if case.get("array") else formula
    for i, case in enumerate(cases):
        for name, cells in (case.get("sheets") or {}).items():
            extra = wb.create_sheet(name)
            for ref, value in cells.items():
                extra[ref] = with_file_prefixes(value) if isinstance(value, str) and value.startswith("=") else value
    wb.save(path)


def recalculate(src: Path, out_dir: Path, profile: Path) -> Path:
    user = profile / "user"
    user.mkdir(parents=True, exist_ok=True)
    (user / "registrymodifications.xcu").write_text(_PROFILE_SETTINGS)
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        sys.exit("soffice not found: install Debian's libreoffice-calc-nogui")
    subprocess.run(
        [soffice, f"-env:UserInstallation={profile.as_uri()}", "--headless", "--convert-to", "xlsx",
         "--outdir", str(out_dir), str(src)],
        check=True, stdout=subprocess.DEVNULL, timeout=600,
    )
    return out_dir / src.name


def read_results(path: Path, cases: list[dict]) -> list:
    import openpyxl

    wb = openpyxl.load_workbook(path, data_only=True)
    results = []
    for i, case in enumerate(cases):
        value = wb[f"C{i}"][case.get("at", "ZZ1")].value
        if isinstance(value, bool) or value is None:
            results.append(value)
        elif isinstance(value, (int, float)):
            results.append(float(value))
        else:
            results.append(str(value))
    return results


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cases", nargs="+", type=Path, help="cases files (*.cases.json)")
    args = parser.parse_args(argv)
    for cases_path in args.cases:
        cases = json.loads(cases_path.read_text())
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            src = tmp / "cases.xlsx"
            write_cases(src, cases)
            (tmp / "out").mkdir()
            done = recalculate(src, tmp / "out", tmp / "profile")
            results = read_results(done, cases)
        out = [dict(case, result=result) for case, result in zip(cases, results)]
        name = cases_path.name.removesuffix(".cases.json") + ".json"
        target = cases_path.with_name(name)
        target.write_text(json.dumps(out, indent=1, ensure_ascii=False) + "\n")
        print(f"{target}: {len(out)} results")


if __name__ == "__main__":
    main()
