// The native Arrow layer: builders, validation, record batches and export
// through the C data interface. Run under the sanitizers, the release loops
// also prove that nothing leaks or is freed twice.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/arrow.h"

using namespace movir::arrow;

namespace {

// A failure is recorded with its error text and null is returned. ASSERT macros cannot be used
// here because they need a function returning void.
ArrayPtr ok(movir::Result<ArrayPtr, std::string> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : nullptr;
}

// Arrow numbers bitmap bits from the lowest bit of each byte. Row 70 is therefore byte 8 (70 >>
// 3), bit 6 (70 & 7).
bool bit(const void* bitmap, std::int64_t i) { return (static_cast<const std::uint8_t*>(bitmap)[i >> 3] >> (i & 7)) & 1; }

// An array of n texts has n + 1 offsets, with text i lying between offsets i and i + 1. The end
// pointer therefore goes one past the length.
std::vector<std::int32_t> offsets_of(const Array& a) {
  const auto* o = a.values()->as<std::int32_t>();
  return {o, o + a.length() + 1};
}

// A utf8 array from texts, "\x01" standing for null.
ArrayPtr strings(std::initializer_list<const char*> texts) {
  // Only a text that is exactly "\x01" becomes null. An empty literal is appended as a valid,
  // zero-length text.
  Utf8Builder b;
  for (const char* t : texts) {
    if (std::strcmp(t, "\x01") == 0) {
      b.append_null();
    } else {
      b.append(t);
    }
  }
  return ok(b.finish());
}

}  // namespace

// ---------------------------------------------------------------- builders

TEST(ArrowBuild, ValidityAppearsOnlyWithNullsAndKeepsEarlierRowsValid) {
  // Without a null no bitmap is made at all, so readers must take a null validity pointer to mean
  // that all rows are valid.
  Float64Builder none;
  for (int i = 0; i < 100; ++i) none.append(i * 0.5);
  ArrayPtr a = ok(none.finish());
  EXPECT_EQ(a->null_count(), 0);
  EXPECT_EQ(a->validity(), nullptr);
  EXPECT_EQ(a->value<double>(99), 49.5);

  // The first null arrives after 70 valid rows: the bitmap written then must
  // mark all of them valid, across byte and word boundaries.
  Int64Builder b;
  // The rows come out as 0 to 69 values, 70 null, 71 the -5, 72 to 74 null, 75 to 94 the twenty
  // sevens and 95 the 8. That makes 96 rows with 4 nulls.
  for (int i = 0; i < 70; ++i) b.append(i);
  b.append_null();
  b.append(-5);
  b.append_nulls(3);
  // This run starts at row 75, which is bit 3 of byte 9, so the bulk append has to set validity
  // bits from the middle of a byte.
  b.append_values(std::vector<std::int64_t>(20, 7));
  b.append_values(std::vector<std::int64_t>{8});
  a = ok(b.finish());
  ASSERT_EQ(a->length(), 96);
  EXPECT_EQ(a->null_count(), 4);
  ASSERT_NE(a->validity(), nullptr);
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(bit(a->validity()->data(), i)) << i;
  EXPECT_FALSE(bit(a->validity()->data(), 70));
  EXPECT_TRUE(bit(a->validity()->data(), 71));
  for (int i = 72; i < 75; ++i) EXPECT_FALSE(bit(a->validity()->data(), i)) << i;
  for (int i = 75; i < 96; ++i) EXPECT_TRUE(bit(a->validity()->data(), i)) << i;  // a bulk run after nulls
  EXPECT_TRUE(a->is_null(73));
  EXPECT_EQ(a->value<std::int64_t>(71), -5);
  EXPECT_EQ(a->value<std::int64_t>(95), 8);
  EXPECT_EQ(a->value<std::int64_t>(70), 0);  // a null slot holds zero
}

