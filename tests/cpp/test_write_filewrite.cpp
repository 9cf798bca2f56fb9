#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "util/cancel.h"
#include "write/filewrite.h"

using namespace movir;

namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A hook that asks for the stop at its n-th call.
struct Countdown {
  int calls = 0;
  int stop_at = 0;
  static bool ask(void* self) {
    auto* c = static_cast<Countdown*>(self);
    return ++c->calls == c->stop_at;
  }
};

}  // namespace

// A stop met at any point of a write from memory (between its slices, while
// it is synced, just before the file takes the target's place) leaves the
// target as it was and nothing beside it; past the last point the new file
// is whole.
TEST(WriteFile, AStopAnywhereLeavesTheTargetAsItWasOrTheNewFileWhole) {
  const auto dir = std::filesystem::temp_directory_path() / ("movir_filewrite_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto target = dir / "target.xlsx";
  std::string bytes(std::size_t{20} << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  int interrupted = 0;
  bool completed = false;
  for (int stop_at = 1; stop_at < 100 && !completed; ++stop_at) {
    { std::ofstream(target, std::ios::binary) << "an earlier file"; }
    Countdown countdown{0, stop_at};
    cancel::Stop stop(&Countdown::ask, &countdown);
    cancel::Scope scope(&stop, true);
    try {
      auto r = write::write_bytes_replacing(target.string(), bytes);
      ASSERT_TRUE(r.ok()) << r.error().text();
      completed = true;
      EXPECT_EQ(read_all(target), bytes);
    } catch (const cancel::Interrupted&) {
      ++interrupted;
      EXPECT_EQ(read_all(target), "an earlier file") << stop_at;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
        << stop_at;
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(interrupted, 2);  // in the write, and at the last point at least
  std::filesystem::remove_all(dir);
}
