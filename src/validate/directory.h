// The central directory held against the local file headers. A record whose
// local header (or data descriptor) tells another name, method, CRC-32 or
// size means one of the two is damaged; readers that trust the directory
// then lose or misname entries, so validation reports it and repair lists
// the entries from the local headers instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "package/zipmin.h"
#include "util/result.h"
#include "validate/mod.h"

namespace movir::validate {

// One corrupt_zip error per record that disagrees with its local header, in
// directory order; true when any does.
bool check_directory(std::string_view file, const std::vector<package::ArchiveEntry>& entries,
                     ValidationReport& report);

// The entries as the local headers give them, in file order, or why they
// cannot serve: the headers break off, or hold one name twice, so that
// which copy the directory meant cannot be told.
Result<std::vector<package::ArchiveEntry>, std::string> entries_from_local_headers(std::string_view file);

}  // namespace movir::validate
