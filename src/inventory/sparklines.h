// Sparkline groups of a worksheet part: read, and spliced back into the part
// with every byte outside the replaced range kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/error.h"
#include "util/result.h"

namespace movir::inventory {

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
Result<std::vector<SparklineGroup>, ooxml::TurboError> read_sheet_sparklines(std::string_view zip,
                                                                             std::uint64_t sheet_index);

// The groups of one inflated worksheet part, in document order.
std::vector<SparklineGroup> read_sparkline_groups(std::string_view part);

// The extension block holding `groups`, as it is written into a worksheet.
std::string sparkline_block(const std::vector<SparklineGroup>& groups);

// `part` with its sparkline extension holding exactly `groups`; every byte
// outside the replaced or inserted range is kept.
Result<std::string, ooxml::TurboError> splice_sparkline_groups(std::string_view part,
                                                               const std::vector<SparklineGroup>& groups);

}  // namespace movir::inventory
