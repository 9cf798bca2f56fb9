#include "turbo/scan/scan_stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "ooxml/bytefind.h"
#include "ooxml/closure.h"
#include "ooxml/markup.h"
#include "ooxml/sheettext.h"
#include "ooxml/xml.h"
#include "package/entrystream.h"
#include "package/pinflate.h"
#include "package/zipmin.h"
#include "util/cancel.h"
#include "util/oserror.h"
#include "util/pool.h"

namespace movir::turbo {

using namespace movir::package;
using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;
// Text a piece carries past its end: the scanner peeks a few bytes beyond a
// piece's end, and must see there what the whole text has.
constexpr std::size_t kLookahead = 64;
// A head this long without "<sheetData" is left to the whole-text path.
constexpr std::size_t kHeadLimit = std::size_t{64} << 20;
// Payload bytes finished with between two reports to the caller.
constexpr std::uint64_t kReportBytes = std::uint64_t{4} << 20;
// Room before each piece of text, for the end of the one before it.
constexpr std::size_t kFrontRoom = std::size_t{64} << 10;
// Text read on several cores is cut for scanning once this much is in.
constexpr std::uint64_t kParallelCut = std::uint64_t{256} << 10;
// Scans run after the pieces the inflate is finishing, before its look-ahead;
// merges before the scans.
constexpr std::uint64_t kScanKey = kInflateScanKey;
constexpr std::uint64_t kMergeKey = kInflateScanKey - 1;

// A row start tag at `at` ("<row", or "<x:row" under the cell data's prefix
// `prefix`) whose name end is already in `p` (or, at the end of the part,
// the part's end).
bool row_start(std::string_view p, std::size_t at, bool at_part_end, std::string_view prefix) {
  if (p.compare(at, 1, "<") != 0 || p.compare(at + 1, prefix.size(), prefix) != 0 ||
      p.compare(at + 1 + prefix.size(), 3, "row") != 0)
    return false;
  const std::size_t name_end = at + 4 + prefix.size();
  if (name_end >= p.size()) return at_part_end && name_end == p.size();
  return xml::is_name_end(p[name_end]);
}

// The first row start in [from, end).
std::size_t first_row(std::string_view p, std::size_t from, std::size_t end, bool at_part_end,
                      std::string_view prefix) {
  const std::string needle = "<" + std::string(prefix) + "row";
  while (from < end) {
    const void* r = memmem(p.data() + from, end - from, needle.data(), needle.size());
    if (!r) return npos;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(r) - p.data());
    if (row_start(p, at, at_part_end, prefix)) return at;
    from = at + 1;
  }
  return npos;
}

// The last row start in [from, last].
std::size_t last_row(std::string_view p, std::size_t from, std::size_t last, std::string_view prefix) {
  std::size_t end = last + 1;
  while (end > from) {
    const void* lt = memrchr(p.data() + from, '<', end - from);
    if (!lt) return npos;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lt) - p.data());
    if (row_start(p, at, false, prefix)) return at;
    end = at;
  }
  return npos;
}

// Room for `n` more bytes, or an allocation failure, as for any allocation
// the system refuses.
void must_reserve(PageArray<char>& a, std::size_t n) {
  if (!a.reserve(n)) throw std::bad_alloc();
}

// The entry's text in pieces, in order.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // The next piece; nullopt at the end. Fails with the entry's inflate error.
  virtual Result<std::optional<TextPiece>, TurboError> next() = 0;
  // Takes a piece's buffer back once its text is no longer needed (any thread).
  virtual void recycle(TextPiece&& piece) = 0;
  // Payload bytes no longer read.
  virtual std::uint64_t payload_done() = 0;
  // After the end: whether the text read is the entry's (a read on several
  // cores that gave up, or disagrees with the listed size or CRC-32, is not).
  virtual bool trusted() const { return true; }
};

// One stream on the calling thread.
class StreamSource final : public TextSource {
 public:
  StreamSource(EntryStream stream, std::size_t piece) : stream_(std::move(stream)), piece_(piece) {}

