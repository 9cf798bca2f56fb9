#include "package/entrystream.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdint>
#include <new>
#include <vector>

#include "package/zipmin.h"

namespace movir::package {

using namespace movir::ooxml;

namespace {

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

}  // namespace movir::package
