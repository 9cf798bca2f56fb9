// Import of hand-made C data interface structs: well-formed ones are read,
// malformed ones are refused, and every struct is released exactly once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/arrow_import.h"

namespace {

using namespace movir::arrow;

// Both fixtures zero these in SetUp. The release callbacks are plain functions, so globals are
// where they can count.
int g_schema_releases = 0;
int g_array_releases = 0;
int g_stream_releases = 0;

void release_schema(ArrowSchema* s) {
  ++g_schema_releases;
  // In the C data interface a null release marks a struct as released, and the callback has to set
  // it itself. Without this line a caller could not tell that the struct is spent.
  s->release = nullptr;
}
void release_array(ArrowArray* a) {
  ++g_array_releases;
  a->release = nullptr;
}

struct ArrowImportTest : ::testing::Test {
  void SetUp() override { g_schema_releases = g_array_releases = g_stream_releases = 0; }
};

// The struct borrows the format string, so the text must outlive it; string literals do.
ArrowSchema schema(const char* format) {
  ArrowSchema s{};
  s.format = format;
  s.release = release_schema;
  return s;
}

// An array over caller-owned buffers.
struct Made {
  // array.buffers points into this vector, so a copied Made would still refer to the original's
  // storage. Keep each Made in place and alive for as long as its array is in use.
  std::vector<const void*> buffers;
  ArrowArray array{};
  Made(std::int64_t length, std::int64_t offset, std::vector<const void*> bufs) : buffers(std::move(bufs)) {
    array.length = length;
    array.offset = offset;
    // In the C data interface -1 means the nulls have not been counted. The null validity buffer
    // that the cases pass first says there are none.
    array.null_count = -1;
    // Reads the member, since the parameter bufs has been moved from by now.
    array.n_buffers = static_cast<std::int64_t>(buffers.size());
    array.buffers = buffers.data();
    array.release = release_array;
  }
};

const double kDoubles[] = {1.5, 2.5, 3.5, 4.5};
// Text i covers the bytes from offset i up to offset i + 1 of kText: "a", "bb", "ccc".
const std::int32_t kOffsets[] = {0, 1, 3, 6};
// The first and last offsets match the good table. Only the step from 4 down to 2 is wrong, so
// checking the ends alone would miss it.
const std::int32_t kBadOffsets[] = {0, 4, 2, 6};
// Rises at every step, so only a check of the sign can refuse it.
const std::int32_t kNegativeOffsets[] = {-1, 1, 3, 6};
const char kText[] = "abbccc";

TEST_F(ArrowImportTest, ReadsASlicedFloatArray) {
  ArrowSchema s = schema("g");
  // Length 2 at offset 1 selects the second and third of kDoubles, so index 0 must read 2.5 and
  // not 1.5.
  Made m(2, 1, {nullptr, kDoubles});
  {
    auto r = import_array(&s, &m.array);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(s.release, nullptr);
    // Cleared while g_array_releases is still 0: the array was moved into the result, not
    // released.
    EXPECT_EQ(m.array.release, nullptr);
    EXPECT_EQ(g_schema_releases, 1);  // the type is all that is kept of the schema
    EXPECT_EQ(r->type().id, ImportType::Float64);
    ASSERT_EQ(r->chunks().size(), 1u);
    EXPECT_EQ(imported_value<double>(r->chunks()[0], 0), 2.5);
    EXPECT_EQ(imported_value<double>(r->chunks()[0], 1), 3.5);
    EXPECT_EQ(g_array_releases, 0);
  }
  // Leaving the block destroyed r, which held the array until then. The inner scope exists so that
  // this can be counted.
  EXPECT_EQ(g_array_releases, 1);
}

TEST_F(ArrowImportTest, ReadsStrings) {
  ArrowSchema s = schema("u");
  Made m(3, 0, {nullptr, kOffsets, kText});
  auto r = import_array(&s, &m.array);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(imported_text(r->chunks()[0], 2, false), "ccc");
}

// name becomes the test's suffix, so it must be unique and use only letters, digits and
// underscores. message need only occur somewhere in the error text.
struct BadCase {
  const char* name;
  const char* format;
  std::int64_t length;
  std::int64_t offset;
  std::vector<const void*> buffers;
  const char* message;
};

class Malformed : public ::testing::TestWithParam<BadCase> {
 protected:
  void SetUp() override { g_schema_releases = g_array_releases = g_stream_releases = 0; }
};

TEST_P(Malformed, IsRefusedAndReleased) {
  const BadCase& c = GetParam();
  ArrowSchema s = schema(c.format);
  Made m(c.length, c.offset, c.buffers);
  auto r = import_array(&s, &m.array);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(c.message), std::string::npos) << r.error();
  // r is still in scope here, so a refused import must release both structs before it returns, not
  // when the result is destroyed.
  EXPECT_EQ(g_schema_releases, 1);
  EXPECT_EQ(g_array_releases, 1);
}

