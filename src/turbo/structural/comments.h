// Comments of a worksheet: legacy comments (notes) with their author list,
// threaded comments, and the workbook's persons who write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/sharedtext.h"

namespace movir::turbo {

// The literal needles of the legacy comments reader, matched byte for byte
// in the part's plain spelling (package::part_as_read), whatever prefix the
// file writes them under. An author is "<author" followed by XML white
// space, '/' or '>'; a text run is "<t" followed by a space, '/' or '>'. The
// two lists are "<authors" and "<commentList" followed by XML white space or
// '>' (a list under a prefix keeps its declaration in the plain spelling).
namespace comment_needles {
inline constexpr std::string_view authors = "<authors";
inline constexpr std::string_view authors_end = "</authors>";
inline constexpr std::string_view author = "<author";
inline constexpr std::string_view author_end = "</author>";
inline constexpr std::string_view comment_list = "<commentList";
inline constexpr std::string_view comment = "<comment ";
inline constexpr std::string_view comment_end = "</comment>";
inline constexpr std::string_view run = "<t";
inline constexpr std::string_view run_end = "</t>";
}  // namespace comment_needles

// One legacy comment; `row` and `col` are the 0-based first corner of its ref.
struct Comment {
  std::string text;  // every text run, concatenated
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  std::uint32_t author_id = 0;  // index into CommentsPart::authors
};

struct CommentsPart {
  std::vector<std::string> authors;
  std::vector<Comment> comments;
};

struct ThreadedComment {
  std::string ref = "A1";
  std::string id;
  std::string person_id;
  SharedText person_display_name;  // filled by attach_person_names; shared by one person's comments
  std::string text;
  std::optional<std::string> parent_id;
  std::optional<std::string> datetime;  // as written
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  bool done = false;
};

struct Person {
  std::string id;
  std::string display_name;
  std::optional<std::string> user_id;
  std::optional<std::string> provider_id;
};

// A legacy comments part. Every author element of the author list takes
// its place, so authorId values stay aligned (a self-closing one is "").
CommentsPart parse_comments_part(std::string_view part);

// A threaded-comments part, in document order.
std::vector<ThreadedComment> extract_threaded_comments(std::string_view part);

// A persons part, in document order.
std::vector<Person> parse_persons_part(std::string_view part);

// Gives each comment the display name of the first person with its person id.
void attach_person_names(std::vector<ThreadedComment>& comments, const std::vector<Person>& persons);

}  // namespace movir::turbo
