"""Draw formulas with in-grid references and translate them with openpyxl.

The pairs are an independent reference for the native reference translation
(tests/cpp/test_formula_translate_pairs.cpp reads them). Run from the
repository root to regenerate translate_pairs.tsv:

    python3 tests/data/gen_translate_pairs.py

Each line: formula (without "="), row offset, column offset, translated text,
separated by tabs. The draw is seeded, so the file only changes when this
script does.
"""

from __future__ import annotations

import random
from pathlib import Path

from openpyxl.formula.translate import Translator
from openpyxl.utils import get_column_letter

OUT = Path(__file__).with_name("translate_pairs.tsv")
MAX_OFFSET = 400
rng = random.Random(20261214)


# Offsets of the formula being drawn; every reference is drawn so that it
# stays on the sheet when moved by them.
offset = {"rows": 0, "cols": 0}


def column_number(span=16384):
    lo = max(1, 1 - offset["cols"])
    hi = min(span, 16384 - offset["cols"])
    return rng.randint(lo, max(lo, hi))


def row_number(span=1048576):
    lo = max(1, 1 - offset["rows"])
    hi = min(span, 1048576 - offset["rows"])
    return rng.randint(lo, max(lo, hi))


def column():
    return get_column_letter(column_number(rng.choice([30, 800, 16384])))


def dollar():
    return "$" if rng.random() < 0.3 else ""


def cell():
    col = column()
    row = row_number(rng.choice([1000, 1048576]))
    if rng.random() < 0.2:
        col = col.lower()
    return f"{dollar()}{col}{dollar()}{row}"


def area():
    kind = rng.random()
    if kind < 0.6:
        return f"{cell()}:{cell()}"
    if kind < 0.8:
        return f"{dollar()}{column()}:{dollar()}{column()}"
    return f"{dollar()}{row_number(5000)}:{dollar()}{row_number(5000)}"


def sheet():
    return rng.choice(["", "", "", "Sheet2!", "'My Sheet'!", "'It''s'!", "Data_1!"])


def operand(depth=0):
    pick = rng.random()
    if pick < 0.35:
        return sheet() + cell()
    if pick < 0.5:
        return sheet() + area()
    if pick < 0.6:
        return rng.choice(["1", "2.5", "100", "0.25", "1E+5", "3.5E-2"])
    if pick < 0.7:
        text = rng.choice(["A1", "x", "B$2 and C3", 'say ""D4""', "Sheet1!E5"])
        return f'"{text}"'
    if pick < 0.75:
        return rng.choice(["TRUE", "FALSE", "#N/A", "#DIV/0!"])
    if depth > 2:
        return sheet() + cell()
    if pick < 0.9:
        fn = rng.choice(["SUM", "MAX", "AVERAGE", "LOG10", "COUNTIF", "IF", "VLOOKUP", "INDEX", "ATAN2"])
        args = ",".join(operand(depth + 1) for _ in range(rng.randint(1, 3)))
        return f"{fn}({args})"
    return f"({expression(depth + 1)})"


def expression(depth=0):
    parts = [operand(depth)]
    for _ in range(rng.randint(0, 3)):
        parts.append(rng.choice(["+", "-", "*", "/", "&", "^", "=", "<>", "<=", ">"]))
        parts.append(operand(depth))
    return "".join(parts)


def main():
    lines = []
    for _ in range(600):
        rows = rng.randint(-MAX_OFFSET, MAX_OFFSET)
        cols = rng.randint(-MAX_OFFSET, MAX_OFFSET)
        offset.update(rows=rows, cols=cols)
        formula = expression()
        origin = f"{get_column_letter(MAX_OFFSET + 1)}{MAX_OFFSET + 1}"
        dest = f"{get_column_letter(MAX_OFFSET + 1 + cols)}{MAX_OFFSET + 1 + rows}"
        translated = Translator("=" + formula, origin).translate_formula(dest)
        assert translated.startswith("=")
        lines.append(f"{formula}\t{rows}\t{cols}\t{translated[1:]}\n")
    OUT.write_text("".join(lines), encoding="utf-8")


if __name__ == "__main__":
    main()
