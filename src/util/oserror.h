// The operating system's description of an error number, as every io error
// of the system shows it: "{text} (os error {n})".
#pragma once

#include <string>

namespace movir {

std::string os_error_text(int code);

}  // namespace movir
