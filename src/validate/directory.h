// The central directory held against the local file headers. A record whose
// local header (or data descriptor) tells another name, method, CRC-32 or
// size means one of the two is damaged; readers that trust the directory
// then lose or misname entries, so validation reports it and repair lists
// the entries from the side that checks out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "package/zipmin.h"
#include "util/result.h"
#include "validate/mod.h"

namespace movir::validate {

// One corrupt_zip error per record that disagrees with its local header, in
// directory order; returns the indexes of those records.
std::vector<std::size_t> check_directory(std::string_view file, const std::vector<package::ArchiveEntry>& entries,
                                         ValidationReport& report);

// The entries as a directory that was read whole gives them, for a package
// whose local headers are the damaged side: an entry whose local header
// misstates the length of the name it holds (the directory's) has its data
// after that name.
std::vector<package::ArchiveEntry> entries_by_directory(std::string_view file,
                                                        const std::vector<package::ArchiveEntry>& entries,
                                                        const std::vector<std::size_t>& disagreeing);

// The entries as the local headers give them, in file order, or why they
// cannot serve: the headers break off, or hold one name twice, so that
// which copy the directory meant cannot be told.
Result<std::vector<package::ArchiveEntry>, std::string> entries_from_local_headers(std::string_view file);

}  // namespace movir::validate
