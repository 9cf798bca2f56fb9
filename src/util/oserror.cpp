#include "util/oserror.h"

#include <cstring>

namespace movir {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r: thread-safe, returns the text (maybe not in buf).
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace movir
