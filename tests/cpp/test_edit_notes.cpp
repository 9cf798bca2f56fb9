// Notes parts under row and column edits and range moves, over hand-written
// texts: the comments' refs, the VML shapes' rows, columns and anchors, the
// threaded comments' refs, and the parts a sheet's relationships name.
#include <gtest/gtest.h>

#include <cctype>

#include "edit/notesfix.h"
#include "edit_helpers.h"
#include "package/rels.h"

namespace ov = movir::edit;
using ov::NoteEdit;
using ov::PartRewrite;
using ov::test_support::cols;
using ov::test_support::rows;

namespace {

// A note on B3 whose box spans columns B to D and rows 2 to 5 (0-based 1 to
// 4), and a button over columns E to G and rows 3 to 6, under a prefix of
// their own for Excel's namespace.
constexpr std::string_view kVml =
    "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:e=\"urn:schemas-microsoft-com:office:excel\">"
    "<v:shapetype id=\"t202\"/>"
    "<v:shape id=\"n\"><e:ClientData ObjectType='Note'><e:Anchor>1, 0, 1, 5, 3, 0, 4, 5</e:Anchor>"
    "<e:Row>2</e:Row><e:Column> 1 </e:Column></e:ClientData></v:shape>"
    "<v:shape id=\"b\"><e:ClientData ObjectType=\"Button\"><e:Anchor>\n 4, 0, 2, 0, 6, 0, 5, 0</e:Anchor>"
    "</e:ClientData></v:shape></xml>";

// Refused falls through to the original text just as Unchanged does, so a test that must tell the
// two apart looks at r.part.kind itself.
std::string rewritten(const ov::NotesRewrite& r, std::string_view original) {
  return r.part.kind == PartRewrite::Kind::Rewritten ? r.part.bytes : std::string(original);
}

// Replaces the first occurrence only, so nested calls can change several places in turn. The text
// in from has to be present: find would otherwise return npos, and std::string::replace throws
// out_of_range on that, which stops the test instead of letting a mistyped expectation pass.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  out.replace(out.find(from), from.size(), to);
  return out;
}

// Corners are 1-based and inclusive, row before column, followed by the row and column offsets.
// For example move(3, 2, 3, 2, 2, 1) takes B3 to C5.
ov::RangeMove move(std::uint32_t r1, std::uint32_t c1, std::uint32_t r2, std::uint32_t c2, std::int64_t dr,
                   std::int64_t dc) {
  return {{r1, c1, r2, c2}, dr, dc, false};
}

}  // namespace

struct VmlCase {
  const char* what;
  NoteEdit edit;
  // Each pair is applied to the result of the one before it, at the first match. An empty list
  // means the drawing must come back as it was.
  std::vector<std::pair<std::string_view, std::string_view>> changes;  // in kVml, in order
};

class Vml : public ::testing::TestWithParam<VmlCase> {};

// Builds the expected drawing by patching kVml and compares whole texts, so spacing, quote style
// and the e: prefix have to survive along with the numbers.
TEST_P(Vml, ShapesFollowTheirCells) {
  const VmlCase& c = GetParam();
  std::string expected(kVml);
  for (const auto& [from, to] : c.changes) expected = replaced(expected, from, to);
  const ov::NotesRewrite r = ov::fix_vml_drawing(kVml, c.edit);
  EXPECT_EQ(rewritten(r, kVml), expected) << c.what;
  // Holds even for the cases that drop the note, because the button's shape is still in the
  // drawing.
  EXPECT_FALSE(r.emptied);
}

// Must match the note's shape in kVml byte for byte, since replaced searches for it when a case
// expects the shape to vanish.
const std::string_view kNoteShape =
    "<v:shape id=\"n\"><e:ClientData ObjectType='Note'><e:Anchor>1, 0, 1, 5, 3, 0, 4, 5</e:Anchor>"
    "<e:Row>2</e:Row><e:Column> 1 </e:Column></e:ClientData></v:shape>";