  Result<std::optional<TextPiece>, TurboError> next() override {
    TextPiece t;
    t.buf = pool_.get(kFrontRoom + piece_);
    if (!t.buf.data()) must_reserve(t.buf, kFrontRoom + piece_);
    t.begin = t.end = kFrontRoom;
    while (t.end - t.begin < piece_) {
      auto n = stream_.read(t.buf.data() + t.end, piece_ - (t.end - t.begin));
      if (!n) return err(std::move(n).error());
      if (*n == 0) break;
      t.end += *n;
    }
    if (t.end == t.begin) {
      recycle(std::move(t));
      return std::optional<TextPiece>();
    }
    return std::optional<TextPiece>(std::move(t));
  }
  void recycle(TextPiece&& piece) override { pool_.put(std::move(piece.buf)); }
  std::uint64_t payload_done() override { return stream_.consumed(); }

 private:
  EntryStream stream_;
  std::size_t piece_;
  PagePool<char> pool_{64};
};

// The entry inflated on several cores; trusted only when its text is as long
// as listed and sums to the listed CRC-32.
class ParallelSource final : public TextSource {
 public:
  ParallelSource(const StreamedEntry& e, pool::JobQueue& jobs, ParallelInflateOptions o)
      : inflate_(e.payload, e.declared_size, e.listed_crc, jobs, std::move(o)) {}

  Result<std::optional<TextPiece>, TurboError> next() override { return inflate_.next(); }
  void recycle(TextPiece&& piece) override { inflate_.recycle(std::move(piece)); }
  std::uint64_t payload_done() override { return inflate_.payload_done(); }
  bool trusted() const override { return inflate_.complete(); }

 private:
  ParallelInflate inflate_;
};

// The piece scans, posted as their text completes, and merged in piece order
// as they finish (on the queue, one merge at a time), so that the merge is
// done by the time the last piece is scanned. At most `limit` pieces are held
// by scans at once, so that the text held stays bounded however slowly the
// pool keeps up.
class PieceRunner {
 public:
  PieceRunner(pool::JobQueue& jobs, TextSource& source, const SharedStrings* shared, const ScanOptions& opts,
              std::uint64_t text_bytes, std::size_t part, std::string_view prefix)
      : jobs_(jobs), source_(source), shared_(shared), opts_(opts), merger_(opts, text_bytes),
        limit_(pool::concurrency() + 2), part_(std::max<std::size_t>(part, 1)), prefix_(prefix) {
    if (opts.placed_header) placed_.emplace(opts);
  }
  // Unwinding, the jobs are waited for without a word: the queue's failure
  // (or the caller's own) is already on its way.
  ~PieceRunner() { jobs_.settle([this] { return idle(); }); }

