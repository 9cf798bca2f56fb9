"""Date and time functions through evaluate (1900 date system).

Expected values come from LibreOffice (tests/data/lo/datetime.json), from
Python's calendar, datetime and numpy, and, where LibreOffice departs from
spreadsheet applications (see tests/tools/libreoffice_departures.md), from
hand-checked dates.
"""

import calendar
import json
import math
import os
import random
import time
from datetime import date, datetime, timedelta
from pathlib import Path

import numpy as np
import pytest

from movir import formulas

NUM, VALUE = "#NUM!", "#VALUE!"
EPOCH_1900 = 693594  # date.toordinal() - serial, from 1900-03-01 on

LO_CASES = json.loads((Path(__file__).parent / "data" / "lo" / "datetime.json").read_text())


def serial(d):
    return float(d.toordinal() - EPOCH_1900)


def same(got, want):
    if isinstance(want, float) and isinstance(got, float):
        # LibreOffice saves 15 significant digits.
        return math.isclose(got, want, rel_tol=1e-14, abs_tol=1e-14)
    return got == want


@pytest.mark.parametrize("case", LO_CASES, ids=[c["formula"] for c in LO_CASES])
def test_agrees_with_libreoffice(case):
    # Each case was wrapped in N() so that LibreOffice saved a plain number.
    inner = "=" + case["formula"][len("=N(") : -1]
    got = formulas.evaluate(inner, case.get("cells"))
    assert same(got, case["result"]), (got, case["result"])


