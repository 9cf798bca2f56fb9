// Classification of a container met where a workbook package was expected.
// An OLE compound file is an encrypted package, a legacy BIFF workbook or
// something else: the header's FAT slots and the directory chain are walked,
// bounded in every loop, and no stream is read. A zip may hold a spreadsheet
// of a format this validator does not check (.xlsb, .ods), told by its entry
// names and its mimetype entry.
#pragma once

#include <string_view>
#include <vector>

#include "validate/mod.h"

namespace movir::validate {

// Pushes exactly one finding (encrypted_workbook, legacy_biff or unknown_cfb)
// for a file that starts with the compound-file signature.
void classify_container(std::string_view file, ValidationReport& report);

// For a zip holding an .xlsb workbook (its workbook part is binary) or an
// OpenDocument spreadsheet, pushes the one warning that says the validator
// does not check it and returns true; false for anything else.
bool classify_zip_package(std::string_view file, const std::vector<package::ArchiveEntry>& entries,
                          ValidationReport& report);

}  // namespace movir::validate