TEST(ArrowBuild, TypedFixedWidthBuilders) {
  UInt32Builder u;
  // The value is above the signed 32-bit maximum of 2147483647, so storing or reading it as signed
  // would show.
  u.append(4000000000u);
  EXPECT_EQ(ok(u.finish())->value<std::uint32_t>(0), 4000000000u);

  TimestampBuilder ts(TimeUnit::Micro, "Europe/Paris");
  ts.append(1);
  ArrayPtr t = ok(ts.finish());
  // Type equality covers the unit and the time zone as well as the type id. Dropping the zone or
  // changing the unit gives a different type.
  EXPECT_EQ(t->type(), DataType::timestamp(TimeUnit::Micro, "Europe/Paris"));
  EXPECT_FALSE(t->type() == DataType::timestamp(TimeUnit::Micro));
  EXPECT_FALSE(t->type() == DataType::timestamp(TimeUnit::Milli, "Europe/Paris"));

  DurationBuilder d(TimeUnit::Second);
  d.append_null();
  ArrayPtr da = ok(d.finish());
  EXPECT_EQ(da->type(), DataType::duration(TimeUnit::Second));
  EXPECT_EQ(da->null_count(), 1);

  Date32Builder dd;
  // Date32 counts days from 1970-01-01, so negative values are ordinary dates and -1 is the day
  // before.
  dd.append(-1);
  EXPECT_EQ(ok(dd.finish())->type().id, TypeId::Date32);
}

TEST(ArrowBuild, BooleanBitsAndNulls) {
  BooleanBuilder b;
  // Eleven entries spill into a second byte, and the nulls at 4 and 9 put one hole in each byte of
  // the bitmap.
  const int pattern[] = {1, 0, 1, 1, -1, 0, 0, 1, 1, -1, 1};  // -1: null
  for (int p : pattern) {
    if (p < 0) {
      b.append_null();
    } else {
      b.append(p == 1);
    }
  }
  ArrayPtr a = ok(b.finish());
  ASSERT_EQ(a->length(), 11);
  EXPECT_EQ(a->null_count(), 2);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(a->is_null(i), pattern[i] < 0) << i;
    // The value is compared only for live rows, since the value bit under a null carries no
    // meaning.
    if (pattern[i] >= 0) {
      EXPECT_EQ(a->bool_value(i), pattern[i] == 1) << i;
    }
  }
}

TEST(ArrowBuild, Utf8OffsetsSeparateEmptyTextFromNull) {
  ArrayPtr a = strings({"ab", "", "\x01", "ünï", "x"});
  ASSERT_EQ(a->length(), 5);
  // Offsets count bytes, not characters: "ünï" takes 2 + 1 + 2 = 5, moving the offset from 2 to 7.
  // The empty text and the null both repeat offset 2, so only the bitmap tells them apart.
  EXPECT_EQ(offsets_of(*a), (std::vector<std::int32_t>{0, 2, 2, 2, 7, 8}));
  EXPECT_EQ(a->null_count(), 1);
  EXPECT_FALSE(a->is_null(1));
  EXPECT_TRUE(a->is_null(2));
  EXPECT_EQ(a->string(3), "ünï");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->data()->data()), 8), "abünïx");

  ArrayPtr empty = strings({});
  EXPECT_EQ(empty->length(), 0);
  // Even with no rows there is one offset, the 0 where the first text would start.
  EXPECT_EQ(offsets_of(*empty), std::vector<std::int32_t>{0});
  EXPECT_NE(empty->data(), nullptr);  // mandatory buffers are never null
}

