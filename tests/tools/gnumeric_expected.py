"""Expected formula results computed by Gnumeric, for functions LibreOffice
does not compute (it answers "#VALUE!" for ODDFPRICE and ODDFYIELD).

Run by hand, never by the test command:

    python tests/tools/gnumeric_expected.py tests/data/gnumeric/oddfirst.cases.json

Cases files have the format of libreoffice_expected.py; the cases are written
with openpyxl, recalculated by `ssconvert --recalc` (Debian's gnumeric) and
read back with openpyxl (`data_only=True`) into `<name>.json`.
"""

from __future__ import annotations

import argparse
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from libreoffice_expected import read_results, write_cases  # noqa: E402


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cases", nargs="+", type=Path, help="cases files (*.cases.json)")
    args = parser.parse_args(argv)
    ssconvert = shutil.which("ssconvert")
    if ssconvert is None:
        sys.exit("ssconvert not found: install Debian's gnumeric")
    for cases_path in args.cases:
        cases = json.loads(cases_path.read_text())
        with tempfile.TemporaryDirectory() as tmp:
            src, done = Path(tmp) / "cases.xlsx", Path(tmp) / "done.xlsx"
            write_cases(src, cases)
            subprocess.run([ssconvert, "--recalc", str(src), str(done)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
            results = read_results(done, cases)
        out = [dict(case, result=result) for case, result in zip(cases, results)]
        target = cases_path.with_name(cases_path.name.removesuffix(".cases.json") + ".json")
        target.write_text(json.dumps(out, indent=1, ensure_ascii=False) + "\n")
        print(f"{target}: {len(out)} results")


if __name__ == "__main__":
    main()
