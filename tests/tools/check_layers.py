"""Prints which top-level folders of src/ include which, and fails on a
layering fault.

A fault is either two folders that include each other (directly or through
others: any cycle in the folder graph), or an include of the fast sheet
reader (`turbo/...`) from another folder that is not one of its public
headers listed in ALLOWED_TURBO below (src/README.md says why each is there).

Usage: python tests/tools/check_layers.py [--quiet] [path/to/src]
Exit status 0 when the layering holds, 1 otherwise.
"""

from __future__ import annotations

import re
import sys
from collections import defaultdict
from pathlib import Path

# Headers of the fast sheet reader that other folders may include.
ALLOWED_TURBO = {
    "turbo/mod.h",
    "turbo/scan/scan.h",
    "turbo/scan/numtext.h",
    "turbo/styles/styles.h",
    "turbo/styles/numfmt.h",
    "turbo/meta/workbook.h",
    "turbo/meta/props.h",
    "turbo/structural/tables.h",
    "turbo/structural/pivots.h",
    "turbo/structural/comments.h",
    "turbo/python/pyvalues.h",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(rel: str) -> str:
    """The top-level folder of a path relative to src/ (a file at the top is its own room)."""
    head, _, rest = rel.partition("/")
    return head if rest else Path(rel).stem


def include_graph(src: Path):
    """Folder edges with the include lines behind them, and the disallowed turbo includes."""
    edges: dict[tuple[str, str], list[str]] = defaultdict(list)
    stray: list[str] = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(src).as_posix()
        here = folder_of(rel)
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            if not (src / target).is_file():
                continue
            there = folder_of(target)
            line = text.count("\n", 0, match.start()) + 1
            where = f"{rel}:{line}: {target}"
            if there != here:
                edges[(here, there)].append(where)
            if there == "turbo" and here != "turbo" and target not in ALLOWED_TURBO:
                stray.append(where)
    return edges, stray


def cycles(edges) -> list[list[str]]:
    """The strongly connected folder groups of more than one folder (Tarjan)."""
    graph: dict[str, set[str]] = defaultdict(set)
    for a, b in edges:
        graph[a].add(b)
        graph.setdefault(b, set())
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    found: list[list[str]] = []

    def visit(node: str) -> None:
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def main(argv: list[str]) -> int:
    quiet = "--quiet" in argv
    args = [a for a in argv if a != "--quiet"]
    src = Path(args[0]) if args else Path(__file__).resolve().parents[2] / "src"
    edges, stray = include_graph(src)
    if not quiet:
        targets: dict[str, list[str]] = defaultdict(list)
        for a, b in sorted(edges):
            targets[a].append(f"{b} ({len(edges[(a, b)])})")
        for a in sorted(targets):
            print(f"{a} -> {', '.join(targets[a])}")
    bad = False
    for group in cycles(edges):
        bad = True
        print(f"cycle between folders: {' '.join(group)}", file=sys.stderr)
        for a in group:
            for b in group:
                for where in edges.get((a, b), []):
                    print(f"  {where}", file=sys.stderr)
    for where in stray:
        bad = True
        print(f"include of the fast reader outside its public headers: {where}", file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
