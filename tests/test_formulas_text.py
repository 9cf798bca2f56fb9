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
        # Delimiters given as an array are taken in turn.
        ('=TEXTJOIN({"-","+"},TRUE,"a","b","c")', None, "a-b+c"),
        ('=TEXTJOIN("-",1/0,"a")', None, DIV0),
        ('=LEFT(A1:A2)', None, VALUE),
    ],
)
def test_text_cases(formula, context, expected):
    assert formulas.evaluate(formula, context) == expected


# Microsoft's TEXTJOIN example: six rows of city, state, postal code and
# country (the last row "End" alone) in A2:D7 and the delimiters , , , ; in
# A8:D8, taken in turn and again from the first. LibreOffice computes the
# same for the example cut to A2:D3, for {",",";"}, for the blank delimiter
# cell and for the unused error.
ADDRESSES = {
    **{f"{c}{r}": v for r, row in enumerate([
        ["Tulsa", "OK", 74133, "US"], ["Seattle", "WA", 98109, "US"], ["Iselin", "NJ", "08830", "US"],
        ["Fort Lauderdale", "FL", 33309, "US"], ["Tempe", "AZ", 85285, "US"], ["End"],
        [",", ",", ",", ";"]], start=2) for c, v in zip("ABCD", row)},
}


@pytest.mark.parametrize(
    "formula, cells, expected",
    [
        ("=TEXTJOIN(A8:D8, TRUE, A2:D7)", ADDRESSES,
         "Tulsa,OK,74133,US;Seattle,WA,98109,US;Iselin,NJ,08830,US;Fort Lauderdale,FL,33309,US;Tempe,AZ,85285,US;End"),
        ("=TEXTJOIN(A8:D8, TRUE, A2:D3)", ADDRESSES, "Tulsa,OK,74133,US;Seattle,WA,98109,US"),
        # One, two and more delimiters than gaps; extra ones go unused.
        ('=TEXTJOIN({"-"},TRUE,1,2,3)', None, "1-2-3"),
        ('=TEXTJOIN({",",";"},TRUE,1,2,3)', None, "1,2;3"),
        ('=TEXTJOIN({",",";","|","/"},TRUE,1,2,3)', None, "1,2;3"),
        ('=TEXTJOIN({",";";"},TRUE,{1,2,3,4})', None, "1,2;3,4"),  # a column of delimiters, row-major
        # Left-out empty pieces take no turn; kept ones do.
        ('=TEXTJOIN({",",";"},TRUE,1,"",3)', None, "1,3"),
        ('=TEXTJOIN({",",";"},FALSE,1,"",3)', None, "1,;3"),
        # An empty delimiter cell takes its turn as the empty text.
        ("=TEXTJOIN(A1:C1,TRUE,1,2,3,4)", {"A1": "-", "C1": "+"}, "1-23+4"),
        ("=TEXTJOIN(A1:C1,FALSE,1,2,3,4)", {"A1": "-", "C1": "+"}, "1-23+4"),
        # Numbers and booleans as delimiters are their texts.
        ("=TEXTJOIN({0,TRUE},TRUE,1,2,3)", None, "102TRUE3"),
        # The first error among the delimiters is the result, used or not.
        ('=TEXTJOIN({",",#N/A,#DIV/0!},TRUE,1,2)', None, NA),
        ("=TEXTJOIN(A1:B1,TRUE,1)", {"A1": ",", "B1": "#NUM!"}, NUM),
        ('=TEXTJOIN({",",#N/A},"x",1)', None, NA),  # before ignore_empty's error
        ('=TEXTJOIN(A1:A2,TRUE,"a","b")', {}, "ab"),  # blank delimiters
    ],
)
def test_textjoin_takes_delimiters_in_turn(formula, cells, expected):
    assert formulas.evaluate(formula, cells) == expected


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


# --- character codes, widths, values as text, numbers in words ----------------------

PERIPHERY = json.loads((Path(__file__).parent / "data" / "lo" / "text_periphery.json").read_text())
ROMAN_CHUNKS = [c for c in PERIPHERY if any(str(v).startswith("=ROMAN(") for v in c["cells"].values())]
PERIPHERY_PLAIN = [c for c in PERIPHERY if c not in ROMAN_CHUNKS]


@pytest.mark.parametrize("case", PERIPHERY_PLAIN, ids=[c["formula"] for c in PERIPHERY_PLAIN])
def test_periphery_agrees_with_libreoffice(case):
    want = "" if case["result"] is None else case["result"]
    got = formulas.evaluate(case["formula"], case["cells"])
    assert _agree(got, want), (got, want)


