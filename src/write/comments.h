// Cell comments (legacy notes): the comments part with authors and texts,
// and the VML drawing that holds one hidden note box per comment so that
// spreadsheet applications can show it on its cell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/model.h"
#include "ooxml/xmlwrite.h"
#include "write/worksheet.h"

namespace movir::write {

inline constexpr std::string_view kCommentsContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml";

struct CommentsText {
  std::string comments;  // xl/comments/comment{c}.xml
  std::string vml;       // xl/drawings/commentsDrawing{c}.vml
};

// Both parts for a sheet's comments (not empty).
CommentsText write_comments_vml(const std::vector<model::CommentSpec>& comments);

// Takes the next comments number for the sheet, adds the two parts and writes
// <legacyDrawing>; returns the number, which the fixed relationships name.
std::uint64_t write_legacy_drawing(ooxml::XmlBuf& out, const std::vector<model::CommentSpec>& comments,
                                   PartCounters& counters, std::vector<SheetPart>& parts);

// The two relationships with fixed Ids that close a sheet's relationships
// part when it has comments numbered `c`.
void write_comment_relationships(std::string& rels, std::uint64_t c);

}  // namespace movir::write
