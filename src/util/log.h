// Diagnostics that are not errors. Native code of any thread emits records
// here; once the module is initialised they reach Python's `logging`, under
// the logger named after the target with "::" replaced by ".".
#pragma once

#include <string_view>

namespace movir::log {

enum class Level { Trace = 5, Debug = 10, Info = 20, Warn = 30, Error = 40 };

using Sink = void (*)(Level, std::string_view target, std::string_view message);

// Emits one record; dropped while no sink is installed.
void emit(Level level, std::string_view target, std::string_view message);

// Installs the process's sink; false when one is already installed.
bool install_sink(Sink sink);

}  // namespace movir::log
