/*
 * Builds immutable columnar arrays in the Arrow memory layout and groups them into record batches.
 * Bytes gather in growable storage, are frozen into a shared Buffer by a finish call, and become
 * an Array together with a type, a length and an optional validity bitmap. Buffers from a caller
 * enter through Array::make, which checks sizes, offsets and dictionary keys; the builders go
 * straight to Array::assemble, which checks nothing, so they must keep the layout right
 * themselves. Finishing a builder empties it for the next array. RecordBatch::make then holds the
 * columns against their schema. The one piece of global state is a count of live buffers.
 */
#include "data/arrow.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/mem.h"
#include "util/utf8.h"

namespace movir::arrow {

namespace {

// Storage blocks are aligned to this many bytes, and their capacity is rounded up to a multiple of
// it.
constexpr std::size_t kAlignment = 64;

// Raised by Buffer's constructor and lowered by its destructor. Relaxed order is enough because no
// other memory is published through the count.
std::atomic<std::int64_t> g_live_buffers{0};

const char* unit_letter(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return "s";
    case TimeUnit::Milli: return "m";
    case TimeUnit::Micro: return "u";
    case TimeUnit::Nano: return "n";
  }
  // Reached only when the enum holds a value outside the four cases; milliseconds is the fallback
  // here and in unit_name.
  return "m";
}

const char* unit_name(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return "s";
    case TimeUnit::Milli: return "ms";
    case TimeUnit::Micro: return "us";
    case TimeUnit::Nano: return "ns";
  }
  return "ms";
}

// Rounds up to whole bytes: 0 bits take 0 bytes, 8 take 1, 9 take 2.
std::int64_t bitmap_bytes(std::int64_t length) { return (length + 7) / 8; }

// Set bits among the first `length` bits of a bitmap.
std::int64_t count_set(const std::uint8_t* bits, std::int64_t length) {
  std::int64_t n = 0, i = 0;
  // Whole 64-bit words first, loaded with memcpy so the bitmap needs no alignment; the loop after
  // it takes the remaining bits singly. Bits past `length` in the last byte are never counted. A
  // length of 70 is one word and six single bits.
  for (; i + 64 <= length; i += 64) {
    std::uint64_t w;
    std::memcpy(&w, bits + i / 8, 8);
    n += std::popcount(w);
  }
  for (; i < length; ++i) n += (bits[i >> 3] >> (i & 7)) & 1;
  return n;
}

// A bit for each of the 64 keys from `keys` outside [0, n).
std::uint64_t keys_outside(const std::int32_t* keys, std::int64_t n) {
  std::uint64_t out = 0;
#if defined(__SSE2__)
  // A larger n does not fit a signed 32-bit lane, so it takes the scalar loop below.
  if (n <= INT32_MAX) {
    // Four keys at a time: in range when -1 < key < n.
    const __m128i none = _mm_set1_epi32(-1), size = _mm_set1_epi32(static_cast<std::int32_t>(n));
    for (unsigned k = 0; k < 64; k += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + k));
      const __m128i in = _mm_and_si128(_mm_cmpgt_epi32(v, none), _mm_cmplt_epi32(v, size));
      // The movemask has a bit for each key in range; inverting and keeping four bits leaves the
      // ones outside, shifted so that key k lands on bit k. With n = 3 and keys 0, 3, -1, 2 the
      // mask is 1001 and the result 0110.
      out |= static_cast<std::uint64_t>(~_mm_movemask_ps(_mm_castsi128_ps(in)) & 15) << k;
    }
    return out;
  }
#endif
  // A negative key reads as one past any dictionary's size.
  for (unsigned k = 0; k < 64; ++k)
    out |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(keys[k]) >= static_cast<std::uint64_t>(n)) << k;
  return out;
}

std::string quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::string string_column_limit_text(std::string_view column_name, std::uint64_t bytes) {
  return "column " + utf8::abbreviated(column_name) + " would hold " + std::to_string(bytes) +
         " bytes of text, more than an Arrow string array holds";
}

// ---------------------------------------------------------------- types

