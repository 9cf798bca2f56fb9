// The worksheet scanner over a zip entry read as a stream: the entry's text
// arrives in pieces (inflated on several cores when the entry is large, see
// package/pinflate), and the row-aligned pieces already complete are scanned
// on the pool while later text still inflates, so the whole sheet text is
// never held at once. The pieces are merged in order, so the scan is the one
// scan_sheet gives for the whole text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "package/sst.h"
#include "turbo/scan/scan.h"
#include "util/result.h"

namespace movir::turbo {

// Entries from this size on (declared, or stored payload) are worth streaming.
inline constexpr std::uint64_t kStreamedSheetMin = std::uint64_t{8} << 20;
// Bytes of sheet text per scanned piece.
inline constexpr std::uint64_t kStreamedPieceBytes = std::uint64_t{4} << 20;
// Bytes of sheet text one scan job takes, about: a longer piece is scanned in
// parts cut at row starts, several at once.
inline constexpr std::size_t kStreamedScanPart = std::size_t{1} << 20;
// Deflate payloads from this size on are inflated on several cores: below
// it the single stream takes a few hundredths of a second, about what the
// read on several cores costs to start.
inline constexpr std::uint64_t kParallelInflateMin = std::uint64_t{32} << 20;
// Nor on fewer cores than this: a helper decodes text at about a third of the
// single stream's speed, and with only one or two cores besides the stream's
// they are better spent on scanning what the stream inflates.
inline constexpr std::size_t kParallelInflateCores = 4;

// The head and the tail as the feature readers read them, with
// ScanOptions::want_around (else both empty).
struct StreamedSheet {
  std::string head;  // the text before the cell data's start tag
  std::string tail;  // from the cell data's end tag to the end of the part
  SheetScan scan;
};

// The entry as listed: its text is held against the declared size and the
// listed CRC-32.
struct StreamedEntry {
  std::uint16_t method = 0;
  std::string_view payload;
  std::uint64_t declared_size = 0;
  std::uint32_t listed_crc = 0;
};

struct StreamOptions {
  std::uint64_t piece_bytes = kStreamedPieceBytes;
  std::size_t scan_part = kStreamedScanPart;
  // Hears now and then how many payload bytes the read has finished with,
  // once the part is known to be read here, so that their memory can be
  // handed back.
  std::function<void(std::uint64_t consumed)> payload_done;
  // Makes payload bytes [begin, end) readable before they are read (on any
  // thread); false when they cannot be had. Unset: all are readable.
  std::function<bool(std::uint64_t begin, std::uint64_t end)> load;
  // Inflate on several cores from this payload size on, in chunks of
  // `inflate_chunk` compressed bytes, with at most `inflate_helpers` pool
  // workers besides the calling thread (default: the pool's, none when it has
  // fewer than kParallelInflateCores threads).
  std::uint64_t parallel_min = kParallelInflateMin;
  std::uint64_t inflate_chunk = std::uint64_t{1} << 20;
  std::optional<std::size_t> inflate_helpers;
};

// Scans the worksheet entry, its cell data read in place under whatever
// prefix it is written (the head and tail then given in the plain spelling,
// the feature readers searching unprefixed names). `head_ok` sees the text
// before the cell data's start tag first; the result is absent when it
// refuses, and when the part has a shape only the whole-text path reads (no
// cell data, an empty one, a head the tokenizer refuses): the caller then
// reads it whole. The cell data ends where the walk of its last piece, run
// to the part's end, meets its own end tag; a piece before it that meets
// that end tag (rows after the cell data, in a comment, say) has the entry
// read whole here and scanned as the whole-text path scans it. Fails with
// the entry's inflate error or, for text that does not match the listed
// size or CRC-32, the checksum error naming `opts.part_name`, else with the
// first fault of the part in order (the first piece's error, then the text
// around the cell data, check_around). A read on several cores that does
// not come out whole and true to the listed size and CRC-32 is dropped and
// the entry read again as one stream, whose verdict stands. A sheet whose
// rows or cells turn out to be out of order is read again, with its cells
// placed.
Result<std::optional<StreamedSheet>, ooxml::TurboError> scan_sheet_streamed(
    const StreamedEntry& entry, const package::SharedStrings* shared, const ScanOptions& opts,
    const std::function<bool(std::string_view head)>& head_ok, const StreamOptions& options = {});

}  // namespace movir::turbo
