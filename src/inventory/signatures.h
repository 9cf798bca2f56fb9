// Digital signatures of a package: the names of its signature parts, and the
// removal of the references to them from the root relationships and the
// content types, as a save of an edited package needs (the edit breaks the
// signature). The strippers cut whole elements out of the text and leave
// every other byte as it was; there is no document model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml/error.h"
#include "util/result.h"

namespace movir::inventory {

// Entry names under "_xmlsignatures/" (exact case), in directory order; fails
// only when the zip's end records cannot be found.
Result<std::vector<std::string>, ooxml::TurboError> signature_part_names(std::string_view zip);

// What one signature part says of itself, read as written: nothing here is
// verified, so neither the signer nor the integrity of the content follows.
struct SignatureInfo {
  std::string part_name;
  std::optional<std::string> signed_at;    // SignatureTime's Value, trimmed
  std::optional<std::string> signer_hint;  // X509SubjectName, trimmed
};

// Whether any entry lies under "_xmlsignatures/"; stops at the first.
Result<bool, ooxml::TurboError> has_signature_parts(std::string_view zip);

// One record per signature part other than the ".sigs" origin, in directory
// order; a part that overruns the file or cannot be inflated is skipped.
Result<std::vector<SignatureInfo>, ooxml::TurboError> read_signature_parts(std::string_view zip);

// "_rels/.rels" without the signature-origin relationship and without any
// relationship targeting a signature part; Format error on an unterminated
// Relationship element.
Result<std::string, ooxml::TurboError> strip_signature_rels(std::string_view rels);

// "[Content_Types].xml" without the Override/Default declarations of
// signature parts; Format error on an unterminated declaration.
Result<std::string, ooxml::TurboError> strip_signature_overrides(std::string_view content_types);

}  // namespace movir::inventory