@pytest.mark.parametrize("chunk", ROMAN_CHUNKS, ids=[next(iter(c["cells"].values())) for c in ROMAN_CHUNKS])
def test_roman_forms_agree_with_libreoffice(chunk):
    # LibreOffice's ROMAN of 500 consecutive numbers in one form, joined by commas.
    calls = [chunk["cells"][f"A{i}"] for i in range(1, len(chunk["cells"]) + 1)]
    ours = [formulas.evaluate(call) for call in calls]
    assert ",".join(ours) == chunk["result"]
    # ARABIC reads every form back.
    numbers = [float(call[len("=ROMAN(") :].split(",")[0]) for call in calls]
    assert [formulas.evaluate(f'=ARABIC("{r}")') for r in ours] == numbers


def test_char_and_code_follow_windows_1252():
    for n in range(1, 256):
        ch = formulas.evaluate(f"=CHAR({n})")
        assert formulas.evaluate("=CODE(A1)", {"A1": ch}) == float(n)
        try:
            assert ch == bytes([n]).decode("cp1252")
        except UnicodeDecodeError:
            assert ch == chr(n)  # the five undefined bytes stand for the C1 controls


def test_width_conversion_matches_nfkc():
    chars = [chr(c) for c in range(0xFF01, 0xFF5F)] + ["\u3000"]
    text = "".join(chars)
    assert formulas.evaluate("=ASC(A1)", {"A1": text}) == "".join(unicodedata.normalize("NFKC", c) for c in chars)
    ascii_text = "".join(chr(c) for c in range(0x20, 0x7F))
    assert formulas.evaluate("=ASC(DBCS(A1))", {"A1": ascii_text}) == ascii_text


def test_base_and_decimal_match_python():
    np = pytest.importorskip("numpy")
    rng = np.random.default_rng(7)
    for _ in range(300):
        n = int(rng.integers(0, 2**53))
        radix = int(rng.integers(2, 37))
        numeral = np.base_repr(n, radix)
        assert formulas.evaluate(f"=BASE({n},{radix})") == numeral
        assert formulas.evaluate(f'=DECIMAL("{numeral.lower()}",{radix})') == float(int(numeral, radix))


