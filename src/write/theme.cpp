// The fixed theme part every package carries: the Office colour, font and
// format schemes.
#include "write/writer.h"

namespace movir::write {

namespace {
// Adjacent literals join into one array, written out verbatim, so the XML declaration has to stay
// first. The schema fixes the order of the twelve colour slots and wants at least three entries in
// each fill, line, effect and background list; styles pick entries by position. phClr stands for
// the colour supplied by whatever refers to the style. Percentages are in thousandths, so a tint
// of 50000 is 50%. Angles are in 60000ths of a degree, so 16200000 is 270 degrees and 5400000 is
// 90. Line widths are in EMU, 12700 to the point: 9525 is 0.75 pt and 25400 is 2 pt.
constexpr char kTheme[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office Theme\">\r\n"
    "<a:themeElements>\r\n"
    "<a:clrScheme name=\"Office\">\r\n"
    "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>\r\n"
    "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>\r\n"
    "<a:dk2><a:srgbClr val=\"1F497D\"/></a:dk2>\r\n"
    "<a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2>\r\n"
    "<a:accent1><a:srgbClr val=\"4F81BD\"/></a:accent1>\r\n"
    "<a:accent2><a:srgbClr val=\"C0504D\"/></a:accent2>\r\n"
    "<a:accent3><a:srgbClr val=\"9BBB59\"/></a:accent3>\r\n"
    "<a:accent4><a:srgbClr val=\"8064A2\"/></a:accent4>\r\n"
    "<a:accent5><a:srgbClr val=\"4BACC6\"/></a:accent5>\r\n"
    "<a:accent6><a:srgbClr val=\"F79646\"/></a:accent6>\r\n"
    "<a:hlink><a:srgbClr val=\"0000FF\"/></a:hlink>\r\n"
    "<a:folHlink><a:srgbClr val=\"800080\"/></a:folHlink>\r\n"
    "</a:clrScheme>\r\n"
    "<a:fontScheme name=\"Office\">\r\n"
    "<a:majorFont><a:latin typeface=\"Cambria\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont>\r\n"
    "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont>\r\n"
    "</a:fontScheme>\r\n"
    "<a:fmtScheme name=\"Office\">\r\n"
    "<a:fillStyleLst>\r\n"
    "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>\r\n"
    "<a:gradFill rotWithShape=\"1\"><a:gsLst><a:gs pos=\"0\"><a:schemeClr val=\"phClr\"><a:tint val=\"50000\"/><a:satMod val=\"300000\"/></a:schemeClr></a:gs><a:gs pos=\"35000\"><a:schemeClr val=\"phClr\"><a:tint val=\"37000\"/><a:satMod val=\"300000\"/></a:schemeClr></a:gs><a:gs pos=\"100000\"><a:schemeClr val=\"phClr\"><a:tint val=\"15000\"/><a:satMod val=\"350000\"/></a:schemeClr></a:gs></a:gsLst><a:lin ang=\"16200000\" scaled=\"1\"/></a:gradFill>\r\n"
    "<a:gradFill rotWithShape=\"1\"><a:gsLst><a:gs pos=\"0\"><a:schemeClr val=\"phClr\"><a:shade val=\"51000\"/><a:satMod val=\"130000\"/></a:schemeClr></a:gs><a:gs pos=\"80000\"><a:schemeClr val=\"phClr\"><a:shade val=\"93000\"/><a:satMod val=\"130000\"/></a:schemeClr></a:gs><a:gs pos=\"100000\"><a:schemeClr val=\"phClr\"><a:shade val=\"94000\"/><a:satMod val=\"135000\"/></a:schemeClr></a:gs></a:gsLst><a:lin ang=\"16200000\" scaled=\"0\"/></a:gradFill>\r\n"
    "</a:fillStyleLst>\r\n"
    "<a:lnStyleLst>\r\n"
    "<a:ln w=\"9525\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr val=\"phClr\"><a:shade val=\"95000\"/><a:satMod val=\"105000\"/></a:schemeClr></a:solidFill><a:prstDash val=\"solid\"/></a:ln>\r\n"
    "<a:ln w=\"25400\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:prstDash val=\"solid\"/></a:ln>\r\n"
    "<a:ln w=\"38100\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:prstDash val=\"solid\"/></a:ln>\r\n"
    "</a:lnStyleLst>\r\n"
    "<a:effectStyleLst>\r\n"
    "<a:effectStyle><a:effectLst><a:outerShdw blurRad=\"40000\" dist=\"20000\" dir=\"5400000\" rotWithShape=\"0\"><a:srgbClr val=\"000000\"><a:alpha val=\"38000\"/></a:srgbClr></a:outerShdw></a:effectLst></a:effectStyle>\r\n"
    "<a:effectStyle><a:effectLst><a:outerShdw blurRad=\"40000\" dist=\"23000\" dir=\"5400000\" rotWithShape=\"0\"><a:srgbClr val=\"000000\"><a:alpha val=\"35000\"/></a:srgbClr></a:outerShdw></a:effectLst></a:effectStyle>\r\n"
    "<a:effectStyle><a:effectLst><a:outerShdw blurRad=\"40000\" dist=\"23000\" dir=\"5400000\" rotWithShape=\"0\"><a:srgbClr val=\"000000\"><a:alpha val=\"35000\"/></a:srgbClr></a:outerShdw></a:effectLst></a:effectStyle>\r\n"
    "</a:effectStyleLst>\r\n"
    "<a:bgFillStyleLst>\r\n"
    "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>\r\n"
    "<a:gradFill rotWithShape=\"1\"><a:gsLst><a:gs pos=\"0\"><a:schemeClr val=\"phClr\"><a:tint val=\"40000\"/><a:satMod val=\"350000\"/></a:schemeClr></a:gs><a:gs pos=\"40000\"><a:schemeClr val=\"phClr\"><a:tint val=\"45000\"/><a:satMod val=\"350000\"/></a:schemeClr></a:gs><a:gs pos=\"100000\"><a:schemeClr val=\"phClr\"><a:shade val=\"20000\"/><a:satMod val=\"255000\"/></a:schemeClr></a:gs></a:gsLst><a:lin ang=\"16200000\" scaled=\"1\"/></a:gradFill>\r\n"
    "<a:gradFill rotWithShape=\"1\"><a:gsLst><a:gs pos=\"0\"><a:schemeClr val=\"phClr\"><a:tint val=\"80000\"/><a:satMod val=\"300000\"/></a:schemeClr></a:gs><a:gs pos=\"100000\"><a:schemeClr val=\"phClr\"><a:shade val=\"30000\"/><a:satMod val=\"200000\"/></a:schemeClr></a:gs></a:gsLst><a:lin ang=\"16200000\" scaled=\"1\"/></a:gradFill>\r\n"
    "</a:bgFillStyleLst>\r\n"
    "</a:fmtScheme>\r\n"
    "</a:themeElements>\r\n"
    "<a:objectDefaults/>\r\n"
    "<a:extraClrSchemeLst/>\r\n"
    "</a:theme>";
}  // namespace

// The length comes from the array type, with 1 taken off for the terminating NUL that sizeof
// counts; an array made from "ab" has size 3 and would give a view of 2. kTheme must therefore
// stay an array: were it a pointer, sizeof would yield the pointer's size and the view would be
// cut to a few characters. The array has static storage, so the view stays valid for the whole
// run, and callers may keep it without copying.
std::string_view theme_xml() { return std::string_view(kTheme, sizeof kTheme - 1); }

}  // namespace movir::write