std::string DataType::format() const {
  // These are the format strings of the Arrow C data interface, so their spelling is fixed by that
  // standard, unlike the readable names of to_string().
  switch (id) {
    case TypeId::Null: return "n";
    case TypeId::Boolean: return "b";
    case TypeId::Int32: return "i";
    case TypeId::Int64: return "l";
    case TypeId::UInt32: return "I";
    case TypeId::Float64: return "g";
    case TypeId::Utf8: return "u";
    case TypeId::Dictionary: return "i";  // the keys; the values travel as the dictionary
    case TypeId::Date32: return "tdD";
    // The colon stays even without a timezone: milliseconds give "tsm:", and with UTC "tsm:UTC".
    case TypeId::Timestamp: return std::string("ts") + unit_letter(unit) + ":" + timezone;
    case TypeId::Duration: return std::string("tD") + unit_letter(unit);
  }
  return "n";
}

std::string DataType::to_string() const {
  switch (id) {
    case TypeId::Null: return "null";
    case TypeId::Boolean: return "bool";
    case TypeId::Int32: return "int32";
    case TypeId::Int64: return "int64";
    case TypeId::UInt32: return "uint32";
    case TypeId::Float64: return "double";
    case TypeId::Utf8: return "string";
    case TypeId::Dictionary: return "dictionary<values=string, indices=int32>";
    case TypeId::Date32: return "date32[day]";
    case TypeId::Timestamp:
      return std::string("timestamp[") + unit_name(unit) + (timezone.empty() ? "" : ", tz=" + timezone) + "]";
    case TypeId::Duration: return std::string("duration[") + unit_name(unit) + "]";
  }
  return "null";
}

// Bytes per entry in the values buffer. A dictionary array counts its int32 keys. Boolean and Utf8
// give 0 because their size is no plain multiple of the length; Array::make works it out
// separately.
int DataType::byte_width() const {
  switch (id) {
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Date32:
    case TypeId::Dictionary: return 4;
    case TypeId::Int64:
    case TypeId::Float64:
    case TypeId::Timestamp:
    case TypeId::Duration: return 8;
    default: return 0;
  }
}

// Unit and timezone count only for the types that use them, so a leftover unit on an Int64 makes
// no difference. Two dictionary types are equal whatever texts their dictionaries hold.
bool operator==(const DataType& a, const DataType& b) {
  if (a.id != b.id) return false;
  if (a.id == TypeId::Timestamp) return a.unit == b.unit && a.timezone == b.timezone;
  if (a.id == TypeId::Duration) return a.unit == b.unit;
  return true;
}

// ---------------------------------------------------------------- buffers

Buffer::Buffer(std::uint8_t* data, std::int64_t size) : data_(data), size_(size) {
  g_live_buffers.fetch_add(1, std::memory_order_relaxed);
}

Buffer::~Buffer() {
  mem::free(data_);
  g_live_buffers.fetch_sub(1, std::memory_order_relaxed);
}

BufferPtr Buffer::copy_of(const void* bytes, std::size_t n) {
  MutableBuffer b(n);
  b.append(bytes, n);
  return b.finish();
}

std::int64_t live_buffers() { return g_live_buffers.load(std::memory_order_relaxed); }

