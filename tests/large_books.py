"""Large worksheets for the tests of long calls and of memory pressure: rows
of fourteen number columns and six short-text columns (about 960 bytes of
sheet text a row; from about 40,000 rows on, the sheet entry is large enough
for the fast reader to inflate it on several threads)."""

from __future__ import annotations

import numpy as np
import pyarrow as pa

import movir


def write_book(path, rows: int, seed: int, change: bool = False) -> str:
    """Writes the book to `path` and returns it as a str; with `change`, the
    first number of the first column differs from the book of the same seed."""
    rng = np.random.default_rng(seed)
    cols = {f"d{j}": rng.random(rows) * 10.0 ** rng.integers(-3, 6) for j in range(14)}
    if change:
        cols["d0"][0] = 1.5
    words = np.array([f"w{i:05d}" for i in range(40_000)], dtype=object)
    for j in range(6):
        cols[f"s{j}"] = pa.array(words[rng.integers(0, len(words), rows)].tolist())
    table = pa.table(cols)
    movir.write_excel_turbo(str(path), [{"name": "S", "rows": [table.column_names], "columns": table}])
    return str(path)
