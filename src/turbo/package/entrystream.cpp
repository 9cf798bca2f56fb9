#include "turbo/package/entrystream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace movir::turbo {

// zlib keeps pointers into its own state, so the stream never moves.
struct EntryStream::Inflater {
  z_stream z{};
  bool live = false;
  ~Inflater() {
    if (live) inflateEnd(&z);
  }
};

EntryStream::EntryStream(EntryStream&&) noexcept = default;
EntryStream& EntryStream::operator=(EntryStream&&) noexcept = default;
EntryStream::~EntryStream() = default;

Result<EntryStream, TurboError> EntryStream::open(std::uint16_t method, std::string_view payload,
                                                  std::uint64_t declared) {
  EntryStream s;
  s.payload_ = payload;
  if (method == 0) return s;
  if (method != 8) return err(TurboError::inflate("unsupported compression method " + std::to_string(method)));
  // Deflate expands at most about 1032:1; a larger declaration is a forged
  // header and must not drive the reading.
  const std::uint64_t n = payload.size();
  const std::uint64_t bound = n > (UINT64_MAX - 65536) / 1032 ? UINT64_MAX : n * 1032 + 65536;
  if (declared > bound)
    return err(TurboError::inflate("declared size " + std::to_string(declared) + " exceeds what " +
                                   std::to_string(n) + " compressed bytes can inflate to"));
  // The room a whole read gives the entry: its declared size, and when that
  // is missing or implausibly small, eight times the payload (64 KiB at least).
  const std::uint64_t first = declared > 0 ? declared : 1;
  const bool small = n >= (std::uint64_t{1} << 62) || first < 4 * n;
  s.cap_ = (declared == 0 || small) ? std::max(first, std::max<std::uint64_t>(8 * n, 65536)) : first;
  s.z_ = std::make_unique<Inflater>();
  if (inflateInit2(&s.z_->z, -15) != Z_OK) return err(TurboError::inflate("BadData"));
  s.z_->live = true;
  return s;
}

Result<bool, TurboError> EntryStream::read(std::string& out, std::size_t max) {
  if (ended_) return false;
  max = std::max<std::size_t>(max, 1);
  if (!z_) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(max, payload_.size() - consumed_));
    if (take == 0) {
      ended_ = true;
      return false;
    }
    out.append(payload_.substr(consumed_, take));
    consumed_ += take;
    produced_ += take;
    return true;
  }
  z_stream& z = z_->z;
  // One byte past the cap is asked for, so that an entry longer than its
  // room is caught as the whole read catches it.
  const std::uint64_t room = cap_ - std::min(cap_, produced_) + 1;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({max, room, UINT_MAX}));
  const std::size_t old = out.size();
  out.resize(old + want);
  std::size_t got = 0;
  int r = Z_OK;
  while (got < want) {
    const std::uint64_t left_in = payload_.size() - consumed_;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload_.data() + consumed_));
    z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(left_in, UINT_MAX));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + old + got);
    z.avail_out = static_cast<uInt>(want - got);
    const uInt in_before = z.avail_in, out_before = z.avail_out;
    r = inflate(&z, Z_NO_FLUSH);
    consumed_ += in_before - z.avail_in;
    got += out_before - z.avail_out;
    if (r == Z_STREAM_END) break;
    if (r != Z_OK) break;  // Z_BUF_ERROR: the payload ended inside the stream
    if (z.avail_in == 0 && consumed_ >= payload_.size() && z.avail_out > 0) {
      r = Z_BUF_ERROR;
      break;
    }
  }
  out.resize(old + got);
  produced_ += got;
  if (produced_ > cap_) return err(TurboError::inflate("InsufficientSpace"));
  if (r == Z_STREAM_END) {
    ended_ = true;
    return got > 0;
  }
  if (r != Z_OK) return err(TurboError::inflate("BadData"));
  return true;
}

}  // namespace movir::turbo
