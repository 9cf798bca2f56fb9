// A file held in page-aligned memory of its own, so that parts of it can be
// handed back once read (a large sheet entry inflated as a stream need not
// keep its compressed bytes resident for the rest of the load), or read in
// only where needed (a sheet list needs the directory and one part).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>

#include "ooxml/error.h"
#include "util/result.h"

namespace movir::package {

// A file opened to be read whole, closed with the object. Directories are
// refused at the open, as a read of one would fail later anyway.
class OpenFile {
 public:
  static Result<OpenFile, ooxml::TurboError> open(const std::string& path);
  OpenFile(OpenFile&& o) noexcept;
  OpenFile& operator=(OpenFile&& o) noexcept;
  OpenFile(const OpenFile&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  const struct stat& stat() const { return st_; }
  // The size to read into first: the size seen at the open plus one byte, so
  // that the end shows without growing the buffer (64 KiB when no size is
  // known). The size is a hint only: the file may change while it is read.
  std::size_t first_capacity() const;
  // Up to `room` more bytes at `at`; 0 at the end of the file.
  Result<std::size_t, ooxml::TurboError> read_some(char* at, std::size_t room) const;

 private:
  OpenFile() = default;
  int fd_ = -1;
  struct stat st_ {};
};

class FileImage {
 public:
  // The whole file (pipes and special files too); Io with the operating
  // system's text on failure, the text of an ordinary read.
  static Result<FileImage, ooxml::TurboError> read(const std::string& path);
  static Result<FileImage, ooxml::TurboError> read(OpenFile file);

  FileImage(FileImage&& o) noexcept;
  FileImage& operator=(FileImage&& o) noexcept;
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;
  ~FileImage();

  // An image of a regular file's size of which nothing is read yet: ranges
  // come in through load(), the rest reads as zeros and costs no memory, so a
  // caller that needs a few parts of a large file reads only those. The file
  // must be a regular one (a pipe cannot be read at offsets).
  static Result<FileImage, ooxml::TurboError> unread(OpenFile file);
  // Reads [begin, end) of the file (clamped to the image) into the image;
  // false when the read fails or comes short.
  bool load(std::uint64_t begin, std::uint64_t end);

  std::string_view text() const { return {base_, size_}; }

  // Leaves [begin, end) unread (the rest of the image is the caller's to
  // load): load_deferred reads it in, a stretch at a time, as it is needed,
  // so that a load can start on a large part while its later bytes are still
  // on their way. One such range per image.
  void defer(std::uint64_t begin, std::uint64_t end);
  // Reads what is not read yet of the deferred range within [begin, end);
  // safe from several threads at once. False when a read fails or comes
  // short (the file shrank).
  bool load_deferred(std::uint64_t begin, std::uint64_t end);

  // Hands the whole pages inside [begin, end) back to the system, or to the
  // deferred range's stretches not read yet. The file is mapped in their
  // place, so a later read of them still sees the file's bytes (read in again
  // on demand) rather than zeros. Does nothing for anything but a regular
  // file that kept its size while read. Called by one thread at a time, and
  // only for bytes no thread reads meanwhile: a page on its way to a stretch
  // reads as zeros for a moment.
  void release(std::uint64_t begin, std::uint64_t end);
  // Stretches' worth of pages release() moved to stretches ahead instead of
  // handing them back.
  std::uint64_t moved_pages() const { return moved_pages_; }

 private:
  struct Stretch;
  explicit FileImage(OpenFile file);
  std::uint64_t stretch_of(std::uint64_t at) const;  // the stretch holding image offset `at`
  std::pair<std::uint64_t, std::uint64_t> stretch_range(std::uint64_t k) const;
  void recycle(std::uint64_t at, std::uint64_t ahead_of);
  OpenFile file_;
  char* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
  bool releasable_ = false;
  std::uint64_t defer_begin_ = 0, defer_end_ = 0;
  std::unique_ptr<Stretch[]> stretches_;  // of the deferred range
  std::uint64_t released_to_ = 0;  // the end of the ranges released so far
  bool recycling_ = true;
  std::uint64_t moved_pages_ = 0;
};

}  // namespace movir::package
