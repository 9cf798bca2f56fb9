"""Applies row and column inserts and deletes with LibreOffice Calc through
UNO and saves each result as .xlsx. Run by shift_expectations.py with the
system interpreter that has LibreOffice's `uno` module (python3-uno):

    /usr/bin/python3 tests/tools/lo_shift_uno.py jobs.json profile_dir

jobs.json: [{"in": path, "out": path, "sheet": name, "ops": [[op, idx, amount], ...]}]
with op one of insert_rows, delete_rows, insert_cols, delete_cols (1-based idx).
"""

import json
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def main(jobs_path, profile):
    jobs = json.load(open(jobs_path))
    pipe = "movirshift"
    proc = subprocess.Popen(
        ["soffice", "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
         f"-env:UserInstallation=file://{profile}", f"--accept=pipe,name={pipe};urp;"]
    )
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = None
    for _ in range(120):
        try:
            ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
            break
        except Exception:
            time.sleep(0.5)
    if ctx is None:
        proc.kill()
        sys.exit("LibreOffice did not start")
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    try:
        for job in jobs:
            doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(job["in"]), "_blank", 0, (prop("Hidden", True),))
            sheet = doc.Sheets.getByName(job["sheet"])
            for op, idx, amount in job["ops"]:
                axis = sheet.Rows if op.endswith("rows") else sheet.Columns
                if op.startswith("insert"):
                    axis.insertByIndex(idx - 1, amount)
                else:
                    axis.removeByIndex(idx - 1, amount)
            doc.storeToURL(uno.systemPathToFileUrl(job["out"]), (prop("FilterName", "Calc MS Excel 2007 XML"),))
            doc.close(True)
    finally:
        try:
            desktop.terminate()
        except Exception:
            pass
        proc.wait(timeout=60)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
