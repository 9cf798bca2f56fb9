// Test-only program: prints what one of the package readers makes of a part
// (or a whole file) as JSON, so that pytest can compare it with independent
// readers. Usage: movir_dump COMMAND ARGS...
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dump/commands.h"

namespace dump {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace dump

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: movir_dump COMMAND ARGS...\n");
    return 2;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  const auto& table = dump::commands();
  const auto it = table.find(argv[1]);
  if (it == table.end()) {
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return 2;
  }
  const std::string out = it->second(args);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