@pytest.mark.parametrize(
    "formula, expected",
    [
        # Serials 0 and 60: 1900-01-00 and the 1900-02-29 of the 1900 system.
        ("=DATE(1900,2,29)", 60.0),
        ("=DATE(1900,1,0)", 0.0),
        ("=DATE(1900,3,0)", 60.0),
        ("=YEAR(60)*10000+MONTH(60)*100+DAY(60)", 19000229.0),
        ("=YEAR(0)*10000+MONTH(0)*100+DAY(0)", 19000100.0),
        ("=EDATE(31,1)", 60.0),
        ("=EOMONTH(15,1)", 60.0),
        ('=DATEVALUE("1900-02-29")', 60.0),
        ("=WEEKDAY(1)", 1.0),
        # Years 0 to 1899 are offset by 1900; ranges are checked before folding.
        ("=DATE(24,1,15)", 8781.0),
        ("=DATE(1899,12,31)", serial(date(3799, 12, 31))),
        ("=DATE(9999,12,32)", NUM),
        ("=DATE(10000,1,1)", NUM),
        ("=DATE(10000,-12,1)", NUM),
        ("=DATE(-1,1,1)", NUM),
        ("=DATE(9999,13,1)", NUM),
        ("=DATE(1900,1,-1)", NUM),
        ('=DATE("2024-01-15",1,1)', VALUE),
        ("=DATE(1E+300,1,1)", NUM),
        ("=DATE(2024,1E+300,1)", NUM),
        ("=TIME(1.9,0,0)", 1 / 24),
        ("=TIME(0,-1,0)", NUM),
        # Clock parts: the time of day is rounded to whole seconds first.
        ("=HOUR(1.999999)", 0.0),
        ("=MINUTE(1.999999)", 0.0),
        ("=SECOND(1.999999)", 0.0),
        ("=HOUR(0.5+59.6/86400)", 12.0),
        ("=MINUTE(0.5+59.6/86400)", 1.0),
        ("=SECOND(0.5+59.6/86400)", 0.0),
        ("=HOUR(-0.5)", NUM),
        ("=HOUR(1E+300)", 0.0),
        ("=SECOND(1E+300)", 0.0),
        ("=YEAR(1E+300)", 29279.0),  # day 10,000,000
        ("=YEAR(-1)", NUM),
        ("=YEAR(1/0)", "#DIV/0!"),
        ("=EDATE(1,-1)", NUM),
        ("=EDATE(45306,10000001)", NUM),
        ("=EOMONTH(2958465,1)", NUM),
        ("=DAYS(45306.9,45300.1)", 6.0),
        ("=DAYS(A1,45300)", -45300.0),
        # Date text grammar.
        ('=DATEVALUE("2024/1/5")', 45296.0),
        ('=DATEVALUE("2024-01/15")', VALUE),
        ('=DATEVALUE("2024-01-15T")', 45306.0),
        ('=DATEVALUE("2024-001-15")', VALUE),
        ('=DATEVALUE("2024-01-15 10:30 x")', VALUE),
        ('=DATEVALUE("0001-01-01")', VALUE),
        ('=DATEVALUE("12:30")', 0.0),
        ('=DATEVALUE(45000)', VALUE),
        ('=DATEVALUE("24:00")', 1.0),
        ('=DAYS("2024-01-15 24:00","2024-01-15")', 1.0),
        ('=YEAR("2023-02-29")', VALUE),
        ('=YEAR("7")', 1900.0),  # a bare hour is no time: the number 7
        ('=TIMEVALUE("2024-01-15")', 0.0),
        ('=TIMEVALUE("2024-01-15T10:30")', 0.4375),
        ('=TIMEVALUE("2024-01-15 7 pm")', 19 / 24),
        ('=TIMEVALUE("12 PM")', 0.5),
        ('=TIMEVALUE("0 AM")', VALUE),
        ('=TIMEVALUE("13 PM")', VALUE),
        ('=TIMEVALUE("7 A.M.")', VALUE),
        ('=TIMEVALUE("7:5")', VALUE),
        ('=TIMEVALUE("7:05:3")', VALUE),
        ('=TIMEVALUE("25:00")', VALUE),
        ('=TIMEVALUE("24:01")', VALUE),
        ('=TIMEVALUE("123")', VALUE),
        ('=TIMEVALUE("")', VALUE),
        # Weeks.
        ("=WEEKDAY(45306,4)", NUM),
        ("=WEEKDAY(45306,11)", NUM),
        ("=WEEKDAY(-1)", NUM),
        ("=WEEKNUM(45656)", 53.0),
        ("=WEEKNUM(45656,3)", NUM),
        ("=WEEKNUM(45656,22)", NUM),
        ("=WEEKNUM(45656,1E+300)", NUM),
        # Working days.
        ("=NETWORKDAYS.INTL(45292,45322,\"1111111\")", VALUE),
        ("=NETWORKDAYS.INTL(45292,45322,8)", VALUE),
        ("=NETWORKDAYS.INTL(45292,45322,18)", VALUE),
        ("=NETWORKDAYS.INTL(45292,45322,0)", VALUE),
        ("=NETWORKDAYS.INTL(45292,45322,TRUE)", VALUE),
        ("=NETWORKDAYS.INTL(45292,45322,)", VALUE),
        ('=NETWORKDAYS.INTL(45292,45322," 0000011")', VALUE),
        ("=NETWORKDAYS.INTL(45292,45322,#N/A)", "#N/A"),
        ('=NETWORKDAYS(45292,45322,"2024-01-17")', VALUE),
        ("=NETWORKDAYS(45292,45322,TRUE)", VALUE),
        ("=NETWORKDAYS(-1,45322)", NUM),
        ("=WORKDAY(45306,10000000000)", NUM),
        ("=WORKDAY(2958465,1)", NUM),
        ("=WORKDAY(2,-1)", NUM),  # lands on serial 0, below the lowest result
        ("=WORKDAY(2958466,0)", 2958466.0),  # a zero step is not checked
        ("=WORKDAY(45306,1,1/0)", "#DIV/0!"),
        # Date differences.
        ("=DAYS360(45322,45351)", 30.0),
        ("=DAYS360(45306,45351)", 46.0),
        ('=DAYS360(45306,45351," true ")', 44.0),
        ('=DAYS360(45306,45351,"False")', 46.0),
        ('=DAYS360(45306,45351,"yes")', VALUE),
        ("=DAYS360(45306,45351,)", VALUE),
        ("=DAYS360(45306,-1)", NUM),
        ('=DATEDIF(45307,45306,"D")', NUM),
        ('=DATEDIF(45306,45307,"W")', NUM),
        ('=DATEDIF(45306,45307,"")', NUM),
        ('=DATEDIF(45306,45307,1)', NUM),
        ('=DATEDIF(45000,46000," m ")', 32.0),
        ('=DATEDIF(45322,45352,"MD")', -1.0),
        ('=DATEDIF(43890,44986,"YD")', 0.0),
        ('=DATEDIF(45306,45307,1/0)', "#DIV/0!"),
        ("=YEARFRAC(45352,45657,1)", 305 / 365),
        ("=YEARFRAC(45627,45809,1)", 182 / 366),
        ("=YEARFRAC(45261,45444,1)", 183 / 366),
        ("=YEARFRAC(44927,45838,1)", 911 / ((365 + 366 + 365) / 3)),
        ("=YEARFRAC(45292,45474,5)", NUM),
        ("=YEARFRAC(45292,45474,-1)", NUM),
        ("=YEARFRAC(45292,45474,4.9)", 0.5),
        ('=YEARFRAC(45292,45474,"2")', 182 / 360),
    ],
)
def test_hand_checked(formula, expected):
    got = formulas.evaluate(formula)
    assert same(got, expected), (got, expected)


def test_array_holidays_count_every_element():
    assert formulas.evaluate("=NETWORKDAYS(45292,45322,{45293,45294})") == 21.0


