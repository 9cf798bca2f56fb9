// Arrow columnar data built natively and handed over through the Arrow C data
// interface: immutable shared arrays, their builders, record batches, and the
// export of all of them into the C structs (release callbacks own the data).
// Knows nothing of workbooks or of Python; fallible operations give
// Result<T, std::string> with the layer's own message.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/result.h"
#include "util/sharedtext.h"

static_assert(std::endian::native == std::endian::little, "the Arrow buffers are written little-endian");

// The Arrow C data interface and C stream interface ABI. The guards are the
// customary ones, so another definition of the same ABI can coexist.
extern "C" {
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};
#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE
struct ArrowArrayStream {
  int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
  int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
  const char* (*get_last_error)(struct ArrowArrayStream*);
  void (*release)(struct ArrowArrayStream*);
  void* private_data;
};
#endif  // ARROW_C_STREAM_INTERFACE
}

namespace movir::arrow {

// ---------------------------------------------------------------- types

enum class TypeId : std::uint8_t {
  Null,
  Boolean,
  Int32,
  Int64,
  UInt32,
  Float64,
  Utf8,        // 32-bit offsets
  Dictionary,  // int32 keys over utf8 values
  Date32,      // days since 1970-01-01
  Timestamp,   // int64 in `unit` since 1970-01-01T00:00:00, optional time zone
  Duration,    // int64 in `unit`
};

enum class TimeUnit : std::uint8_t { Second, Milli, Micro, Nano };

// The most text one utf8 array can hold (32-bit offsets).
inline constexpr std::int64_t kMaxStringBytes = 2147483647;
inline constexpr const char* kStringLimitText = "string data exceeds the 2147483647-byte limit of 32-bit offsets";
// "column {name} would hold {bytes} bytes of text, more than an Arrow string
// array holds": a column refused before it is built, named by the first
// characters of its name (utf8::abbreviated).
std::string string_column_limit_text(std::string_view column_name, std::uint64_t bytes);

// An array's logical type. `unit` matters only for Timestamp and Duration,
// `timezone` only for Timestamp (empty: no time zone).
struct DataType {
  TypeId id = TypeId::Null;
  TimeUnit unit = TimeUnit::Milli;
  std::string timezone;

  static DataType null() { return {TypeId::Null}; }
  static DataType boolean() { return {TypeId::Boolean}; }
  static DataType int32() { return {TypeId::Int32}; }
  static DataType int64() { return {TypeId::Int64}; }
  static DataType uint32() { return {TypeId::UInt32}; }
  static DataType float64() { return {TypeId::Float64}; }
  static DataType utf8() { return {TypeId::Utf8}; }
  static DataType dictionary() { return {TypeId::Dictionary}; }
  static DataType date32() { return {TypeId::Date32}; }
  static DataType timestamp(TimeUnit u, std::string tz = {}) { return {TypeId::Timestamp, u, std::move(tz)}; }
  static DataType duration(TimeUnit u) { return {TypeId::Duration, u}; }

  std::string format() const;     // the C data interface format string ("g", "tsm:UTC", ...)
  std::string to_string() const;  // for messages: "float64", "timestamp[ms, tz=UTC]", ...
  int byte_width() const;         // of one value: 0 for Null, Boolean and Utf8 (bits / offsets)
  friend bool operator==(const DataType& a, const DataType& b);
};

// ---------------------------------------------------------------- buffers

// Immutable bytes on the module's heap (64-byte aligned), shared by every
// array that uses them and freed with the last reference.
class Buffer {
 public:
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  const std::uint8_t* data() const { return data_; }
  std::int64_t size() const { return size_; }
  template <class T>
  const T* as() const { return reinterpret_cast<const T*>(data_); }

  static std::shared_ptr<const Buffer> copy_of(const void* bytes, std::size_t n);

