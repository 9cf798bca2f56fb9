#include "write/filewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "util/cancel.h"

namespace movir::write {

namespace {

// How long a write into a pipe nobody reads yet waits before it looks again.
constexpr int kReaderSliceMs = 20;

// How often a wait for the disk looks at the call's stop.
constexpr std::chrono::milliseconds kSyncLookMs{20};

// Bytes of a file written from memory between two looks at the call's stop.
constexpr std::uint64_t kWriteSlice = std::uint64_t{8} << 20;

// Waits until the disk write of the file's bytes [offset, offset + length),
// started earlier, is done. Where the system has no such call it does
// nothing, and the sync at the end waits for everything.
void wait_written_back(int fd, std::uint64_t offset, std::uint64_t length) {
#if defined(__linux__)
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

// A new file beside the target, created exclusively with the permissions a
// new file gets; the write goes there and is renamed over the target at the end.
struct TempFile {
  std::string path;
  int fd = -1;
};

Result<TempFile, IoError> create_temp_beside(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary name adds 22 bytes; a target name near the file system's
  // 255-byte limit must not make it unusable, so only a short prefix of the
  // name is kept (cut before a UTF-8 continuation byte, never inside a character).
  constexpr std::size_t kKeep = 96;
  if (base.size() > kKeep) {
    std::size_t cut = kKeep;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  static std::atomic<std::uint64_t> counter{0};
  std::mt19937_64 rng(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(::getpid()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    TempFile t;
    t.path = dir + "." + base + "." + suffix + ".tmp";
    t.fd = ::open(t.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (t.fd >= 0) return t;
    if (errno != EEXIST) return err(errno_error(errno));
  }
  return err(errno_error(EEXIST));
}


// The file a write replaces. A symbolic link is followed, so that the link
// stays and the file it names is replaced (renaming over the link itself would
// turn it into a plain file and leave its file stale); an existing file must be
// writable, as writing into it in place would require.
Result<std::string, IoError> resolve_target(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path;  // a new file
    return err(errno_error(errno));
  }
  std::string target = path;
  if (S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      if (errno != ENOENT) return err(errno_error(errno));
      return path;  // a dangling link: the link is replaced by the new file
    }
    target = real;
    std::free(real);
  }
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return err(errno_error(errno));
  return target;
}

// Syncs the temporary file to disk. A sync may wait long on a busy disk and
// cannot be cut short, so in a call that may be stopped it runs on a thread
// of its own while this one looks at the stop: a stop meanwhile leaves the
// sync to finish alone (that thread then closes the descriptor, t.fd is
// given up) and throws Interrupted, the target as it was.
IoResult sync_temp(TempFile& t) {
  if (cancel::current() == nullptr) {
    if (::fsync(t.fd) != 0) return err(errno_error(errno));
    return Unit{};
  }
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, abandoned = false;
    int error = 0;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, fd = t.fd] {
      const int e = ::fsync(fd) != 0 ? errno : 0;
      std::lock_guard lock(shared->m);
      if (shared->abandoned) {
        ::close(fd);
        return;
      }
      shared->done = true;
      shared->error = e;
      shared->cv.notify_one();
    }).detach();
  } catch (const std::system_error&) {  // no thread to be had: synced here
    if (::fsync(t.fd) != 0) return err(errno_error(errno));
    return Unit{};
  }
  std::unique_lock lock(shared->m);
  while (!shared->cv.wait_for(lock, kSyncLookMs, [&] { return shared->done; })) {
    lock.unlock();
    const bool stop = cancel::poll();
    lock.lock();
    if (stop && !shared->done) {
      shared->abandoned = true;
      t.fd = -1;
      lock.unlock();
      throw cancel::Interrupted{};
    }
  }
  if (shared->error != 0) return err(errno_error(shared->error));
  return Unit{};
}

// Close and rename over the target; the temporary file is removed on failure.
IoResult commit_temp(TempFile& t, const std::string& target) {
  IoResult r = Unit{};
  if (::close(t.fd) != 0) r = err(errno_error(errno));
  t.fd = -1;
  if (r.ok() && ::rename(t.path.c_str(), target.c_str()) != 0) r = err(errno_error(errno));
  if (!r.ok()) ::unlink(t.path.c_str());
  return r;
}

void abandon_temp(TempFile& t) {
  if (t.fd >= 0) ::close(t.fd);
  t.fd = -1;
  ::unlink(t.path.c_str());
}

// A target that exists and is not a regular file (a pipe, a device) is
// written into as it is: a file put in its place would cut the pipe off from
// its reader or replace the device. It is neither synced nor truncated, which
// such files do not have, and what a failed write sent into it stays sent.
// The file is opened without blocking, so that neither the wait for a pipe's
// reader to open it nor, in the writes, the wait for it to read holds a call
// past Ctrl-C: both wait a slice at a time, looking at the call's stop.
IoResult write_into_special(const std::string& target, bool pipe, const std::function<IoResult(int fd)>& fill) {
  int fd;
  while ((fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) < 0) {
    if (errno == EINTR) {
      cancel::checkpoint_now();
    } else if (errno == ENXIO && pipe) {  // nobody reads the pipe yet
      (void)::poll(nullptr, 0, kReaderSliceMs);
      cancel::checkpoint();
    } else {
      return err(errno_error(errno));
    }
  }
  IoResult r = Unit{};
  {
    // Closed also when the write is interrupted or runs out of memory.
    struct Closer {
      int fd;
      ~Closer() {
        if (fd >= 0) ::close(fd);
      }
    } closer{fd};
    r = fill(fd);
    closer.fd = -1;
  }
  if (::close(fd) != 0 && r.ok()) r = err(errno_error(errno));
  return r;
}

}  // namespace

