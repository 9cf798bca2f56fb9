// The central directory held against the local file headers. A record whose
// local header (or data descriptor) tells another name, method, CRC-32 or
// size means one of the two is damaged; readers that trust the directory
// then lose or misname entries, so validation reports it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "package/zipmin.h"
#include "validate/mod.h"

namespace movir::validate {

// One corrupt_zip error per record that disagrees with its local header, in
// directory order; true when any does.
bool check_directory(std::string_view file, const std::vector<package::ArchiveEntry>& entries,
                     ValidationReport& report);

}  // namespace movir::validate