// In offset_past_range, INT64_MAX - 1 plus a length of 2 is one more than int64 can hold, so a
// plain sum of the two would overflow. In no_values the number of buffers is right and only the
// second pointer is null.
INSTANTIATE_TEST_SUITE_P(
    ArrowImport, Malformed,
    ::testing::Values(BadCase{"empty_format", "", 1, 0, {nullptr, kDoubles}, "empty format"},
                      BadCase{"bad_unit", "tsx:", 1, 0, {nullptr, kDoubles}, "timestamp unit"},
                      BadCase{"bad_decimal", "d:10", 1, 0, {nullptr, kDoubles}, "decimal format"},
                      BadCase{"buffer_count", "g", 1, 0, {nullptr}, "1 buffers where 2"},
                      BadCase{"string_buffer_count", "u", 1, 0, {nullptr, kOffsets}, "2 buffers where 3"},
                      BadCase{"negative_length", "g", -1, 0, {nullptr, kDoubles}, "negative length"},
                      BadCase{"negative_offset", "g", 1, -2, {nullptr, kDoubles}, "negative offset"},
                      BadCase{"offset_past_range", "g", 2, INT64_MAX - 1, {nullptr, kDoubles}, "too large"},
                      BadCase{"no_values", "g", 1, 0, {nullptr, nullptr}, "no values buffer"},
                      BadCase{"offsets_decrease", "u", 3, 0, {nullptr, kBadOffsets, kText}, "offsets decrease"},
                      BadCase{"offset_negative", "u", 3, 0, {nullptr, kNegativeOffsets, kText}, "is negative"}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// A stream over a list of hand-made chunks.
struct Stream {
  // Borrowed: the test owns the chunks and must keep them alive while the stream is read.
  std::vector<Made*> chunks;
  std::size_t next = 0;
  const char* format = "g";
  // Index of the chunk at which get_next fails. next starts at 0 and only grows, so -1 means no
  // failure.
  int fail_at = -1;
};

ArrowArrayStream stream_of(Stream* st) {
  ArrowArrayStream s{};
  // The callbacks capture nothing, as C function pointers require, and reach their state through
  // this pointer. st must therefore outlive the stream.
  s.private_data = st;
  s.get_schema = [](ArrowArrayStream* self, ArrowSchema* out) {
    *out = schema(static_cast<Stream*>(self->private_data)->format);
    return 0;
  };
  s.get_next = [](ArrowArrayStream* self, ArrowArray* out) {
    auto* st = static_cast<Stream*>(self->private_data);
    // Tested before the end of the list and without advancing next. A nonzero return is an error
    // code, whose text the consumer fetches through get_last_error.
    if (static_cast<int>(st->next) == st->fail_at) return 5;
    if (st->next == st->chunks.size()) {
      // A zeroed array has a null release, which is how a stream signals its end; the return code
      // stays 0 because this is no error.
      std::memset(out, 0, sizeof(*out));
      return 0;
    }
    *out = st->chunks[st->next++]->array;
    return 0;
  };
  s.get_last_error = [](ArrowArrayStream*) -> const char* { return "broken pipe"; };
  s.release = [](ArrowArrayStream* self) {
    ++g_stream_releases;
    self->release = nullptr;
  };
  return s;
}

TEST_F(ArrowImportTest, StreamChunksFollowEachOther) {
  // a gives 1.5 and 2.5, b starts at offset 3 and gives 4.5, so the total length is 2 + 1 = 3.
  Made a(2, 0, {nullptr, kDoubles}), b(1, 3, {nullptr, kDoubles});
  Stream st{{&a, &b}};
  ArrowArrayStream s = stream_of(&st);
  {
    auto r = import_stream(&s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->length(), 3);
    ASSERT_EQ(r->chunks().size(), 2u);
    EXPECT_EQ(imported_value<double>(r->chunks()[1], 0), 4.5);
    // The stream is already released while its chunks are still readable through r; the chunks go
    // only with the result.
    EXPECT_EQ(g_stream_releases, 1);
  }
  EXPECT_EQ(g_array_releases, 2);
  EXPECT_EQ(g_schema_releases, 1);
}

TEST_F(ArrowImportTest, StreamWithNoChunksIsEmpty) {
  Stream st;
  ArrowArrayStream s = stream_of(&st);
  auto r = import_stream(&s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->length(), 0);
  EXPECT_EQ(g_stream_releases, 1);
}

TEST_F(ArrowImportTest, StreamFailingPartwayReleasesEverything) {
  Made a(2, 0, {nullptr, kDoubles}), bad(-1, 0, {nullptr, kDoubles});
  for (int variant = 0; variant < 2; ++variant) {
    g_schema_releases = g_array_releases = g_stream_releases = 0;
    a.array.release = release_array;
    bad.array.release = release_array;
    Stream st{{&a, &bad}};
    if (variant == 1) st.fail_at = 1;
    ArrowArrayStream s = stream_of(&st);
    auto r = import_stream(&s);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(variant == 0 ? "negative length" : "broken pipe"), std::string::npos) << r.error();
    // In variant 0 the second chunk is handed out and then refused for its length of -1, so both
    // arrays are released. In variant 1 get_next returns 5 instead of handing it out, which leaves
    // only the first to release.
    EXPECT_EQ(g_array_releases, variant == 0 ? 2 : 1);
    EXPECT_EQ(g_stream_releases, 1);
    EXPECT_EQ(g_schema_releases, 1);
  }
}

TEST(ArrowImportValues, DecimalsAndDates) {
  // 12345 at scale 2, and -1 at scale 0, as 128-bit little-endian values.
  std::uint64_t words[4] = {12345, 0, ~0ull, ~0ull};
  ImportedChunk c;
  c.values = words;
  c.length = 2;
  // 16 is the width of a value in bytes, so index 1 starts at words[2], where all 128 bits set is
  // -1 in two's complement.
  EXPECT_EQ(imported_decimal(c, 0, 16, 2), 123.45);
  EXPECT_EQ(imported_decimal(c, 1, 16, 0), -1.0);
  std::int64_t y;
  unsigned m, d;
  civil_from_days(-1, y, m, d);
  // Packs the date into one number so that a single comparison covers all three parts. Day 0 is
  // 1970-01-01, so day -1 is the last of 1969.
  EXPECT_EQ(y * 10000 + m * 100 + d, 19691231);
  civil_from_days(11016, y, m, d);  // 2000-02-29
  EXPECT_EQ(y * 10000 + m * 100 + d, 20000229);
}

}  // namespace
