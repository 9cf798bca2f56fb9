"""Applies row and column inserts and deletes with LibreOffice Calc through
UNO and saves each result as .xlsx. Run by shift_expectations.py with the
system interpreter that has LibreOffice's `uno` module (python3-uno):

    /usr/bin/python3 tests/tools/lo_shift_uno.py jobs.json profile_dir

jobs.json: [{"in": path, "out": path, "sheet": name, "ops": [[op, ...], ...]}] with
each op one of:
  [insert_rows | delete_rows | insert_cols | delete_cols, idx, amount]  (1-based idx)
  ["move_range", "A1:B2", rows, cols]   the cells and what lies on them, moved
  ["enter", "B2", text]                 text typed into the cell, as a user
                                        types it ("=A1*2", "2020-01-02")
"""

import json
import os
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


def apply(ctx, doc, sheet, op, args):
    if op == "move_range":
        text, rows, cols = args
        source = sheet.getCellRangeByName(text).getRangeAddress()
        dest = sheet.getCellByPosition(source.StartColumn + cols, source.StartRow + rows).getCellAddress()
        sheet.moveRange(dest, source)
    elif op == "enter":
        # Typed input, so that the application picks a number format for a
        # date as it does for a user (setFormula would store a bare serial).
        cell, text = args
        controller = doc.getCurrentController()
        controller.select(sheet.getCellRangeByName(cell))
        helper = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
        helper.executeDispatch(controller.getFrame(), ".uno:EnterString", "", 0, (prop("StringName", text),))
    else:
        idx, amount = args
        axis = sheet.Rows if op.endswith("rows") else sheet.Columns
        if op.startswith("insert"):
            axis.insertByIndex(idx - 1, amount)
        else:
            axis.removeByIndex(idx - 1, amount)


def main(jobs_path, profile):
    jobs = json.load(open(jobs_path))
    pipe = f"movirshift{os.getpid()}"  # parallel runs do not meet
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
            for op, *args in job["ops"]:
                apply(ctx, doc, sheet, op, args)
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
