// The start tags of a part's text in the plain spelling (ooxml/xmlwalk.h),
// in document order, each with the namespace it stands in as an XML parser
// reads it (ooxml/elementwalk.h), and the namespace of a part's own
// elements: the checks and the repair pick out a part's own elements by
// them, so that an element of another namespace named like one of the
// part's own, or a tag written inside a comment, is never taken for one.
#pragma once

#include <string>
#include <string_view>

#include "ooxml/elementwalk.h"
#include "ooxml/xmlwrite.h"

namespace movir::validate {

// Excel's 2010 extension namespace, whose data validations a worksheet keeps
// in its extension list beside its own.
inline constexpr std::string_view kX14Namespace = ooxml::kNsX14;

// The walk validation and repair read a part's start tags by: the one the
// editor reads the parts it rewrites by.
using ooxml::ElementWalk;
using ooxml::NamedElement;

// The namespace of a part's own elements: for a worksheet the one its cell
// data stands in (SpreadsheetML's wherever its root binds it: xmlwalk.h),
// for any other part its root element's.
std::string own_namespace(std::string_view part_name, std::string_view text);

// Whether an element stands in the part's own namespace `own`, or in none,
// which counts as the part's own as every reader takes it.
inline bool is_own(const NamedElement& e, std::string_view own) { return e.ns.empty() || e.ns == own; }

}  // namespace movir::validate
