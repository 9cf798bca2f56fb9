#include "package/fileimage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

#include "util/oserror.h"

namespace movir::package {

using namespace movir::ooxml;

namespace {

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t round_up(std::size_t n, std::size_t page) { return (n + page - 1) / page * page; }

// Bytes of a deferred range read in at a time. Stretches lie on multiples of
// this in the image, so that a released stretch can take the place of one
// still to be read, whole (see release).
constexpr std::uint64_t kStretch = std::uint64_t{2} << 20;

// Small pages: where a virtual machine's host has taken free memory back,
// bringing it in again costs about twice as much per byte in 2 MiB pages as
// in small ones, and what the image asks of fresh memory is small anyway
// once its released pages move on (see release).
void* map_anonymous(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

#ifndef MREMAP_DONTUNMAP
#define MREMAP_DONTUNMAP 4
#endif

// How far past a released range release() looks for a stretch to move its
// pages to.
constexpr std::uint64_t kRecycleReach = 64;

}  // namespace

Result<OpenFile, TurboError> OpenFile::open(const std::string& path) {
  OpenFile f;
  f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd_ < 0) return err(TurboError::io(os_error_text(errno)));
  if (::fstat(f.fd_, &f.st_) != 0) return err(TurboError::io(os_error_text(errno)));
  if (S_ISDIR(f.st_.st_mode)) return err(TurboError::io(os_error_text(EISDIR)));
  return f;
}

OpenFile::OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), st_(o.st_) {}

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  std::swap(fd_, o.fd_);
  std::swap(st_, o.st_);
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t OpenFile::first_capacity() const {
  return st_.st_size > 0 ? static_cast<std::size_t>(st_.st_size) + 1 : 65536;
}

Result<std::size_t, TurboError> OpenFile::read_some(char* at, std::size_t room) const {
  while (true) {
    const ssize_t n = ::read(fd_, at, room);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return err(TurboError::io(os_error_text(errno)));
  }
}

Result<FileImage, TurboError> FileImage::read(const std::string& path) {
  auto opened = OpenFile::open(path);
  if (!opened) return err(std::move(opened).error());
  return read(std::move(opened).value());
}

Result<FileImage, TurboError> FileImage::read(OpenFile file) {
  FileImage img(std::move(file));
  img.mapped_ = round_up(img.file_.first_capacity(), page_size());
  img.base_ = static_cast<char*>(map_anonymous(img.mapped_));
  if (!img.base_) {
    img.mapped_ = 0;
    throw std::bad_alloc();  // memory for the image, as any allocation
  }
  while (true) {
    if (img.size_ == img.mapped_) {
      void* grown = ::mremap(img.base_, img.mapped_, 2 * img.mapped_, MREMAP_MAYMOVE);
      if (grown == MAP_FAILED) throw std::bad_alloc();
      img.base_ = static_cast<char*>(grown);
      img.mapped_ *= 2;
    }
    auto n = img.file_.read_some(img.base_ + img.size_, img.mapped_ - img.size_);
    if (!n) return err(std::move(n).error());
    if (*n == 0) break;
    img.size_ += *n;
  }
  const struct stat& st = img.file_.stat();
  img.releasable_ = S_ISREG(st.st_mode) && img.size_ == static_cast<std::size_t>(st.st_size);
  return img;
}

Result<FileImage, TurboError> FileImage::unread(OpenFile file) {
  FileImage img(std::move(file));
  img.size_ = static_cast<std::size_t>(std::max<off_t>(img.file_.stat().st_size, 0));
  img.mapped_ = round_up(std::max<std::size_t>(img.size_, 1), page_size());
  img.base_ = static_cast<char*>(map_anonymous(img.mapped_));
  if (!img.base_) {
    img.mapped_ = 0;
    throw std::bad_alloc();
  }
  img.releasable_ = S_ISREG(img.file_.stat().st_mode);
  return img;
}

bool FileImage::load(std::uint64_t begin, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, size_);
  while (begin < end) {
    const ssize_t n = ::pread(file_.fd(), base_ + begin, static_cast<std::size_t>(end - begin),
                              static_cast<off_t>(begin));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    begin += static_cast<std::uint64_t>(n);
  }
  return true;
}

// One stretch of the deferred range, read in once.
struct FileImage::Stretch {
  std::mutex mu;
  bool filled = false;  // under mu: holds pages moved in by release()
  std::atomic<bool> done{false};  // read in, or failed to be; set under mu
  std::atomic<bool> ok{false};
};

FileImage::FileImage(OpenFile file) : file_(std::move(file)) {}

