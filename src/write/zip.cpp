/*
 * Turns named parts into zip entries and lays them out as an archive, either in one string or
 * through a file descriptor. A ZipEntry gets its checksum, method, sizes and bytes first; the
 * layout step then sets its local header offset, writes header and data, drops the data and keeps
 * the rest for the central directory, which must come last. On the file route, `position` also
 * counts bytes waiting in `pending`, so offsets are right before those bytes are written. Text
 * compressed while it arrives goes through zip_file_begin, zip_file_write_pieces and zip_file_end,
 * and zip_file_finish then ends the archive.
 */
#include "write/zip.h"

#include <errno.h>
#include <unistd.h>

#include <libdeflate.h>

#include <algorithm>

#include "write/filewrite.h"

namespace movir::write {

using namespace movir::ooxml;

namespace {

// In a 32-bit size or offset field this value means "see the Zip64 field", so a real value equal
// to it needs Zip64 too; hence the tests with >= rather than >.
constexpr std::uint64_t k32Max = 0xFFFFFFFFull;

// Low byte first, as zip stores its numbers: 0x0102 goes out as 02 01.
template <class Out>
void put16(Out& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
template <class Out>
void put32(Out& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
template <class Out>
void put64(Out& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
template <class Out>
void put_bytes(Out& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

std::uint32_t clamp32(std::uint64_t v) { return v >= k32Max ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

// The fields a local header and its central record both carry, from the
// method to the name's length; a `big` entry gives its sizes in its Zip64
// field instead.
template <class Out>
void put_shared_fields(Out& out, const ZipEntry& e, bool big) {
  put16(out, e.method);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, e.crc32);
  // Both sizes are marked even if just one is too large, because the Zip64 field that follows the
  // name holds both.
  put32(out, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.compressed_size));
  put32(out, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.uncompressed_size));
  put16(out, static_cast<std::uint16_t>(e.name.size()));
}

void finish_entry(ZipEntry& e, std::string_view name, std::uint32_t crc, std::uint64_t uncompressed, DeflatedData d) {
  e.name.assign(name);
  e.crc32 = crc;
  e.uncompressed_size = uncompressed;
  e.method = d.method;
  e.data = std::move(d.bytes);
  // Measured after the move, so it is the length of the stored bytes whichever method was chosen.
  e.compressed_size = e.data.size();
  e.local_header_offset = 0;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes, std::uint32_t state) {
  return libdeflate_crc32(state, bytes.data(), bytes.size());
}

ZipEntry make_zip_entry(std::string_view name, std::string&& bytes, int level) {
  ZipEntry e;
  if (bytes.size() >= kPieceDeflateMin) {
    std::uint32_t crc = 0;
    DeflatedData d = deflate_large_entry(bytes, level, crc);
    // Read before the buffer can be moved away on the next line.
    const std::uint64_t n = bytes.size();
    // Method 0 stores the plain input, so the caller's buffer becomes the entry's data without a
    // copy.
    if (d.method == 0) d.bytes = std::move(bytes);
    std::string().swap(bytes);
    finish_entry(e, name, crc, n, std::move(d));
    return e;
  }
  std::uint32_t crc = crc32(bytes);
  // Checksum and length are taken while `bytes` still holds the text; the call below gives the
  // buffer away.
  std::uint64_t n = bytes.size();
  finish_entry(e, name, crc, n, deflate_entry(std::move(bytes), level));
  return e;
}

ZipEntry make_zip_entry_copy(std::string_view name, std::string_view bytes, int level) {
  ZipEntry e;
  std::uint32_t crc = 0;
  DeflatedData d = deflate_large_entry(bytes, level, crc);
  finish_entry(e, name, crc, bytes.size(), std::move(d));
  return e;
}

ZipEntry make_zip_entry_deflated(std::string_view name, TextDeflater&& text) {
  ZipEntry e;
  std::uint32_t crc = 0;
  const std::uint64_t n = text.size;
  DeflatedData d = text_deflater_finish(text, crc);
  finish_entry(e, name, crc, n, std::move(d));
  return e;
}

void add_zip_entry(ZipArchiveBuilder& b, std::string_view name, std::string_view bytes) {
  b.entries.push_back(make_zip_entry_copy(name, bytes, b.level));
}

void add_zip_entry_from_buffer(ZipArchiveBuilder& b, std::string_view name, XmlBuf& buffer) {
  add_zip_entry(b, name, buffer);
  buffer.clear();
}

void add_zip_entry_owned(ZipArchiveBuilder& b, std::string_view name, std::string&& bytes) {
  b.entries.push_back(make_zip_entry(name, std::move(bytes), b.level));
}

// The checksum, method and uncompressed size are taken from the caller as given; only the
// compressed size is measured here, from the data.
void push_raw_zip_entry(ZipArchiveBuilder& b, RawZipEntry raw) {
  ZipEntry e;
  e.name = std::move(raw.name);
  e.compressed_size = raw.data.size();
  e.data = std::move(raw.data);
  e.uncompressed_size = raw.uncompressed_size;
  e.crc32 = raw.crc32;
  e.method = raw.method;
  b.entries.push_back(std::move(e));
}

void push_zip_entry(ZipArchiveBuilder& b, ZipEntry entry) {
  // The offset is known only when the archive is laid out; assemble_zip_archive sets it.
  entry.local_header_offset = 0;
  b.entries.push_back(std::move(entry));
}

void append_central_directory(std::string& out, const std::vector<ZipEntry>& entries, std::uint64_t cd_offset) {
  // `out` may already hold the entries, as in assemble_zip_archive, so the directory's size is
  // counted from here.
  const std::size_t start = out.size();
  bool zip64 = entries.size() >= 0xFFFF;
  for (const ZipEntry& e : entries) {
    // The offset counts here, unlike in put_local_header: a small entry that starts beyond 4 GiB
    // has a plain local header but a Zip64 central record.
    const bool big = e.compressed_size >= k32Max || e.uncompressed_size >= k32Max || e.local_header_offset >= k32Max;
    zip64 = zip64 || big;
    const std::uint16_t version = big ? 45 : 20;
    put32(out, 0x02014B50);
    put16(out, version);
    put16(out, version);
    put16(out, 0);
    put_shared_fields(out, e, big);
    // 4 bytes of tag and length plus three 8-byte values: 4 + 24 = 28.
    put16(out, big ? 28 : 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.local_header_offset));
    put_bytes(out, e.name);
    if (big) {
      put16(out, 0x0001);
      put16(out, 24);
      put64(out, e.uncompressed_size);
      put64(out, e.compressed_size);
      put64(out, e.local_header_offset);
    }
  }
  const std::uint64_t cd_size = out.size() - start;
  const std::uint64_t cd_end = cd_offset + cd_size;
  zip64 = zip64 || cd_offset >= k32Max || cd_size >= k32Max;
  const std::uint64_t count = entries.size();
  if (zip64) {
    put32(out, 0x06064B50);
    // The record's length after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, cd_size);
    put64(out, cd_offset);
    put32(out, 0x07064B50);
    put32(out, 0);
    // The Zip64 end record starts right where the directory ends, and this locator points to it.
    put64(out, cd_end);
    put32(out, 1);
  }
  // 65535 entries or more are written as 0xFFFF; the true count is then in the Zip64 end record,
  // which the same threshold brings in above.
  const std::uint16_t count16 = count >= 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count);
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count16);
  put16(out, count16);
  put32(out, clamp32(cd_size));
  put32(out, clamp32(cd_offset));
  put16(out, 0);
}

namespace {

// The local header of an entry, which starts at e.local_header_offset.
template <class Out>
void put_local_header(Out& out, const ZipEntry& e) {
  // A local header has no field for its own offset, so only the sizes decide; its Zip64 field is 4
  // + 16 = 20 bytes.
  const bool big = e.compressed_size >= k32Max || e.uncompressed_size >= k32Max;
  put32(out, 0x04034B50);
  put16(out, big ? 45 : 20);
  put16(out, 0);
  put_shared_fields(out, e, big);
  put16(out, big ? 20 : 0);
  put_bytes(out, e.name);
  if (big) {
    put16(out, 0x0001);
    put16(out, 16);
    put64(out, e.uncompressed_size);
    put64(out, e.compressed_size);
  }
}

}  // namespace

std::string assemble_zip_archive(ZipArchiveBuilder&& builder) {
  std::vector<ZipEntry> entries = std::move(builder.entries);
  std::uint64_t reserve = 64;
  // 76 is the fixed 30 bytes of a local header plus the 46 of a central record, and the name
  // stands in both. A 5-byte name with 100 data bytes adds 186. Zip64 fields are not counted; the
  // string grows if they are needed.
  for (const ZipEntry& e : entries) reserve += e.data.size() + 2 * e.name.size() + 76;
  std::string out;
  out.reserve(reserve);
  for (ZipEntry& e : entries) {
    e.local_header_offset = out.size();
    put_local_header(out, e);
    put_bytes(out, e.data);
    // Swapping frees the memory at once, where clear() would keep the capacity until the end.
    std::string().swap(e.data);
  }
  append_central_directory(out, entries, out.size());
  return out;
}

namespace {

constexpr std::size_t kGatherBytes = std::size_t{1} << 20;

// `pending` is emptied even when the write fails. `position` stays as it is, since zip_file_push
// counted these bytes when it gathered them.
IoResult flush_pending(ZipFileWriter& w) {
  if (w.pending.empty()) return Unit{};
  auto r = write_all_fd(w.fd, w.pending.data(), w.pending.size());
  w.pending.clear();
  return r;
}

}  // namespace

IoResult shift_file_bytes(int fd, std::uint64_t from, std::uint64_t end, std::uint64_t by) {
  std::string chunk;
  // From the end backwards, so that no byte is overwritten before it is moved.
  for (std::uint64_t stop = end; stop > from;) {
    // Takes at most 1 MiB and never reaches below `from`: a range of 2.5 MiB moves as its last 1
    // MiB, the 1 MiB before it, then the first 0.5 MiB. Each chunk is read whole before it is
    // written, so `by` may be smaller than a chunk.
    const std::uint64_t start = stop - std::min<std::uint64_t>(stop - from, kGatherBytes);
    chunk.resize(static_cast<std::size_t>(stop - start));
    if (auto r = pread_all(fd, chunk.data(), chunk.size(), start); !r) return r;
    if (auto r = pwrite_all(fd, chunk.data(), chunk.size(), start + by); !r) return r;
    stop = start;
  }
  return Unit{};
}

// Must not run between an open entry's first piece and its zip_file_end: that entry's compressed
// bytes have to lie in one run after its header.
IoResult zip_file_push(ZipFileWriter& w, ZipEntry&& entry) {
  entry.local_header_offset = w.position;
  const std::size_t before = w.pending.size();
  put_local_header(w.pending, entry);
  w.position += w.pending.size() - before + entry.data.size();
  if (entry.data.size() < kGatherBytes) {
    put_bytes(w.pending, entry.data);
  } else {
    // Large data skips `pending`, so what is gathered there, this entry's header included, has to
    // reach the file first.
    if (auto r = flush_pending(w); !r) return r;
    if (auto r = write_all_fd(w.fd, entry.data.data(), entry.data.size()); !r) return r;
  }
  std::string().swap(entry.data);
  w.entries.push_back(std::move(entry));
  if (w.pending.size() >= kGatherBytes) return flush_pending(w);
  return Unit{};
}

IoResult zip_file_add(ZipFileWriter& w, std::string_view name, std::string&& bytes) {
  return zip_file_push(w, make_zip_entry(name, std::move(bytes), w.level));
}

// Only notes the name. The header waits for the first piece, so an entry that never yields one is
// written whole by zip_file_end.
void zip_file_begin(ZipFileWriter& w, std::string_view name) {
  ZipFileWriter::OpenEntry e;
  e.name.assign(name);
  w.open = std::move(e);
}

IoResult zip_file_write_pieces(ZipFileWriter& w, std::string& pieces) {
  // With no entry open this succeeds and leaves `pieces` untouched.
  if (!w.open || pieces.empty()) return Unit{};
  ZipFileWriter::OpenEntry& e = *w.open;
  if (!e.started) {
    // The header's checksum and sizes are filled in at the end; an entry
    // that needs Zip64 fields is moved then to make room for them.
    if (auto r = flush_pending(w); !r) return r;
    ZipEntry head;
    head.name = e.name;
    head.method = 8;
    std::string bytes;
    // The sizes are still 0 here, so this header has no Zip64 field and takes 30 bytes plus the
    // name; zip_file_end relies on that to find the data.
    put_local_header(bytes, head);
    if (auto r = write_all_fd(w.fd, bytes.data(), bytes.size()); !r) return r;
    e.header = w.position;
    w.position += bytes.size();
    e.started = true;
  }
  if (auto r = write_all_fd(w.fd, pieces.data(), pieces.size()); !r) return r;
  w.position += pieces.size();
  e.written += pieces.size();
  pieces.clear();
  write_back_behind(w.fd, w.written_back, w.position);
  return Unit{};
}

IoResult zip_file_end(ZipFileWriter& w, TextDeflater&& text) {
  if (!w.open) return Unit{};
  if (!w.open->started) {
    const std::string name = std::move(w.open->name);
    w.open.reset();
    return zip_file_push(w, make_zip_entry_deflated(name, std::move(text)));
  }
  // Pieces went out, so the entry is compressed (see TextDeflater).
  text_deflater_collect(text);
  // These pieces come before the bytes text_deflater_finish returns below, so they must be written
  // and counted first.
  if (auto r = zip_file_write_pieces(w, text.out); !r) return r;
  ZipFileWriter::OpenEntry e = std::move(*w.open);
  w.open.reset();
  ZipEntry done;
  done.name = std::move(e.name);
  done.uncompressed_size = text.size;
  DeflatedData rest = text_deflater_finish(text, done.crc32);
  if (auto r = write_all_fd(w.fd, rest.bytes.data(), rest.bytes.size()); !r) return r;
  w.position += rest.bytes.size();
  done.compressed_size = e.written + rest.bytes.size();
  done.method = 8;
  done.local_header_offset = e.header;
  std::string header;
  put_local_header(header, done);
  // Where the data was put behind the placeholder header. With the header at 1000 and a 10-byte
  // name that is 1040; a Zip64 header takes 60 bytes, so the data moves by 1060 - 1040 = 20.
  const std::uint64_t data = e.header + 30 + done.name.size();
  if (e.header + header.size() > data) {
    const std::uint64_t by = e.header + header.size() - data;
    if (auto r = shift_file_bytes(w.fd, data, w.position, by); !r) return r;
    w.position += by;
    // The move works at explicit offsets and leaves the file position at the old end; without this
    // seek the next entry would overwrite the last bytes moved.
    if (::lseek(w.fd, static_cast<off_t>(w.position), SEEK_SET) < 0) return err(errno_error(errno));
  }
  // Written at its offset, which keeps the file position at the end for the next entry.
  if (auto r = pwrite_all(w.fd, header.data(), header.size(), e.header); !r) return r;
  w.entries.push_back(std::move(done));
  return Unit{};
}

// Does not end an open entry; zip_file_end must have run, or that entry is missing from the
// directory. The descriptor stays open for its owner.
IoResult zip_file_finish(ZipFileWriter& w) {
  if (auto r = flush_pending(w); !r) return r;
  std::string tail;
  // `pending` is empty by now, so `position` is the real end of the file and the directory's
  // offset.
  append_central_directory(tail, w.entries, w.position);
  return write_all_fd(w.fd, tail.data(), tail.size());
}

}  // namespace movir::write
