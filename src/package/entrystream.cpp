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

// What a strict inflater (zlib) makes of the whole payload, output discarded:
// null when it reads a complete stream of at most `cap` bytes, else the error
// text a streamed read gives for that failure.
const char* strict_verdict(std::string_view payload, std::uint64_t cap) {
  z_stream z{};
  if (const int init = inflateInit2(&z, -15); init != Z_OK) {
    if (init == Z_MEM_ERROR) throw std::bad_alloc();
    return "BadData";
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
  if (produced > cap) return "InsufficientSpace";
  return r == Z_STREAM_END ? nullptr : "BadData";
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

Result<EntryStream, TurboError> EntryStream::open(std::uint16_t method, std::string_view payload,
                                                  std::uint64_t declared, std::optional<std::uint32_t> listed_crc) {
  EntryStream s;
  s.payload_ = payload;
  s.listed_crc_ = listed_crc;
  if (method == 0) return s;
  if (method != 8) return err(TurboError::inflate("unsupported compression method " + std::to_string(method)));
  // The room a whole read gives the entry, with the same refusal of a forged
  // declaration; the stream may fill the larger of its two tries.
  auto room = deflate_room(payload.size(), declared);
  if (!room) return err(std::move(room).error());
  s.cap_ = std::max(room->first, room->retry);
  s.z_ = std::make_unique<Inflater>();
  isal_inflate_init(&s.z_->z);
  // Raw Deflate (a zip entry has no wrapper); the CRC-32 of the output is
  // kept only when there is a listed one to hold it against.
  s.z_->z.crc_flag = listed_crc ? ISAL_GZIP_NO_HDR : ISAL_DEFLATE;
  return s;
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
      ended_ = true;
      return std::size_t{0};
    }
    std::memcpy(out, payload_.data() + consumed_, take);
    consumed_ += take;
    produced_ += take;
    return take;
  }
  inflate_state& z = z_->z;
  // One byte past the cap is asked for, so that an entry longer than its
  // room is caught as the whole read catches it.
  const std::uint64_t room = cap_ - std::min(cap_, produced_) + 1;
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
  if (produced_ > cap_) return err(TurboError::inflate("InsufficientSpace"));
  if (bad) return err(TurboError::inflate("BadData"));
  if (z.block_state == ISAL_BLOCK_FINISH) {
    if (listed_crc_ && z.crc != *listed_crc_) {
      if (const char* failure = strict_verdict(payload_, cap_)) return err(TurboError::inflate(failure));
    }
    ended_ = true;
    return got;
  }
  return got;
}

}  // namespace movir::package
