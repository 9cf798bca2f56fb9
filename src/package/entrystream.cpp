#include "package/entrystream.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "package/zipmin.h"
#include "util/cancel.h"

namespace movir::package {

using namespace movir::ooxml;

namespace {

// Text made between two looks at the stop: a few milliseconds of inflating.
constexpr std::size_t kSlice = std::size_t{8} << 20;

// Copies a stored payload into `out` a slice at a time; its CRC-32.
template <class Buffer>
std::uint32_t copy_sliced(std::string_view payload, Buffer& out) {
  out.clear();
  out.reserve(payload.size());
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < payload.size(); at += kSlice) {
    cancel::checkpoint();
    const std::string_view slice = payload.substr(at, kSlice);
    out.insert(out.end(), slice.begin(), slice.end());
    crc = crc32_of(slice, crc);
  }
  return crc;
}

// Inflates a raw Deflate payload into `out` a slice at a time, room for
// `reserve` bytes made first; the text's CRC-32, or nullopt when the stream
// does not inflate to its end within `limit` bytes.
template <class Buffer>
std::optional<std::uint32_t> inflate_sliced(std::string_view payload, std::uint64_t reserve, std::uint64_t limit,
                                            Buffer& out) {
  auto z = std::make_unique<inflate_state>();
  isal_inflate_init(z.get());
  z->crc_flag = ISAL_GZIP_NO_HDR;
  out.clear();
  // A byte more than the text expected, so that its end shows without the
  // buffer growing: growing copies all the text made so far.
  out.reserve(static_cast<std::size_t>(reserve) + 1);
  std::uint64_t consumed = 0;
  while (z->block_state != ISAL_BLOCK_FINISH) {
    cancel::checkpoint();
    const std::size_t used = out.size();
    if (used > limit) return std::nullopt;
    // Room for one byte past the limit, so that a longer text shows; the
    // room reserved is filled before the buffer grows past it.
    std::size_t slice = static_cast<std::size_t>(std::min<std::uint64_t>(kSlice, limit + 1 - used));
    if (used < out.capacity()) slice = std::min(slice, out.capacity() - used);
    out.resize(used + slice);
    std::size_t got = 0;
    while (got < slice && z->block_state != ISAL_BLOCK_FINISH) {
      z->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(payload.data() + consumed));
      z->avail_in = static_cast<std::uint32_t>(std::min<std::uint64_t>(payload.size() - consumed, UINT32_MAX));
      z->next_out = reinterpret_cast<std::uint8_t*>(out.data() + used + got);
      z->avail_out = static_cast<std::uint32_t>(std::min(slice - got, kInflateCallText));
      const std::uint32_t in_before = z->avail_in, out_before = z->avail_out;
      const int r = isal_inflate(z.get());
      consumed += in_before - z->avail_in;
      got += out_before - z->avail_out;
      // A call that moves nothing short of the end: the payload ended inside
      // the stream.
      const bool stuck = in_before == z->avail_in && out_before == z->avail_out;
      if (r != ISAL_DECOMP_OK || (stuck && z->block_state != ISAL_BLOCK_FINISH)) return std::nullopt;
    }
    out.resize(used + got);
  }
  if (out.size() > limit) return std::nullopt;
  return z->crc;
}

// Whether an entry is worth reading in slices.
bool large(std::string_view payload, std::uint64_t declared) { return payload.size() > kSlice || declared > kSlice; }

template <class Buffer>
Result<Buffer, TurboError> read_checked_in_slices(std::string_view part, const LocatedEntry& e,
                                                  Result<Buffer, TurboError> (*whole)(std::string_view,
                                                                                      const LocatedEntry&)) {
  if (!large(e.payload, e.uncompressed_size)) return whole(part, e);
  Buffer out;
  std::optional<std::uint32_t> crc;
  if (e.method == 0 && e.payload.size() == e.uncompressed_size) {
    crc = copy_sliced(e.payload, out);
  } else if (e.method == 8 && deflate_room(e.payload.size(), e.uncompressed_size)) {
    crc = inflate_sliced(e.payload, e.uncompressed_size, e.uncompressed_size, out);
  }
  if (crc && *crc == e.crc32 && out.size() == e.uncompressed_size) return out;
  out = Buffer();  // let go of it before the whole read takes its own
  return whole(part, e);
}