 private:
  friend class VecStorage;
  Buffer(std::uint8_t* data, std::int64_t size);
  std::uint8_t* data_;
  std::int64_t size_;
};
using BufferPtr = std::shared_ptr<const Buffer>;

// Buffers alive in the process; lets tests see that every consumer released
// what it was handed.
std::int64_t live_buffers();

// Bytes on the Arrow buffers' heap that become a Buffer without a copy: the
// storage of MutableBuffer and BufferVec. Room comes in whole multiples of the
// buffers' alignment and is never zero-filled here.
class VecStorage {
 public:
  VecStorage() = default;
  VecStorage(VecStorage&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  VecStorage& operator=(VecStorage&& o) noexcept;
  VecStorage(const VecStorage& o);
  VecStorage& operator=(const VecStorage& o);
  ~VecStorage();

 protected:
  void reserve_bytes(std::size_t n);  // room for n bytes, the bytes held kept
  void grow_bytes(std::size_t need);  // room for need bytes, at least twice the room before
  BufferPtr finish_bytes(std::size_t n);
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;  // bytes
  std::size_t cap_ = 0;   // bytes
};

// A growable byte buffer that becomes a Buffer without a copy. Spare capacity
// is zero-filled, so bitmaps can be grown by bit position alone.
class MutableBuffer : private VecStorage {
 public:
  MutableBuffer() = default;
  explicit MutableBuffer(std::size_t capacity) { reserve(capacity); }
  MutableBuffer(MutableBuffer&&) noexcept = default;
  MutableBuffer& operator=(MutableBuffer&&) noexcept = default;
  MutableBuffer(const MutableBuffer&) = delete;
  MutableBuffer& operator=(const MutableBuffer&) = delete;

  void reserve(std::size_t n) {  // capacity at least n bytes
    if (n > cap_) grow(n);
  }
  void resize(std::size_t n) {  // new bytes are zero
    if (n < size_) {
      std::memset(data_ + n, 0, size_ - n);
    } else {
      reserve(n);
    }
    size_ = n;
  }
  void append(const void* p, std::size_t n) {
    reserve(size_ + n);
    if (n) std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  template <class T>
  void push(T v) {
    if (size_ + sizeof(T) > cap_) grow(size_ + sizeof(T));
    std::memcpy(data_ + size_, &v, sizeof(T));
    size_ += sizeof(T);
  }
  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  BufferPtr finish() { return finish_bytes(size_); }  // the builder is empty afterwards

 private:
  void grow(std::size_t need);
};

// A growable array of T, kept as a std::vector would keep it, on the heap
// Arrow buffers use: its storage becomes a Buffer without a copy, so a column
// built in one can be handed out as it stands.
template <class T>
class BufferVec : private VecStorage {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  BufferVec() = default;

  std::size_t size() const { return size_ / sizeof(T); }
  std::size_t capacity() const { return cap_ / sizeof(T); }
  bool empty() const { return size_ == 0; }
  T* data() { return reinterpret_cast<T*>(data_); }
  const T* data() const { return reinterpret_cast<const T*>(data_); }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& back() { return data()[size() - 1]; }

  void reserve(std::size_t n) {
    if (n > capacity()) reserve_bytes(n * sizeof(T));
  }
  // Inlined always: the scanners' loops append one value per cell.
  [[gnu::always_inline]] void push_back(const T& v) {
    if (size_ + sizeof(T) > cap_) grow_bytes(size_ + sizeof(T));
    std::memcpy(data_ + size_, &v, sizeof(T));
    size_ += sizeof(T);
  }
  void append(const T* p, std::size_t n) {
    if (size_ + n * sizeof(T) > cap_) grow_bytes(size_ + n * sizeof(T));
    if (n) std::memcpy(data_ + size_, p, n * sizeof(T));
    size_ += n * sizeof(T);
  }
  void resize(std::size_t n, const T& v = T{}) {
    const std::size_t have = size();
    if (n > have) {
      if (n * sizeof(T) > cap_) grow_bytes(n * sizeof(T));
      std::fill(data() + have, data() + n, v);
    }
    size_ = n * sizeof(T);
  }
  // The first `n` elements as a Buffer (the rest dropped); the vector is
  // empty afterwards.
  BufferPtr finish(std::size_t n) {
    if (n < size()) size_ = n * sizeof(T);
    return finish_bytes(size_);
  }
};

// ---------------------------------------------------------------- arrays

class Array;
using ArrayPtr = std::shared_ptr<const Array>;

// An immutable array in the Arrow layout. Buffers: validity (absent when no
// entry is null), values (bits, fixed-width values, utf8 offsets or
// dictionary keys), and for utf8 the character data. A dictionary array
// shares its utf8 values array with any number of other arrays.
class Array {
 public:
  // Makes an array over buffers filled elsewhere (a scanner's own buffers),
  // after checking them against the type and length: sizes, utf8 offsets that
  // start at or above 0, never decrease and stay within the data, dictionary
  // keys that index the dictionary. Nulls are counted from the validity
  // bitmap; a bitmap without nulls is dropped.
  static Result<ArrayPtr, std::string> make(DataType type, std::int64_t length, BufferPtr validity, BufferPtr values,
                                            BufferPtr data = {}, ArrayPtr dictionary = {});
  // A Null-typed array: every entry null, no buffers.
  static ArrayPtr nulls(std::int64_t length);
  // An array of `length` nulls of a boolean, fixed-width or utf8 type whose
  // every buffer is `zeros`, a zero-filled buffer of at least
  // (length + 1) * 8 bytes that any number of such arrays may share: a
  // column without values costs nothing of its own.
  static Result<ArrayPtr, std::string> all_null(DataType type, std::int64_t length, const BufferPtr& zeros);