IoResult write_file_replacing(const std::string& path, const std::function<IoResult(int fd)>& fill) {
  auto target = resolve_target(path);
  if (!target) return err(std::move(target.error()));
  if (struct stat st; ::stat(target->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return write_into_special(*target, S_ISFIFO(st.st_mode), fill);
  auto temp = create_temp_beside(*target);
  if (!temp) return err(std::move(temp.error()));
  // An interrupted write, or one that runs out of memory, unwinds through
  // here: the temporary file goes and the target stays as it was.
  struct Abandon {
    TempFile* t;
    ~Abandon() {
      if (t) abandon_temp(*t);
    }
  } abandon{&*temp};
  if (IoResult r = fill(temp->fd); !r) return r;
  cancel::checkpoint();
  if (IoResult r = sync_temp(*temp); !r) return r;
  // The last moment a stop can still leave the target as it was: a signal
  // that came since the owner last looked is looked for now.
  cancel::checkpoint_now();
  abandon.t = nullptr;
  return commit_temp(*temp, *target);
}

bool rewritable(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
#if defined(__linux__)
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

IoResult write_bytes_replacing(const std::string& path, std::string_view bytes) {
  return write_file_replacing(path, [&](int fd) -> IoResult {
    // A slice at a time, each handed to the disk once written and waited
    // for two slices later: the waits fall between checkpoints, and the sync
    // at the end finds little left, where a single write and sync of a
    // large file would hold a stop for as long as the disk takes.
    const bool file = rewritable(fd);
    std::uint64_t done = 0;
    while (done < bytes.size()) {
      cancel::checkpoint();
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteSlice, bytes.size() - done));
      if (IoResult r = write_all_fd(fd, bytes.data() + done, n); !r) return r;
      if (file) {
        start_writeback(fd, done, n);
        if (done >= 2 * kWriteSlice) wait_written_back(fd, done - 2 * kWriteSlice, kWriteSlice);
      }
      done += n;
    }
    return Unit{};
  });
}

std::string describe_unwritable_file(const std::string& path) {
  return (path.empty() ? std::string("\"\" (an empty path)") : path) + ": the file could not be written";
}

}  // namespace movir::write