// Whether a strict inflater (zlib) refuses the payload as Deflate, output
// discarded and its first `cap` + 1 bytes enough: text past `cap` is a
// disagreement with the listing, not a malformed stream.
bool strict_refuses(std::string_view payload, std::uint64_t cap) {
  z_stream z{};
  if (const int init = inflateInit2(&z, -15); init != Z_OK) {
    if (init == Z_MEM_ERROR) throw std::bad_alloc();
    return true;
  }
  std::vector<unsigned char> scratch(std::size_t{64} << 10);
  std::uint64_t consumed = 0, produced = 0;
  int r = Z_OK;
  while (r == Z_OK && produced <= cap) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data() + consumed));
    z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(payload.size() - consumed, UINT_MAX));
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    const uInt in_before = z.avail_in;
    r = inflate(&z, Z_NO_FLUSH);
    consumed += in_before - z.avail_in;
    produced += scratch.size() - z.avail_out;
    // Nothing left to feed while the stream goes on: the payload is truncated.
    if (r == Z_OK && consumed >= payload.size() && z.avail_out > 0) r = Z_BUF_ERROR;
  }
  inflateEnd(&z);
  return produced <= cap && r != Z_STREAM_END;
}

}  // namespace

// ISA-L's state (about 85 KiB of decode tables and history) lives on the heap
// and holds no resources of its own, so nothing needs releasing on an error.
struct EntryStream::Inflater {
  inflate_state z{};
};

EntryStream::EntryStream(EntryStream&&) noexcept = default;
EntryStream& EntryStream::operator=(EntryStream&&) noexcept = default;
EntryStream::~EntryStream() = default;

Result<EntryStream, TurboError> EntryStream::open(std::string_view part, const LocatedEntry& entry) {
  EntryStream s;
  s.part_ = part;
  s.payload_ = entry.payload;
  s.declared_ = entry.uncompressed_size;
  s.listed_crc_ = entry.crc32;
  if (entry.method == 0) {
    if (entry.payload.size() != entry.uncompressed_size)
      return err(size_error(part, entry.uncompressed_size, entry.payload.size()));
    return s;
  }
  if (entry.method != 8)
    return err(TurboError::inflate("unsupported compression method " + std::to_string(entry.method)));
  // The same refusal of a forged declaration as the whole read's.
  if (auto room = deflate_room(entry.payload.size(), entry.uncompressed_size); !room)
    return err(std::move(room).error());
  s.z_ = std::make_unique<Inflater>();
  isal_inflate_init(&s.z_->z);
  // Raw Deflate (a zip entry has no wrapper), the CRC-32 of the output summed
  // by the inflater as it writes it.
  s.z_->z.crc_flag = ISAL_GZIP_NO_HDR;
  return s;
}

Result<Unit, TurboError> EntryStream::finish(std::uint32_t crc) {
  ended_ = true;
  if (produced_ == declared_ && crc == listed_crc_) return Unit{};
  if (z_ && strict_refuses(payload_, declared_)) return err(TurboError::inflate("BadData"));
  if (produced_ != declared_) return err(size_error(part_, declared_, produced_));
  return err(checksum_error(part_));
}

Result<bool, TurboError> EntryStream::read(std::string& out, std::size_t max) {
  max = std::max<std::size_t>(max, 1);
  const std::size_t old = out.size();
  out.resize(old + max);
  auto got = read(out.data() + old, max);
  out.resize(old + (got ? *got : 0));
  if (!got) return err(std::move(got).error());
  return *got > 0;
}