  const DataType& type() const { return type_; }
  std::int64_t length() const { return length_; }
  std::int64_t null_count() const { return null_count_; }
  const BufferPtr& validity() const { return validity_; }
  const BufferPtr& values() const { return values_; }
  const BufferPtr& data() const { return data_; }
  const ArrayPtr& dictionary() const { return dictionary_; }

  // Entry access; i must be below length().
  bool is_null(std::int64_t i) const {
    if (type_.id == TypeId::Null) return true;
    return validity_ && !((validity_->data()[i >> 3] >> (i & 7)) & 1);
  }
  template <class T>
  T value(std::int64_t i) const { return values_->as<T>()[i]; }  // fixed-width value or dictionary key
  bool bool_value(std::int64_t i) const { return (values_->data()[i >> 3] >> (i & 7)) & 1; }
  std::string_view string(std::int64_t i) const;  // utf8 text, or a dictionary entry's text

 private:
  template <class T>
  friend class FixedBuilder;
  friend class BooleanBuilder;
  friend class Utf8Builder;
  friend class DictionaryBuilder;
  // Builders know their buffers are consistent.
  static ArrayPtr assemble(DataType type, std::int64_t length, std::int64_t null_count, BufferPtr validity,
                           BufferPtr values, BufferPtr data = {}, ArrayPtr dictionary = {});
  Array() = default;
  DataType type_;
  std::int64_t length_ = 0;
  std::int64_t null_count_ = 0;
  BufferPtr validity_, values_, data_;
  ArrayPtr dictionary_;
};

// ---------------------------------------------------------------- builders

namespace detail {
// A validity bitmap that costs nothing until the first null: until then no
// bitmap exists, and the first null writes the set bits of the rows before it.
class Validity {
 public:
  void on_valid(std::int64_t i) {
    if (nulls_) set(i);
  }
  void on_null(std::int64_t i) {
    if (nulls_++ == 0) {
      materialise(i);
    } else {
      cover(i);
    }
  }
  void on_valid_run(std::int64_t from, std::int64_t n) {
    if (nulls_ && n > 0) set_run(from, n);
  }
  void on_null_run(std::int64_t from, std::int64_t n) {
    if (n <= 0) return;
    on_null(from);
    nulls_ += n - 1;
    cover(from + n - 1);
  }
  std::int64_t nulls() const { return nulls_; }
  BufferPtr finish();  // null when there are no nulls; starts over