def random_dates(n, seed, lo=date(1900, 3, 1), hi=date(9999, 12, 31)):
    rng = random.Random(seed)
    span = (hi - lo).days
    return [lo + timedelta(days=rng.randrange(span + 1)) for _ in range(n)]


def test_serials_follow_the_gregorian_calendar():
    for d in random_dates(300, 1):
        s = serial(d)
        assert formulas.evaluate(f"=DATE({d.year},{d.month},{d.day})") == s
        assert formulas.evaluate(f'=DATEVALUE("{d.isoformat()}")') == s
        assert formulas.evaluate(f"=YEAR({s})*10000+MONTH({s})*100+DAY({s})") == d.year * 10000 + d.month * 100 + d.day
        assert formulas.evaluate(f"=ISOWEEKNUM({s})") == d.isocalendar()[1]
        assert formulas.evaluate(f"=WEEKDAY({s},2)") == d.isoweekday()
        last = calendar.monthrange(d.year, d.month)[1]
        assert formulas.evaluate(f"=EOMONTH({s},0)") == serial(d.replace(day=last))


MASKS = ["0000011", "1000001", "0000001", "0110100", "0000000", "1111110"]


def numpy_mask(excel_mask):
    return "".join("0" if c == "1" else "1" for c in excel_mask)


def test_working_days_agree_with_numpy():
    rng = random.Random(7)
    for _ in range(150):
        mask = rng.choice(MASKS)
        a, b = random_dates(2, rng.random(), hi=date(2200, 12, 31))
        holidays = random_dates(rng.randrange(0, 8), rng.random(), lo=min(a, b), hi=max(a, b) + timedelta(days=60))
        cells = {f"A{i + 1}": serial(h) for i, h in enumerate(holidays)}
        ref = f"A1:A{max(len(holidays), 1)}"
        week = numpy_mask(mask)
        hol = np.array(holidays, dtype="datetime64[D]")

        lo, hi = sorted((a, b))
        count = np.busday_count(lo, hi + timedelta(days=1), weekmask=week, holidays=hol)
        got = formulas.evaluate(f'=NETWORKDAYS.INTL({serial(a)},{serial(b)},"{mask}",{ref})', cells)
        assert got == (count if a <= b else -count), (a, b, mask, holidays)

        n = rng.choice([1, 5, 23, 260, -1, -5, -23, -260])
        roll = "backward" if n > 0 else "forward"
        want = np.busday_offset(a, n, roll=roll, weekmask=week, holidays=hol).item()
        got = formulas.evaluate(f'=WORKDAY.INTL({serial(a)},{n},"{mask}",{ref})', cells)
        assert got == serial(want), (a, n, mask, holidays)


def test_long_working_day_steps_with_many_holidays():
    rng = random.Random(3)
    holidays = sorted({date(1950, 1, 1) + timedelta(days=rng.randrange(20000)) for _ in range(1000)})
    cells = {f"A{i + 1}": serial(h) for i, h in enumerate(holidays)}
    ref = f"A1:A{len(holidays)}"
    hol = np.array(holidays, dtype="datetime64[D]")
    for n in (1_500_000, -10_000, 20_000):
        start = date(1950, 6, 1) if n < 1_000_000 else date(1900, 3, 5)
        roll = "backward" if n > 0 else "forward"
        want = np.busday_offset(start, n, roll=roll, holidays=hol).item()
        assert formulas.evaluate(f"=WORKDAY({serial(start)},{n},{ref})", cells) == serial(want)
    assert formulas.evaluate(f"=WORKDAY(100,1000000000,{ref})", cells) == NUM
    assert formulas.evaluate(f"=WORKDAY(2958000,-1000000000,{ref})", cells) == NUM


@pytest.mark.parametrize("tz", ["UTC-14", "UTC+12", "UTC0"])
def test_clock_reads_local_time(tz):
    old = os.environ.get("TZ")
    os.environ["TZ"] = tz
    time.tzset()
    try:
        before = date.today().toordinal() - EPOCH_1900
        today = formulas.evaluate("=TODAY()")
        after = date.today().toordinal() - EPOCH_1900
        assert today in (before, after)
        now = formulas.evaluate("=NOW()")
        wall = datetime.now()
        expected = serial(wall.date()) + (wall - datetime.combine(wall.date(), datetime.min.time())).total_seconds() / 86400
        assert abs(now - expected) * 86400 < 2
    finally:
        if old is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = old
        time.tzset()


def test_clock_takes_no_arguments():
    assert formulas.evaluate("=TODAY(1)") == VALUE
    assert 0 <= formulas.evaluate("=NOW()-TODAY()") < 1
