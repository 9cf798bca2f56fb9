// Arrays in whole pages straight from the system: grown by remapping, never
// copied, and handed back whole when dropped. A parallel inflate fills tens of
// megabytes per chunk once and drops them soon after, which a general heap
// would copy on growth and keep in its arenas afterwards.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace movir::package {

template <class T>
class PageArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PageArray() = default;
  PageArray(PageArray&& o) noexcept : p_(std::exchange(o.p_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
  PageArray& operator=(PageArray&& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(bytes_, o.bytes_);
    return *this;
  }
  PageArray(const PageArray&) = delete;
  PageArray& operator=(const PageArray&) = delete;
  // The pages go back a slice at a time before the mapping does: unmapping
  // frees a mapping's pages behind a lock that every other unmapping of the
  // process waits for, while freeing them first in slices lets several
  // threads hand arrays back at once.
  ~PageArray() {
    if (!p_) return;
    constexpr std::size_t kSlice = std::size_t{1} << 20;
    for (std::size_t at = 0; at + kSlice < bytes_; at += kSlice)
      ::madvise(static_cast<char*>(p_) + at, kSlice, MADV_DONTNEED);
    ::munmap(p_, bytes_);
  }

  T* data() const { return static_cast<T*>(p_); }
  std::size_t capacity() const { return bytes_ / sizeof(T); }

  // Room for at least `n` elements, the old ones kept; false when the system
  // refuses (the array is then unchanged).
  bool reserve(std::size_t n) {
    if (n <= capacity()) return true;
    if (n > SIZE_MAX / sizeof(T) / 2) return false;
    std::size_t want = std::max<std::size_t>(n * sizeof(T), bytes_ + bytes_ / 2);
    want = (want + kPage - 1) / kPage * kPage;
    void* q = p_ ? ::mremap(p_, bytes_, want, MREMAP_MAYMOVE)
                 : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (q == MAP_FAILED) return false;
    p_ = q;
    bytes_ = want;
    return true;
  }

 private:
  static constexpr std::size_t kPage = 4096;
  void* p_ = nullptr;
  std::size_t bytes_ = 0;
};

// Arrays handed back for reuse, so that their pages, once touched, serve
// again: fresh pages cost a fault and a clearing each, and pages returned to
// the system cost every thread of the process a flush of its address cache.
template <class T>
class PagePool {
 public:
  explicit PagePool(std::size_t keep) : keep_(keep) {}
  // An array of at least `n` elements (empty when the system refuses).
  PageArray<T> get(std::size_t n) {
    PageArray<T> a;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!free_.empty()) {
        a = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!a.reserve(n)) return PageArray<T>();
    return a;
  }
  void put(PageArray<T>&& a) {
    if (!a.data()) return;
    PageArray<T> spare;  // handed back to the system outside the lock
    std::lock_guard<std::mutex> lock(mu_);
    if (!closed_ && free_.size() < keep_) free_.push_back(std::move(a));
    else spare = std::move(a);
  }
  // From now on every array put back goes back to the system: the caller
  // needs no more of them. The arrays kept so far are the caller's to drop,
  // so that it can hand them back on several threads at once.
  [[nodiscard]] std::vector<PageArray<T>> close() {
    std::vector<PageArray<T>> kept;
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    kept.swap(free_);
    return kept;
  }

 private:
  std::mutex mu_;
  std::vector<PageArray<T>> free_;
  std::size_t keep_;
  bool closed_ = false;
};

}  // namespace movir::package