  // Scans text[0, end) of the piece, which runs kLookahead bytes further
  // (the last piece, `last`, runs to the part's end, its walk ending at the
  // cell data's end tag); its first byte is byte `origin` of the part. A
  // piece longer than the part size is scanned in parts cut at row starts,
  // several at once: text read on several cores arrives in pieces of
  // megabytes, and the last ones would otherwise be scanned each on one
  // thread while the others wait.
  void start(TextPiece&& piece, std::size_t end, std::uint64_t origin, bool last = false) {
    jobs_.help_until([this] { return pieces_.load() < limit_; }, kInflateHelperKey);
    pieces_.fetch_add(1);
    auto held = std::make_shared<Held>(*this, std::move(piece));
    const std::string_view text = held->piece.text();
    std::vector<std::size_t> cuts{0};
    for (std::size_t at = part_; at < end && end - at > part_ / 2;) {
      const std::size_t r = first_row(text, at, end, false, prefix_);
      if (r == npos) break;
      cuts.push_back(r);
      at = r + part_;
    }
    cuts.push_back(end);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const bool first = started_ == 0;
      const std::size_t lo = cuts[i], hi = cuts[i + 1];
      const bool ends = last && i + 2 == cuts.size();
      Slot* slot;
      {
        std::lock_guard<std::mutex> lock(mu_);
        slot = &results_.emplace_back();
        slot->reached = origin + hi;
        slot->last = ends;
      }
      scans_.fetch_add(1);
      jobs_.post(kScanKey + started_++, [this, slot, held, lo, hi, first, origin, ends]() mutable {
        const std::string_view t = held->piece.text();
        ChunkSpan span{lo, hi, first, origin};
        span.last = ends;
        auto scan = scan_rows_chunk(t, span, shared_, opts_);
        held.reset();
        bool start_merge;
        {
          std::lock_guard<std::mutex> lock(mu_);
          slot->scan.emplace(std::move(scan));
          start_merge = !merging_;
          merging_ = true;
        }
        if (start_merge) jobs_.post(kMergeKey, [this] { merge(); });
        scans_.fetch_sub(1);
      });
    }
  }

  // After abandon(): whether a piece before the last met the cell data's
  // end tag (rows stand after it, in a comment, say): the text after it is
  // no cell data, and the part is for the whole-text path to read.
  bool ended_early() const { return ended_early_.load(); }
  // After finish(): where the last piece's walk met the cell data's end tag.
  std::optional<std::uint64_t> data_end() const { return data_end_; }

  // Waits for every piece; the first error in piece order, else the merge.
  // Not to be called once out_of_order().
  Result<SheetScan, TurboError> finish() {
    abandon();
    if (error_) return err(std::move(*error_));
    if (placed_) return placed_->finish();
    return merger_.finish();
  }

  // Whether the pieces merged so far show the sheet's rows or cells out of
  // order (never with placed cells): the sheet is to be read again with its
  // cells placed, the header row's number given by header().
  bool out_of_order() const { return out_of_order_.load(); }
  std::uint64_t header() const { return merger_.header(); }
  // After abandon(), with placed cells: the sheet's top row when it is not
  // the row taken for the header row, the sheet then to be read again with
  // that one (see PlacedMerger::top_header).
  std::optional<std::uint64_t> top_header() const {
    if (!placed_ || placed_->failed() || error_) return std::nullopt;
    return placed_->top_header();
  }

  // Waits for every scan and merge.
  void abandon() {
    jobs_.help_until([this] { return idle(); });
  }

 private:
  // A piece shared by the scans of its parts; its buffer goes back when the
  // last of them drops it.
  struct Held {
    Held(PieceRunner& r, TextPiece&& p) : runner(r), piece(std::move(p)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      runner.source_.recycle(std::move(piece));
      runner.pieces_.fetch_sub(1);
    }
    PieceRunner& runner;
    TextPiece piece;
  };

  struct Slot {
    std::optional<Result<SheetScan, TurboError>> scan;  // once the piece is scanned
    std::uint64_t reached = 0;  // the part's text up to the piece's end
    bool last = false;          // the sheet's last piece
  };

  bool idle() {
    std::lock_guard<std::mutex> lock(mu_);
    return scans_.load() == 0 && !merging_;
  }

  // Merges the pieces finished next in order, until one is not finished.
  // An error, or rows out of order, ends the merge: the pieces after it are
  // dropped unread.
  void merge() {
    for (;;) {
      std::vector<std::pair<SheetScan, std::uint64_t>> ready;
      {
        std::lock_guard<std::mutex> lock(mu_);
        while (merged_ < results_.size() && results_[merged_].scan.has_value()) {
          Slot& slot = results_[merged_];
          if (!stopped_) {
            Result<SheetScan, TurboError>& r = *slot.scan;
            if (!r) {
              // The pieces before it may yet turn out of order.
              if (!ready.empty()) break;
              error_ = std::move(r).error();
              stopped_ = true;
            } else if (r->data_end && !slot.last) {
              // The cell data closed before the last piece: what follows is
              // not read as cell data.
              ended_early_.store(true);
              stopped_ = true;
            } else {
              if (slot.last) data_end_ = r->data_end;
              ready.emplace_back(std::move(r).value(), slot.reached);
            }
          }
          slot.scan.reset();
          ++merged_;
        }
        if (ready.empty()) {
          merging_ = false;
          return;
        }
      }
      for (auto& [piece, reached] : ready) {
        if (placed_) placed_->add(std::move(piece));
        else merger_.add(std::move(piece), reached);
      }
      const bool out_of_order = !merger_.in_order();
      if (out_of_order || (placed_ && placed_->failed())) {
        std::lock_guard<std::mutex> lock(mu_);
        stopped_ = true;
        out_of_order_.store(out_of_order);
      }
    }
  }

  pool::JobQueue& jobs_;
  TextSource& source_;
  const SharedStrings* shared_;
  const ScanOptions& opts_;
  ScanMerger merger_;
  std::optional<PlacedMerger> placed_;  // with placed cells, in place of merger_
  std::atomic<bool> out_of_order_{false};
  std::size_t limit_;
  std::size_t part_;
  std::size_t started_ = 0;
  std::atomic<std::size_t> scans_{0};
  std::atomic<std::size_t> pieces_{0};  // pieces whose text is held
  std::atomic<bool> ended_early_{false};
  std::string_view prefix_;  // the cell data's, under which its rows are cut
  std::mutex mu_;
  // Under mu_:
  std::deque<Slot> results_;
  std::size_t merged_ = 0;
  bool merging_ = false;
  bool stopped_ = false;  // later pieces are dropped
  std::optional<TurboError> error_;  // the first piece's error in piece order
  std::optional<std::uint64_t> data_end_;  // the last piece's
};

