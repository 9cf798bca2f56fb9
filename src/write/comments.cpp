/*
 * Turns the comments of a sheet into two parts, an XML list of authors and texts and a VML drawing
 * with one hidden box per comment, and links both to the sheet. write_legacy_drawing takes a
 * number, adds the parts under it and writes the sheet's reference to the drawing. The number it
 * returns has to be passed to write_comment_relationships, which writes the relationship that
 * reference resolves to.
 */
#include "write/comments.h"

#include <string_view>
#include <unordered_map>

#include "write/workbook.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

// Opens the xml element that vml_part closes, and defines the shape type _x0000_t202 that each
// v:shape names in its type attribute.
constexpr std::string_view kVmlHead =
    "<xml xmlns:o=\"urn:schemas-microsoft-com:office:office\" xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" "
    "data=\"1\"/></o:shapelayout><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
    "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" "
    "o:connecttype=\"rect\"/></v:shapetype>";

// Authors in order of first appearance, compared byte for byte.
struct Authors {
  // Views of the comments' own author text, so the comments must outlive this struct.
  std::vector<std::string_view> names;
  // Parallel to the comments: entry i is the position in `names` of the author of comment i.
  std::vector<std::size_t> of_comment;
};

// The next free position is offered for each author and kept only when the author is new. Authors
// Ann, Bob, Ann give the names Ann, Bob and the positions 0, 1, 0.
Authors collect_authors(const std::vector<CommentSpec>& comments) {
  Authors a;
  std::unordered_map<std::string_view, std::size_t> index;
  a.of_comment.reserve(comments.size());
  for (const CommentSpec& c : comments) {
    auto [it, fresh] = index.try_emplace(c.author, a.names.size());
    if (fresh) a.names.push_back(c.author);
    a.of_comment.push_back(it->second);
  }
  return a;
}

// authorId is a zero-based position in the authors list, so the names must be written in exactly
// the order collect_authors gave them.
std::string comments_part(const std::vector<CommentSpec>& comments, const Authors& authors) {
  std::string out;
  out.reserve(256 + 96 * comments.size());
  out += kXmlDecl;
  out += "<comments xmlns=\"";
  out += kNsMain;
  out += "\"><authors>";
  for (std::string_view name : authors.names) {
    out += "<author>";
    escape_xml(out, name, false);
    out += "</author>";
  }
  out += "</authors><commentList>";
  for (std::size_t i = 0; i < comments.size(); ++i) {
    out += "<comment ref=\"";
    escape_xml(out, comments[i].ref, true);
    out += "\" authorId=\"";
    write_u64(out, authors.of_comment[i]);
    // The text is one plain run; leading and trailing blanks are kept as given.
    out += "\" shapeId=\"0\"><text><t>";
    escape_xml(out, comments[i].text, false);
    out += "</t></text></comment>";
  }
  out += "</commentList></comments>";
  return out;
}

// Writes the hidden note box of comment i. The index only feeds the shape id, which starts at 1026
// (the second comment gets _x0000_s1027) and so stays unique within the part. The row and column
// in ClientData tie the box to its cell; they count from 0 while a cell reference counts from 1,
// so row 3 is written as 2.
void vml_shape(std::string& out, const CommentSpec& c, std::size_t i) {
  const auto [row, column] = a1_to_col_row(c.ref);
  out += "<v:shape type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;margin-top:1.5pt;width:";
  write_u64(out, c.width);
  out += "px;height:";
  write_u64(out, c.height);
  out += "px;z-index:1;visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\" id=\"_x0000_s";
  write_u64(out, 1026 + static_cast<std::uint64_t>(i));
  out += "\"><v:fill color2=\"#ffffe1\"/><v:shadow color=\"black\" obscured=\"t\"/><v:path o:connecttype=\"none\"/>"
         "<v:textbox style=\"mso-direction-alt:auto\"><div style=\"text-align:left\"/></v:textbox>"
         "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:AutoFill>False</x:AutoFill>"
         "<x:Row>";
  // A ref without letters or with row 0 must not wrap to the last 32-bit number.
  write_u64(out, row > 0 ? row - 1 : 0);
  out += "</x:Row><x:Column>";
  write_u64(out, column > 0 ? column - 1 : 0);
  out += "</x:Column></x:ClientData></v:shape>";
}

std::string vml_part(const std::vector<CommentSpec>& comments) {
  std::string out;
  out.reserve(kVmlHead.size() + 640 * comments.size() + 16);
  out += kVmlHead;
  for (std::size_t i = 0; i < comments.size(); ++i) vml_shape(out, comments[i], i);
  out += "</xml>";
  return out;
}

}  // namespace

// The authors are collected first because each comment refers to its author by position; the VML
// part does not use them.
CommentsText write_comments_vml(const std::vector<CommentSpec>& comments) {
  const Authors authors = collect_authors(comments);
  return {comments_part(comments, authors), vml_part(comments)};
}

std::uint64_t write_legacy_drawing(XmlBuf& out, const std::vector<CommentSpec>& comments, PartCounters& counters,
                                   std::vector<SheetPart>& parts) {
  // Incremented before use, so a counter at 0 yields part number 1. Sheets must share one counter,
  // or their parts would get the same names.
  const std::uint64_t c = ++counters.comments;
  CommentsText text = write_comments_vml(comments);
  parts.push_back({numbered("xl/comments/comment", c, ".xml"), std::move(text.comments), kCommentsContentType});
  parts.push_back({numbered("xl/drawings/commentsDrawing", c, ".vml"), std::move(text.vml), std::nullopt});
  out += "<legacyDrawing r:id=\"anysvml\"/>";
  return c;
}

// The Id "anysvml" must stay equal to the r:id written by write_legacy_drawing. The targets start
// with a slash, which makes them absolute within the package, whereas the part names themselves
// are stored without it.
void write_comment_relationships(std::string& rels, std::uint64_t c) {
  write_relationship_with_id(rels, "comments", std::string(kNsRel) + "/comments",
                             numbered("/xl/comments/comment", c, ".xml"));
  write_relationship_with_id(rels, "anysvml", std::string(kNsRel) + "/vmlDrawing",
                             numbered("/xl/drawings/commentsDrawing", c, ".vml"));
}

}  // namespace movir::write
