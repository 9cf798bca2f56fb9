#include "turbo/scan/scan_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "ooxml/xml.h"
#include "package/entrystream.h"
#include "util/pool.h"

namespace movir::turbo {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;
// Text a piece carries past its end: the scanner peeks a few bytes beyond a
// piece's end, and must see there what the whole text has.
constexpr std::size_t kLookahead = 64;
// Inflated text taken from the entry at a time.
constexpr std::size_t kReadBytes = std::size_t{1} << 20;
// A head this long without "<sheetData" is left to the whole-text path.
constexpr std::size_t kHeadLimit = std::size_t{64} << 20;
constexpr std::string_view kClose = "</sheetData>";
// Payload bytes finished with between two reports to the caller.
constexpr std::uint64_t kReportBytes = std::uint64_t{4} << 20;

// A row start tag at `at` whose name end is already in `p` (or, at the end of
// the part, the part's end).
bool row_start(std::string_view p, std::size_t at, bool at_part_end) {
  if (p.compare(at, 4, "<row") != 0) return false;
  if (at + 4 >= p.size()) return at_part_end;
  return xml::is_name_end(p[at + 4]);
}

// The first row start in [from, end).
std::size_t first_row(std::string_view p, std::size_t from, std::size_t end, bool at_part_end) {
  while (from < end) {
    const void* r = memmem(p.data() + from, end - from, "<row", 4);
    if (!r) return npos;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(r) - p.data());
    if (row_start(p, at, at_part_end)) return at;
    from = at + 1;
  }
  return npos;
}

// The first `needle` in [from, p.size()). memmem, unlike a search for the
// needle's first byte, does not stop at every '<' of the text.
std::size_t find_text(std::string_view p, std::string_view needle, std::size_t from) {
  if (from >= p.size()) return npos;
  const void* r = memmem(p.data() + from, p.size() - from, needle.data(), needle.size());
  return r ? static_cast<std::size_t>(static_cast<const char*>(r) - p.data()) : npos;
}

// The first "</sheetData>" in [from, p.size()). Its 'h' is rare in cell data
// (numbers, references, shared-string indices), and a byte search for it runs
// several times faster than a substring search over the bulk of a sheet;
// text that keeps matching 'h' is left to the substring search.
std::size_t find_close(std::string_view p, std::size_t from) {
  constexpr std::size_t kAt = 3;  // the 'h' of "</sheetData>"
  const char* const base = p.data();
  const char* const end = base + p.size();
  if (p.size() < kClose.size() || from > p.size() - kClose.size()) return npos;
  const char* q = base + from + kAt;
  for (int misses = 0; misses < 64; ++misses) {
    q = static_cast<const char*>(memchr(q, 'h', static_cast<std::size_t>(end - q)));
    // An 'h' too near the end to hold the rest of the tag: not here yet.
    if (!q || end - q < static_cast<std::ptrdiff_t>(kClose.size() - kAt)) return npos;
    if (memcmp(q - kAt, kClose.data(), kClose.size()) == 0) return static_cast<std::size_t>(q - kAt - base);
    ++q;
  }
  return find_text(p, kClose, static_cast<std::size_t>(q - kAt - base));
}

// The last row start in [from, last].
std::size_t last_row(std::string_view p, std::size_t from, std::size_t last) {
  std::size_t end = last + 1;
  while (end > from) {
    const void* lt = memrchr(p.data() + from, '<', end - from);
    if (!lt) return npos;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lt) - p.data());
    if (row_start(p, at, false)) return at;
    end = at;
  }
  return npos;
}

// The piece scans, started on the pool as their text completes and kept in
// piece order. At most `limit` run at once, so the text held stays bounded
// however slowly the pool keeps up.
class PieceRunner {
 public:
  PieceRunner(const SharedStrings* shared, const ScanOptions& opts)
      : shared_(shared), opts_(opts), limit_(pool::concurrency() + 2) {}

  // Scans `text` up to `end`; its first byte is byte `origin` of the part.
  void start(std::string&& text, std::size_t end, std::uint64_t origin) {
    if (started_ - finished_.load(std::memory_order_acquire) >= limit_) group_.wait();
    const bool first = started_ == 0;
    auto* slot = &results_.emplace_back();
    ++started_;
    group_.run([this, slot, text = std::move(text), end, first, origin]() mutable {
      slot->emplace(scan_rows_chunk(text, ChunkSpan{0, end, first, origin}, shared_, opts_));
      text.clear();
      {
        std::lock_guard<std::mutex> lock(spare_mu_);
        spare_.push_back(std::move(text));
      }
      finished_.fetch_add(1, std::memory_order_release);
    });
  }

