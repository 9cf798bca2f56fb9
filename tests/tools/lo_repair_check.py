"""Opens repaired copies of damaged archives in LibreOffice and openpyxl.

Run by a developer (needs soffice, openpyxl and a built movir on PYTHONPATH):

    python tests/tools/lo_repair_check.py [--keep DIR]

For each base workbook (one written by openpyxl, the LibreOffice-written
tests/data/lo/validate_xlsxwriter_lo.xlsx) and each damage of
tests/zip_damage.py (the directory or the local headers disagreeing, both
stored CRCs wrong, damage on both sides), it writes the damaged source, repairs it with repair_excel, and has
LibreOffice convert the source, the copy and the undamaged base to CSV (the
first sheet). A row per case says whether openpyxl and LibreOffice open the
source and the copy, and whether the copy's CSV equals the base's. The
repair tests check the openpyxl side on every run; this tool covers
LibreOffice, which the tests never run.
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import openpyxl  # noqa: E402

import movir  # noqa: E402
import zip_damage  # noqa: E402

DAMAGES = dict(zip_damage.CENTRAL_DAMAGES, **zip_damage.LOCAL_DAMAGES, both_crcs=zip_damage.both_crcs,
               both_sides=zip_damage.both_sides)


def openpyxl_base(path: Path) -> Path:
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["B2"], ws["C3"] = 1, "x", "=A1*2"
    wb.create_sheet("Other")["A1"] = 2.5
    wb.save(path)
    return path


def opens_in_openpyxl(path: Path) -> bool:
    try:
        openpyxl.load_workbook(path)
        return True
    except Exception:  # any refusal counts as not opening
        return False


def lo_csv(soffice: str, files: list[Path], work: Path) -> dict[Path, str | None]:
    out = work / "csv"
    subprocess.run([soffice, f"-env:UserInstallation={(work / 'profile').as_uri()}", "--headless",
                    "--convert-to", "csv", "--outdir", str(out), *map(str, files)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900)
    result = {}
    for f in files:
        csv = out / (f.stem + ".csv")
        result[f] = csv.read_text(errors="replace") if csv.exists() else None
    return result


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--keep", type=Path, help="keep the damaged and repaired files in this folder")
    args = parser.parse_args()
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        sys.exit("soffice not found: install Debian's libreoffice-calc-nogui")
    with tempfile.TemporaryDirectory() as tmp:
        work = args.keep or Path(tmp)
        work.mkdir(parents=True, exist_ok=True)
        bases = {"openpyxl": openpyxl_base(work / "base_openpyxl.xlsx"),
                 "libreoffice": HERE.parent / "data" / "lo" / "validate_xlsxwriter_lo.xlsx"}
        rows, files = [], list(bases.values())
        for base_name, base in bases.items():
            for damage_name, damage in DAMAGES.items():
                stem = f"{base_name}_{damage_name}"
                src, out = work / f"{stem}_src.xlsx", work / f"{stem}_out.xlsx"
                src.write_bytes(damage(base.read_bytes(), "xl/styles.xml" if "crc" in damage_name else "xl/workbook.xml"))
                result = movir.repair_excel(str(src), str(out))
                after = movir.validate_excel(str(out))["errors"] if result["wrote_output"] else None
                rows.append((stem, base, src, out, result, after))
                files += [src] + ([out] if result["wrote_output"] else [])
        csv = lo_csv(soffice, files, work)
        print(f"{'case':40} {'errors src>out':>15} {'openpyxl src/out':>17} {'LibreOffice src/out':>20}  copy = base")
        for stem, base, src, out, result, after in rows:
            wrote = result["wrote_output"]
            same = wrote and csv[out] is not None and csv[out] == csv[base]
            print(f"{stem:40} {result['report']['errors']:>7} > {after if wrote else '-':<5} "
                  f"{opens_in_openpyxl(src)!s:>8}/{(opens_in_openpyxl(out) if wrote else '-')!s:<8} "
                  f"{csv[src] is not None!s:>11}/{(csv[out] is not None if wrote else '-')!s:<8}  {same}")


if __name__ == "__main__":
    main()
