// Classification of an OLE compound file met where a workbook package was
// expected: encrypted package, legacy BIFF workbook or something else. It
// walks the header's FAT slots and the directory chain only, bounded in every
// loop, and reads no stream.
#pragma once

#include <string_view>

#include "validate/mod.h"

namespace movir::validate {

// Pushes exactly one finding (encrypted_workbook, legacy_biff or unknown_cfb)
// for a file that starts with the compound-file signature.
void classify_container(std::string_view file, ValidationReport& report);

}  // namespace movir::validate