// The text being looked at: a piece, or the end of one kept for the next.
class Window {
 public:
  explicit Window(TextSource& src) : src_(src) {}
  ~Window() { drop(); }

  std::string_view text() const { return cur_.buf.data() ? cur_.text() : std::string_view(carry_); }
  std::size_t size() const { return text().size(); }
  // Where text()[0] lies in the part.
  std::uint64_t origin() const { return origin_; }
  // Drops the first n bytes.
  void skip(std::size_t n) {
    if (cur_.buf.data()) cur_.begin += n;
    else carry_.erase(0, n);
    origin_ += n;
  }
  // Hands out the current text as a piece, keeping a copy of its text from
  // `from` on.
  TextPiece split(std::size_t from) {
    TextPiece out = take();
    carry_.assign(out.text().substr(from));
    origin_ += from;
    return out;
  }
  // The text up to here as a piece (the carry moved into one when needed).
  TextPiece take() {
    if (!cur_.buf.data()) {
      must_reserve(cur_.buf, kFrontRoom + carry_.size());
      cur_.begin = cur_.end = kFrontRoom;
      std::memcpy(cur_.buf.data() + cur_.end, carry_.data(), carry_.size());
      cur_.end += carry_.size();
      release_carry();
    }
    TextPiece out = std::move(cur_);
    cur_ = TextPiece{};
    return out;
  }
  // Appends the source's next piece; false at the end.
  Result<bool, TurboError> more() {
    auto got = src_.next();
    if (!got) return err(std::move(got).error());
    if (!got->has_value()) return false;
    TextPiece& n = **got;
    const std::string_view have = text();
    if (have.size() <= n.begin) {
      // What is left goes in front of the new piece, which takes its place.
      std::memcpy(n.buf.data() + n.begin - have.size(), have.data(), have.size());
      n.begin -= have.size();
      release_carry();
      drop();
      cur_ = std::move(n);
      return true;
    }
    if (!cur_.buf.data()) cur_ = take();
    const std::size_t add = n.end - n.begin;
    must_reserve(cur_.buf, cur_.end + add);
    std::memcpy(cur_.buf.data() + cur_.end, n.buf.data() + n.begin, add);
    cur_.end += add;
    src_.recycle(std::move(n));
    return true;
  }
  void drop() {
    if (cur_.buf.data()) src_.recycle(std::move(cur_));
    cur_ = TextPiece{};
  }

 private:
  // The carry's text lives on in a piece: its memory goes too, or a long
  // piece's carry would stay held (a megabyte and more) until the part's end.
  void release_carry() { std::string().swap(carry_); }

  TextSource& src_;
  TextPiece cur_;
  std::string carry_;
  std::uint64_t origin_ = 0;
};

// The part read through: its head and tail and its scan.
struct Collected {
  std::string head, tail;
  SheetScan scan;
};

// What a scan over one source came to, or (for a read on several cores)
// word that the entry must be read again, or word that the sheet's rows or
// cells are out of order and it must be read again with its cells placed,
// the header row being the row of `placed_header`.
struct Outcome {
  Result<std::optional<Collected>, TurboError> result = std::optional<Collected>();
  bool again = false;
  std::optional<std::uint64_t> placed_header;
  // The cell data closed before the last piece (rows start after it, in a
  // comment, say): the entry is read whole and scanned so.
  bool whole = false;
};