// An anchor reads left column, offset, top row, offset, right column, offset, bottom row, offset.
// Its rows and columns are 0-based, while the edits are 1-based. So rows(4, 1) inserts before
// 0-based row 3: the tops at 1 and 2 stay and the bottoms go from 4 to 5 and from 5 to 6. With
// rows(2, -2) the 0-based rows 1 and 2 go, so the button's top falls from 2 to 1 and its bottom
// from 5 to 3. The last move carries J10 by -7 rows and -8 columns, which is B3, and the note
// there is overwritten.
INSTANTIATE_TEST_SUITE_P(
    Notes, Vml,
    ::testing::Values(
        VmlCase{"rows inserted above", NoteEdit(rows(1, 2)),
                {{"1, 0, 1, 5, 3, 0, 4, 5", "1, 0, 3, 5, 3, 0, 6, 5"}, {">2<", ">4<"},
                 {"4, 0, 2, 0, 6, 0, 5, 0", "4, 0, 4, 0, 6, 0, 7, 0"}}},
        // The note's cell stays; its box and the button grow with the rows inserted inside them.
        VmlCase{"rows inserted inside the boxes", NoteEdit(rows(4, 1)),
                {{"1, 0, 1, 5, 3, 0, 4, 5", "1, 0, 1, 5, 3, 0, 5, 5"},
                 {"4, 0, 2, 0, 6, 0, 5, 0", "4, 0, 2, 0, 6, 0, 6, 0"}}},
        // Rows 2 and 3 go: the note on B3 with them; the button's top lands on the band's start.
        VmlCase{"rows deleted under the note", NoteEdit(rows(2, -2)),
                {{kNoteShape, ""}, {"4, 0, 2, 0, 6, 0, 5, 0", "4, 0, 1, 0, 6, 0, 3, 0"}}},
        VmlCase{"a column inserted before", NoteEdit(cols(1, 1)),
                {{"1, 0, 1, 5, 3, 0, 4, 5", "2, 0, 1, 5, 4, 0, 4, 5"}, {" 1 <", " 2 <"},
                 {"4, 0, 2, 0, 6, 0, 5, 0", "5, 0, 2, 0, 7, 0, 5, 0"}}},
        VmlCase{"columns deleted after", NoteEdit(cols(9, -3)), {}},
        // A move carries the note and its box; the button stays.
        VmlCase{"the noted cell moved", NoteEdit(move(3, 2, 3, 2, 2, 1)),
                {{"1, 0, 1, 5, 3, 0, 4, 5", "2, 0, 3, 5, 4, 0, 6, 5"}, {">2<", ">4<"}, {" 1 <", " 2 <"}}},
        VmlCase{"a move beside the note", NoteEdit(move(1, 1, 2, 1, 0, 3)), {}},
        VmlCase{"a move onto the note", NoteEdit(move(10, 10, 10, 10, -7, -8)), {{kNoteShape, ""}}}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so other characters become
      // underscores, as in rows_inserted_above. The cast is needed because std::isalnum is
      // undefined for a negative char.
      std::string name;
      for (char ch : std::string_view(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// A malformed anchor is skipped by itself: the note's row still goes from 2 to 3, and the button's
// well-formed anchor still shifts from rows 2 and 5 to rows 3 and 6.
TEST(Vml, AnAnchorThatIsNotEightNumbersStaysAsWritten) {
  // Dropping the final offset leaves seven numbers.
  const std::string vml = replaced(kVml, "1, 0, 1, 5, 3, 0, 4, 5", "1, 0, 1, 5, 3, 0, 4");
  const ov::NotesRewrite r = ov::fix_vml_drawing(vml, NoteEdit(rows(1, 1)));
  EXPECT_EQ(rewritten(r, vml), replaced(replaced(vml, ">2<", ">3<"), "4, 0, 2, 0, 6, 0, 5, 0", "4, 0, 3, 0, 6, 0, 6, 0"));
}

// The button's bottom edge starts on 1048575, the last 0-based row of the grid. Three rows
// inserted at row 5 would carry it over, so it is held there, while the note's bottom moves
// normally from 4 to 7. A box edge is clamped where a note's own cell would make the edit refuse.
TEST(Vml, AnAnchorPushedPastTheGridStaysOnItsLastRow) {
  const std::string vml = replaced(kVml, "6, 0, 5, 0", "6, 0, 1048575, 0");
  const ov::NotesRewrite r = ov::fix_vml_drawing(vml, NoteEdit(rows(5, 3)));
  EXPECT_EQ(rewritten(r, vml), replaced(vml, "1, 0, 1, 5, 3, 0, 4, 5", "1, 0, 1, 5, 3, 0, 7, 5"));
}

TEST(Vml, TheLastShapeGoneEmptiesTheDrawing) {
  // Turns the button into a second note on E4 (0-based row 3, column 4). The replacement leaves
  // its last end tag open because the bracket that closed the ClientData start tag follows it in
  // kVml.
  const std::string vml = replaced(kVml, "ObjectType=\"Button\"", "ObjectType=\"Note\"><e:Row>3</e:Row><e:Column>4</e:Column");
  // Rows 3 and 4 go, and with them the notes on B3 and E4.
  const ov::NotesRewrite r = ov::fix_vml_drawing(vml, NoteEdit(rows(3, -2)));
  ASSERT_EQ(r.part.kind, PartRewrite::Kind::Rewritten);
  EXPECT_TRUE(r.emptied);
  // The trailing space in the search keeps the shapetype element from matching. That element
  // stays, so emptied is about shapes and does not mean that the text is blank.
  EXPECT_EQ(r.part.bytes.find("<v:shape "), std::string::npos);
  EXPECT_NE(r.part.bytes.find("<v:shapetype"), std::string::npos);
}

// The note sits on the grid's last row, so one row inserted at row 9 leaves it nowhere to go. The
// whole edit is refused, and off_grid names the cell in 1-based A1 form as it was before the edit:
// 0-based row 1048575 and column 1 give B1048576.
TEST(Vml, ANotePushedPastTheGridRefusesTheInsert) {
  const std::string vml = replaced(kVml, "<e:Row>2</e:Row>", "<e:Row>1048575</e:Row>");
  const ov::NotesRewrite r = ov::fix_vml_drawing(vml, NoteEdit(rows(9, 1)));
  EXPECT_EQ(r.part.kind, PartRewrite::Kind::Refused);
  EXPECT_EQ(r.off_grid, "B1048576");
}

// Four edits over one part. A shifted ref is written in capitals, b3 becoming B4, and a comment
// without a ref is carried along untouched.
TEST(Comments, RefsFollowAndDeletedNotesGo) {
  constexpr std::string_view part =
      "<comments><authors><author>a</author></authors><commentList>"
      "<comment ref=\"b3\" authorId=\"0\"><text><t>x</t></text></comment>"
      "<comment ref=\"C7\" authorId=\"0\"><text><t>y</t></text></comment>"
      "<comment authorId=\"0\"><text><t>no ref</t></text></comment>"
      "</commentList></comments>";
  ov::NotesRewrite r = ov::fix_comments_part(part, NoteEdit(rows(1, 1)));
  EXPECT_EQ(rewritten(r, part), replaced(replaced(part, "\"b3\"", "\"B4\""), "\"C7\"", "\"C8\""));
  // Row 7 takes the comment on C7 away as a whole element. The note on b3 lies above the deletion,
  // so its lower-case ref stays exactly as written.
  r = ov::fix_comments_part(part, NoteEdit(rows(7, -1)));
  EXPECT_EQ(rewritten(r, part), replaced(part, "<comment ref=\"C7\" authorId=\"0\"><text><t>y</t></text></comment>", ""));
  EXPECT_FALSE(r.emptied);
  // Column E lies to the right of both notes, and the next edit's row 1048576 lies below them, so
  // neither edit changes a byte and the kind is Unchanged, not Rewritten with equal text.
  r = ov::fix_comments_part(part, NoteEdit(cols(5, 1)));
  EXPECT_EQ(r.part.kind, PartRewrite::Kind::Unchanged);
  r = ov::fix_comments_part(part, NoteEdit(rows(1048576, 1)));
  EXPECT_EQ(r.part.kind, PartRewrite::Kind::Unchanged);
}

// Deleting row 2 removes both comments. The commentList and its parent remain as an empty shell,
// and emptied is what tells the caller that no note is left.
TEST(Comments, TheLastNoteGoneEmptiesThePart) {
  constexpr std::string_view part =
      "<comments><commentList><comment ref=\"A2\" authorId=\"0\"/><comment ref=\"B2\" authorId=\"0\"/></commentList>"
      "</comments>";
  const ov::NotesRewrite r = ov::fix_comments_part(part, NoteEdit(rows(2, -1)));
  ASSERT_EQ(r.part.kind, PartRewrite::Kind::Rewritten);
  EXPECT_EQ(r.part.bytes, "<comments><commentList></commentList></comments>");
  EXPECT_TRUE(r.emptied);
}

TEST(ThreadedComments, AThreadFollowsItsCellUnderAnyPrefix) {
  constexpr std::string_view part =
      "<tc:ThreadedComments xmlns:tc=\"http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments\">"
      "<tc:threadedComment ref='C2' id=\"{1}\"><tc:text>t</tc:text></tc:threadedComment>"
      "<tc:threadedComment ref=\"C2\" id=\"{2}\" parentId=\"{1}\"><tc:text>reply</tc:text></tc:threadedComment>"
      "</tc:ThreadedComments>";
  // C2 moves down three rows and left one column, to B5. The thread's first comment and its reply
  // carry their own refs, so both must change, each keeping its own kind of quote.
  ov::NotesRewrite r = ov::fix_threaded_comments(part, NoteEdit(move(2, 3, 2, 3, 3, -1)));
  EXPECT_EQ(rewritten(r, part), replaced(replaced(part, "'C2'", "'B5'"), "\"C2\"", "\"B5\""));
  // Column C is deleted, so the comment and its reply both go and only the root with its namespace
  // declaration is left.
  r = ov::fix_threaded_comments(part, NoteEdit(cols(3, -1)));
  ASSERT_EQ(r.part.kind, PartRewrite::Kind::Rewritten);
  EXPECT_TRUE(r.emptied);
  EXPECT_EQ(r.part.bytes,
            "<tc:ThreadedComments xmlns:tc=\"http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments\">"
            "</tc:ThreadedComments>");
}

TEST(SheetNotesParts, FromTheRelationshipsAndTheLegacyDrawing) {
  const auto rels = movir::package::parse_relationships(
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing\" "
      "Target=\"../drawings/vmlDrawing1.vml\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments\" "
      "Target=\"/xl/comments1.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"http://schemas.microsoft.com/office/2017/10/relationships/threadedComment\" "
      "Target=\"../threadedComments/threadedComment1.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing\" "
      "Target=\"../drawings/vmlDrawing2.vml\"/></Relationships>");
  // The header and footer drawing comes first and its element name begins with legacyDrawing, so a
  // search by prefix would wrongly pick rId4. Only the drawing named by legacyDrawing itself
  // belongs to the notes.
  const auto parts = ov::sheet_notes_parts(rels, "</sheetData><legacyDrawingHF r:id=\"rId4\"/><legacyDrawing r:id=\"rId1\"/>");
  // An ASSERT, because the lines below index into parts. Three of the four relationships count;
  // rId4 is left out.
  ASSERT_EQ(parts.size(), 3u);
  // The result's order is comments, threaded comments, drawing, whatever the order of the
  // relationships. An absolute target loses its leading slash, and a target starting with ../
  // resolves to a path under xl/.
  EXPECT_EQ(parts[0].name, "xl/comments1.xml");
  EXPECT_EQ(parts[1].name, "xl/threadedComments/threadedComment1.xml");
  EXPECT_EQ(parts[2].name, "xl/drawings/vmlDrawing1.vml");
  EXPECT_EQ(parts[2].rel_id, "rId1");
  // Only the element goes; the text on both sides of it closes up unchanged.
  EXPECT_EQ(ov::remove_legacy_drawing("</sheetData><legacyDrawing r:id=\"rId1\"/></worksheet>"),
            "</sheetData></worksheet>");
}
