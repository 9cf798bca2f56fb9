// The package writers: a WorkbookModel to a complete .xlsx package, built in
// memory (worksheets rendered and compressed in parallel batches under a
// memory budget) or streamed entry by entry into a file. Files are written
// through a temporary file renamed over the target, so a failed write never
// leaves a partial package or destroys an existing file. A symbolic link is
// followed (the file it names is replaced), and an existing file must be writable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/model.h"
#include "write/sst.h"
#include "write/zip.h"

namespace movir::write {

// The memory budget of the parallel path, in bytes, from MOVIR_WRITE_BUDGET_MB
// text (absent: unset). Unreadable, 0 or empty: 256 MiB; 2^44 or more: no limit.
std::uint64_t parse_write_budget(std::optional<std::string_view> mb_text);
// The same from the environment.
std::uint64_t write_budget_from_env();

// Consecutive sheets per batch: each batch starts with one sheet and takes the
// next while the running sum of estimates stays within the budget.
std::vector<std::pair<std::size_t, std::size_t>> plan_batches(const std::vector<std::uint64_t>& estimates,
                                                              std::uint64_t budget);

// 24 bytes per cell plus 4,096, saturating.
std::uint64_t sheet_estimate(const model::SheetModel& sheet);

// The fixed theme part.
std::string_view theme_xml();

// The whole package as bytes; the model is only read. Fails only when a fed
// sheet's rows do not convert (its feed keeps the cause).
Result<std::string, IoError> build_workbook_in_memory(const model::WorkbookModel& model);

// Writes the package build_workbook_in_memory gives to `path`, each entry
// into the file as soon as it is finished (a sheet's compressed pieces as
// they come), so that the package is never held whole.
IoResult write_workbook_to_path(const model::WorkbookModel& model, const std::string& path);

// Streams the package into `path`, entry by entry.
IoResult stream_workbook_to_path(const model::WorkbookModel& model, const std::string& path);

// Streams the package into an open file; on success hands the file back, on
// failure the file is closed.
Result<int, IoError> stream_workbook(const model::WorkbookModel& model, int fd);

// The same three taking the model over: the style pass and feature completion
// then work on it in place instead of on a copy.
Result<std::string, IoError> build_workbook_in_memory(model::WorkbookModel&& model);
IoResult write_workbook_to_path(model::WorkbookModel&& model, const std::string& path);
IoResult stream_workbook_to_path(model::WorkbookModel&& model, const std::string& path);

// Worksheet XML of one sheet for the editing save: features all on, no pivots,
// further parts dropped; texts go to `shared_strings` as they are met.
std::string emit_sheet_for_overlay(const model::SheetModel& sheet, bool use_shared_strings, bool emit_cached_values,
                                   SharedStringTable& shared_strings);

}  // namespace movir::write