 private:
  void cover(std::int64_t i) {
    std::size_t byte = static_cast<std::size_t>(i >> 3);
    if (byte >= bits_.size()) bits_.resize(byte + 1);
  }
  void set(std::int64_t i) {
    cover(i);
    bits_.data()[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
  }
  void set_run(std::int64_t from, std::int64_t n);
  void materialise(std::int64_t valid_prefix);
  MutableBuffer bits_;
  std::int64_t nulls_ = 0;
};
}  // namespace detail

// Builds a fixed-width array. A null stores a zero value.
template <class T>
class FixedBuilder {
 public:
  void reserve(std::int64_t n) { values_.reserve(static_cast<std::size_t>(length_ + n) * sizeof(T)); }
  void append(T v) {
    values_.push(v);
    validity_.on_valid(length_++);
  }
  void append_null() {
    values_.push(T{});
    validity_.on_null(length_++);
  }
  void append_nulls(std::int64_t n);
  void append_values(std::span<const T> vs) {
    values_.append(vs.data(), vs.size_bytes());
    validity_.on_valid_run(length_, static_cast<std::int64_t>(vs.size()));
    length_ += static_cast<std::int64_t>(vs.size());
  }
  std::int64_t length() const { return length_; }
  Result<ArrayPtr, std::string> finish();  // the builder starts over afterwards

 protected:
  FixedBuilder(DataType type, std::int64_t capacity) : type_(std::move(type)) { reserve(capacity); }

 private:
  DataType type_;
  MutableBuffer values_;
  detail::Validity validity_;
  std::int64_t length_ = 0;
};
extern template class FixedBuilder<std::int32_t>;
extern template class FixedBuilder<std::int64_t>;
extern template class FixedBuilder<std::uint32_t>;
extern template class FixedBuilder<double>;

struct Int32Builder : FixedBuilder<std::int32_t> {
  explicit Int32Builder(std::int64_t capacity = 0) : FixedBuilder(DataType::int32(), capacity) {}
};
struct Int64Builder : FixedBuilder<std::int64_t> {
  explicit Int64Builder(std::int64_t capacity = 0) : FixedBuilder(DataType::int64(), capacity) {}
};
struct UInt32Builder : FixedBuilder<std::uint32_t> {
  explicit UInt32Builder(std::int64_t capacity = 0) : FixedBuilder(DataType::uint32(), capacity) {}
};
struct Float64Builder : FixedBuilder<double> {
  explicit Float64Builder(std::int64_t capacity = 0) : FixedBuilder(DataType::float64(), capacity) {}
};
// Values are days since 1970-01-01.
struct Date32Builder : FixedBuilder<std::int32_t> {
  explicit Date32Builder(std::int64_t capacity = 0) : FixedBuilder(DataType::date32(), capacity) {}
};
// Values count `unit`s since 1970-01-01T00:00:00 (UTC when a zone is given).
struct TimestampBuilder : FixedBuilder<std::int64_t> {
  explicit TimestampBuilder(TimeUnit unit, std::string tz = {}, std::int64_t capacity = 0)
      : FixedBuilder(DataType::timestamp(unit, std::move(tz)), capacity) {}
};
struct DurationBuilder : FixedBuilder<std::int64_t> {
  explicit DurationBuilder(TimeUnit unit, std::int64_t capacity = 0)
      : FixedBuilder(DataType::duration(unit), capacity) {}
};

class BooleanBuilder {
 public:
  explicit BooleanBuilder(std::int64_t capacity = 0) { reserve(capacity); }
  void reserve(std::int64_t n) { bits_.reserve(static_cast<std::size_t>((length_ + n + 7) / 8)); }
  void append(bool v) {
    std::size_t byte = static_cast<std::size_t>(length_ >> 3);
    if (byte >= bits_.size()) bits_.resize(byte + 1);
    if (v) bits_.data()[byte] |= static_cast<std::uint8_t>(1u << (length_ & 7));
    validity_.on_valid(length_++);
  }
  void append_null() {
    std::size_t byte = static_cast<std::size_t>(length_ >> 3);
    if (byte >= bits_.size()) bits_.resize(byte + 1);
    validity_.on_null(length_++);
  }
  void append_nulls(std::int64_t n);
  std::int64_t length() const { return length_; }
  Result<ArrayPtr, std::string> finish();

