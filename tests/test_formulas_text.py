"""The text functions through evaluate: against LibreOffice's results
(tests/data/lo/text.json), hand-checked cases where LibreOffice departs or
lacks the function, and Python's own Unicode case mappings."""

import json
import sys
import unicodedata
from pathlib import Path

import pytest

from movir import formulas

VALUE, NA, NUM, DIV0 = "#VALUE!", "#N/A", "#NUM!", "#DIV/0!"

LO_CASES = json.loads((Path(__file__).parent / "data" / "lo" / "text.json").read_text())


def _agree(got, want):
    if isinstance(want, float) and isinstance(got, float):
        return got == pytest.approx(want, rel=1e-12, abs=1e-15)
    return got == want


@pytest.mark.parametrize("case", LO_CASES, ids=[c["formula"] for c in LO_CASES])
def test_text_agrees_with_libreoffice(case):
    # openpyxl reads an empty text result as no value.
    want = "" if case["result"] is None else case["result"]
    got = formulas.evaluate(case["formula"], case["cells"])
    assert _agree(got, want), (got, want)


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        # Where LibreOffice departs (tests/tools/libreoffice_departures.md).
        ('=LEFT("abc",-0.5)', None, ""),
        ('=LEFT("abc",1E300)', None, "abc"),
        ('=MID("abc",1E20,1)', None, ""),
        ("=LEN(TRUE)", None, 4.0),
        ('=LEN("😀")', None, 2.0),
        ('=LEFT("😀x",1)', None, "😀"),
        ('=MID("😀x",2,1)', None, "x"),
        ('=UPPER("straße")', None, "STRASSE"),
        ('=PROPER("o\'neil 2nd")', None, "O'Neil 2Nd"),
        ('=LEN(REPT("a",32767))', None, 32767.0),
        ('=REPT("a",32768)', None, VALUE),
        ('=REPT("ab",16384)', None, VALUE),
        ('=REPT("",1E300)', None, ""),
        ('=CLEAN(A1)', {"A1": "a\n\tb\x7f\x80"}, "ab\x7f\x80"),
        ('=TRIM(A1)', {"A1": " a\xa0 b\t "}, "a\xa0 b\t"),
        ('=CONCATENATE("a",1,TRUE)', None, "a1TRUE"),
        ('=CONCAT(A1:B2)', {"A1": "a", "B1": 1, "A2": True, "B2": "d"}, "a1TRUEd"),
        ('=CONCAT(A1:B2)', {"A1": "a", "B1": "#DIV/0!", "A2": "#N/A"}, DIV0),
        ('=TEXTJOIN("-","TRUE","a","b")', None, VALUE),
        ('=LEN(CONCAT(REPT("a",20000),REPT("b",20000)))', None, VALUE),
        ('=FIND("","abc")', None, 1.0),
        ('=FIND("","abc",4)', None, 4.0),
        ('=SEARCH("É","é")', None, VALUE),
        ('=SEARCH("*","abc",4)', None, 4.0),
        ('=SEARCH("~?","a?b")', None, 2.0),
        ('=SEARCH("~x","axb")', None, 2.0),
        ('=TEXT(-0.0001,"0")', None, "-0"),
        ('=TEXT(12,"0-0")', None, "12-12"),
        ('=TEXT(0.5,"0 %")', None, "1 50%"),
        ('=TEXT(1234,",")', None, "1,234"),
        ('=TEXT(5,"0.0.0")', None, VALUE),
        ('=TEXT(5,"0.0,0")', None, VALUE),
        ('=TEXT(5,"0;0")', None, VALUE),
        ('=TEXT(5,"@")', None, VALUE),
        ('=TEXT(5,"[Red]0")', None, VALUE),
        ('=TEXT(5,"# ?/?")', None, VALUE),
        ('=TEXT(5,"0E0")', None, "5E5"),
        ('=TEXT(5," General ")', None, "5"),
        ('=TEXT(1.005,"0.00")', None, "1.00"),
        ('=TEXT(1234567890123456789,"0")', None, "1234567890123460000"),
        ('=TEXT(45000.25,"h:mm:ss am/pm")', None, "6:00:00 am"),
        ('=TEXT("abc","@")', None, VALUE),
        ('=VALUE(TRUE)', None, VALUE),
        ('=VALUE("5%%")', None, 0.0005),
        ('=VALUE("1,000")', None, VALUE),
        ('=VALUE("$100")', None, VALUE),
        ('=VALUE("inf")', None, NUM),
        ('=VALUE("24:01")', None, VALUE),
        ('=VALUE("25:00")', None, VALUE),
        ('=VALUE("12:5")', None, VALUE),
        ('=VALUE("12:30:1")', None, VALUE),
        ('=VALUE("12:30 PM")', None, VALUE),
        ('=VALUE("2024/1/15")', None, 45306.0),
        ('=NUMBERVALUE("1,234.5")', None, 1234.5),
        ('=NUMBERVALUE("12,345,678")', None, 12345678.0),
        ('=NUMBERVALUE(".5")', None, 0.5),
        ('=NUMBERVALUE("5.")', None, 5.0),
        ('=NUMBERVALUE("1 000")', None, VALUE),
        ('=NUMBERVALUE("1,5",",")', None, VALUE),
        # Functions LibreOffice lacks.
        ('=TEXTBEFORE("a-b-c","-")', None, "a"),
        ('=TEXTAFTER("a-b-c","-",-1)', None, "c"),
        ('=TEXTAFTER("a-b-c","-",3)', None, NA),
        ('=TEXTAFTER("a-b-c","-",3,,,"none")', None, "none"),
        ('=TEXTBEFORE("aaa","aa",2)', None, "a"),
        ('=TEXTBEFORE("abc","x",1,0,1)', None, "abc"),
        ('=TEXTAFTER("abc","x",1,0,1)', None, ""),
        ('=TEXTBEFORE("abc","x",-1,0,1)', None, "abc"),
        ('=TEXTBEFORE("aXb","x",1,1)', None, "a"),
        ('=TEXTBEFORE("aXb","x",1,2)', None, VALUE),
        ('=TEXTBEFORE("aXb","x",1,0.5)', None, VALUE),
        ('=TEXTBEFORE("abc","")', None, VALUE),
        ('=TEXTBEFORE("abc","b",0)', None, VALUE),
        ('=TEXTAFTER("abc","c")', None, ""),
        ('=TEXTBEFORE("a😀b😀c","😀",-1)', None, "a😀b"),
        ('=TEXTAFTER("a-b","-",-1E300)', None, NA),
        ('=TEXTAFTER("a-b","-",1E300)', None, NA),
        # The currency prefix is fixed, whatever the locale.
        ("=DOLLAR(1234.567)", None, "₹ 1,234.57"),
        ("=DOLLAR(-1234.567)", None, "-₹ 1,234.57"),
        ("=DOLLAR(5,0)", None, "₹ 5"),
        ("=DOLLAR(1E300,-200)", None, VALUE),
        ("=DOLLAR(1,-127)", None, "₹ 0"),
        ("=DOLLAR(1,1E10)", None, VALUE),
        # A blank cell reads as zero, as LibreOffice reads it.
        ("=VALUE(A1)", None, 0.0),
        ("=VALUE(A1:A2)", None, VALUE),
        # LibreOffice has no 1900-02-29.
        ('=VALUE("1900-02-29")', None, 60.0),
        ('=VALUE("1900-01-01")', None, 1.0),
        ('=TEXT(60,"yyyy-mm-dd dddd")', None, "1900-02-29 Wednesday"),
        ('=TEXT(0,"yyyy-mm-dd")', None, "1900-01-00"),
        ('=TEXT(61,"dddd")', None, "Thursday"),
        # LibreOffice truncates seconds where the format rounds them.
        ('=TEXT(0.99999999,"hh:mm:ss")', None, "00:00:00"),
        ('=TEXT(45000.99999999,"yyyy-mm-dd hh:mm:ss")', None, "2023-03-16 00:00:00"),
        ('=TEXT(0.5000058,"h:mm:ss")', None, "12:00:01"),
        ('=TEXT(-1,"yyyy")', None, VALUE),
        ('=TEXT(1E300,"d")', None, VALUE),
        ('=TEXT(1,"0.0.0")', None, VALUE),
        ('=TEXT(1,"\\")', None, VALUE),
        ('=TEXT(1,"0""")', None, VALUE),
        ('=TEXT(1,"0 ""a""""b""")', None, '1 a"b'),
        ('=TEXT(1E308,"0%")', None, NUM),
        ('=TEXT(1,"E+0")', None, VALUE),
        ('=TEXT(45000,"0 d")', None, VALUE),
        # 10^308 has 309 digits: 103 groups of three.
        ("=FIXED(1E308,-127)", None, "100" + ",000" * 102),
        ("=FIXED(1E308,-128)", None, VALUE),
        # Empty positions and errors in order.
        ('=MID(1/0,0,1)', None, DIV0),
        ('=SUBSTITUTE("a",NA(),1/0)', None, NA),
        ('=CONCATENATE(A1:B2)', None, VALUE),
        ('=TEXTJOIN({"-","+"},TRUE,"a","b")', None, VALUE),
        ('=TEXTJOIN("-",1/0,"a")', None, DIV0),
        ('=LEFT(A1:A2)', None, VALUE),
    ],
)
def test_text_cases(formula, context, expected):
    assert formulas.evaluate(formula, context) == expected