TEST(ArrowBuild, TextPastTheOffsetLimitIsRefused) {
  // A 2 GiB string backed by untouched zero pages: the builder must refuse it
  // from its size alone, without copying it.
  const std::size_t big = std::size_t{1} << 31;
  void* pages = mmap(nullptr, big, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  std::string_view huge(static_cast<const char*>(pages), big);

  Utf8Builder b;
  // The append calls report nothing themselves. An overflow is remembered and comes out as the
  // error of finish().
  b.append("abc");
  b.append(huge.substr(0, big - 3));  // 3 + 2^31 - 3 = 2^31 bytes: one too many
  auto r = b.finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "string data exceeds the 2147483647-byte limit of 32-bit offsets");

  DictionaryBuilder d;
  d.append("a");
  // This text alone is 2^31 bytes, one more than the largest signed 32-bit offset, so the
  // dictionary's values could not be addressed either.
  d.append(huge);
  auto rd = d.finish();
  ASSERT_FALSE(rd.ok());
  EXPECT_EQ(rd.error(), kStringLimitText);
  // The texts appended above point into this mapping, so it is released only after both builders
  // have finished.
  munmap(pages, big);

  // The builder is usable again after the failure.
  b.append("ok");
  // Finding "ok" at row 0 shows that the failed finish also cleared the earlier "abc".
  EXPECT_EQ(ok(b.finish())->string(0), "ok");
}

TEST(ArrowBuild, DictionaryInternsInOrderOfFirstAppearance) {
  DictionaryBuilder b;
  // A text gets the next free key when first seen and the same key afterwards. The six texts give
  // keys 0, 1, 0, 2, 3, 1, and the empty text is an entry like the others.
  for (const char* t : {"plain", "shared", "plain", "", "array", "shared"}) b.append(t);
  b.append_null();
  ArrayPtr a = ok(b.finish());
  ASSERT_EQ(a->length(), 7);
  const ArrayPtr& dict = a->dictionary();
  ASSERT_EQ(dict->length(), 4);
  EXPECT_EQ(dict->null_count(), 0);
  const char* expect_dict[] = {"plain", "shared", "", "array"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dict->string(i), expect_dict[i]);
  const std::int32_t expect_keys[] = {0, 1, 0, 2, 3, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a->value<std::int32_t>(i), expect_keys[i]) << i;
  // The null is marked in the keys' bitmap and adds no entry to the dictionary, which is why the
  // dictionary has four values and no nulls.
  EXPECT_TRUE(a->is_null(6));
  // Reading a text goes through the key: row 3 holds key 2, and entry 2 is the empty text.
  EXPECT_EQ(a->string(3), "");
}

// ---------------------------------------------------------------- validation

TEST(ArrowMake, DictionaryColumnsShareOneValuesArray) {
  ArrayPtr values = strings({"x", "y"});
  Int32Builder k1, k2;
  k1.append(1);
  k1.append_null();
  k2.append(0);
  ArrayPtr keys1 = ok(k1.finish()), keys2 = ok(k2.finish());
  // The key arrays are built only for their buffers, which are then passed on with the dictionary
  // type. The second array has no nulls and passes no bitmap.
  ArrayPtr a = ok(Array::make(DataType::dictionary(), 2, keys1->validity(), keys1->values(), {}, values));
  ArrayPtr b = ok(Array::make(DataType::dictionary(), 1, nullptr, keys2->values(), {}, values));
  // Comparing pointers rather than contents proves that both columns hold the same values array
  // instead of two equal ones.
  EXPECT_EQ(a->dictionary().get(), b->dictionary().get());
  EXPECT_EQ(a->string(0), "y");
  EXPECT_EQ(b->string(0), "x");
  EXPECT_EQ(a->null_count(), 1);
}

