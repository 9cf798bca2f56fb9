"""Writes the worksheet-function list of docs/formulas.md from list_functions().

    python docs/gen_function_list.py

The list stands between the two marker lines of the page; the rest of the page
is left as it is. tests/test_docs.py checks that the page is current.
"""

from __future__ import annotations

from pathlib import Path

START = "<!-- functions:start (written by docs/gen_function_list.py) -->"
END = "<!-- functions:end -->"
PAGE = Path(__file__).resolve().parent / "formulas.md"


def function_list() -> str:
    """The list as Markdown: one heading per category, in catalogue order."""
    from movir import formulas

    by_category: dict[str, list[str]] = {}
    for name, category in formulas.list_functions():
        by_category.setdefault(category, []).append(name)
    total = sum(len(names) for names in by_category.values())
    lines = [f"{total} functions in {len(by_category)} categories.", ""]
    for category, names in by_category.items():
        lines += [f"**{category}** ({len(names)}): " + ", ".join(f"`{n}`" for n in names), ""]
    return "\n".join(lines)


def replace_list(page: str, listing: str) -> str:
    """The page with the text between the markers replaced by `listing`."""
    head, sep, rest = page.partition(START)
    if not sep or END not in rest:
        raise ValueError("the page lacks the function-list markers")
    tail = rest.split(END, 1)[1]
    return f"{head}{START}\n{listing}\n{END}{tail}"


if __name__ == "__main__":
    PAGE.write_text(replace_list(PAGE.read_text(encoding="utf-8"), function_list()), encoding="utf-8")
