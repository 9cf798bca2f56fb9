"""The lookup and reference family through evaluate: table lookups, INDEX,
CHOOSE, OFFSET, AREAS, INDIRECT, ADDRESS and the functions reduced to their
displayed value. Expected values are hand-checked facts; tests/cpp/
test_calc_lookup.cpp covers other sheets and R1C1 texts."""

import pytest

from movir import formulas

VALUE, REF, NA, NUM, DIV0 = "#VALUE!", "#REF!", "#N/A", "#NUM!", "#DIV/0!"
TABLE = '{1,"a";2,"b";2,"c";3,"d"}'


@pytest.mark.parametrize(
    "formula, expected",
    [
        # Approximate: the last of the equal largest values; exact: the first.
        (f"=VLOOKUP(2,{TABLE},2)", "c"),
        (f"=VLOOKUP(2,{TABLE},2,FALSE)", "b"),
        (f"=VLOOKUP(2.5,{TABLE},2)", "c"),
        (f"=VLOOKUP(0,{TABLE},2)", NA),
        (f"=VLOOKUP(9,{TABLE},2)", "d"),
        # A flag written but left empty asks for an exact match; omitted, approximate.
        (f"=VLOOKUP(2,{TABLE},2,)", "b"),
        (f'=VLOOKUP(2,{TABLE},2," false ")', "b"),
        (f'=VLOOKUP(2,{TABLE},2,"no")', VALUE),
        (f"=VLOOKUP(2,{TABLE},0)", VALUE),
        (f"=VLOOKUP(2,{TABLE},3)", REF),
        (f"=VLOOKUP(2,{TABLE},2.9)", "c"),
        (f'=VLOOKUP(2,{TABLE},"2")', "c"),
        ('=VLOOKUP(4,{5,"x";1,"y";3,"z"},2)', "z"),
        ('=VLOOKUP("B",{"a",1;"b",2},2,FALSE)', 2.0),
        # Exact mode matches wildcards: "b*" finds "bc" first; "~*" a literal star.
        ('=VLOOKUP("b*",{"bc",1;"b",2},2,FALSE)', 1.0),
        ('=VLOOKUP("b~*",{"bc",1;"B*",2},2,FALSE)', 2.0),
        # An approximate search looks at the cells of the lookup value's kind:
        # a text finds no number.
        ('=VLOOKUP("q",{1,"x";5,"y"},2)', NA),
        ("=VLOOKUP({1,2},{1,2;3,4},2)", VALUE),
        ("=VLOOKUP(1/0,{1,2;3,4},2)", DIV0),
        # A table that failed to evaluate passes its error on.
        ("=VLOOKUP(1,1/0,1)", DIV0),
        ("=MATCH(1,1/0,0)", DIV0),
        ("=LOOKUP(1,1/0)", DIV0),
        ("=LOOKUP(1,{1,2},1/0)", DIV0),
        ("=HLOOKUP(2,{1,2,3;10,20,30},2)", 20.0),
        ("=HLOOKUP(2,{1,2,3;10,20,30},3)", REF),
        ("=LOOKUP(2,{1,2,3;10,20,30})", 20.0),
        ("=LOOKUP(2,{1,10;2,20;3,30})", 20.0),
        ("=LOOKUP(2,{1,5;2,6})", 6.0),
        ("=LOOKUP(2,{1,2,3},{10,20})", VALUE),
        ("=LOOKUP(2,{1,2;3,4},{1,2,3,4})", VALUE),
        ("=LOOKUP(2,{1,2,3},{10;20;30})", 20.0),
        ("=MATCH(2,{1,2,2,3})", 3.0),
        ("=MATCH(2,{1,2,2,3},0)", 2.0),
        ("=MATCH(2,{1,2,2,3},)", 2.0),
        ("=MATCH(2,{3,2,2,1},-1)", 2.0),
        ("=MATCH(0,{1,2})", NA),
        ("=MATCH(2,{1,2},2)", VALUE),
        ("=MATCH(2,{1,2},0.9)", 2.0),
        ("=MATCH(2,{1,2},1.9)", 2.0),
        ('=MATCH("b?",{"abc","BC","bcd"},0)', 2.0),
        ('=MATCH("~*",{"x";"*"},0)', 2.0),
        ('=MATCH(1,{"1",1},0)', 2.0),
        ('=MATCH("1",{1},0)', 1.0),
        ('=MATCH("1*",{10,20},0)', 1.0),
        ("=MATCH(1,{1,2;3,4},0)", VALUE),
        ("=INDEX({1,2;3,4},2,1)", 3.0),
        ("=INDEX({1,2;3,4},0,2)", [[2.0], [4.0]]),
        ("=INDEX({1,2;3,4},1,0)", [[1.0, 2.0]]),
        ("=INDEX({1,2;3,4},0,0)", [[1.0, 2.0], [3.0, 4.0]]),
        ("=INDEX({1,2;3,4},0)", [[1.0, 2.0], [3.0, 4.0]]),
        ("=INDEX({1;2;3},2)", 2.0),
        # One number over a one-row table picks the column.
        ("=INDEX({1,2,3},2)", 2.0),
        ("=INDEX({1,2,3},1)", 1.0),
        ("=INDEX({1,2,3},1,2)", 2.0),
        ("=INDEX({1,2;3,4},3,1)", REF),
        ("=INDEX({1,2;3,4},-1,1)", VALUE),
        ("=INDEX({1,2;3,4},1.9,2.9)", 2.0),
        ('=INDEX({1,2;3,4},TRUE,"2")', 2.0),
        ("=INDEX(7,1,1)", 7.0),
        ("=CHOOSE(2,10,20,30)", 20.0),
        ("=CHOOSE(2.7,10,20)", 20.0),
        ("=CHOOSE(0,10)", VALUE),
        ("=CHOOSE(3,10,20)", VALUE),
        ("=CHOOSE(1,{1,2})", [[1.0, 2.0]]),
        # The value not chosen is not read.
        ("=CHOOSE(1,10,Nosheet!A1)", 10.0),
        ("=AREAS(A1:C3)", 1.0),
        ("=AREAS(5)", VALUE),
        ("=ADDRESS(2,3)", "$C$2"),
        ("=ADDRESS(2,3,2)", "C$2"),
        ("=ADDRESS(2,3,3)", "$C2"),
        ("=ADDRESS(2,3,4)", "C2"),
        ("=ADDRESS(2,3,1,FALSE)", "R2C3"),
        ("=ADDRESS(2,3,2,FALSE)", "R2C[3]"),
        ("=ADDRESS(2,3,3,FALSE)", "R[2]C3"),
        ("=ADDRESS(2,3,4,FALSE)", "R[2]C[3]"),
        ('=ADDRESS(1,1,1,TRUE,"")', "$A$1"),
        ("=ADDRESS(0,1)", VALUE),
        ("=ADDRESS(1,16385)", VALUE),
        ("=ADDRESS(1048577,1)", VALUE),
        ("=ADDRESS(1,1,5)", VALUE),
        ("=ADDRESS(1,1,)", VALUE),
        ("=ADDRESS(1.9,2.9)", "$B$1"),
        ("=ADDRESS(16384,16384)", "$XFD$16384"),
        ("=ADDRESS(0,1,1,TRUE,1/0)", DIV0),
        ("=FORMULATEXT(A1)", NA),
        ("=FORMULATEXT(5)", VALUE),
        ('=HYPERLINK("https://example.com","Click")', "Click"),
        ('=HYPERLINK("https://example.com")', "https://example.com"),
        ('=HYPERLINK("https://example.com",A1)', None),
        ('=IMAGE("https://example.com/x.png")', VALUE),
        ('=INDIRECT("foo")', REF),
        ('=INDIRECT("")', REF),
        ("=INDIRECT(5)", REF),
        ("=INDIRECT(1/0)", DIV0),
        ('=INDIRECT("B2",)', None),
        ('=INDIRECT("B2","false")', REF),
        ('=INDIRECT("[x]S!A1")', REF),
        ('=INDIRECT("Nope!A1")', REF),
    ],
)
def test_lookup_cases(formula, expected):
    assert formulas.evaluate(formula) == expected


