// Conservative repair of a workbook package: the edits that validation
// recorded are applied to the inflated part texts, each cutting out or
// rewriting one byte range and leaving every other byte as it was, and the
// archive is rebuilt with the untouched entries copied as stored (with the
// CRC-32 of their data where the stored one is wrong). Where the central
// directory disagrees with the local headers, the entries are taken from
// the side that checks out (the local headers first), or nothing is
// written. A copy that would have more errors than its source is never
// written. The source file is only read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ooxml/error.h"
#include "util/result.h"
#include "validate/mod.h"

namespace movir::validate {

// One repair carried out (or attempted: see the description).
struct RepairAction {
  std::string part;
  std::string description;
  std::string before;
  std::string after;
  Severity severity = Severity::Warning;
  FindingCode code = FindingCode::IoError;
};

struct RepairResult {
  ValidationReport report;  // of the input file
  std::vector<RepairAction> actions;
  bool wrote_output = false;
};

// Validates `path`, applies the edits at or above `threshold` and writes the
// repaired copy to `out_path` through a temporary file. A file that is not a
// package, or whose copy would be worse, writes nothing; only a failed write
// is an error.
Result<RepairResult, ooxml::TurboError> repair_workbook(const std::string& path, const std::string& out_path,
                                                        Severity threshold);

// A repair without the file: the result of repair_workbook and the bytes of
// the copy, or no bytes when nothing is to be written.
struct RepairedPackage {
  RepairResult result;  // wrote_output stays false
  std::optional<std::string> archive;
};
RepairedPackage repair_package(PackageValidation validation, Severity threshold);

// Applies one edit to its part among `parts`, in place.
RepairAction apply_repairs(LoadedParts& parts, const RepairEdit& edit);

// The archive rebuilt in central-directory order: repaired parts compressed
// anew, every other entry copied as stored. An entry whose stored bytes run
// past the end of the file cannot be copied; it is left out and an action
// says so. `data` (one per entry, or empty) gives what each entry inflated
// to: a copy whose stored CRC-32 or size is wrong takes those of its data,
// and an action says so.
std::string rebuild_archive(std::string_view file, const std::vector<package::ArchiveEntry>& entries,
                            const std::vector<EntryData>& data, const LoadedParts& parts,
                            const std::unordered_set<std::string>& repaired, std::vector<RepairAction>& actions);

// One past the end of the element whose start tag opens at `lt` and ends at
// `gt`: the tag itself when it closes itself, else the first "</name>" after
// it with the name as written. npos when there is no close tag.
std::size_t element_end(std::string_view text, std::size_t lt, std::size_t gt, std::string_view name);

// The removed bytes as text, cut to 80 characters and an ellipsis.
std::string removal_snippet(std::string_view removed);

}  // namespace movir::validate
