// Read-only inventories of parts the sheet reader carries through untouched
// (threaded comments and their persons, external books, sparkline groups),
// the writer of the two threaded-comment parts and the splice that puts
// sparkline groups back into a worksheet part. All byte-level: elements are
// found by local name, nothing builds a document tree, and malformed markup
// gives empty or absent fields rather than an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "turbo/error.h"
#include "util/result.h"

namespace movir::turbo::features {

// ---- Threaded comments and persons --------------------------------------------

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
Result<ThreadedCommentParts, TurboError> read_threaded_comment_parts(std::string_view zip);

// One threaded-comments part; Format error when it has no root element.
Result<std::vector<ThreadedCommentRecord>, TurboError> parse_threaded_comments(std::string_view part);

struct WrittenCommentParts {
  std::string threaded_comments_xml;
  std::string persons_xml;
};

WrittenCommentParts write_threaded_comment_parts(const std::vector<ThreadedCommentRecord>& comments,
                                                 const std::vector<PersonRecord>& persons);

// ---- External books ------------------------------------------------------------

struct ExternalDefinedName {
  std::string name;
  std::string refers_to;
};

struct ExternalCachedCell {
  std::uint32_t sheet_id = 0;
  std::string cell;
  std::string value;
  std::optional<std::string> kind;
};

struct ExternalBook {
  std::uint32_t index = 0;
  std::optional<std::string> target;
  std::vector<std::string> sheet_names;
  std::vector<ExternalDefinedName> defined_names;
  std::vector<ExternalCachedCell> cached;
};

Result<std::vector<ExternalBook>, TurboError> load_external_books(std::string_view zip);

// The number in a link part's file name ("externalLink12.xml" gives 12),
// modulo 2^32; 0 without digits. `rest` is the name after the folder.
std::uint32_t external_link_index(std::string_view rest);

// ---- Sparkline groups ----------------------------------------------------------

enum class SparklineKind : std::uint8_t { Line = 0, Column = 1, Stacked = 2 };

std::string_view sparkline_kind_text(SparklineKind kind);

struct Sparkline {
  std::string source;
  std::string location;
};

struct SparklineGroup {
  SparklineKind kind = SparklineKind::Line;
  std::vector<Sparkline> sparklines;
  std::optional<std::string> color_series;
  std::optional<std::string> color_negative;
  bool markers = false;
  bool high = false;
  bool low = false;
  std::string display_empty_as = "gap";
};

// The groups of worksheet part sheet{index + 1}.xml; empty when the package
// has no such part.
Result<std::vector<SparklineGroup>, TurboError> read_sheet_sparklines(std::string_view zip, std::uint64_t sheet_index);

// The groups of one inflated worksheet part, in document order.
std::vector<SparklineGroup> read_sparkline_groups(std::string_view part);

// The extension block holding `groups`, as it is written into a worksheet.
std::string sparkline_block(const std::vector<SparklineGroup>& groups);

// `part` with its sparkline extension holding exactly `groups`; every byte
// outside the replaced or inserted range is kept.
Result<std::string, TurboError> splice_sparkline_groups(std::string_view part,
                                                        const std::vector<SparklineGroup>& groups);

}  // namespace movir::turbo::features
