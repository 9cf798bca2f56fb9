// Stand-in for libFuzzer where the compiler has none (g++): runs the target
// on every corpus file given (files or directories), then on seeded random
// mutations of them. Flags: -runs=N (default 10000), -seed=S.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// The fuzz target is linked in separately. The driver ignores its return value, so a target
// reports a problem by ending the process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Binary mode keeps bytes such as line endings unchanged. A file that cannot be opened gives an
// empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void run(const std::string& input) {
  // A copy of exactly the input's size, so reads past the end are caught.
  std::vector<std::uint8_t> bytes(input.begin(), input.end());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

// Applies one to four random edits to its own copy of the input. The corpus must not be empty,
// since its size is used as a divisor; main ensures that.
std::string mutate(std::string input, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
  static const char* const kTokens[] = {"<row", "<c", " r=\"", "\"", ">", "/>", "</c>", "</row>", "<f", "</f>",
                                        " t=\"shared\"", " si=\"0\"", "<v>", "</v>", "<is><t>", "</t>", "&amp;",
                                        "&#x", ";", "$", ":", "!", "'", "[", "]", "#REF!", "1E", "+", "A1", "XFD",
                                        "1048576", "\xff", "\xe2\x82"};
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    // The position may equal the size, so insertions can append. Erasing and bit flipping step
    // back by one then: for size 5, position 5 becomes 4.
    std::size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (!input.empty()) input.erase(at == input.size() ? at - 1 : at, 1 + rng() % 8);
        break;
      case 1:
        input.insert(at, 1, static_cast<char>(rng()));
        break;
      case 2:
        input.insert(at, kTokens[rng() % (sizeof kTokens / sizeof *kTokens)]);
        break;
      case 3: {
        const std::string& other = corpus[rng() % corpus.size()];
        if (!other.empty()) {
          std::size_t from = rng() % other.size();
          input.insert(at, other.substr(from, 1 + rng() % 64));
        }
        break;
      }
      default:
        if (!input.empty()) input[at == input.size() ? at - 1 : at] ^= static_cast<char>(1u << (rng() % 8));
    }
  }
  // Caps inputs at 65536 bytes, because kept mutants are mutated again and could keep growing.
  if (input.size() > 1 << 16) input.resize(1 << 16);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  std::uint64_t seed = 1;
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("-runs=", 0) == 0) {
      runs = std::strtol(arg.c_str() + 6, nullptr, 10);
    } else if (arg.rfind("-seed=", 0) == 0) {
      seed = std::strtoull(arg.c_str() + 6, nullptr, 10);
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
        if (entry.is_regular_file()) corpus.push_back(read_file(entry.path()));
    } else if (arg[0] != '-') {
      corpus.push_back(read_file(arg));
    }
  }
  // Without files, one empty input keeps the modulo operations on the corpus and pool sizes valid.
  if (corpus.empty()) corpus.push_back("");
  for (const auto& input : corpus) run(input);
  std::mt19937_64 rng(seed);
  // The pool supplies starting points and grows, while splices still come from the original
  // corpus.
  std::vector<std::string> pool = corpus;
  for (long i = 0; i < runs; ++i) {
    std::string input = mutate(pool[rng() % pool.size()], corpus, rng);
    run(input);
    // About one mutant in eight is kept, up to 4096 pool entries, so edits build up over rounds.
    // The move is fine because the input has already run.
    if (pool.size() < 4096 && rng() % 8 == 0) pool.push_back(std::move(input));
  }
  // This line is reached only if no input ended the process.
  std::printf("%zu corpus inputs, %ld mutated runs: no findings\n", corpus.size(), runs);
  return 0;
}
