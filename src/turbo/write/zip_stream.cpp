// The zip writer that streams entries into a seekable file, patching each
// local header in place once the entry's sizes are known.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "turbo/write/zip.h"
#include "util/oserror.h"
#include "util/pool.h"

namespace movir::turbo::write {

namespace {

constexpr std::uint64_t k32Max = 0xFFFFFFFFull;


// Writes the whole slice and advances the stream's position.
IoResult write_all(ZipStreamWriter& w, const void* data, std::size_t n) {
  // On failure the position is left unchanged even if part of the slice reached the file.
  if (auto r = write_all_fd(w.fd, data, n); !r) return r;
  w.position += n;
  return Unit{};
}

IoResult seek_to(ZipStreamWriter& w, std::uint64_t offset) {
  if (::lseek(w.fd, static_cast<off_t>(offset), SEEK_SET) < 0) return err(errno_error(errno));
  w.position = offset;
  return Unit{};
}

// Stores the low n bytes of v, least significant first, whatever the host's byte order: 0x04034B50
// with n = 4 becomes 50 4B 03 04.
void le(unsigned char* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Text gathered before whole pieces are compressed and written: enough to
// keep every core busy, and never less than the size from which an entry is
// compressed in pieces at all.
std::size_t stream_batch() {
  return std::max(kPieceDeflateMin, 2 * pool::concurrency() * kDeflatePiece);
}

// Compresses and writes the whole pieces at the front of the buffer. At least
// one byte stays, so that the final piece is the one an in-memory build of the
// same text ends with.
IoResult write_whole_pieces(ZipStreamWriter& w, ZipStreamWriter::OpenEntry& e) {
  // The - 1 holds back a full piece when the size is an exact multiple: three pieces' worth of
  // text compresses two and keeps the third. The buffer must not be empty, or the subtraction
  // would wrap.
  const std::size_t whole = (e.buffer.size() - 1) / kDeflatePiece * kDeflatePiece;
  const std::string_view text(e.buffer.data(), whole);
  std::string out;
  // The false marks these pieces as not the last, so the DEFLATE stream stays open for the text
  // still to come.
  deflate_pieces(text, e.window, false, w.level, out);
  if (auto r = write_all(w, out.data(), out.size()); !r) return r;
  e.written += out.size();
  e.piecewise = true;
  const std::size_t keep = std::min(kDeflateWindow, whole);
  // The tail of the compressed text becomes the history for the next batch. It has to be copied
  // before the erase, because `text` points into the buffer.
  e.window.assign(text.substr(whole - keep));
  e.buffer.erase(0, whole);
  return Unit{};
}

}  // namespace

ZipStreamWriter zip_stream_new(int fd) {
  ZipStreamWriter w;
  w.fd = fd;
  return w;
}

// Finishes any entry still open, then writes a local header with CRC and sizes to be patched
// later. Space for the 64-bit sizes is reserved up front, since the header cannot grow once data
// follows it.
IoResult zip_stream_start_entry(ZipStreamWriter& w, std::string_view name, std::uint16_t method) {
  if (auto r = zip_stream_finish_entry(w); !r) return r;
  ZipStreamWriter::OpenEntry e;
  e.name.assign(name);
  e.local_header_offset = w.position;
  e.method = method;
  // 30 fixed bytes, the name, then a 20-byte ZIP64 extra field: 4 bytes of id and length and 16
  // for the two sizes.
  std::string header(30 + name.size() + 20, '\0');
  auto* h = reinterpret_cast<unsigned char*>(header.data());
  le(h, 0x04034B50, 4);
  le(h + 4, 45, 2);
  le(h + 8, method, 2);
  le(h + 18, 0xFFFFFFFFu, 4);
  le(h + 22, 0xFFFFFFFFu, 4);
  le(h + 26, name.size(), 2);
  le(h + 28, 20, 2);
  std::copy(name.begin(), name.end(), header.begin() + 30);
  le(h + 30 + name.size(), 0x0001, 2);
  le(h + 32 + name.size(), 16, 2);
  if (auto r = write_all(w, header.data(), header.size()); !r) return r;
  w.open = std::move(e);
  return Unit{};
}

IoResult zip_stream_write(ZipStreamWriter& w, std::string_view bytes) {
  if (!w.open) return err(IoError{0, "no active entry"});
  auto& e = *w.open;
  // CRC and uncompressed size run over the plain text as it arrives, so they do not depend on how
  // the text is later cut or compressed.
  e.crc = crc32(bytes, e.crc);
  e.uncompressed += bytes.size();
  if (e.method == 8) {
    e.buffer.append(bytes);
    if (e.buffer.size() >= stream_batch()) return write_whole_pieces(w, e);
    return Unit{};
  }
  if (auto r = write_all(w, bytes.data(), bytes.size()); !r) return r;
  e.written += bytes.size();
  return Unit{};
}

// Writes what is still buffered, then goes back to patch the local header and returns to the end
// of the data. Does nothing when no entry is open. The entry is taken out of `w` first, so a
// failure here does not leave it open for a second attempt.
IoResult zip_stream_finish_entry(ZipStreamWriter& w) {
  if (!w.open) return Unit{};
  ZipStreamWriter::OpenEntry e = std::move(*w.open);
  w.open.reset();
  std::uint16_t method = 0;
  // A stored entry's bytes are already in the file, so its count is final here.
  std::uint64_t compressed = e.written;
  if (e.method == 8 && e.piecewise) {
    std::string out;
    deflate_pieces(e.buffer, e.window, true, w.level, out);
    std::string().swap(e.buffer);
    method = 8;
    compressed += out.size();
    if (auto r = write_all(w, out.data(), out.size()); !r) return r;
  } else if (e.method == 8) {
    std::uint32_t crc = 0;
    DeflatedData d = deflate_large_entry(std::string_view(e.buffer), w.level, crc);
    std::string().swap(e.buffer);
    method = d.method;
    compressed = d.bytes.size();
    if (auto r = write_all(w, d.bytes.data(), d.bytes.size()); !r) return r;
  }
  const std::uint64_t end = w.position;
  const std::uint64_t h = e.local_header_offset;
  unsigned char buf[16];
  // Only an entry that asked for compression but ended up stored differs here; the header already
  // on disk must then name method 0.
  if (method != e.method) {
    if (auto r = seek_to(w, h + 8); !r) return r;
    le(buf, method, 2);
    if (auto r = write_all(w, buf, 2); !r) return r;
  }
  if (auto r = seek_to(w, h + 14); !r) return r;
  le(buf, e.crc, 4);
  // The 32-bit field saturates: 5,000,000,000 is written as 0xFFFFFFFF, and the real value is read
  // from the extra field patched below.
  le(buf + 4, compressed >= k32Max ? 0xFFFFFFFFu : compressed, 4);
  le(buf + 8, e.uncompressed >= k32Max ? 0xFFFFFFFFu : e.uncompressed, 4);
  if (auto r = write_all(w, buf, 12); !r) return r;
  // 30 + name length + 4 skips the extra field's id and length; ZIP64 puts the uncompressed size
  // before the compressed one.
  if (auto r = seek_to(w, h + 34 + e.name.size()); !r) return r;
  le(buf, e.uncompressed, 8);
  le(buf + 8, compressed, 8);
  if (auto r = write_all(w, buf, 16); !r) return r;
  // Without this the next header would overwrite this entry's data.
  if (auto r = seek_to(w, end); !r) return r;
  ZipEntry done;
  done.name = std::move(e.name);
  done.compressed_size = compressed;
  done.uncompressed_size = e.uncompressed;
  done.local_header_offset = h;
  done.crc32 = e.crc;
  done.method = method;
  w.entries.push_back(std::move(done));
  return Unit{};
}

IoResult zip_stream_add_entry(ZipStreamWriter& w, std::string_view name, std::string_view bytes, std::uint16_t method) {
  if (auto r = zip_stream_start_entry(w, name, method); !r) return r;
  if (auto r = zip_stream_write(w, bytes); !r) return r;
  return zip_stream_finish_entry(w);
}

// Consumes the writer: on success the caller receives the still open descriptor and must close it,
// on failure it is closed here.
Result<int, IoError> zip_stream_finish(ZipStreamWriter&& w) {
  auto fail = [&](IoError e) -> Result<int, IoError> {
    ::close(w.fd);
    w.fd = -1;
    w.entries.clear();
    return err(std::move(e));
  };
  if (auto r = zip_stream_finish_entry(w); !r) return fail(std::move(r.error()));
  std::string tail;
  // The position is now the end of the last entry, which is where the directory begins.
  append_central_directory(tail, w.entries, w.position);
  w.entries.clear();
  if (auto r = write_all(w, tail.data(), tail.size()); !r) return fail(std::move(r.error()));
  int fd = w.fd;
  w.fd = -1;
  return fd;
}

IoError errno_error(int code) { return IoError{code, os_error_text(code)}; }

IoResult write_all_fd(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return err(errno_error(errno));
    }
    // A zero return for a non-empty request would otherwise loop forever; there is no errno to
    // report, hence code 0.
    if (k == 0) return err(IoError{0, "failed to write whole buffer"});
    // write may accept fewer bytes than asked, so the loop continues with the rest.
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return Unit{};
}

}  // namespace movir::turbo::write