TEST(ArrowMake, RefusesInconsistentBuffers) {
  ArrayPtr values = strings({"x", "y"});
  // The helper packs any 32-bit integers into a buffer, four bytes each. The cases below also use
  // it for string offsets and for a double column's values.
  auto keys = [](std::vector<std::int32_t> v) { return Buffer::copy_of(v.data(), v.size() * 4); };
  struct Case {
    const char* what;
    movir::Result<ArrayPtr, std::string> r;
    const char* expected;
  };
  // Entry 0 spans bytes 0 to 3, but entry 1 would run from 3 back to 2, so entry 1 is the one
  // named.
  const std::int32_t falling[] = {0, 3, 2};
  // Past the first blocks of 64 keys: a null entry's key is not looked at,
  // and the first live key out of range is the one named.
  std::vector<std::int32_t> long_keys(200, 1);
  // The 9 at entry 70 is hidden by the bitmap below, the 5 at 150 is the one to report, and the -3
  // at 199 comes too late to be named.
  long_keys[70] = 9;
  long_keys[150] = 5;
  long_keys[199] = -3;
  // Twenty-five bytes hold 200 bits. Entry 70 is bit 6 of byte 8, so clearing it makes that byte
  // 0xbf.
  std::vector<std::uint8_t> live(25, 0xff);
  live[70 / 8] &= static_cast<std::uint8_t>(~(1u << (70 % 8)));
  // Two blocks of 64 cover entries 0 to 127, which leaves entry 129 to the check of the remainder.
  std::vector<std::int32_t> negative_late(130, 0);
  negative_late[129] = -1;
  // Within whole blocks, both ends of the range: below 0 and at the size.
  std::vector<std::int32_t> negative_inside(200, 1);
  negative_inside[100] = -7;
  std::vector<std::int32_t> size_inside(200, 0);
  // With two values the valid keys are 0 and 1, so 2 is the smallest one too large. The 9 at entry
  // 130 lies in a later block and must not be named first.
  size_inside[77] = 2;
  size_inside[130] = 9;
  // The size cases work out as follows: three doubles need 24 bytes but two 32-bit integers give
  // 8, a last offset of 4 passes the 3 bytes of "abc", and nine entries need two bitmap bytes
  // where one is given.
  Case cases[] = {
      {"negative key inside a block",
       Array::make(DataType::dictionary(), 200, nullptr, keys(negative_inside), {}, values),
       "dictionary key -7 at entry 100 is outside the dictionary of 2 values"},
      {"key equal to the dictionary's size inside a block",
       Array::make(DataType::dictionary(), 200, nullptr, keys(size_inside), {}, values),
       "dictionary key 2 at entry 77 is outside the dictionary of 2 values"},
      {"late key past the dictionary",
       Array::make(DataType::dictionary(), 200, Buffer::copy_of(live.data(), live.size()), keys(long_keys), {}, values),
       "dictionary key 5 at entry 150 is outside the dictionary of 2 values"},
      {"negative key in the tail after whole blocks",
       Array::make(DataType::dictionary(), 130, nullptr, keys(negative_late), {}, values),
       "dictionary key -1 at entry 129 is outside the dictionary of 2 values"},
      {"key past the dictionary", Array::make(DataType::dictionary(), 2, nullptr, keys({1, 2}), {}, values),
       "dictionary key 2 at entry 1 is outside the dictionary of 2 values"},
      {"negative key", Array::make(DataType::dictionary(), 1, nullptr, keys({-1}), {}, values),
       "dictionary key -1 at entry 0 is outside the dictionary of 2 values"},
      {"no dictionary", Array::make(DataType::dictionary(), 1, nullptr, keys({0})),
       "dictionary array needs a string dictionary"},
      {"short values", Array::make(DataType::float64(), 3, nullptr, keys({1, 2})),
       "double values buffer of 8 bytes is too short for 3 entries"},
      {"falling offsets",
       Array::make(DataType::utf8(), 2, nullptr, Buffer::copy_of(falling, 12), Buffer::copy_of("abc", 3)),
       "string offsets decrease at entry 1"},
      {"offsets past the data",
       Array::make(DataType::utf8(), 1, nullptr, keys({0, 4}), Buffer::copy_of("abc", 3)),
       "string offsets reach byte 4 of 3 bytes of character data"},
      {"short bitmap", Array::make(DataType::int32(), 9, Buffer::copy_of("\xff", 1), keys(std::vector<std::int32_t>(9))),
       "validity bitmap of 1 bytes is too short for 9 entries"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.r.ok()) << c.what;
    EXPECT_EQ(c.r.error(), c.expected) << c.what;
  }
}

