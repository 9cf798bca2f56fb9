// The dump program's command table; each command file adds its entries.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dump {

using Command = std::function<std::string(const std::vector<std::string>&)>;

std::map<std::string, Command>& commands();
std::string read_file(const std::string& path);

// Registers a command at start-up.
struct Register {
  Register(const char* name, Command fn) { commands()[name] = std::move(fn); }
};

}  // namespace dump
