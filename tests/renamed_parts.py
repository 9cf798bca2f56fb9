"""A copy of a package with some of its parts renamed, as another producer
names them (`xl/worksheets/Sheet1.xml`): the relationships and content types
that name a part by its absolute path follow."""

from __future__ import annotations

import zipfile


def renamed(src, dst, names):
    """Copies `src` to `dst` with the parts in `names` ({old: new}) renamed."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info)
            if info.filename.endswith(".rels") or info.filename == "[Content_Types].xml":
                for old, new in names.items():
                    data = data.replace(f'"/{old}"'.encode(), f'"/{new}"'.encode())
            zout.writestr(names.get(info.filename, info.filename), data)
    return dst