TEST(ArrowMake, NullCountComesFromTheBitmapAndAFullBitmapIsDropped) {
  std::vector<double> v(10, 1.0);
  BufferPtr vals = Buffer::copy_of(v.data(), 80);
  // Ten rows use the first byte and the two low bits of the second. In full those ten bits are
  // set, and the six clear bits after them must not count as nulls. In holes, 0xfe clears row 0
  // and 0x02 clears row 8 but keeps row 9.
  const std::uint8_t full[] = {0xff, 0x03}, holes[] = {0xfe, 0x02};
  ArrayPtr a = ok(Array::make(DataType::float64(), 10, Buffer::copy_of(full, 2), vals));
  EXPECT_EQ(a->null_count(), 0);
  // Dropping the full bitmap gives the same form as a builder that saw no null.
  EXPECT_EQ(a->validity(), nullptr);
  ArrayPtr b = ok(Array::make(DataType::float64(), 10, Buffer::copy_of(holes, 2), vals));
  EXPECT_EQ(b->null_count(), 2);  // rows 0 and 8
  EXPECT_TRUE(b->is_null(0));
  EXPECT_TRUE(b->is_null(8));
  EXPECT_FALSE(b->is_null(9));
}

TEST(ArrowMake, AllNullArraysShareOneZeroBuffer) {
  // The buffer has 48 bytes: eight for each of five rows and eight more, since a utf8 array needs
  // one offset more than it has rows.
  std::vector<std::uint8_t> z(8 * 6, 0);
  BufferPtr zeros = Buffer::copy_of(z.data(), z.size());
  for (const DataType& t : {DataType::float64(), DataType::int64(), DataType::boolean(), DataType::utf8(),
                            DataType::date32(), DataType::timestamp(TimeUnit::Milli)}) {
    ArrayPtr a = ok(Array::all_null(t, 5, zeros));
    EXPECT_EQ(a->length(), 5);
    EXPECT_EQ(a->null_count(), 5);
    for (std::int64_t i = 0; i < 5; ++i) EXPECT_TRUE(a->is_null(i));
    EXPECT_EQ(a->values().get(), zeros.get());
  }
  // Zero offsets make every text start and end at byte 0, so even a null slot reads as an empty
  // text instead of going out of bounds.
  EXPECT_EQ(ok(Array::all_null(DataType::utf8(), 5, zeros))->string(4), "");
  // Too short for the offsets of six rows, and no dictionary to index.
  EXPECT_FALSE(Array::all_null(DataType::utf8(), 6, zeros));
  EXPECT_FALSE(Array::all_null(DataType::dictionary(), 2, zeros));
  EXPECT_EQ(ok(Array::all_null(DataType::int64(), 0, zeros))->null_count(), 0);
}

TEST(ArrowBatch, ChecksLengthsTypesAndCounts) {
  ArrayPtr three = strings({"a", "b", "c"}), two = strings({"a", "b"});
  Schema s{{{"a", DataType::utf8()}, {"b", DataType::utf8()}}, {}};
  // The first column's three rows set the batch's count, and the error names the later column that
  // differs.
  auto r = RecordBatch::make(s, {three, two});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "column 1 (\"b\") has 2 rows where the batch has 3");

  auto wrong = RecordBatch::make(Schema{{{"n", DataType::int64()}}, {}}, {three});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "column 0 (\"n\") holds string but its field is int64");

  auto count = RecordBatch::make(s, {three});
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), "schema has 2 fields but 1 columns were given");

  // One array may stand in several columns. The batch keeps the pointers, so both columns are the
  // same object.
  auto shared = RecordBatch::make(s, {three, three});
  ASSERT_TRUE(shared.ok());
  EXPECT_EQ(shared->num_rows(), 3);
  EXPECT_EQ(shared->columns()[0].get(), shared->columns()[1].get());

  // With no column to take the count from, the row count has to be passed in.
  auto no_columns = RecordBatch::make(Schema{}, {}, 10);
  ASSERT_TRUE(no_columns.ok());
  EXPECT_EQ(no_columns->num_rows(), 10);
}

