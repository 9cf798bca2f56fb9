// The system's own zip writers: an in-memory archive builder and a writer that
// streams entry by entry into a seekable file. Single disk, no comments, no
// encryption, no data descriptors; Zip64 records where sizes, offsets or the
// entry count need them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "write/deflate.h"

namespace movir::write {

struct ZipEntry {
  std::string name;
  std::string data;  // stored bytes: compressed for method 8, plain for method 0
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
};

// An entry copied from another archive exactly as stored there.
struct RawZipEntry {
  std::string name;
  std::string data;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
};

// The modification time and date of every entry written: 1980-01-01 00:00,
// the first day a zip (DOS) date holds. A real date, so that strict tools
// accept it, and the same bytes on every run.
inline constexpr std::uint16_t kDosTime = 0;
inline constexpr std::uint16_t kDosDate = (1 << 5) | 1;  // years since 1980 << 9 | month << 5 | day

struct ZipArchiveBuilder {
  std::vector<ZipEntry> entries;
  int level = kDeflateLevel;
};

// Standard zip CRC-32 (0 for no bytes); `state` continues an earlier result.
// libdeflate's, not the reader's package::crc32_of: the writer sums beside
// compression on every core, where the reader's wider-vector sum made whole
// writes slower though it is faster alone.
std::uint32_t crc32(std::string_view bytes, std::uint32_t state = 0);

// Checksums, compresses at the builder's level and appends.
void add_zip_entry(ZipArchiveBuilder& builder, std::string_view name, std::string_view bytes);
// The same from a reusable XML buffer, which is left empty with its capacity.
void add_zip_entry_from_buffer(ZipArchiveBuilder& builder, std::string_view name, ooxml::XmlBuf& buffer);
// The same taking the bytes over: a stored entry keeps the caller's buffer.
void add_zip_entry_owned(ZipArchiveBuilder& builder, std::string_view name, std::string&& bytes);
// Appends an entry that is already compressed and checksummed, unchanged.
void push_raw_zip_entry(ZipArchiveBuilder& builder, RawZipEntry raw);
// Appends an entry compressed elsewhere (for example on a pool worker).
void push_zip_entry(ZipArchiveBuilder& builder, ZipEntry entry);
// A finished entry: checksummed and compressed, offset 0.
ZipEntry make_zip_entry(std::string_view name, std::string&& bytes, int level);
// The same from borrowed bytes (only the compressed form is copied).
ZipEntry make_zip_entry_copy(std::string_view name, std::string_view bytes, int level);

// A finished entry from text compressed as it arrived, offset 0.
ZipEntry make_zip_entry_deflated(std::string_view name, TextDeflater&& text);

// Consumes the builder and returns the complete archive.
std::string assemble_zip_archive(ZipArchiveBuilder&& builder);

// ---- Streaming into a file ---------------------------------------------------------

// An I/O failure of the stream writer: errno (0 for the writer's own errors) and its text.
struct IoError {
  int code = 0;
  std::string message;
  std::string text() const { return message; }
};

using IoResult = Result<Unit, IoError>;

// The IoError of an errno value, with the system's description.
IoError errno_error(int code);
// Writes all n bytes to fd, retrying after interruptions.
IoResult write_all_fd(int fd, const void* data, std::size_t n);
// The same at an offset of the file, leaving its position alone; and the read back.
IoResult pwrite_all(int fd, const void* data, std::size_t n, std::uint64_t at);
IoResult pread_all(int fd, void* data, std::size_t n, std::uint64_t at);

// ---- The in-memory layout written into a file ---------------------------------------

// The archive assemble_zip_archive gives, written into a file as its entries
// come instead of held: a finished entry goes out at once (small ones
// gathered), and an entry compressed while its text arrives goes out piece by
// piece, its local header filled in at its end.
struct ZipFileWriter {
  struct OpenEntry {
    std::string name;
    std::uint64_t header = 0;   // offset of its local header, once started
    std::uint64_t written = 0;  // compressed bytes written
    bool started = false;       // its header and first pieces went out
  };
  int fd = -1;  // open, writable, seekable, positioned at 0; not owned
  int level = kDeflateLevel;
  std::uint64_t position = 0;     // archive bytes so far, `pending` included
  std::uint64_t written_back = 0; // bytes whose disk write has been started
  std::string pending;            // small entries not yet written
  std::vector<ZipEntry> entries;  // finished, without data
  std::optional<OpenEntry> open;
};

// Writes a finished entry (its bytes are dropped).
IoResult zip_file_push(ZipFileWriter& w, ZipEntry&& entry);
// Compresses and writes a part.
IoResult zip_file_add(ZipFileWriter& w, std::string_view name, std::string&& bytes);
// Opens an entry whose text `text` compresses while it arrives (see zip_file_end).
void zip_file_begin(ZipFileWriter& w, std::string_view name);
// Writes the open entry's finished pieces (its local header before the
// first) and empties `pieces`.
IoResult zip_file_write_pieces(ZipFileWriter& w, std::string& pieces);
// Finishes the open entry from its deflater: the pieces left, then its local
// header; the same entry as make_zip_entry_deflated of that text.
IoResult zip_file_end(ZipFileWriter& w, TextDeflater&& text);
// The central directory and end records after the entries.
IoResult zip_file_finish(ZipFileWriter& w);
// Moves the file's bytes [from, end) `by` bytes later (for a header that grew).
IoResult shift_file_bytes(int fd, std::uint64_t from, std::uint64_t end, std::uint64_t by);

struct ZipStreamWriter {
  struct OpenEntry {
    std::string name;
    std::unique_ptr<TextDeflater> text;  // DEFLATE entries only
    std::uint64_t local_header_offset = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t written = 0;  // stored entries, and DEFLATE pieces already written
    std::uint32_t crc = 0;      // stored entries
    std::uint16_t method = 8;
  };
  std::vector<ZipEntry> entries;  // finished, without data
  std::optional<OpenEntry> open;
  int fd = -1;                    // open, writable, seekable; owned until zip_stream_finish
  int level = kDeflateLevel;
  std::uint64_t position = 0;     // current file offset
  std::uint64_t written_back = 0; // bytes whose disk write has been started
};

// Large entries are handed to the disk every this many bytes as they are
// written (see start_writeback), so that the final sync waits for little.
inline constexpr std::uint64_t kWritebackBytes = std::uint64_t{8} << 20;
// Starts the disk write of [written_back, position) once it reaches
// kWritebackBytes, and moves written_back to position.
void write_back_behind(int fd, std::uint64_t& written_back, std::uint64_t position);

// A writer over an open file descriptor positioned at its start.
ZipStreamWriter zip_stream_new(int fd);
// Finishes the open entry, then writes a new local header and opens the entry.
IoResult zip_stream_start_entry(ZipStreamWriter& w, std::string_view name, std::uint16_t method);
// Adds bytes to the open entry; "no active entry" without one. A large DEFLATE
// entry is compressed in pieces on the pool as its text arrives, so only a few
// pieces of it are held at a time.
IoResult zip_stream_write(ZipStreamWriter& w, std::string_view bytes);
// Closes the open entry and patches its local header; nothing when none is open.
IoResult zip_stream_finish_entry(ZipStreamWriter& w);
// Start, one write, finish.
IoResult zip_stream_add_entry(ZipStreamWriter& w, std::string_view name, std::string_view bytes, std::uint16_t method);
// Writes the central directory and end records and hands the file back; on
// failure the writer closes the file itself.
Result<int, IoError> zip_stream_finish(ZipStreamWriter&& w);

// Appends the central directory and end records of `entries`, whose central
// directory starts at `cd_offset`. Shared by both writers.
void append_central_directory(std::string& out, const std::vector<ZipEntry>& entries, std::uint64_t cd_offset);

}  // namespace movir::write