Outcome scan_from(TextSource& src, bool single, pool::JobQueue& jobs, const SharedStrings* shared,
                  const ScanOptions& opts, const std::function<bool(std::string_view head)>& head_ok,
                  const StreamOptions& options, std::uint64_t text_bytes) {
  // Text read on several cores arrives in pieces of its own size, each cut
  // at its last row as it comes, so that none is copied onto another.
  const std::size_t piece = static_cast<std::size_t>(
      std::max<std::uint64_t>(single ? options.piece_bytes : std::min(options.piece_bytes, kParallelCut), 1));
  Window w(src);
  bool committed = false;  // the head is accepted: the pieces read are the part's
  std::uint64_t reported = 0;
  auto read_more = [&]() {
    cancel::checkpoint();
    auto more = w.more();
    if (committed && options.payload_done) {
      if (const std::uint64_t done = src.payload_done(); done - reported >= kReportBytes) {
        reported = done;
        options.payload_done(reported);
      }
    }
    return more;
  };
  auto fail = [&](TurboError e) { return Outcome{err(std::move(e)), false}; };
  // Handing the part to the whole-text path is decided on text the single
  // stream has read: a read on several cores is checked only at its end.
  auto whole_path = [&]() { return Outcome{std::optional<Collected>(), !single}; };

  // The head, up to and including the cell data's start tag, which the
  // tokenizer finds as the text comes in (the head is short: it is mostly
  // all there in the first text read). The text is walked again only once
  // it has doubled, so that a long head costs a few walks of it, not one per
  // piece read. Text the tokenizer refuses is left to the whole-text path.
  sheettext::CellDataStart start;
  std::size_t walked = 0;  // the text's size at the last walk
  while (true) {
    const std::string_view t = w.text();
    if (t.size() > kHeadLimit) return whole_path();
    if (t.size() >= 2 * walked) {
      walked = t.size();
      auto found = sheettext::cell_data_start(t);
      if (found && *found) {
        start = **found;
        break;
      }
      if (found || !found.error().cut) return whole_path();
    }
    auto more = read_more();
    if (!more) return fail(std::move(more).error());
    if (!*more) return whole_path();
  }
  Collected out;
  // The head with the cell data's start tag, which the text after the cell
  // data is walked with once the end is known.
  const std::string head_tag(w.text().substr(0, start.end));
  if (!head_ok(std::string_view(head_tag).substr(0, start.lt)) || start.self_closing) return whole_path();
  // Rows are cut where they start under the cell data's own prefix, which
  // its pieces are read under in place.
  const std::string data_name(start.name);
  const std::string_view prefix = std::string_view(data_name).substr(0, data_name.find(':') + 1);
  // The declarations a piece read through the tokenizer needs.
  const sheettext::Namespaces scope = sheettext::cell_data_namespaces(head_tag);
  ScanOptions piece_opts = opts;
  piece_opts.namespaces = &scope;
  piece_opts.data_head = head_tag;
  w.skip(start.end);
  committed = true;

  // The cell data: cut at row starts into pieces of about `piece` bytes, all
  // the text to the part's end read so. Where it ends is for the walk to
  // say: the last piece, from the last row start on, runs to the part's end
  // and its walk stops at the cell data's own end tag. A piece before it
  // whose walk meets that end tag (row starts after the cell data, which
  // may stand in a comment) sends the part to the whole-text path.
  PieceRunner runner(jobs, src, shared, piece_opts, text_bytes, options.scan_part, prefix);
  // The first piece begins where the blanks after the start tag end: at the
  // first row, or at whatever else stands before it (text, a comment, an
  // element that may be a row of the sheet's namespace), which its walk
  // reads as the walk of a first piece from the cell data's start does.
  bool rows_begun = false;
  bool ended = false;
  std::size_t row_searched = 1;  // no row start in [1, row_searched) of the window
  while (!ended) {
    if (!rows_begun) {
      const std::string_view t = w.text();
      std::size_t n = 0;
      while (n < t.size() && xml::is_space(t[n])) ++n;
      w.skip(n);
      rows_begun = w.size() > 0;
    }
    if (rows_begun && w.size() >= piece + kLookahead) {
      const std::size_t cut = last_row(w.text(), row_searched, w.size() - kLookahead, prefix);
      if (cut != npos) {
        const std::uint64_t origin = w.origin();
        TextPiece text = w.split(cut);
        text.end = text.begin + cut + kLookahead;
        runner.start(std::move(text), cut, origin);
        row_searched = 1;
        if (runner.out_of_order()) {
          // Nothing after it is read the same way.
          runner.abandon();
          return Outcome{std::optional<Collected>(), false, runner.header()};
        }
        if (runner.ended_early()) {
          runner.abandon();
          return Outcome{std::optional<Collected>(), false, std::nullopt, true};
        }
      } else {
        // Text without rows (the part's tail) is not searched again.
        row_searched = w.size() - kLookahead + 1;
      }
    }
    auto more = read_more();
    if (!more) {
      runner.abandon();
      return fail(std::move(more).error());
    }
    ended = !*more;
  }
  if (!src.trusted()) {
    runner.abandon();
    return Outcome{std::optional<Collected>(), true};
  }
  const std::string_view t = w.text();
  const std::size_t from = 0;
  // The cell data ends after the last row start of the last piece (but in
  // text a parser refuses): what follows it is kept for the tail.
  const std::size_t last_start = t.size() > from ? last_row(t, from, t.size() - 1, prefix) : npos;
  const std::size_t rest_at = last_start == npos ? from : last_start;
  // The head with its start tag and the text from the last row start on,
  // held in one string that becomes the text around the cell data in place
  // once the walk has said where the cell data ends: a long tail (Excel's
  // merge lists run to megabytes) is copied once, not once per step.
  std::string around;
  around.reserve(head_tag.size() + (t.size() - rest_at));
  around.append(head_tag).append(t.substr(rest_at));
  const std::uint64_t rest_origin = w.origin() + rest_at;
  const std::uint64_t origin = w.origin() + from;
  const std::uint64_t part_end = w.origin() + t.size();
  TextPiece last = w.take();
  last.begin += from;
  runner.start(std::move(last), t.size() - from, origin, true);
  runner.abandon();
  if (runner.out_of_order()) return Outcome{std::optional<Collected>(), false, runner.header()};
  if (runner.ended_early()) return Outcome{std::optional<Collected>(), false, std::nullopt, true};
  if (const auto top = runner.top_header()) return Outcome{std::optional<Collected>(), false, top};
  auto scan = runner.finish();
  if (!scan) return fail(std::move(scan).error());
  const std::optional<std::uint64_t> data_end = runner.data_end();
  if (!data_end) return fail(ooxml::fault_error(opts.part_name, ooxml::unclosed(data_name, part_end, part_end)));
  // The end tag before the last row start kept (that row start stands in a
  // comment after the cell data, say): the whole-text path reads it.
  if (*data_end < rest_origin) return Outcome{std::optional<Collected>(), false, std::nullopt, true};
  // The text around the cell data walked as a parser reads it: the head and
  // its start tag, then the tail, the cell data's content between them left
  // out, in the spelling the feature readers read when they are to read it.
  around.erase(head_tag.size(), static_cast<std::size_t>(*data_end - rest_origin));
  const auto refused = [&](PartFault f) {
    if (f.at >= head_tag.size()) f.at = *data_end + (f.at - head_tag.size());
    return fail(ooxml::fault_error(opts.part_name, f));
  };
  if (opts.want_around) {
    auto plain = sheettext::plain_around(around, head_tag.size());
    if (!plain) return refused(std::move(plain).error());
    out.head.assign(plain->head());
    out.tail.assign(plain->tail());
  } else if (auto f = sheettext::around_fault(around, head_tag.size())) {
    return refused(std::move(*f));
  }
  out.scan = std::move(scan).value();
  return Outcome{std::optional<Collected>(std::move(out)), false};
}

