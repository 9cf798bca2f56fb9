// The package reader's error: the zip reader, the workbook opener, the sheet
// scanner, the load driver and the save paths return it.
#pragma once

#include <string>
#include <utility>

namespace movir::ooxml {

struct TurboError {
  enum class Kind { Io, Inflate, Format, MissingPart, Arrow, Refused };
  Kind kind;
  std::string detail;

  static TurboError io(std::string d) { return {Kind::Io, std::move(d)}; }
  static TurboError inflate(std::string d) { return {Kind::Inflate, std::move(d)}; }
  static TurboError format(std::string d) { return {Kind::Format, std::move(d)}; }
  static TurboError missing_part(std::string d) { return {Kind::MissingPart, std::move(d)}; }
  static TurboError arrow(std::string d) { return {Kind::Arrow, std::move(d)}; }
  static TurboError refused(std::string d) { return {Kind::Refused, std::move(d)}; }

  // "io error: ...", "inflate error: ...", "format error: ...", "missing part: ...",
  // "arrow error: ..." or "refused: ...".
  std::string text() const {
    const char* prefix = "";
    switch (kind) {
      case Kind::Io: prefix = "io error: "; break;
      case Kind::Inflate: prefix = "inflate error: "; break;
      case Kind::Format: prefix = "format error: "; break;
      case Kind::MissingPart: prefix = "missing part: "; break;
      case Kind::Arrow: prefix = "arrow error: "; break;
      case Kind::Refused: prefix = "refused: "; break;
    }
    return prefix + detail;
  }
};

}  // namespace movir::ooxml
