/*
 * Holds the single command table that registrations fill and main searches.
 */
#include "dump/commands.h"

namespace dump {

std::map<std::string, Command>& commands() {
  // Built on the first call, so a registration running during static initialisation finds it
  // ready.
  static std::map<std::string, Command> table;
  return table;
}

}  // namespace dump
