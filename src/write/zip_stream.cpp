// The zip writer that streams entries into a seekable file, patching each
// local header in place once the entry's sizes are known.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "util/cancel.h"
#include "util/oserror.h"
#include "util/pool.h"
#include "write/filewrite.h"
#include "write/zip.h"

namespace movir::write {

namespace {

constexpr std::uint64_t k32Max = 0xFFFFFFFFull;


// Writes the whole slice and advances the stream's position.
IoResult write_all(ZipStreamWriter& w, const void* data, std::size_t n) {
  if (auto r = write_all_fd(w.fd, data, n); !r) return r;
  w.position += n;
  return Unit{};
}

IoResult seek_to(ZipStreamWriter& w, std::uint64_t offset) {
  if (::lseek(w.fd, static_cast<off_t>(offset), SEEK_SET) < 0) return err(errno_error(errno));
  w.position = offset;
  return Unit{};
}

void le(unsigned char* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Writes the pieces the entry's compressor has finished since the last call.
IoResult write_finished_pieces(ZipStreamWriter& w, ZipStreamWriter::OpenEntry& e) {
  std::string& out = e.text->out;
  if (out.empty()) return Unit{};
  if (auto r = write_all(w, out.data(), out.size()); !r) return r;
  e.written += out.size();
  out.clear();
  write_back_behind(w.fd, w.written_back, w.position);
  return Unit{};
}

}  // namespace

ZipStreamWriter zip_stream_new(int fd) {
  ZipStreamWriter w;
  w.fd = fd;
  return w;
}

IoResult zip_stream_start_entry(ZipStreamWriter& w, std::string_view name, std::uint16_t method) {
  if (auto r = zip_stream_finish_entry(w); !r) return r;
  ZipStreamWriter::OpenEntry e;
  e.name.assign(name);
  e.local_header_offset = w.position;
  e.method = method;
  if (method == 8) e.text = std::make_unique<TextDeflater>(w.level);
  std::string header(30 + name.size() + 20, '\0');
  auto* h = reinterpret_cast<unsigned char*>(header.data());
  le(h, 0x04034B50, 4);
  le(h + 4, 45, 2);
  le(h + 8, method, 2);
  le(h + 10, kDosTime, 2);
  le(h + 12, kDosDate, 2);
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
  e.uncompressed += bytes.size();
  if (e.text) {
    // A large entry is compressed in pieces on the pool as its text arrives.
    text_deflater_write(*e.text, bytes);
    return write_finished_pieces(w, e);
  }
  e.crc = crc32(bytes, e.crc);
  if (auto r = write_all(w, bytes.data(), bytes.size()); !r) return r;
  e.written += bytes.size();
  return Unit{};
}

IoResult zip_stream_finish_entry(ZipStreamWriter& w) {
  if (!w.open) return Unit{};
  ZipStreamWriter::OpenEntry e = std::move(*w.open);
  w.open.reset();
  std::uint16_t method = 0;
  std::uint64_t compressed = e.written;
  if (e.text) {
    // The pieces finished before the last batch are written first; the rest
    // (or the whole entry, when it never reached a batch) comes back here.
    text_deflater_collect(*e.text);
    if (auto r = write_finished_pieces(w, e); !r) return r;
    DeflatedData d = text_deflater_finish(*e.text, e.crc);
    e.text.reset();
    method = d.method;
    compressed = e.written + d.bytes.size();
    if (auto r = write_all(w, d.bytes.data(), d.bytes.size()); !r) return r;
  }
  const std::uint64_t end = w.position;
  const std::uint64_t h = e.local_header_offset;
  unsigned char buf[16];
  if (method != e.method) {
    if (auto r = seek_to(w, h + 8); !r) return r;
    le(buf, method, 2);
    if (auto r = write_all(w, buf, 2); !r) return r;
  }
  if (auto r = seek_to(w, h + 14); !r) return r;
  le(buf, e.crc, 4);
  le(buf + 4, compressed >= k32Max ? 0xFFFFFFFFu : compressed, 4);
  le(buf + 8, e.uncompressed >= k32Max ? 0xFFFFFFFFu : e.uncompressed, 4);
  if (auto r = write_all(w, buf, 12); !r) return r;
  if (auto r = seek_to(w, h + 34 + e.name.size()); !r) return r;
  le(buf, e.uncompressed, 8);
  le(buf + 8, compressed, 8);
  if (auto r = write_all(w, buf, 16); !r) return r;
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

Result<int, IoError> zip_stream_finish(ZipStreamWriter&& w) {
  auto fail = [&](IoError e) -> Result<int, IoError> {
    ::close(w.fd);
    w.fd = -1;
    w.entries.clear();
    return err(std::move(e));
  };
  if (auto r = zip_stream_finish_entry(w); !r) return fail(std::move(r.error()));
  std::string tail;
  append_central_directory(tail, w.entries, w.position);
  w.entries.clear();
  if (auto r = write_all(w, tail.data(), tail.size()); !r) return fail(std::move(r.error()));
  int fd = w.fd;
  w.fd = -1;
  return fd;
}

IoError errno_error(int code) { return IoError{code, os_error_text(code)}; }

namespace {

// How long a write into a full pipe waits before it looks at its stop again.
constexpr int kBlockedSliceMs = 20;

// Moves all n bytes of `fd` through step (a read or a write of up to k bytes
// at a position), retrying after interruptions unless they stop the call; a
// step that moves nothing is an error with the given text. A pipe or device
// is written without blocking (see write_into_special): while its reader
// does not take more, the write waits a slice at a time, looking at the
// call's stop between slices, so that Ctrl-C ends the wait on any thread.
template <class Byte, class Step>
IoResult move_all(int fd, Byte* p, std::size_t n, std::uint64_t at, const char* stalled, Step step) {
  while (n > 0) {
    const ssize_t k = step(p, n, at);
    if (k < 0) {
      if (errno == EINTR) {
        cancel::checkpoint_now();
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd ready{fd, POLLOUT, 0};
        (void)::poll(&ready, 1, kBlockedSliceMs);
        cancel::checkpoint();
        continue;
      }
      return err(errno_error(errno));
    }
    if (k == 0) return err(IoError{0, stalled});
    p += k;
    n -= static_cast<std::size_t>(k);
    at += static_cast<std::uint64_t>(k);
  }
  return Unit{};
}

}  // namespace

void write_back_behind(int fd, std::uint64_t& written_back, std::uint64_t position) {
  if (position - written_back < kWritebackBytes) return;
  start_writeback(fd, written_back, position - written_back);
  written_back = position;
}

IoResult write_all_fd(int fd, const void* data, std::size_t n) {
  return move_all(fd, static_cast<const char*>(data), n, 0, "failed to write whole buffer",
                  [fd](const char* p, std::size_t k, std::uint64_t) { return ::write(fd, p, k); });
}

IoResult pwrite_all(int fd, const void* data, std::size_t n, std::uint64_t at) {
  return move_all(fd, static_cast<const char*>(data), n, at, "failed to write whole buffer",
                  [fd](const char* p, std::size_t k, std::uint64_t o) { return ::pwrite(fd, p, k, static_cast<off_t>(o)); });
}

IoResult pread_all(int fd, void* data, std::size_t n, std::uint64_t at) {
  return move_all(fd, static_cast<char*>(data), n, at, "failed to read back whole buffer",
                  [fd](char* p, std::size_t k, std::uint64_t o) { return ::pread(fd, p, k, static_cast<off_t>(o)); });
}

}  // namespace movir::write
