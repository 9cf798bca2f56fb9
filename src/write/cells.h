// Rows and cells of <sheetData>, and the single-cell form the editing save uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/model.h"
#include "ooxml/xmlwrite.h"
#include "write/sst.h"

namespace movir::write {

// Appends one <row> with its cells; a row with nothing to say is skipped.
void write_rows(ooxml::XmlBuf& out, const model::RowModel& row, bool use_shared_strings, bool emit_cached_values,
                bool shared_strings_prebuilt, SharedStringTable& shared_strings);

// Appends the rows of a batch as write_rows writes the same cells unstyled,
// DateTime cells taking the automatic date formats (Text cells are written
// inline: the emitter numbers shared texts before a batch is rendered).
void write_batch_rows(ooxml::XmlBuf& out, const model::RowBatch& batch, const model::FedRows& fed);

// Appends the start tag of a row the editing save writes (its only
// attribute r), and the end tag that closes it.
void emit_row_start_xml(ooxml::XmlBuf& out, std::uint64_t row);
void emit_row_end_xml(ooxml::XmlBuf& out);

// Appends one complete <c> element: always written, text inline, cached value
// always written, `style` (when given) as the s attribute unchanged.
void emit_cell_xml(ooxml::XmlBuf& out, std::uint32_t row, std::uint32_t column, const model::CellValue& value,
                   std::optional<std::string_view> style);

}  // namespace movir::write