// ---------------------------------------------------------------- export

struct FormatCase {
  DataType type;
  const char* format;
};

class ArrowFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ArrowFormat, FieldCarriesTheInterfaceFormat) {
  ArrowSchema s;
  // The field is exported as not nullable, so the nullable flag must be clear for each type in the
  // list.
  ASSERT_TRUE(export_field(Field{"col", GetParam().type, false}, &s).ok());
  EXPECT_STREQ(s.format, GetParam().format);
  EXPECT_STREQ(s.name, "col");
  EXPECT_EQ(s.flags & ARROW_FLAG_NULLABLE, 0);
  // A dictionary field's own format is that of its keys, "i" for int32. The type of its values is
  // described by the nested dictionary schema, here utf8.
  if (GetParam().type.id == TypeId::Dictionary) {
    ASSERT_NE(s.dictionary, nullptr);
    EXPECT_STREQ(s.dictionary->format, "u");
  } else {
    EXPECT_EQ(s.dictionary, nullptr);
  }
  // The strings and the nested schema belong to the export and are gone after this call, so all
  // checks on them come before it. A null release pointer is the interface's mark of a released
  // struct.
  s.release(&s);
  EXPECT_EQ(s.release, nullptr);
}

// A timestamp's format ends in a colon followed by the time zone. The colon stays when there is no
// zone, as in "tsm:".
INSTANTIATE_TEST_SUITE_P(
    Types, ArrowFormat,
    ::testing::Values(FormatCase{DataType::null(), "n"}, FormatCase{DataType::boolean(), "b"},
                      FormatCase{DataType::int32(), "i"}, FormatCase{DataType::int64(), "l"},
                      FormatCase{DataType::uint32(), "I"}, FormatCase{DataType::float64(), "g"},
                      FormatCase{DataType::utf8(), "u"}, FormatCase{DataType::dictionary(), "i"},
                      FormatCase{DataType::date32(), "tdD"}, FormatCase{DataType::timestamp(TimeUnit::Milli), "tsm:"},
                      FormatCase{DataType::timestamp(TimeUnit::Micro, "UTC"), "tsu:UTC"},
                      FormatCase{DataType::timestamp(TimeUnit::Second), "tss:"},
                      FormatCase{DataType::duration(TimeUnit::Second), "tDs"},
                      FormatCase{DataType::duration(TimeUnit::Nano), "tDn"}));

TEST(ArrowExport, SchemaIsAStructWithFieldsAndMetadata) {
  Schema schema{{{"row", DataType::uint32(), false}, {"kind", DataType::dictionary(), true}},
                {{"k", "vv"}, {"", "é"}}};
  ArrowSchema s;
  ASSERT_TRUE(export_schema(schema, &s).ok());
  EXPECT_STREQ(s.format, "+s");
  EXPECT_STREQ(s.name, "");
  EXPECT_EQ(s.flags, 0);
  ASSERT_EQ(s.n_children, 2);
  EXPECT_STREQ(s.children[0]->name, "row");
  EXPECT_EQ(s.children[0]->flags, 0);
  EXPECT_EQ(s.children[1]->flags, ARROW_FLAG_NULLABLE);
  // int32 count, then length-prefixed key and value per pair (little-endian).
  const std::string expected("\x02\0\0\0\x01\0\0\0k\x02\0\0\0vv\0\0\0\0\x02\0\0\0\xc3\xa9", 25);
  ASSERT_NE(s.metadata, nullptr);
  // The metadata holds zero bytes and has no terminator, so the length must be given. It is 4 for
  // the count, then 4 + 1, 4 + 2, 4 + 0 and 4 + 2 for the keys and values, 25 in all.
  EXPECT_EQ(std::string(s.metadata, expected.size()), expected);
  // Releasing the top schema also releases its children, which must not be released separately
  // while they belong to it.
  s.release(&s);

  ArrowSchema bare;
  ASSERT_TRUE(export_schema(Schema{{{"a", DataType::int32()}}, {}}, &bare).ok());
  EXPECT_EQ(bare.metadata, nullptr);
  bare.release(&bare);
}