@pytest.mark.parametrize(
    "formula, context, expected",
    [
        ('=CODE("€")', None, 128.0),
        ('=CODE("™")', None, 153.0),
        ('=CODE("é")', None, 233.0),
        ('=CODE("あ")', None, 12354.0),
        ('=CODE("😀")', None, 128512.0),
        ("=CODE(TRUE)", None, 84.0),
        ('=CODE("")', None, VALUE),
        ("=CHAR(129)", None, "\x81"),
        ("=CHAR(TRUE)", None, "\x01"),
        ("=CHAR(0)", None, VALUE),
        ("=CHAR(1E300)", None, VALUE),
        ("=UNICHAR(1114111)", None, "\U0010ffff"),
        ("=UNICHAR(55296)", None, VALUE),
        ("=UNICHAR(57343)", None, VALUE),
        ("=UNICHAR(0)", None, VALUE),
        ("=UNICHAR(-1E300)", None, VALUE),
        ('=ASC("ＡＢＣ\u3000１")', None, "ABC 1"),
        ('=ASC("アｱ￥")', None, "アｱ￥"),
        ('=DBCS("~")', None, "～"),
        ('=DBCS("AB 1")', None, "ＡＢ\u3000１"),
        ('=DBCS("é\t")', None, "é\t"),
        ('=VALUETOTEXT("abc")', None, "abc"),
        ('=VALUETOTEXT("abc",1)', None, '"abc"'),
        ('=VALUETOTEXT("a""b",1)', None, '"a""b"'),
        ("=VALUETOTEXT(1/3)", None, "0.333333333333333"),
        ("=VALUETOTEXT(TRUE)", None, "TRUE"),
        ("=VALUETOTEXT(A1)", None, ""),
        ("=VALUETOTEXT(1/0)", None, "#DIV/0!"),
        ("=VALUETOTEXT(A1:C2)", None, "Array(2x3)"),
        ('=VALUETOTEXT("x",0.5)', None, "x"),
        ('=VALUETOTEXT("x","1")', None, '"x"'),
        ("=VALUETOTEXT(1,2)", None, VALUE),
        ("=VALUETOTEXT(1,1/0)", None, DIV0),
        ('=VALUETOTEXT(1,"x")', None, VALUE),
        ("=ARRAYTOTEXT({1,2;3,4})", None, "1, 2, 3, 4"),
        ("=ARRAYTOTEXT({1,2;3,4},2)", None, VALUE),
        ('=ARRAYTOTEXT({"a","b"},1)', None, '"a", "b"'),
        ("=ARRAYTOTEXT(A1:B2,1)", {"A1": 1, "B1": "x", "A2": True, "B2": "#N/A"}, '1, "x", TRUE, #N/A'),
        ("=ARRAYTOTEXT(5)", None, "5"),
        ("=ARRAYTOTEXT(A1)", None, ""),
        ("=BASE(9007199254740992,2)", None, NUM),
        ("=BASE(1,2,255)", None, "0" * 254 + "1"),
        ("=BASE(-0.5,2)", None, "0"),
        ("=BASE(-1,2)", None, NUM),
        ("=BASE(10,1)", None, NUM),
        ("=BASE(1,2,256)", None, NUM),
        ("=BASE(1,1E300,1/0)", None, NUM),  # the radix is checked before the length is read
        ('=DECIMAL(" 11 ",2)', None, 3.0),
        ('=DECIMAL("1FFFFFFFFFFFFF",16)', None, 9007199254740991.0),
        ('=DECIMAL("20000000000000",16)', None, NUM),
        ('=DECIMAL("",2)', None, NUM),
        ('=DECIMAL("+1",2)', None, NUM),
        ('=DECIMAL("1F",10)', None, NUM),
        ('=DECIMAL("1.5",10)', None, NUM),
        ('=DECIMAL("11",37)', None, NUM),
        ('=DECIMAL("é",36)', None, NUM),
        ('=ARABIC("-XIV")', None, -14.0),
        ('=ARABIC(" - xiv ")', None, -14.0),
        ('=ARABIC("")', None, VALUE),
        ('=ARABIC("  ")', None, VALUE),
        ('=ARABIC("XIIII")', None, 14.0),
        ('=ARABIC("MMMCMXCIX")', None, 3999.0),
        ('=ARABIC("MMMM")', None, VALUE),
        ('=ARABIC("IXI")', None, VALUE),
        ("=BAHTTEXT(1234)", None, "หนึ่งพันสองร้อยสามสิบสี่บาทถ้วน"),
        ("=BAHTTEXT(0)", None, "ศูนย์บาทถ้วน"),
        ("=BAHTTEXT(0.5)", None, "ห้าสิบสตางค์"),
        ("=BAHTTEXT(-0.5)", None, "ลบห้าสิบสตางค์"),
        ("=BAHTTEXT(-0.001)", None, "ลบศูนย์บาทถ้วน"),
        ("=BAHTTEXT(1000001)", None, "หนึ่งล้านหนึ่งบาทถ้วน"),
        ("=BAHTTEXT(2000000000000)", None, "สองล้านล้านบาทถ้วน"),
        ("=BAHTTEXT(1234.56)", None, "หนึ่งพันสองร้อยสามสิบสี่บาทห้าสิบหกสตางค์"),
        ("=BAHTTEXT(21)", None, "ยี่สิบเอ็ดบาทถ้วน"),
        ("=BAHTTEXT(11)", None, "สิบเอ็ดบาทถ้วน"),
        ("=BAHTTEXT(1000000)", None, "หนึ่งล้านบาทถ้วน"),
        ("=BAHTTEXT(1E20)", None, "หนึ่งร้อยล้านล้านล้านบาทถ้วน"),
        ("=BAHTTEXT(0.995)", None, "หนึ่งบาทถ้วน"),
        ("=BAHTTEXT(1E307)", None, NUM),
        ('=BAHTTEXT("x")', None, VALUE),
        ("=NUMBERSTRING(123,1)", None, "一百二十三"),
        ("=NUMBERSTRING(123,2)", None, "壹佰贰拾叁"),
        ("=NUMBERSTRING(123,3)", None, "一二三"),
        ("=NUMBERSTRING(105,3)", None, "一零五"),
        ("=NUMBERSTRING(10,1)", None, "十"),
        ("=NUMBERSTRING(15,1)", None, "十五"),
        ("=NUMBERSTRING(10,2)", None, "壹拾"),
        ("=NUMBERSTRING(100000,1)", None, "十万"),
        ("=NUMBERSTRING(10001,1)", None, "一万零一"),
        ("=NUMBERSTRING(1010,1)", None, "一千零一十"),
        ("=NUMBERSTRING(100000001,1)", None, "一亿零一"),
        ("=NUMBERSTRING(0,1)", None, "零"),
        ("=NUMBERSTRING(-5,1)", None, "-五"),
        ("=NUMBERSTRING(-0.5,1)", None, "零"),
        ("=NUMBERSTRING(1.9,1)", None, "一"),
        ("=NUMBERSTRING(1E19,1)", None, "一千京"),
        ("=NUMBERSTRING(1E20,1)", None, NUM),
        ("=NUMBERSTRING(1E20,2)", None, NUM),
        ("=NUMBERSTRING(1E20,3)", None, "一" + "零" * 20),
        ("=NUMBERSTRING(5,4)", None, VALUE),
        ("=NUMBERSTRING(5,0)", None, VALUE),
    ],
)
def test_periphery_cases(formula, context, expected):
    assert formulas.evaluate(formula, context) == expected


@pytest.mark.parametrize("n, expected", [(5000, 28891), (10000, VALUE)])
def test_arraytotext_measures_before_building(n, expected):
    ctx = {f"A{i}": i for i in range(1, n + 1)}
    got = formulas.evaluate(f"=ARRAYTOTEXT(A1:A{n})", ctx)
    assert (len(got) if expected != VALUE else got) == expected