// The sheet read, once the reader's buffers are gone.
Result<std::optional<StreamedSheet>, TurboError> sheet_of(Outcome got) {
  if (!got.result) return err(std::move(got.result).error());
  if (!got.result->has_value()) return std::optional<StreamedSheet>();
  Collected& c = **got.result;
#ifdef __GLIBC__
  // The piece scans were built on the pool's threads and are freed by now,
  // but their memory stays in those threads' malloc arenas until trimmed: a
  // large sheet would otherwise keep about its own size again in freed
  // pages while the Arrow columns are made.
  malloc_trim(0);
#endif
  return std::optional<StreamedSheet>(StreamedSheet{std::move(c.head), std::move(c.tail), std::move(c.scan)});
}

// The entry read through once: on several cores when it is worth it, else,
// or when that read does not come out whole and true, as one stream.
Outcome read_entry(const StreamedEntry& entry, const SharedStrings* shared, const ScanOptions& opts,
                   const std::function<bool(std::string_view head)>& head_ok, const StreamOptions& options) {
  const std::size_t cores = pool::concurrency();
  const std::size_t helpers = options.inflate_helpers.value_or(cores >= kParallelInflateCores ? cores - 1 : 0);
  if (entry.method == 8 && helpers > 0 && entry.payload.size() >= options.parallel_min) {
    // A declared size no payload this long can inflate to is the single
    // stream's to refuse.
    if (deflate_room(entry.payload.size(), entry.declared_size)) {
      pool::JobQueue jobs(helpers);
      ParallelInflateOptions o;
      o.chunk_bytes = options.inflate_chunk;
      o.front_room = kFrontRoom;
      o.load = options.load;
      Outcome got;
      {
        ParallelSource src(entry, jobs, std::move(o));
        got = scan_from(src, false, jobs, shared, opts, head_ok, options, entry.declared_size);
      }
      if (!got.again) return got;
    }
  }
  // One stream, the judge of any entry the parallel read did not take whole.
  if (options.load && !options.load(0, entry.payload.size()))
    return Outcome{err(TurboError::io(os_error_text(EIO)))};
  auto opened = EntryStream::open(opts.part_name,
                                  LocatedEntry{entry.payload, entry.method, entry.declared_size, entry.listed_crc});
  if (!opened) return Outcome{err(std::move(opened).error())};
  pool::JobQueue jobs;
  const auto piece = static_cast<std::size_t>(std::max<std::uint64_t>(options.piece_bytes, 1));
  StreamSource src(std::move(opened).value(), piece);
  return scan_from(src, true, jobs, shared, opts, head_ok, options, entry.declared_size);
}