Result<std::size_t, TurboError> EntryStream::read(char* out, std::size_t max) {
  if (ended_) return std::size_t{0};
  max = std::max<std::size_t>(max, 1);
  if (!z_) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(max, payload_.size() - consumed_));
    if (take == 0) {
      if (auto done = finish(stored_crc_); !done) return err(std::move(done).error());
      return std::size_t{0};
    }
    std::memcpy(out, payload_.data() + consumed_, take);
    stored_crc_ = crc32_of(std::string_view(out, take), stored_crc_);
    consumed_ += take;
    produced_ += take;
    return take;
  }
  inflate_state& z = z_->z;
  // One byte past the declared size is asked for, so that text longer than
  // declared is caught as soon as it passes, as the whole read catches it.
  const std::uint64_t room = declared_ - std::min(declared_, produced_) + 1;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({max, room, UINT32_MAX}));
  std::size_t got = 0;
  bool bad = false;
  while (got < want && z.block_state != ISAL_BLOCK_FINISH) {
    const std::uint64_t left_in = payload_.size() - consumed_;
    z.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(payload_.data() + consumed_));
    z.avail_in = static_cast<std::uint32_t>(std::min<std::uint64_t>(left_in, UINT32_MAX));
    z.next_out = reinterpret_cast<std::uint8_t*>(out + got);
    z.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(want - got, kInflateCallText));
    const std::uint32_t in_before = z.avail_in, out_before = z.avail_out;
    const int r = isal_inflate(&z);
    consumed_ += in_before - z.avail_in;
    got += out_before - z.avail_out;
    if (r != ISAL_DECOMP_OK) {
      bad = true;
      break;
    }
    // The inflater keeps a few bytes of input and output of its own, so a
    // truncated stream shows only as a call that moves nothing: the payload
    // has ended inside the stream.
    if (in_before == z.avail_in && out_before == z.avail_out && z.block_state != ISAL_BLOCK_FINISH) {
      bad = true;
      break;
    }
  }
  produced_ += got;
  if (produced_ > declared_) return err(size_error(part_, declared_, produced_));
  if (bad) return err(TurboError::inflate("BadData"));
  if (z.block_state == ISAL_BLOCK_FINISH)
    if (auto done = finish(z.crc); !done) return err(std::move(done).error());
  return got;
}

Result<mem::ByteVec, TurboError> read_entry_in_slices(std::string_view part, const LocatedEntry& entry) {
  return read_checked_in_slices<mem::ByteVec>(part, entry, &read_entry);
}

Result<std::string, TurboError> read_entry_text_in_slices(std::string_view part, const LocatedEntry& entry) {
  return read_checked_in_slices<std::string>(part, entry, &read_entry_text);
}

Result<std::optional<mem::ByteVec>, TurboError> read_zip_entry_in_slices(std::string_view zip, std::string_view name) {
  return read_zip_entry_with(zip, name, &read_entry_in_slices);
}

Result<mem::ByteVec, TurboError> inflate_entry_in_slices(std::uint16_t method, std::string_view payload,
                                                         std::uint64_t declared_size, std::uint32_t listed_crc,
                                                         std::uint32_t& crc) {
  if (large(payload, declared_size)) {
    mem::ByteVec out;
    std::optional<std::uint32_t> got;
    if (method == 0) {
      got = copy_sliced(payload, out);
    } else if (method == 8) {
      // The whole read's room: the declared size, or the retry's when the
      // declaration is missing or implausibly small.
      if (auto room = deflate_room(payload.size(), declared_size))
        got = inflate_sliced(payload, room->first, std::max(room->first, room->retry), out);
    }
    // A text that disagrees with the listing is left to the whole read, whose
    // inflater is the one that judges a malformed stream.
    if (got && *got == listed_crc) {
      crc = *got;
      return out;
    }
  }
  auto whole = inflate_entry_whole(method, payload, declared_size);
  if (whole) crc = crc32_of(as_text(*whole));
  return whole;
}

std::uint32_t crc32_in_slices(std::string_view bytes) {
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
    cancel::checkpoint();
    crc = crc32_of(bytes.substr(at, kSlice), crc);
  }
  return crc;
}

}  // namespace movir::package