# A1:A5 = 1, 2, 4, 5, #N/A; B1:B5 = 10, 20, 40, 50, 60.
ERR_AFTER = {"A1": 1, "A2": 2, "A3": 4, "A4": 5, "A5": "#N/A", "B1": 10, "B2": 20, "B3": 40, "B4": 50, "B5": 60}
# A1:A5 = 1, 2, #DIV/0!, 4, 5; B1:B5 = 10 … 50.
ERR_INSIDE = {"A1": 1, "A2": 2, "A3": "#DIV/0!", "A4": 4, "A5": 5, "B1": 10, "B2": 20, "B3": 30, "B4": 40, "B5": 50}


@pytest.mark.parametrize(
    "formula, cells, expected",
    [
        # Error cells of the searched vector are passed over.
        ("=VLOOKUP(4.5,A1:B5,2)", ERR_AFTER, 40.0),
        ("=VLOOKUP(9,A1:B5,2)", ERR_AFTER, 50.0),
        ("=MATCH(4.5,A1:A5)", ERR_AFTER, 3.0),
        # Written empty or read from a blank cell (FALSE, 0), the flags ask
        # for exact matches.
        ("=MATCH(4.5,A1:A5,C1)", ERR_AFTER, NA),
        ("=MATCH(4.5,A1:A5,)", ERR_AFTER, NA),
        ("=VLOOKUP(4.5,A1:B5,2,C1)", ERR_AFTER, NA),
        ("=VLOOKUP(4.5,A1:B5,2,)", ERR_AFTER, NA),
        ("=MATCH(3,{5;4;2;1;#N/A},-1)", None, 2.0),
        ("=LOOKUP(2,1/(A1:A5>1),B1:B5)", ERR_INSIDE, 50.0),
        ("=VLOOKUP(4,A1:B5,2,0)", ERR_INSIDE, 40.0),
        ("=MATCH(4,A1:A5,0)", ERR_INSIDE, 4.0),
        ('=MATCH("#DIV/0!",A1:A5,0)', ERR_INSIDE, NA),
        ("=VLOOKUP(A5,A1:B5,2,0)", ERR_AFTER, NA),
        # Whole columns keep their written length past the stored rows.
        ("=INDEX(A:A,1000)", ERR_AFTER, None),
        ("=INDEX(A:A,1048577)", ERR_AFTER, REF),
        ("=MATCH(60,B:B,0)", ERR_AFTER, 5.0),
        ("=VLOOKUP(5,A:B,2,FALSE)", ERR_AFTER, 50.0),
        ("=LOOKUP(5,A:A,B:B)", ERR_AFTER, 50.0),
        ("=ROWS(INDEX(A:B,0,1))", ERR_AFTER, 1048576.0),
        ("=INDEX(A1:B2,2,2)", ERR_AFTER, 20.0),
        ("=OFFSET(A1,1,1)", {"B2": 7}, 7.0),
        ("=OFFSET(A1,0,0,2,2)", {"A1": 1, "B2": 4}, [[1.0, None], [None, 4.0]]),
        ("=OFFSET(B2,-1,-1)", {"A1": 3}, 3.0),
        ("=OFFSET(A1,-1,0)", None, REF),
        ("=OFFSET(A1,0,0,0,1)", None, REF),
        ("=OFFSET(A1,0,0,-2,1)", None, REF),
        ("=OFFSET(A1,0,0,,3)", {"B1": 2}, [[None, 2.0, None]]),
        ("=OFFSET(A1:B3,1,0)", {"A4": 4, "B2": "b"}, [[None, "b"], [None, None], [4.0, None]]),
        ("=ROWS(OFFSET(A:A,0,1))", None, 1048576.0),
        # Four whole columns hold only the stored rows, as =A:D does.
        ("=OFFSET(A:D,0,0)", {"B2": 1}, [[None, None, None, None], [None, 1.0, None, None]]),
        ("=OFFSET(1:1,0,1)", None, REF),
        ("=OFFSET(5,0,0)", None, VALUE),
        ("=OFFSET(1/0,0,0)", None, DIV0),
        ("=OFFSET(Nosuchsheet!A1,0,0)", None, REF),
        ('=OFFSET(A1,"x",0)', None, VALUE),
        ("=OFFSET(C3,0,0)", None, None),
        # Offsets far past the sheet are refused, not added.
        ("=OFFSET(A1,1E300,0)", None, REF),
        ("=OFFSET(A1,-1E300,0)", None, REF),
        ("=OFFSET(A1,0,1E300)", None, REF),
        ("=OFFSET(B2,0,0,1E300,1)", None, REF),
        ("=OFFSET(B2,0,0,1,1E300)", None, REF),
        ("=OFFSET(A1048576,1,0)", None, REF),
        ("=OFFSET(XFD1,0,1)", None, REF),
        ("=OFFSET(XFD1048576,0,0)", {"XFD1048576": 9}, 9.0),
        ('=INDIRECT(" b2 ")', {"B2": 5}, 5.0),
        ('=INDIRECT("A1:B2")', {"A1": 1, "B2": 4}, [[1.0, None], [None, 4.0]]),
        ('=ROWS(INDIRECT("C:C"))', {"C3": 1}, 1048576.0),
        ('=INDIRECT("Sheet1!A1")', {"A1": 8}, 8.0),
        ("=INDIRECT(\"'Sheet1'!A1\")", {"A1": 8}, 8.0),
    ],
)
def test_lookup_over_cells(formula, cells, expected):
    assert formulas.evaluate(formula, cells) == expected


@pytest.mark.parametrize(
    "name, quoted",
    [
        ("Sheet1", "Sheet1"),
        ("My Sheet", "'My Sheet'"),
        ("It's", "'It''s'"),
        ("Q1-2024", "'Q1-2024'"),
        ("2024", "'2024'"),
        ("A1", "'A1'"),
        ("r1c1", "'r1c1'"),
        ("TRUE", "'TRUE'"),
        ("Straße", "'Straße'"),
        (".x", "'.x'"),
        ("R", "'R'"),
        ("XFD1048576", "'XFD1048576'"),
        ("ABCD1", "ABCD1"),
        ("Data_2", "Data_2"),
    ],
)
def test_address_quotes_sheet_names_that_read_otherwise(name, quoted):
    text = formulas.evaluate(f'=ADDRESS(1,1,1,TRUE,"{name}")')
    assert text == f"{quoted}!$A$1"
    # The text reads back as a reference to that sheet's A1.
    assert formulas.dependencies("=" + text) == [name + "!A1"]
