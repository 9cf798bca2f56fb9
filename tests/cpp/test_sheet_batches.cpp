// Sheet batches whose text would not fit 32-bit offsets fail with the arrow
// error instead of wrapping.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "turbo/scan/sheet_batches.h"

using namespace movir::turbo;

TEST(SheetBatchLimits, TextPastTwoGibibytesIsAnArrowError) {
  // Untouched zero pages: the builders refuse the text by its size alone.
  const std::size_t big = std::size_t{1} << 31;
  void* pages = mmap(nullptr, big, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  std::string_view huge(static_cast<const char*>(pages), big - 2);

  FormulasBatchBuilder f(2);
  f.append(0, 0, "plain", "A1+1", std::nullopt);
  f.append(1, 0, "plain", huge, std::nullopt);
  auto rf = f.finish();
  ASSERT_FALSE(rf.ok());
  EXPECT_EQ(rf.error().kind, movir::ModuleError::Kind::Arrow);
  EXPECT_EQ(rf.error().text(), "arrow error: string data exceeds the 2147483647-byte limit of 32-bit offsets");

  CellErrorsBatchBuilder e(2);
  e.append(0, 0, "#N/A");
  e.append(0, 1, huge);
  EXPECT_FALSE(e.finish().ok());
  munmap(pages, big);
}