// The entry read whole, its text scanned as the whole-text path scans it.
Result<std::optional<StreamedSheet>, TurboError> scan_whole(const StreamedEntry& entry, const SharedStrings* shared,
                                                            const ScanOptions& opts, const StreamOptions& options) {
  if (options.load && !options.load(0, entry.payload.size())) return err(TurboError::io(os_error_text(EIO)));
  auto text = package::read_entry(opts.part_name,
                                  LocatedEntry{entry.payload, entry.method, entry.declared_size, entry.listed_crc});
  if (!text) return err(std::move(text).error());
  const std::string_view t = as_text(*text);
  auto data = find_sheet_data(t, opts.part_name);
  if (!data) return err(std::move(data).error());
  auto scan = scan_sheet(t, *data, pool::concurrency(), shared, opts);
  if (!scan) return err(std::move(scan).error());
  StreamedSheet out;
  if (scan->plain_around) {
    out.head.assign(scan->plain_around->head());
    out.tail.assign(scan->plain_around->tail());
  }
  scan->plain_around.reset();
  out.scan = std::move(scan).value();
  return std::optional<StreamedSheet>(std::move(out));
}

}  // namespace

Result<std::optional<StreamedSheet>, TurboError> scan_sheet_streamed(
    const StreamedEntry& entry, const SharedStrings* shared, const ScanOptions& opts,
    const std::function<bool(std::string_view head)>& head_ok, const StreamOptions& options) {
  Outcome got = read_entry(entry, shared, opts, head_ok, options);
  if (got.whole) return scan_whole(entry, shared, opts, options);
  // Read again with the cells placed when the rows or cells are out of
  // order, and once more when that read finds the sheet's top row elsewhere
  // than the row it took for the header row.
  ScanOptions placed = opts;
  while (got.placed_header && (!placed.placed_header || *got.placed_header != *placed.placed_header)) {
    placed.placed_header = got.placed_header;
    got = read_entry(entry, shared, placed, head_ok, options);
    if (got.whole) return scan_whole(entry, shared, placed, options);
  }
  return sheet_of(std::move(got));
}

}  // namespace movir::turbo
