// The worksheet scanner over a zip entry read as a stream: the entry is
// inflated in bounded pieces on the calling thread while the row-aligned
// pieces already complete are scanned on the pool, so the whole sheet text is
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

struct StreamedSheet {
  std::string head;  // the text before the first "<sheetData"
  std::string tail;  // from the end of the cell data to the end of the part
  SheetScan scan;
};

// Scans the worksheet entry (`method`, `payload`, `declared_size`,
// `listed_crc` as listed).
// `head_ok` sees the text before "<sheetData" first; the result is absent
// when it refuses, and when the part has a shape only the whole-text path
// reads (no "<sheetData" start tag, an empty "<sheetData/>", prefixed
// element names): the caller then reads it whole. Fails with the entry's
// inflate error, else with the first piece's scan error. Once the part is
// known to be read here (the head accepted), `payload_done`, when given,
// hears now and then how many payload bytes the stream has finished with, so
// that their memory can be handed back.
Result<std::optional<StreamedSheet>, ooxml::TurboError> scan_sheet_streamed(
    std::uint16_t method, std::string_view payload, std::uint64_t declared_size, const package::SharedStrings* shared,
    const ScanOptions& opts, const std::function<bool(std::string_view head)>& head_ok,
    std::uint64_t piece_bytes = kStreamedPieceBytes,
    const std::function<void(std::uint64_t consumed)>& payload_done = {},
    std::optional<std::uint32_t> listed_crc = std::nullopt);

}  // namespace movir::turbo