  // An empty buffer of at least `capacity` bytes: one a finished piece gave
  // back when there is one, so that pages are not faulted in afresh for
  // every piece.
  std::string buffer(std::size_t capacity) {
    std::string b;
    {
      std::lock_guard<std::mutex> lock(spare_mu_);
      if (!spare_.empty()) {
        b = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    b.reserve(capacity);
    return b;
  }

  // Waits for every piece; the first error in piece order, else the merge.
  Result<SheetScan, TurboError> finish() {
    abandon();
    std::vector<SheetScan> scans;
    scans.reserve(results_.size());
    for (auto& r : results_) {
      if (!*r) return err(std::move(*r).error());
      scans.push_back(std::move(**r));
    }
    results_.clear();
    return merge_scans(std::move(scans), opts_);
  }

  // Waits for every piece and frees the recycled buffers.
  void abandon() {
    group_.wait();
    std::vector<std::string>().swap(spare_);
  }

 private:
  const SharedStrings* shared_;
  const ScanOptions& opts_;
  std::size_t limit_;
  std::size_t started_ = 0;
  std::atomic<std::size_t> finished_{0};
  std::mutex spare_mu_;
  std::vector<std::string> spare_;  // buffers of finished pieces, at most `limit_`
  // Declared before the group, so that the group (which waits on
  // destruction) goes first and no task outlives its slot.
  std::deque<std::optional<Result<SheetScan, TurboError>>> results_;
  pool::TaskGroup group_;
};

}  // namespace

Result<std::optional<StreamedSheet>, TurboError> scan_sheet_streamed(
    std::uint16_t method, std::string_view payload, std::uint64_t declared_size, const SharedStrings* shared,
    const ScanOptions& opts, const std::function<bool(std::string_view head)>& head_ok, std::uint64_t piece_bytes,
    const std::function<void(std::uint64_t consumed)>& payload_done, std::optional<std::uint32_t> listed_crc) {
  auto opened = EntryStream::open(method, payload, declared_size, listed_crc);
  if (!opened) return err(std::move(opened).error());
  EntryStream& stream = *opened;
  const std::size_t piece = static_cast<std::size_t>(std::max<std::uint64_t>(piece_bytes, 1));
  std::string buf;
  bool committed = false;  // the head is accepted: nothing falls back to a whole read
  std::uint64_t reported = 0;
  auto read_more = [&](std::string& into) {
    auto more = stream.read(into, kReadBytes);
    if (committed && payload_done && stream.consumed() - reported >= kReportBytes) {
      reported = stream.consumed();
      payload_done(reported);
    }
    return more;
  };

  // The head, up to and including the "<sheetData" start tag.
  std::size_t open_at = npos, open_gt = npos, searched = 0;
  while (true) {
    if (open_at == npos) {
      open_at = find_text(buf, "<sheetData", searched > 9 ? searched - 9 : 0);
      searched = buf.size();
    }
    if (open_at != npos) {
      open_gt = buf.find('>', open_at);
      if (open_gt != npos) break;
    }
    if (buf.size() > kHeadLimit) return std::optional<StreamedSheet>();
    auto more = read_more(buf);
    if (!more) return err(std::move(more).error());
    if (!*more) return std::optional<StreamedSheet>();
  }
  StreamedSheet out;
  out.head.assign(buf, 0, open_at);
  if (!head_ok(out.head) || !xml::detail::spreadsheetml_prefix(out.head).empty() || buf[open_gt - 1] == '/')
    return std::optional<StreamedSheet>();
  buf.erase(0, open_gt + 1);
  committed = true;

  // The cell data: cut at row starts into pieces of about `piece` bytes.
  PieceRunner runner(shared, opts);
  auto fail = [&](TurboError e) -> Result<std::optional<StreamedSheet>, TurboError> {
    runner.abandon();
    return err(std::move(e));
  };
  bool rows_begun = false;  // the first piece begins at the first row start
  bool ended = false;
  std::size_t close = npos;
  searched = 0;
  while (true) {
    close = find_close(buf, searched > kClose.size() ? searched - kClose.size() : 0);
    searched = buf.size();
    if (close != npos || ended) break;
    if (!rows_begun) {
      const std::size_t r = first_row(buf, 0, buf.size(), false);
      if (r != npos) {
        buf.erase(0, r);
        searched -= r;
        rows_begun = true;
      } else if (buf.size() > 2 * kLookahead) {
        // Nothing before the first row is scanned; only a possible start of
        // "<row" or of the closing tag is kept.
        buf.erase(0, buf.size() - kLookahead);
        searched = buf.size();
      }
    }
    if (rows_begun && buf.size() >= piece + kLookahead) {
      const std::size_t cut = last_row(buf, 1, buf.size() - kLookahead);
      if (cut != npos) {
        std::string text = std::move(buf);
        const std::uint64_t origin = stream.produced() - text.size();
        buf = runner.buffer(piece + kReadBytes + 2 * kLookahead);
        buf.append(text, cut, npos);
        text.resize(cut + kLookahead);
        runner.start(std::move(text), cut, origin);
        searched = buf.size();
      }
    }
    auto more = read_more(buf);
    if (!more) return fail(std::move(more).error());
    ended = !*more;
  }
  // The rest of the part is the tail; the last piece's look-ahead comes from it.
  while (!ended) {
    auto more = read_more(buf);
    if (!more) return fail(std::move(more).error());
    ended = !*more;
  }
  // Cell data running to the end of the part leaves no tail.
  const std::size_t data_end = close == npos ? buf.size() : close;
  std::size_t from = 0;
  if (!rows_begun) {
    // No row yet: the last piece starts at the first row, or is the (row-less)
    // data itself.
    const std::size_t r = first_row(buf, 0, data_end, true);
    if (r != npos) from = r;
  }
  const std::uint64_t buf_origin = stream.produced() - buf.size();
  if (auto cut = check_sheet_end(out.head, buf, data_end, buf_origin, opts.part_name)) return fail(std::move(*cut));
  out.tail.assign(buf, data_end, npos);
  std::string text(buf, from, std::min(data_end + kLookahead, buf.size()) - from);
  std::string().swap(buf);
  runner.start(std::move(text), data_end - from, buf_origin + from);
  auto scan = runner.finish();
#ifdef __GLIBC__
  // The piece scans were built on the pool's threads and are freed by now,
  // but their memory stays in those threads' malloc arenas until trimmed: a
  // large sheet would otherwise keep about its own size again in freed
  // pages while the Arrow columns are made.
  malloc_trim(0);
#endif
  if (!scan) return err(std::move(scan).error());
  out.scan = std::move(scan).value();
  return std::optional<StreamedSheet>(std::move(out));
}

}  // namespace movir::turbo