 private:
  MutableBuffer bits_;
  detail::Validity validity_;
  std::int64_t length_ = 0;
};

// Builds a utf8 array. Text past the 32-bit offset limit is refused: the
// builder stops storing and finish() fails with kStringLimitText.
class Utf8Builder {
 public:
  explicit Utf8Builder(std::int64_t capacity = 0, std::int64_t byte_capacity = 0);
  void reserve(std::int64_t n) { offsets_.reserve(static_cast<std::size_t>(length_ + n + 1) * 4); }
  void reserve_bytes(std::int64_t n) { data_.reserve(data_.size() + static_cast<std::size_t>(n)); }
  void append(std::string_view s) {
    if (static_cast<std::int64_t>(s.size()) > kMaxStringBytes - static_cast<std::int64_t>(data_.size())) {
      overflow_ = true;
      return;
    }
    data_.append(s.data(), s.size());
    offsets_.push(static_cast<std::int32_t>(data_.size()));
    validity_.on_valid(length_++);
  }
  void append_null() {
    offsets_.push(static_cast<std::int32_t>(data_.size()));
    validity_.on_null(length_++);
  }
  void append_nulls(std::int64_t n);
  std::int64_t length() const { return length_; }
  bool overflowed() const { return overflow_; }
  Result<ArrayPtr, std::string> finish();

 private:
  MutableBuffer offsets_, data_;
  detail::Validity validity_;
  std::int64_t length_ = 0;
  bool overflow_ = false;
};

// Builds a dictionary<int32, utf8> array: each distinct text is stored once,
// in the order of first appearance, and a row's key is that text's position.
class DictionaryBuilder {
 public:
  explicit DictionaryBuilder(std::int64_t capacity = 0) : keys_(capacity) {}
  void reserve(std::int64_t n) { keys_.reserve(n); }
  void append(std::string_view s);
  void append_null() { keys_.append_null(); }
  std::int64_t length() const { return keys_.length(); }
  Result<ArrayPtr, std::string> finish();

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  Int32Builder keys_;
  Utf8Builder values_;
  std::unordered_map<std::string, std::int32_t, Hash, std::equal_to<>> index_;
};

// ---------------------------------------------------------------- batches

struct Field {
  // Shared, not copied, into every batch and export: a sheet whose header
  // repeats one long text holds it once.
  SharedText name;
  DataType type;
  bool nullable = true;
};

// Schema-level metadata, in order.
using Metadata = std::vector<std::pair<std::string, std::string>>;

struct Schema {
  std::vector<Field> fields;
  Metadata metadata;
};

// Columns of equal length under a schema. Columns are shared, never copied, so
// one array can sit in several batches.
class RecordBatch {
 public:
  // The row count is the columns' common length (0 without columns).
  static Result<RecordBatch, std::string> make(Schema schema, std::vector<ArrayPtr> columns);
  // With the row count given, as a batch without columns needs.
  static Result<RecordBatch, std::string> make(Schema schema, std::vector<ArrayPtr> columns, std::int64_t num_rows);

  const Schema& schema() const { return schema_; }
  const std::vector<ArrayPtr>& columns() const { return columns_; }
  std::int64_t num_rows() const { return num_rows_; }

 private:
  Schema schema_;
  std::vector<ArrayPtr> columns_;
  std::int64_t num_rows_ = 0;
};

// ---------------------------------------------------------------- export
// Each export fills `out` (which must not hold live data) with a struct whose
// release callback owns references to the exported data; nothing is copied.
// On failure `out` is left released (release == null). Names and metadata must
// not hold NUL bytes, which the C strings of the interface cannot carry.

Result<Unit, std::string> export_field(const Field& field, ArrowSchema* out);
// A schema as the C interface carries it: an unnamed, non-nullable struct
// ("+s") whose children are the fields, with the schema metadata.
Result<Unit, std::string> export_schema(const Schema& schema, ArrowSchema* out);
Result<Unit, std::string> export_array(const ArrayPtr& array, ArrowArray* out);
// A batch as one struct array whose children are the columns.
Result<Unit, std::string> export_batch(const RecordBatch& batch, ArrowArray* out);
// A stream that yields this one batch, then ends.
Result<Unit, std::string> export_stream(RecordBatch batch, ArrowArrayStream* out);

}  // namespace movir::arrow
