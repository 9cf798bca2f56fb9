// Threaded comments and the persons who write them: every such part of a
// package read, and the two parts written from records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/error.h"
#include "util/result.h"

namespace movir::inventory {

struct ThreadedCommentRecord {
  std::string cell;
  std::string text;
  std::string author_id;
  std::string id;
  std::optional<std::string> created;
  std::optional<std::string> parent_id;
};

struct PersonRecord {
  std::string id;
  std::string display_name;
};

struct ThreadedCommentParts {
  std::vector<ThreadedCommentRecord> comments;
  std::vector<PersonRecord> persons;
};

// Every threaded-comments and persons part of the package held in `zip`.
Result<ThreadedCommentParts, ooxml::TurboError> read_threaded_comment_parts(std::string_view zip);

// One threaded-comments part; Format error when it has no root element.
Result<std::vector<ThreadedCommentRecord>, ooxml::TurboError> parse_threaded_comments(std::string_view part);

struct WrittenCommentParts {
  std::string threaded_comments_xml;
  std::string persons_xml;
};

WrittenCommentParts write_threaded_comment_parts(const std::vector<ThreadedCommentRecord>& comments,
                                                 const std::vector<PersonRecord>& persons);

}  // namespace movir::inventory
