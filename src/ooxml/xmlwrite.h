// Text pieces of every written part: A1 references, the cut of long cell
// texts, XML escaping and the writer's number text. All appends go to an XML
// output buffer, a plain growable byte string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace movir::ooxml {

// The growable UTF-8 buffer every part writer appends to.
using XmlBuf = std::string;

// Namespaces and the declaration every part starts with.
inline constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
inline constexpr std::string_view kNsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kNsRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kNsPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
// Excel 2010's worksheet extensions, and the formulas and range lists in them.
inline constexpr std::string_view kNsX14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
inline constexpr std::string_view kNsXm = "http://schemas.microsoft.com/office/excel/2006/main";

// Longest cell text a worksheet may hold, in characters.
inline constexpr std::size_t kMaxCellChars = 32767;

// Appends the column letters (none for column 0) and the decimal row. 1-based.
void write_cell_ref(XmlBuf& buf, std::uint32_t row, std::uint32_t column);

// "A1:B2" from two 1-based corners; the colon form even for one cell.
std::string format_range_ref(std::uint32_t row1, std::uint32_t col1, std::uint32_t row2, std::uint32_t col2);

// The leading part of text holding at most 32,767 characters, cut at a character boundary.
std::string_view truncate_cell_text(std::string_view text);

// Escapes & < > (and " in attribute mode); characters XML 1.0 forbids become
// _xHHHH_, and a literal "_xHHHH_" is written "_x005F_xHHHH_", since readers
// decode that form. A CR becomes &#13;, and in attribute mode a tab and a line
// feed become &#9; and &#10;: an XML parser reads them literally written as a
// line feed and, in an attribute, as spaces, but reads a character reference
// as the character itself.
void escape_xml(XmlBuf& buf, std::string_view text, bool attribute);

// Formula text and a formula's cached text: as escape_xml in element mode, but a
// literal "_xHHHH_" is kept as written, since readers take formulas literally.
void escape_formula_text(XmlBuf& buf, std::string_view text);

// Attribute text for parts whose readers take "_xHHHH_" literally: as escape_xml
// in attribute mode, but a literal "_xHHHH_" is kept as written.
void escape_literal_attr(XmlBuf& buf, std::string_view text);

// Text of parts that know no _xHHHH_ form (DrawingML): as escape_xml, but a
// literal "_xHHHH_" is kept as written and characters XML cannot carry (C0
// controls other than tab, LF and CR; U+FFFE, U+FFFF) are dropped.
void escape_plain_text(XmlBuf& buf, std::string_view text, bool attribute);

// The replacement of one byte as escape_xml writes it; any other byte appends nothing.
void escape_xml_char(XmlBuf& buf, unsigned char byte, bool attribute);

// A URI or part name in an attribute (relationship targets, hyperlink
// targets): & < > " as entities, tab, LF and CR as character references (so
// attribute normalisation keeps them), and the characters XML cannot carry
// percent-encoded. Never the _xHHHH_ form, which no reader decodes there.
void escape_uri_attr(XmlBuf& buf, std::string_view text);

// The opening of a relationships part, up to and with its start tag.
void write_rels_open(XmlBuf& buf);

// The start tag of a relationships list alone, for parts that open with
// kXmlDecl.
void write_rels_start(XmlBuf& buf);

// One relationship of type kNsRel + "/" + `kind` to `target` (escaped as
// escape_uri_attr does), id "rId{id}"; `external` marks a target outside the
// package.
void write_relationship(XmlBuf& buf, std::string_view kind, std::string_view target, std::uint64_t id,
                        bool external = false);

// A whole relationships part holding the one relationship rId1.
std::string single_relationship_part(std::string_view kind, std::string_view target, bool external = false);

// One relationship written Id first, as the sheet and pivot parts' lists
// are: the Id as given, the full `type`, the target escaped as
// escape_uri_attr does and, unless empty, the TargetMode.
void write_relationship_with_id(XmlBuf& buf, std::string_view id, std::string_view type, std::string_view target,
                                std::string_view target_mode = {});

// A new string as escape_xml writes an attribute value.
std::string escape_xml_string(std::string_view text);

// Shortest round-trip text: "1.0", "0.1", "1e16", "0.00001", "1e-6", "NaN", "inf", "-inf".
void write_float_text(XmlBuf& buf, double value);

// Whole numbers up to 2^53 as plain integers ("90", "-0.0" -> "0"); else the float text.
void write_compact_number(XmlBuf& buf, double value);

// Plain decimal integers.
void write_u64(XmlBuf& buf, std::uint64_t value);
void write_i64(XmlBuf& buf, std::int64_t value);

// A numbered part name: the prefix, the number and the suffix
// ("xl/charts/chart", 3, ".xml").
std::string numbered(std::string_view prefix, std::uint64_t n, std::string_view suffix);

}  // namespace movir::ooxml