VecStorage& VecStorage::operator=(VecStorage&& o) noexcept {
  // Without this test a self-move would free the block it is about to keep.
  if (this != &o) {
    mem::free(data_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    cap_ = std::exchange(o.cap_, 0);
  }
  return *this;
}

VecStorage::VecStorage(const VecStorage& o) {
  if (!o.size_) return;
  reserve_bytes(o.size_);
  std::memcpy(data_, o.data_, o.size_);
  // Set last: reserve_bytes copies size_ bytes out of the previous block, and a new object has
  // none.
  size_ = o.size_;
}

VecStorage& VecStorage::operator=(const VecStorage& o) {
  // The copy is complete before this object's block is released, so a copy that throws leaves the
  // target unchanged.
  if (this != &o) *this = VecStorage(o);
  return *this;
}

VecStorage::~VecStorage() { mem::free(data_); }

// Moves the contents to a block of at least n bytes, rounded up: 0 gives 64, 65 gives 128. All
// size_ bytes are carried over, so n must not be below size_. The old block is freed only after
// the copy, and pointers into it are then invalid.
void VecStorage::reserve_bytes(std::size_t n) {
  const std::size_t cap = (std::max(n, kAlignment) + kAlignment - 1) / kAlignment * kAlignment;
  auto* p = static_cast<std::uint8_t*>(mem::alloc_aligned(cap, kAlignment));
  if (size_) std::memcpy(p, data_, size_);
  mem::free(data_);
  data_ = p;
  cap_ = cap;
}

// Doubling keeps repeated small appends cheap, while a larger need wins: from a capacity of 64, a
// need of 65 gives 128 and a need of 300 gives 320.
void VecStorage::grow_bytes(std::size_t need) { reserve_bytes(std::max(need, cap_ * 2)); }

void MutableBuffer::grow(std::size_t need) {
  grow_bytes(need);
  // Clears all the spare room, not just the bytes asked for. In a bitmap those zeros read as null
  // or false until a bit is set.
  std::memset(data_ + size_, 0, cap_ - size_);
}

// Every buffer handed out is non-null, also when empty: consumers may not
// accept a null pointer for a mandatory buffer.
BufferPtr VecStorage::finish_bytes(std::size_t n) {
  if (!data_) reserve_bytes(kAlignment);
  // The storage gives up the block and returns to its empty state, so its owner can fill it again.
  std::uint8_t* p = std::exchange(data_, nullptr);
  size_ = 0;
  cap_ = 0;
  try {
    return BufferPtr(new Buffer(p, static_cast<std::int64_t>(n)));
  } catch (...) {
    mem::free(p);
    throw;
  }
}

// ---------------------------------------------------------------- arrays

ArrayPtr Array::assemble(DataType type, std::int64_t length, std::int64_t null_count, BufferPtr validity,
                         BufferPtr values, BufferPtr data, ArrayPtr dictionary) {
  // Trusts its arguments: the caller answers for buffer sizes, offsets, keys and the null count.
  auto* a = new Array();
  a->type_ = std::move(type);
  a->length_ = length;
  a->null_count_ = null_count;
  // Without nulls the bitmap is dropped, so a missing bitmap on a typed array means that all
  // entries are valid.
  a->validity_ = null_count > 0 ? std::move(validity) : nullptr;
  a->values_ = std::move(values);
  a->data_ = std::move(data);
  a->dictionary_ = std::move(dictionary);
  return ArrayPtr(a);
}

// A Null array has a length and no buffers. A negative length becomes 0 here instead of an error.
ArrayPtr Array::nulls(std::int64_t length) {
  return assemble(DataType::null(), std::max<std::int64_t>(length, 0), std::max<std::int64_t>(length, 0), {}, {});
}

Result<ArrayPtr, std::string> Array::make(DataType type, std::int64_t length, BufferPtr validity, BufferPtr values,
                                          BufferPtr data, ArrayPtr dictionary) {
  // Comes before the Null shortcut, which would turn a negative length into an empty array.
  if (length < 0) return err("array length " + std::to_string(length) + " is negative");
  if (type.id == TypeId::Null) return nulls(length);
  std::int64_t null_count = 0;
  if (validity) {
    if (validity->size() < bitmap_bytes(length))
      return err("validity bitmap of " + std::to_string(validity->size()) + " bytes is too short for " +
                 std::to_string(length) + " entries");
    // Counted from the bitmap and not taken from the caller, so the two cannot disagree. The size
    // check above has to come first, as count_set reads the whole bitmap.
    null_count = length - count_set(validity->data(), length);
  }
  if (!values) return err(type.to_string() + " array has no values buffer");
  // Sizes are compared in 64 bits; a length this large cannot overflow them.
  if (length > (std::int64_t{1} << 56)) return err("array length " + std::to_string(length) + " is too large");
  std::int64_t need = 0;
  switch (type.id) {
    case TypeId::Boolean: need = bitmap_bytes(length); break;
    // One more offset than entries, because entry i spans off[i] to off[i + 1]: three strings need
    // 16 bytes, and an empty array still needs 4.
    case TypeId::Utf8: need = (length + 1) * 4; break;
    default: need = length * type.byte_width(); break;
  }
  if (values->size() < need)
    return err(type.to_string() + " values buffer of " + std::to_string(values->size()) + " bytes is too short for " +
               std::to_string(length) + " entries");
  if (type.id == TypeId::Utf8) {
    if (!data) return err("string array has no character data");
    const std::int32_t* off = values->as<std::int32_t>();
    // A first offset of at least 0, no decrease, and a last offset within the data together place
    // every offset inside the character data. The first one need not be 0.
    if (off[0] < 0) return err("string offset 0 is negative");
    for (std::int64_t i = 0; i < length; ++i) {
      if (off[i + 1] < off[i])
        return err("string offsets decrease at entry " + std::to_string(i));
    }
    if (off[length] > data->size())
      return err("string offsets reach byte " + std::to_string(off[length]) + " of " + std::to_string(data->size()) +
                 " bytes of character data");
  } else if (data) {
    return err(type.to_string() + " array takes no character data");
  }
  if (type.id == TypeId::Dictionary) {
    if (!dictionary || dictionary->type().id != TypeId::Utf8) return err("dictionary array needs a string dictionary");
    const std::int32_t* keys = values->as<std::int32_t>();
    const std::int64_t n = dictionary->length();
    // Whole blocks of 64 keys are checked without a branch per key; the
    // entry is looked for only in a block that holds a key out of range
    // (a negative key reads as one past any dictionary's size).
    const std::uint8_t* bits = validity ? validity->data() : nullptr;
    std::int64_t from = 0;
    // Stops at the first block with a bad live key, and the loop below then names the entry. If no
    // block fails, that loop sees only the last keys: a length of 200 leaves entries 192 to 199.
    for (; from + 64 <= length; from += 64) {
      std::uint64_t live = ~std::uint64_t{0};
      // `from` is a multiple of 64, so the block's bits start on a byte boundary.
      if (bits) std::memcpy(&live, bits + from / 8, 8);
      // Null entries are masked out, since a null's key may hold anything.
      if (keys_outside(keys + from, n) & live) break;
    }
    for (std::int64_t i = from; i < length; ++i) {
      if (bits && !((bits[i >> 3] >> (i & 7)) & 1)) continue;
      if (keys[i] < 0 || keys[i] >= n)
        return err("dictionary key " + std::to_string(keys[i]) + " at entry " + std::to_string(i) +
                   " is outside the dictionary of " + std::to_string(n) + " values");
    }
  } else if (dictionary) {
    return err(type.to_string() + " array takes no dictionary");
  }
  return assemble(std::move(type), length, null_count, std::move(validity), std::move(values), std::move(data),
                  std::move(dictionary));
}

// Makes a typed array of nulls without allocating data, by using one caller-supplied buffer in
// several roles. The buffer must hold zeros; only its size is checked here.
Result<ArrayPtr, std::string> Array::all_null(DataType type, std::int64_t length, const BufferPtr& zeros) {
  if (type.id == TypeId::Null) return nulls(length);
  if (type.id == TypeId::Dictionary) return err(std::string("a dictionary array of nulls needs its dictionary"));
  // The upper bound also keeps the size computed below from overflowing 64 bits.
  if (length < 0 || length > (std::int64_t{1} << 56)) return err("array length " + std::to_string(length) + " is out of range");
  // Sized for the widest role. Ten entries ask for 88 bytes, which covers 80 bytes of 8-byte
  // values, 44 of utf8 offsets or 2 of bitmap.
  if (!zeros || zeros->size() < (length + 1) * 8)
    return err("a shared zero buffer of " + std::to_string(zeros ? zeros->size() : 0) + " bytes is too short for " +
               std::to_string(length) + " entries");
  // Zero bits are nulls, zero utf8 offsets empty texts: the same bytes serve
  // as validity, values and character data.
  return assemble(std::move(type), length, length, length ? zeros : nullptr, zeros,
                  type.id == TypeId::Utf8 ? zeros : nullptr);
}

// A dictionary array resolves its key and asks the dictionary for the text. Neither the index nor
// validity is checked, so the caller must stay within the length and skip nulls, whose key may lie
// outside the dictionary. The view points into the array's character data and lives no longer than
// it.
std::string_view Array::string(std::int64_t i) const {
  if (type_.id == TypeId::Dictionary) return dictionary_->string(values_->as<std::int32_t>()[i]);
  const std::int32_t* off = values_->as<std::int32_t>();
  return {reinterpret_cast<const char*>(data_->data()) + off[i], static_cast<std::size_t>(off[i + 1] - off[i])};
}

// ---------------------------------------------------------------- builders

namespace detail {

// Marks n entries from `from` as valid; n must be at least 1, since room is made up to bit end -
// 1. Single bits lead to a byte boundary, whole bytes are filled at once, and single bits finish.
// From 3 with n = 20, bits 3 to 7 are set singly, byte 1 is filled, then bits 16 to 22 follow.
void Validity::set_run(std::int64_t from, std::int64_t n) {
  const std::int64_t end = from + n;
  cover(end - 1);
  // Taken after cover(), which may move the block.
  std::uint8_t* b = bits_.data();
  std::int64_t i = from;
  for (; i < end && (i & 7); ++i) b[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
  const std::int64_t full = (end - i) / 8;
  std::memset(b + (i >> 3), 0xff, static_cast<std::size_t>(full));
  for (i += full * 8; i < end; ++i) b[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
}

// Creates the bitmap for entries that were so far valid without one. A prefix of 5 makes room for
// bit 5 and sets bits 0 to 4, giving 0x1f.
void Validity::materialise(std::int64_t valid_prefix) {
  cover(valid_prefix);  // the null's own bit stays clear
  if (valid_prefix) set_run(0, valid_prefix);
}

BufferPtr Validity::finish() {
  // A null pointer stands for "no nulls". The bitmap and the count are then reset for the next
  // array.
  BufferPtr out = nulls_ ? bits_.finish() : nullptr;
  bits_ = MutableBuffer();
  nulls_ = 0;
  return out;
}

}  // namespace detail

template <class T>
void FixedBuilder<T>::append_nulls(std::int64_t n) {
  if (n <= 0) return;
  // Nulls take up value slots too, so that entry i stays at byte i * sizeof(T).
  values_.resize(values_.size() + static_cast<std::size_t>(n) * sizeof(T));
  // Must see the length from before the run, which is where the nulls start.
  validity_.on_null_run(length_, n);
  length_ += n;
}

template <class T>
Result<ArrayPtr, std::string> FixedBuilder<T>::finish() {
  std::int64_t n = std::exchange(length_, 0);
  // Read before validity_.finish(), which sets the count back to 0.
  std::int64_t nulls = validity_.nulls();
  BufferPtr validity = validity_.finish();
  return Array::assemble(type_, n, nulls, std::move(validity), values_.finish());
}

// The member bodies above are visible only here, so a builder for another element type needs its
// own line.
template class FixedBuilder<std::int32_t>;
template class FixedBuilder<std::int64_t>;
template class FixedBuilder<std::uint32_t>;
template class FixedBuilder<double>;

void BooleanBuilder::append_nulls(std::int64_t n) {
  if (n <= 0) return;
  const auto bytes = static_cast<std::size_t>((length_ + n + 7) >> 3);
  // The run may fit in the last byte already held: at length 5, three more entries stay in one
  // byte and four need a second.
  if (bytes > bits_.size()) bits_.resize(bytes);
  validity_.on_null_run(length_, n);
  length_ += n;
}

Result<ArrayPtr, std::string> BooleanBuilder::finish() {
  std::int64_t n = std::exchange(length_, 0);
  std::int64_t nulls = validity_.nulls();
  BufferPtr validity = validity_.finish();
  return Array::assemble(DataType::boolean(), n, nulls, std::move(validity), bits_.finish());
}

Utf8Builder::Utf8Builder(std::int64_t capacity, std::int64_t byte_capacity) {
  reserve(capacity);
  reserve_bytes(std::min(byte_capacity, kMaxStringBytes));
  // The leading offset keeps offsets_ one longer than the entries, as Array::string expects.
  offsets_.push(std::int32_t{0});
}

void Utf8Builder::append_nulls(std::int64_t n) {
  if (n <= 0) return;
  // Each null repeats the current end offset, so it spans no characters and the offsets never
  // decrease.
  const auto end = static_cast<std::int32_t>(data_.size());
  offsets_.reserve(offsets_.size() + static_cast<std::size_t>(n) * 4);
  for (std::int64_t i = 0; i < n; ++i) offsets_.push(end);
  validity_.on_null_run(length_, n);
  length_ += n;
}

Result<ArrayPtr, std::string> Utf8Builder::finish() {
  // Text past the limit fails the whole array, not single rows. The builder is replaced by a fresh
  // one, which also clears the overflow.
  if (overflow_) {
    *this = Utf8Builder();
    return err(std::string(kStringLimitText));
  }
  std::int64_t n = std::exchange(length_, 0);
  std::int64_t nulls = validity_.nulls();
  BufferPtr validity = validity_.finish();
  BufferPtr offsets = offsets_.finish();
  BufferPtr data = data_.finish();
  // finish() took the offsets away, so the leading 0 is put back for the next array.
  offsets_.push(std::int32_t{0});
  return Array::assemble(DataType::utf8(), n, nulls, std::move(validity), std::move(offsets), std::move(data));
}

// Stores each distinct text once and a key per row: "a", "b", "a" gives the keys 0, 1, 0 and the
// dictionary "a", "b".
void DictionaryBuilder::append(std::string_view s) {
  auto it = index_.find(s);
  if (it != index_.end()) {
    keys_.append(it->second);
    return;
  }
  // Taken before the append, when the length equals the new text's position.
  auto key = static_cast<std::int32_t>(values_.length());
  values_.append(s);
  if (values_.overflowed()) {
    // The row stays, so the builder's length keeps counting; finish() fails.
    keys_.append_null();
    return;
  }
  // Indexed only once the text has been stored, so no key leads to a text that overflowed.
  index_.emplace(std::string(s), key);
  keys_.append(key);
}

Result<ArrayPtr, std::string> DictionaryBuilder::finish() {
  // The index, texts and keys are all cleared before the error test, so the builder starts over on
  // failure as well. Keys from the old index would point into the wrong dictionary.
  index_.clear();
  auto values = values_.finish();
  auto keys = keys_.finish();
  if (!values) return err(std::move(values).error());
  const ArrayPtr& k = *keys;
  // Reuses the key array's buffers under the dictionary type. The keys need no range check, as
  // they are positions handed out by append().
  return Array::assemble(DataType::dictionary(), k->length(), k->null_count(), k->validity(), k->values(), {},
                         std::move(*values));
}

// ---------------------------------------------------------------- batches

Result<RecordBatch, std::string> RecordBatch::make(Schema schema, std::vector<ArrayPtr> columns) {
  // A missing first column counts as 0 rows here; the overload below reports it as an error.
  std::int64_t rows = columns.empty() || !columns[0] ? 0 : columns[0]->length();
  return make(std::move(schema), std::move(columns), rows);
}

// An explicit row count lets a batch without columns still have rows.
Result<RecordBatch, std::string> RecordBatch::make(Schema schema, std::vector<ArrayPtr> columns,
                                                   std::int64_t num_rows) {
  if (num_rows < 0) return err("record batch row count " + std::to_string(num_rows) + " is negative");
  if (schema.fields.size() != columns.size())
    return err("schema has " + std::to_string(schema.fields.size()) + " fields but " +
               std::to_string(columns.size()) + " columns were given");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Field& f = schema.fields[i];
    // Named only in a failure: a name may be long, and there are many columns.
    auto col = [&] { return "column " + std::to_string(i) + " (" + quote(f.name) + ")"; };
    // Must come first, as the type and length checks below dereference the column.
    if (!columns[i]) return err(col() + " is missing");
    if (!(columns[i]->type() == f.type))
      return err(col() + " holds " + columns[i]->type().to_string() + " but its field is " + f.type.to_string());
    if (columns[i]->length() != num_rows)
      return err(col() + " has " + std::to_string(columns[i]->length()) + " rows where the batch has " +
                 std::to_string(num_rows));
  }
  RecordBatch b;
  b.schema_ = std::move(schema);
  b.columns_ = std::move(columns);
  b.num_rows_ = num_rows;
  return b;
}

}  // namespace movir::arrow
