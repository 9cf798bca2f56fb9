// Export of schemas, arrays, batches and one-batch streams through the Arrow
// C data interface. Every exported struct owns a private record holding
// references to the data it points at; its release callback releases the
// children that were not moved out, drops the record and marks the struct
// released. Callbacks are reached from foreign code and never throw.
#include <cerrno>
#include <new>

#include "data/arrow.h"

namespace movir::arrow {

namespace {

// ---------------------------------------------------------------- schemas

struct SchemaPrivate {
  // fill_schema hands out raw pointers into these strings, so they must not change once the struct
  // has been filled.
  std::string format, metadata;
  SharedText name;  // shared with the field: a name is never copied to be exported
  // Holds the child structs themselves, while child_ptrs holds their addresses. It is sized once
  // before any address is taken, since a later reallocation would leave child_ptrs dangling.
  std::vector<ArrowSchema> children;
  std::vector<ArrowSchema*> child_ptrs;
  std::unique_ptr<ArrowSchema> dictionary;
};

// Children and dictionary go before the record because their structs are stored inside it. A null
// release means the struct was already released or moved from, so a second call does nothing.
void release_schema(ArrowSchema* s) {
  if (!s || !s->release) return;
  auto* p = static_cast<SchemaPrivate*>(s->private_data);
  for (ArrowSchema* c : p->child_ptrs)
    if (c->release) c->release(c);
  if (p->dictionary && p->dictionary->release) p->dictionary->release(p->dictionary.get());
  delete p;
  s->release = nullptr;
  s->private_data = nullptr;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Metadata in the interface's encoding: an int32 pair count, then per pair
// an int32 length and the bytes of the key, and the same for the value.
Result<std::string, std::string> encode_metadata(const Metadata& md) {
  // One pair "k" = "ab" encodes to 15 bytes: 4 for the count, 4 + 1 for the key and 4 + 2 for the
  // value.
  std::string out;
  auto put = [&](std::int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  if (md.size() > static_cast<std::size_t>(kMaxStringBytes)) return err(std::string("too many metadata entries"));
  put(static_cast<std::int32_t>(md.size()));
  for (const auto& [k, v] : md) {
    if (k.size() > static_cast<std::size_t>(kMaxStringBytes) || v.size() > static_cast<std::size_t>(kMaxStringBytes))
      return err(std::string("metadata entry exceeds the 2147483647-byte limit"));
    put(static_cast<std::int32_t>(k.size()));
    out += k;
    put(static_cast<std::int32_t>(v.size()));
    out += v;
  }
  return out;
}

// Passes ownership of p to out, whose release callback deletes it. Nothing here allocates, so
// callers can give up their unique_ptr in the call itself. Children and dictionary must be in
// place beforehand, as their count and addresses are read now.
void fill_schema(ArrowSchema* out, SchemaPrivate* p, std::int64_t flags) {
  out->format = p->format.c_str();
  out->name = p->name.c_str();
  // The encoded block is length-prefixed and normally contains zero bytes, so it is passed as raw
  // data and not as a C string. Without metadata the pointer is null.
  out->metadata = p->metadata.empty() ? nullptr : p->metadata.data();
  out->flags = flags;
  out->n_children = static_cast<std::int64_t>(p->child_ptrs.size());
  out->children = p->child_ptrs.empty() ? nullptr : p->child_ptrs.data();
  out->dictionary = p->dictionary.get();
  out->release = release_schema;
  out->private_data = p;
}

Result<Unit, std::string> export_field_into(const Field& field, ArrowSchema* out) {
  // A C string ends at its first NUL, so a consumer would see a shortened name. The message quotes
  // just the part before it.
  if (has_nul(field.name))
    return err("field name holds a NUL byte after \"" + std::string(field.name.c_str()) + "\"");
  // The zone travels inside the format string, which is a C string too.
  if (has_nul(field.type.timezone))
    return err(std::string("time zone of field \"") + std::string(field.name.view()) + "\" holds a NUL byte");
  auto p = std::make_unique<SchemaPrivate>();
  p->format = field.type.format();
  p->name = field.name;
  // For a dictionary column the interface describes the keys in the field's own format and the
  // values in a nested schema, here nullable utf8.
  if (field.type.id == TypeId::Dictionary) {
    auto dict = std::make_unique<SchemaPrivate>();
    dict->format = DataType::utf8().format();
    p->dictionary = std::make_unique<ArrowSchema>();
    fill_schema(p->dictionary.get(), dict.release(), ARROW_FLAG_NULLABLE);
  }
  // Ownership leaves the unique_ptr after the last step that can throw, so an earlier exception
  // frees the record and leaves out unwritten.
  fill_schema(out, p.release(), field.nullable ? ARROW_FLAG_NULLABLE : 0);
  return Unit{};
}

// ---------------------------------------------------------------- arrays

struct ArrayPrivate {
  ArrayPtr array;  // keeps the buffers alive
  // Stored in the record because out->buffers points at this array, which has to live as long as
  // the exported struct. Unused slots stay null.
  const void* buffers[3] = {nullptr, nullptr, nullptr};
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> child_ptrs;
  std::unique_ptr<ArrowArray> dictionary;
};

// Deleting the record drops its reference to the array; the buffers are freed then if nobody else
// shares them.
void release_array(ArrowArray* a) {
  if (!a || !a->release) return;
  auto* p = static_cast<ArrayPrivate*>(a->private_data);
  for (ArrowArray* c : p->child_ptrs)
    if (c->release) c->release(c);
  if (p->dictionary && p->dictionary->release) p->dictionary->release(p->dictionary.get());
  delete p;
  a->release = nullptr;
  a->private_data = nullptr;
}

// The offset is 0 because entry 0 of an array sits at the start of its buffers.
void fill_array(ArrowArray* out, ArrayPrivate* p, std::int64_t length, std::int64_t null_count,
                std::int64_t n_buffers) {
  out->length = length;
  out->null_count = null_count;
  out->offset = 0;
  out->n_buffers = n_buffers;
  out->n_children = static_cast<std::int64_t>(p->child_ptrs.size());
  out->buffers = p->buffers;
  out->children = p->child_ptrs.empty() ? nullptr : p->child_ptrs.data();
  out->dictionary = p->dictionary.get();
  out->release = release_array;
  out->private_data = p;
}

// An absent validity bitmap becomes a null pointer, which the interface allows when there are no
// nulls.
const void* ptr(const BufferPtr& b) { return b ? b->data() : nullptr; }

void export_array_into(const ArrayPtr& a, ArrowArray* out) {
  auto p = std::make_unique<ArrayPrivate>();
  p->array = a;
  std::int64_t n_buffers = 0;
  switch (a->type().id) {
    case TypeId::Null: break;  // the null type has no buffers at all
    case TypeId::Utf8:
      p->buffers[0] = ptr(a->validity());
      p->buffers[1] = ptr(a->values());
      p->buffers[2] = ptr(a->data());
      n_buffers = 3;
      break;
    case TypeId::Dictionary:
      p->dictionary = std::make_unique<ArrowArray>();
      // The values array is exported as a complete struct of its own, with its own reference. If
      // this throws, p still owns everything and out is untouched.
      export_array_into(a->dictionary(), p->dictionary.get());
      // The keys are laid out like a fixed-width column, so validity and values are the two
      // buffers to export.
      [[fallthrough]];
    default:
      p->buffers[0] = ptr(a->validity());
      p->buffers[1] = ptr(a->values());
      n_buffers = 2;
      break;
  }
  std::int64_t length = a->length(), nulls = a->null_count();
  fill_array(out, p.release(), length, nulls, n_buffers);
}

// ---------------------------------------------------------------- streams

struct StreamPrivate {
  RecordBatch batch;
  bool done = false;
  std::string last_error;
};

// Each call builds a fresh schema from the stored batch and consumes nothing, so it can be
// repeated. Exceptions become an errno value here because they must not cross into the foreign
// caller.
int stream_get_schema(ArrowArrayStream* s, ArrowSchema* out) {
  auto* p = static_cast<StreamPrivate*>(s->private_data);
  try {
    auto r = export_schema(p->batch.schema(), out);
    if (r) return 0;
    p->last_error = std::move(r).error();
    return EINVAL;
  } catch (...) {
    p->last_error = "out of memory";
    return ENOMEM;
  }
}

// The first successful call yields the batch, even one of zero rows; later calls return 0 with a
// released array, which marks the end. done is set only after success, so a failed call can be
// tried again.
int stream_get_next(ArrowArrayStream* s, ArrowArray* out) {
  auto* p = static_cast<StreamPrivate*>(s->private_data);
  if (p->done) {
    out->release = nullptr;  // end of stream
    return 0;
  }
  try {
    auto r = export_batch(p->batch, out);
    if (!r) {
      p->last_error = std::move(r).error();
      return EINVAL;
    }
    p->done = true;
    return 0;
  } catch (...) {
    p->last_error = "out of memory";
    return ENOMEM;
  }
}

// The text belongs to the stream: a later failure may replace it and releasing the stream frees
// it.
const char* stream_last_error(ArrowArrayStream* s) {
  auto* p = static_cast<StreamPrivate*>(s->private_data);
  return p->last_error.empty() ? nullptr : p->last_error.c_str();
}

// Arrays already handed out hold their own references to the columns, so they stay valid after the
// stream is gone.
void stream_release(ArrowArrayStream* s) {
  if (!s || !s->release) return;
  delete static_cast<StreamPrivate*>(s->private_data);
  s->release = nullptr;
  s->private_data = nullptr;
}

}  // namespace

Result<Unit, std::string> export_field(const Field& field, ArrowSchema* out) {
  // Set first so that each early return or exception leaves out marked as released, whatever it
  // held before.
  out->release = nullptr;
  return export_field_into(field, out);
}

Result<Unit, std::string> export_schema(const Schema& schema, ArrowSchema* out) {
  out->release = nullptr;
  auto p = std::make_unique<SchemaPrivate>();
  p->format = "+s";
  if (!schema.metadata.empty()) {
    auto md = encode_metadata(schema.metadata);
    if (!md) return err(std::move(md).error());
    p->metadata = std::move(*md);
  }
  const std::size_t n = schema.fields.size();
  // Value-initialised, so each child starts with a null release; the size is final before
  // addresses are taken.
  p->children.resize(n);
  // With the room reserved, push_back cannot throw after a child has been filled. Otherwise that
  // child would be missing from child_ptrs and its record would leak.
  p->child_ptrs.reserve(n);
  // Destroying p frees the child structs but does not call their callbacks. If field 2 fails,
  // fields 0 and 1 are already filled and must be released here.
  auto drop_children = [&] {
    for (ArrowSchema* c : p->child_ptrs) c->release(c);
  };
  try {
    for (std::size_t i = 0; i < n; ++i) {
      auto r = export_field_into(schema.fields[i], &p->children[i]);
      if (!r) {
        drop_children();
        return r;
      }
      p->child_ptrs.push_back(&p->children[i]);
    }
  } catch (...) {
    drop_children();
    throw;
  }
  fill_schema(out, p.release(), 0);
  return Unit{};
}

Result<Unit, std::string> export_array(const ArrayPtr& array, ArrowArray* out) {
  out->release = nullptr;
  if (!array) return err(std::string("no array to export"));
  export_array_into(array, out);
  return Unit{};
}

// The parent record holds no array, since each child keeps its own column alive. The row count is
// passed on separately, so a batch without columns keeps its length.
Result<Unit, std::string> export_batch(const RecordBatch& batch, ArrowArray* out) {
  out->release = nullptr;
  auto p = std::make_unique<ArrayPrivate>();
  const auto& cols = batch.columns();
  p->children.resize(cols.size());
  p->child_ptrs.reserve(cols.size());
  try {
    for (std::size_t i = 0; i < cols.size(); ++i) {
      export_array_into(cols[i], &p->children[i]);
      p->child_ptrs.push_back(&p->children[i]);
    }
  } catch (...) {
    // Only fully exported columns are listed, so each has a callback to call; the one that threw
    // was never filled.
    for (ArrowArray* c : p->child_ptrs) c->release(c);
    throw;
  }
  // A struct array: one (absent) validity buffer, no nulls, the columns as children.
  fill_array(out, p.release(), batch.num_rows(), 0, 1);
  return Unit{};
}

Result<Unit, std::string> export_stream(RecordBatch batch, ArrowArrayStream* out) {
  out->release = nullptr;
  // Check once here that the schema exports, so that a consumer's first call
  // does not meet an error that could have been reported to the caller.
  ArrowSchema probe;
  // The probe needs no initialising, as export_schema clears its release first. On failure it
  // holds nothing to free.
  auto r = export_schema(batch.schema(), &probe);
  if (!r) return r;
  probe.release(&probe);
  auto p = std::make_unique<StreamPrivate>();
  // Moving shares the columns instead of copying them. The record is allocated before out is
  // filled in, so a failed allocation leaves out released.
  p->batch = std::move(batch);
  out->get_schema = stream_get_schema;
  out->get_next = stream_get_next;
  out->get_last_error = stream_last_error;
  out->release = stream_release;
  out->private_data = p.release();
  return Unit{};
}

}  // namespace movir::arrow
