// The bridge from the module's log records to Python's `logging`.
#pragma once

namespace movir::bind {

// Installs the bridge once per process. False with the internal-failure
// exception set when it is already installed or `logging` cannot be imported.
bool install_log_bridge();

}  // namespace movir::bind
