// Reading a workbook file whole: the bytes as stored, a buffer no larger than
// the file needs, and the operating system's text for a failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "turbo/mod.h"
#include "turbo/package/zipmin.h"

namespace {

using namespace movir::turbo;

std::filesystem::path temp_file(const std::string& bytes) {
  static int counter = 0;
  const auto path = std::filesystem::temp_directory_path() /
                    ("movir_open_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".bin");
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

class ReadFileBytes : public ::testing::TestWithParam<std::size_t> {};

// Sizes around the 64 KiB read step and its doublings: the file's bytes come
// back exactly, and the buffer holding them is not a doubled allocation.
TEST_P(ReadFileBytes, ExactBytesInABufferSizedToTheFile) {
  const std::size_t size = GetParam();
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 251);
  const auto path = temp_file(bytes);
  auto r = read_file_bytes(path.string());
  std::filesystem::remove(path);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), size);
  EXPECT_EQ(as_text(*r), bytes);
  EXPECT_LE(r->capacity(), std::max<std::size_t>(size + 1, 65536));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadFileBytes,
                         ::testing::Values(0, 1, 65535, 65536, 65537, 200000, 262144, 300000, 1 << 20));

TEST(ReadFileBytes, MissingPathAndDirectoryGiveTheSystemText) {
  auto r = read_file_bytes("/nonexistent-movir-dir/book.xlsx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "io error: No such file or directory (os error 2)");
  r = read_file_bytes(std::filesystem::temp_directory_path().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "io error: Is a directory (os error 21)");
}

}  // namespace
