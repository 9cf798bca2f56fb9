// The .xlsb reader of the reading API: BIFF12 records in a zip package. The
// workbook part gives sheets, the 1904 flag and defined names (their formulas
// decompiled for references, areas and constants), the styles part the date
// and duration formats, the shared-strings part the texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "formats/reader.h"

namespace movir::formats::xlsb {

Result<formats::OpenedWorkbook, formats::ReaderError> open_xlsb(formats::SharedBytes bytes);

// One record of a part: its type and payload.
struct Record {
  std::uint32_t type = 0;
  std::string_view data;
};

// Walks the records of one part. A type takes one or two bytes and a size
// one to four, seven bits each with a continuation bit.
//
//     for (Record rec; walk.next(rec);) ...
//     if (walk.failure()) ...
class RecordWalk {
 public:
  explicit RecordWalk(std::string_view part) : s_(part) {}
  // Reads the next record into `out`; false at the end of the part or when a
  // header or payload runs past it, which failure() then tells.
  bool next(Record& out);
  const std::optional<formats::ReaderError>& failure() const { return failure_; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::optional<formats::ReaderError> failure_;
};

}  // namespace movir::formats::xlsb