FileImage::FileImage(FileImage&& o) noexcept
    : file_(std::move(o.file_)),
      base_(std::exchange(o.base_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      mapped_(std::exchange(o.mapped_, 0)),
      releasable_(std::exchange(o.releasable_, false)),
      defer_begin_(std::exchange(o.defer_begin_, 0)),
      defer_end_(std::exchange(o.defer_end_, 0)),
      stretches_(std::move(o.stretches_)),
      released_to_(std::exchange(o.released_to_, 0)),
      recycling_(std::exchange(o.recycling_, true)),
      moved_pages_(std::exchange(o.moved_pages_, 0)) {}

FileImage& FileImage::operator=(FileImage&& o) noexcept {
  if (this != &o) {
    this->~FileImage();
    new (this) FileImage(std::move(o));
  }
  return *this;
}

FileImage::~FileImage() {
  if (base_) ::munmap(base_, mapped_);
}

void FileImage::defer(std::uint64_t begin, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, size_);
  if (begin >= end) return;
  defer_begin_ = begin;
  defer_end_ = end;
  stretches_ = std::make_unique<Stretch[]>(static_cast<std::size_t>(stretch_of(end - 1) + 1));
}

std::uint64_t FileImage::stretch_of(std::uint64_t at) const { return at / kStretch - defer_begin_ / kStretch; }

std::pair<std::uint64_t, std::uint64_t> FileImage::stretch_range(std::uint64_t k) const {
  const std::uint64_t from = (defer_begin_ / kStretch + k) * kStretch;
  return {std::max(from, defer_begin_), std::min(from + kStretch, defer_end_)};
}

bool FileImage::load_deferred(std::uint64_t begin, std::uint64_t end) {
  begin = std::max(begin, defer_begin_);
  end = std::min(end, defer_end_);
  if (begin >= end) return true;
  bool ok = true;
  for (std::uint64_t k = stretch_of(begin); k <= stretch_of(end - 1); ++k) {
    Stretch& s = stretches_[static_cast<std::size_t>(k)];
    if (!s.done.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(s.mu);
      if (!s.done.load(std::memory_order_relaxed)) {
        const auto [from, to] = stretch_range(k);
        s.ok.store(load(from, to), std::memory_order_relaxed);
        s.done.store(true, std::memory_order_release);
      }
    }
    ok = ok && s.ok.load(std::memory_order_relaxed);
  }
  return ok;
}

// Moves the stretch's worth of pages at image offset `at` (whose bytes
// nothing reads any more) to a stretch ahead that is not read yet, so that
// reading that stretch in fills pages already there instead of fresh ones the
// system must clear first. The pages' place stays mapped (empty), for
// release to map the file over.
void FileImage::recycle(std::uint64_t at, std::uint64_t ahead_of) {
  if (!recycling_ || !stretches_) return;
  const std::uint64_t count = stretch_of(defer_end_ - 1) + 1;
  std::uint64_t k = ahead_of > defer_begin_ ? stretch_of(ahead_of) : 0;
  for (const std::uint64_t stop = std::min(count, k + kRecycleReach); k < stop; ++k) {
    const auto [from, to] = stretch_range(k);
    if (to - from != kStretch) continue;  // only a whole stretch takes a whole stretch
    Stretch& s = stretches_[static_cast<std::size_t>(k)];
    std::unique_lock<std::mutex> lock(s.mu, std::try_to_lock);
    if (!lock.owns_lock() || s.done.load(std::memory_order_relaxed) || s.filled) continue;
    if (::mremap(base_ + at, kStretch, kStretch, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, base_ + from) ==
        MAP_FAILED) {
      recycling_ = false;  // an older system: pages are handed back instead
      return;
    }
    s.filled = true;
    ++moved_pages_;
    return;
  }
}

void FileImage::release(std::uint64_t begin, std::uint64_t end) {
  if (!releasable_) return;
  // Deferred bytes are read before their pages are mapped over, so that no
  // read of them is under way there.
  if (!load_deferred(begin, end)) return;
  // While pages move on, whole stretches only: a stretch partly mapped over
  // by the file could no longer be moved.
  const std::size_t page = recycling_ && stretches_ ? kStretch : page_size();
  end = std::min<std::uint64_t>(end, size_) / page * page;
  begin = round_up(static_cast<std::size_t>(std::min<std::uint64_t>(begin, end)), page);
  if (begin >= end) return;
  // Pages released before are the file's now; the others go to stretches
  // still to be read where there are any.
  if (page == kStretch)
    for (std::uint64_t at = std::max(begin, released_to_); at < end; at += page) recycle(at, end);
  released_to_ = std::max(released_to_, end);
  // The image starts on a page boundary at file offset 0, so image offsets
  // are file offsets and the page-aligned range maps straight onto the file.
  // Mapping over the range frees its anonymous pages.
  const auto len = static_cast<std::size_t>(end - begin);
  void* at = base_ + begin;
  if (::mmap(at, len, PROT_READ, MAP_PRIVATE | MAP_FIXED, file_.fd(), static_cast<off_t>(begin)) != MAP_FAILED) return;
  // A failed fixed mapping may have unmapped the range already: put the bytes
  // back from the file so that the image stays whole.
  if (::mmap(at, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
    std::size_t done = 0;
    while (done < len) {
      const ssize_t n = ::pread(file_.fd(), base_ + begin + done, len - done, static_cast<off_t>(begin + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == len) return;
  }
  // No memory to put them back in: the load ends as out of memory, and
  // nothing reads the image again.
  throw std::bad_alloc();
}

}  // namespace movir::package
