// The shared-strings part: every string item decoded and packed into one
// buffer, in one forward pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/error.h"
#include "util/result.h"

namespace movir::package {

struct SharedStrings {
  // Begins with 0; one more entry per string, its end in `text`.
  std::vector<std::uint64_t> offsets{0};
  std::string text;

  std::size_t size() const { return offsets.size() - 1; }
  std::string_view get(std::size_t i) const {
    return std::string_view(text).substr(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// The most bytes of text one string may hold: 1 GiB. A reader holds a text
// in its table and again in what it hands out (an Arrow array, a name, a
// Python str); past this size the two alone pass 2 GiB, and no spreadsheet
// application writes such a cell. A longer one is refused, not cut.
inline constexpr std::uint64_t kMaxTextBytes = std::uint64_t{1} << 30;
// "{what} holds {bytes} bytes of text, more than the 1073741824 bytes one
// text may hold": the refusal of a text past kMaxTextBytes (or `limit`).
std::string text_too_long(std::string_view what, std::uint64_t bytes, std::uint64_t limit = kMaxTextBytes);

// Scans the part. Every text reads as an XML parser reads it: comments and
// instructions left out, sections and character references as the text they
// stand for, blanks in tags, either quote, elements of SpreadsheetML under a
// prefix. The text of phonetic runs (<rPh>) is left out, so a string reads
// the same whether a cell stores it inline or shared. A part cut short, not
// well-formed, or with a string item left open is the format error of
// ooxml/closure.h naming `part_name`: strings lost at its end would otherwise
// read as cells without a value. So is a string longer than kMaxTextBytes.
Result<SharedStrings, ooxml::TurboError> scan_shared_strings(std::string_view part,
                                                             std::string_view part_name = "xl/sharedStrings.xml");
// The part's text read once more: the source of a part for a scan that
// decodes over its buffer.
using PartText = std::function<Result<std::string, ooxml::TurboError>()>;
// The same, decoding the texts in place in the part's own buffer, which
// becomes the table's text: the part is held once, never beside a decoded
// copy. The way to scan a part inflated for the purpose. The common spelling
// is read in that one pass; a part in another spelling is found so on the
// way, read again with `read_again` and respelled first. `max_text` is the
// most one string may hold.
Result<SharedStrings, ooxml::TurboError> scan_shared_strings_in_place(
    std::string part, const PartText& read_again, std::string_view part_name = "xl/sharedStrings.xml",
    std::uint64_t max_text = kMaxTextBytes);

// The scan's checks of the part's structure alone, nothing decoded or kept:
// for a reader that carries the part and may never show its strings.
std::optional<ooxml::TurboError> check_shared_strings(std::string_view part,
                                                      std::string_view part_name = "xl/sharedStrings.xml");
// The same, giving the number of strings the scan reads.
Result<std::size_t, ooxml::TurboError> count_shared_strings(std::string_view part,
                                                           std::string_view part_name = "xl/sharedStrings.xml");

// The package's shared-strings part inflated and scanned in place; none when
// the package has no such part, the zip reader's or the scan's error.
Result<std::optional<SharedStrings>, ooxml::TurboError> read_shared_strings(
    std::string_view zip, std::string_view part_name = "xl/sharedStrings.xml");

// Appends the decoded texts of the <t> elements in part[begin, end) (rich
// runs joined, phonetic runs skipped): one string item or inline string.
void append_item_text(std::string_view part, std::size_t begin, std::size_t end, std::string& out,
                      std::string& scratch);

}  // namespace movir::package
