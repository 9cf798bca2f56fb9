// Reading a workbook file whole: the bytes as stored, a buffer no larger than
// the file needs, and the operating system's text for a failure; the file
// image whose pages can be handed back keeps showing the file's bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "package/fileimage.h"
#include "package/zipmin.h"
#include "turbo/mod.h"

namespace {

using namespace movir::turbo;
using namespace movir::package;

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

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 251);
  return bytes;
}

class FileImageSizes : public ::testing::TestWithParam<std::size_t> {};

// Released ranges (whole pages, part pages, the whole file, past the end)
// read back as the file's bytes: they are mapped from the file, not zeroed.
TEST_P(FileImageSizes, BytesStayTheFilesAcrossReleases) {
  const std::string bytes = patterned(GetParam());
  const auto path = temp_file(bytes);
  auto r = FileImage::read(path.string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->text(), bytes);
  const std::uint64_t n = bytes.size();
  for (auto [b, e] : {std::pair<std::uint64_t, std::uint64_t>{0, n / 2}, {n / 3, n / 3 + 5000}, {4095, 8193},
                      {n / 2, n + 100000}, {0, n}}) {
    r->release(b, e);
    ASSERT_EQ(r->text(), bytes) << "after releasing " << b << ".." << e;
  }
  std::filesystem::remove(path);
  EXPECT_EQ(r->text(), bytes);  // released pages stay readable while the image lives
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileImageSizes, ::testing::Values(0, 1, 4096, 65537, 1 << 20, (3 << 20) + 17));

TEST(FileImage, PipeIsReadWholeAndNeverReleased) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes = patterned(300000);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  auto r = FileImage::read("/proc/self/fd/" + std::to_string(fds[0]));
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(r) << r.error().text();
  r->release(0, bytes.size());
  EXPECT_EQ(r->text(), bytes);
}

TEST(FileImage, MissingPathAndDirectoryGiveTheSystemText) {
  auto r = FileImage::read("/nonexistent-movir-dir/book.xlsx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "io error: No such file or directory (os error 2)");
  r = FileImage::read(std::filesystem::temp_directory_path().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "io error: Is a directory (os error 21)");
}

}  // namespace

// A deferred range comes in as it is asked for, from several threads at
// once, and releases behind the readers keep the file's bytes.
TEST(FileImage, DeferredRangeReadsInStretchByStretchFromAnyThread) {
  const std::string bytes = patterned((5 << 20) + 12345);
  const auto path = temp_file(bytes);
  auto opened = OpenFile::open(path.string());
  ASSERT_TRUE(opened);
  auto r = FileImage::unread(std::move(opened).value());
  ASSERT_TRUE(r);
  const std::uint64_t a = 300001, b = bytes.size() - 70001;
  ASSERT_TRUE(r->load(0, a) && r->load(b, bytes.size()));
  r->defer(a, b);
  // Still unread in the middle.
  EXPECT_EQ(r->text()[a + (1 << 20)], '\0');
  std::vector<std::thread> readers;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&, t] {
      for (std::uint64_t at = a + static_cast<std::uint64_t>(t) * 7919; at < b; at += 200003) {
        const std::uint64_t end = std::min(b, at + 50000);
        const std::string_view want = std::string_view(bytes).substr(at, end - at);
        if (!r->load_deferred(at, end) || r->text().substr(at, end - at) != want) mismatches.fetch_add(1);
      }
    });
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  r->release(0, b / 2);  // reads what is left unread in there first
  ASSERT_TRUE(r->load_deferred(0, UINT64_MAX));
  EXPECT_EQ(r->text(), bytes);
  // A file that shrank after it was opened: the stretches it lost fail.
  auto again = FileImage::unread(OpenFile::open(path.string()).value());
  ASSERT_TRUE(again);
  again->defer(a, b);
  std::filesystem::resize_file(path, a + (3 << 20));
  EXPECT_TRUE(again->load_deferred(a, a + (1 << 20)));
  EXPECT_FALSE(again->load_deferred(a, b));
  std::filesystem::remove(path);
}

// Released pages go to stretches not read yet while other threads read
// stretches ahead: every byte read, before and after pages moved, is the
// file's.
TEST(FileImage, ReleasedPagesServeStretchesReadLater) {
  const std::string bytes = patterned((32 << 20) + 4321);
  const auto path = temp_file(bytes);
  auto r = FileImage::unread(OpenFile::open(path.string()).value());
  ASSERT_TRUE(r);
  const std::uint64_t a = 100001, b = bytes.size() - 50001;
  ASSERT_TRUE(r->load(0, a) && r->load(b, bytes.size()));
  r->defer(a, b);
  const std::string_view want(bytes);
  // The readers keep to the last 4 MiB, which is never released under them.
  const std::uint64_t far = b - (4 << 20);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&, t] {
      for (std::uint64_t at = far + static_cast<std::uint64_t>(t) * 777777; at < b; at += 1234567) {
        const std::uint64_t end = std::min(b, at + 300000);
        if (!r->load_deferred(at, end) || r->text().substr(at, end - at) != want.substr(at, end - at))
          mismatches.fetch_add(1);
      }
    });
  for (std::uint64_t pos = a; pos < b; pos += 3 << 20) {
    const std::uint64_t end = std::min(b, pos + (3 << 20));
    ASSERT_TRUE(r->load_deferred(pos, end));
    EXPECT_EQ(r->text().substr(pos, end - pos), want.substr(pos, end - pos)) << pos;
    if (pos > a + (2 << 20)) r->release(a, std::min(far, pos - (2 << 20)));
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  r->release(a, b);
  EXPECT_EQ(r->text(), bytes);
  EXPECT_GT(r->moved_pages(), 0u);
  std::filesystem::remove(path);
}