TEST(ArrowExport, NulInANameIsRefused) {
  ArrowSchema s;
  // The explicit length keeps the byte after the NUL, where a plain literal would end at "a". The
  // bad name is the second field, so the export fails after a good one.
  auto r = export_schema(Schema{{{"ok", DataType::int32()}, {std::string("a\0b", 3), DataType::int32()}}, {}}, &s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "field name holds a NUL byte after \"a\"");
  // The struct was never initialised here, so a failed export must itself clear release. Callers
  // can then tell that there is nothing to free.
  EXPECT_EQ(s.release, nullptr);
}

TEST(ArrowExport, ArrayPointsAtTheSharedBuffersAndOutlivesItsOwner) {
  // The count is compared with its value at the start, so buffers that live elsewhere in the
  // process do not disturb the check.
  const std::int64_t before = live_buffers();
  ArrowArray c;
  {
    DictionaryBuilder b;
    for (const char* t : {"a", "b", "a"}) b.append(t);
    b.append_null();
    ArrayPtr a = ok(b.finish());
    ASSERT_TRUE(export_array(a, &c).ok());
    EXPECT_EQ(c.length, 4);
    EXPECT_EQ(c.null_count, 1);
    EXPECT_EQ(c.offset, 0);
    // A dictionary array exports two buffers, bitmap and keys. Its utf8 values export three:
    // bitmap, offsets and characters.
    ASSERT_EQ(c.n_buffers, 2);
    EXPECT_EQ(c.buffers[0], a->validity()->data());
    EXPECT_EQ(c.buffers[1], a->values()->data());  // no copy
    ASSERT_NE(c.dictionary, nullptr);
    EXPECT_EQ(c.dictionary->n_buffers, 3);
    EXPECT_EQ(c.dictionary->length, 2);
    EXPECT_EQ(c.dictionary->buffers[0], nullptr);  // no nulls: no bitmap
  }
  // The builder's array is gone; the export alone keeps the data.
  const auto* keys = static_cast<const std::int32_t*>(c.buffers[1]);
  EXPECT_EQ(keys[2], 0);
  const auto* offs = static_cast<const std::int32_t*>(c.dictionary->buffers[1]);
  // Character data has no terminators, so the length is given. Entry 1 starts at offset 1, right
  // after "a".
  EXPECT_EQ(std::string(static_cast<const char*>(c.dictionary->buffers[2]) + offs[1], 1), "b");
  EXPECT_GT(live_buffers(), before);
  c.release(&c);
  EXPECT_EQ(c.release, nullptr);
  EXPECT_EQ(live_buffers(), before);
}

TEST(ArrowExport, NullArrayHasNoBuffers) {
  ArrowArray c;
  ASSERT_TRUE(export_array(Array::nulls(5), &c).ok());
  // The null type stores nothing: its length alone says how many nulls there are.
  EXPECT_EQ(c.n_buffers, 0);
  EXPECT_EQ(c.null_count, 5);
  c.release(&c);
}