def _assigned():
    for cp in range(sys.maxunicode + 1):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        if unicodedata.category(chr(cp)) != "Cn":
            yield chr(cp)


@pytest.mark.parametrize("name, method", [("UPPER", str.upper), ("LOWER", str.lower)])
def test_case_mappings_match_python(name, method):
    chars = list(_assigned())
    # Chunks are separated by spaces so no letter sits next to another chunk's.
    for i in range(0, len(chars), 4000):
        chunk = " ".join(chars[i : i + 4000])
        assert formulas.evaluate(f"={name}(A1)", {"A1": chunk}) == method(chunk), (name, hex(ord(chars[i])))


@pytest.mark.parametrize(
    "text",
    ["ΟΔΟΣ", "ΟΔΟΣ.", "Σ", "ΑΣΑ", "Α'Σ", "ΑΣ'", "ΑΣ'Α", "ΑΣ Α", "\u0130stanbul", "ǅ", "ΆΣ\u0301"],
)
def test_lower_final_sigma_and_special_casings(text):
    assert formulas.evaluate("=LOWER(A1)", {"A1": text}) == text.lower()


@pytest.mark.parametrize("n, expected", [(32766, "a" * 32766 + "b"), (32767, VALUE)])
def test_joining_at_the_text_limit(n, expected):
    ctx = {"A1": "a" * n}
    assert formulas.evaluate('=CONCAT(A1,"b")', ctx) == expected
    assert formulas.evaluate('=TEXTJOIN("",TRUE,A1,"b")', ctx) == expected
    assert formulas.evaluate('=CONCATENATE(A1,"b")', ctx) == expected