TEST(ArrowExport, ChildMovedOutByAConsumerIsReleasedOnlyOnce) {
  const std::int64_t before = live_buffers();
  auto batch = RecordBatch::make(Schema{{{"a", DataType::utf8()}, {"b", DataType::float64()}}, {}},
                                 {strings({"x", "\x01"}), [] {
                                    Float64Builder f;
                                    f.append(1.5);
                                    f.append(NAN);
                                    return ok(f.finish());
                                  }()});
  ASSERT_TRUE(batch.ok());
  ArrowArray parent;
  ASSERT_TRUE(export_batch(*batch, &parent).ok());
  // Assigning an error destroys the batch inside the result, and with it the last references
  // outside the export.
  batch = movir::err(std::string("dropped"));  // only the export holds the data now
  EXPECT_EQ(parent.length, 2);
  // A batch is exported as a struct array, whose single buffer is its row bitmap. It is null
  // because no row as a whole is null.
  EXPECT_EQ(parent.n_buffers, 1);
  EXPECT_EQ(parent.buffers[0], nullptr);
  ASSERT_EQ(parent.n_children, 2);
  EXPECT_EQ(parent.children[0]->null_count, 1);

  // A consumer takes child 1 the way the interface allows: copy the struct and
  // mark the original released.
  ArrowArray moved = *parent.children[1];
  parent.children[1]->release = nullptr;
  // The parent's release must skip a child whose release is null. It also ends the life of the
  // children array, so from here on only the copy may be used.
  parent.release(&parent);
  EXPECT_GT(live_buffers(), before);  // the moved child still holds its column
  EXPECT_EQ(static_cast<const double*>(moved.buffers[1])[0], 1.5);
  moved.release(&moved);
  EXPECT_EQ(live_buffers(), before);
}

TEST(ArrowExport, StreamYieldsTheBatchOnceThenEnds) {
  const std::int64_t before = live_buffers();
  for (int round = 0; round < 200; ++round) {
    UInt32Builder u;
    for (std::uint32_t i = 0; i < 50; ++i) u.append(i);
    auto batch = RecordBatch::make(Schema{{{"row", DataType::uint32(), false}}, {{"source", "test"}}}, {ok(u.finish())});
    ASSERT_TRUE(batch.ok());
    ArrowArrayStream st;
    // The batch is moved into the stream, which then holds it until it is handed out or the stream
    // is released.
    ASSERT_TRUE(export_stream(std::move(*batch), &st).ok());

    ArrowSchema s;
    // Stream calls return 0 for success. The schema handed out is the caller's own and needs its
    // own release.
    ASSERT_EQ(st.get_schema(&st, &s), 0);
    EXPECT_STREQ(s.format, "+s");
    EXPECT_STREQ(s.children[0]->format, "I");
    s.release(&s);

    ArrowArray first, second;
    ASSERT_EQ(st.get_next(&st, &first), 0);
    ASSERT_NE(first.release, nullptr);
    EXPECT_EQ(first.length, 50);
    EXPECT_EQ(static_cast<const std::uint32_t*>(first.children[0]->buffers[1])[49], 49u);
    // The end of the stream is not an error: the call still returns 0, and only the null release
    // pointer shows that no batch came.
    ASSERT_EQ(st.get_next(&st, &second), 0);
    EXPECT_EQ(second.release, nullptr);  // end of stream
    EXPECT_EQ(st.get_last_error(&st), nullptr);

    // Release the stream before the batch it produced: the batch must live on.
    st.release(&st);
    EXPECT_EQ(st.release, nullptr);
    EXPECT_EQ(static_cast<const std::uint32_t*>(first.children[0]->buffers[1])[10], 10u);
    first.release(&first);
  }
  // Checking after all the rounds adds up small leaks: one buffer lost per round would leave the
  // count 200 too high.
  EXPECT_EQ(live_buffers(), before);
}

TEST(ArrowExport, StreamRefusesASchemaItCannotExport) {
  // A batch accepts a name with a NUL in it. The name is refused only at export, where the
  // interface needs C strings.
  auto bad = RecordBatch::make(Schema{{{std::string("bad\0name", 8), DataType::null()}}, {}}, {Array::nulls(1)});
  ASSERT_TRUE(bad.ok());
  ArrowArrayStream st;
  auto r = export_stream(std::move(*bad), &st);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "field name holds a NUL byte after \"bad\"");
  // As with a schema, a refused export leaves release null, so the caller has no stream to
  // release.
  EXPECT_EQ(st.release, nullptr);
}
