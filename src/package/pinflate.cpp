#include "package/pinflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "package/blockinflate.h"
#include "package/entrystream.h"

namespace movir::package {

namespace {

constexpr std::uint64_t kFinishKey = kInflateFinishKey;
constexpr std::uint64_t kHelperKey = kInflateHelperKey;
// The text a helper's chunk is sized to hold (judged from the entry's size),
// so that a helper's text takes about the same memory whatever the
// compression; a helper whose text runs past twice this leaves its chunk to
// the frontier, which hands text out as it goes.
constexpr std::uint64_t kChunkText = std::uint64_t{6} << 20;
constexpr std::uint64_t kHelperText = 2 * kChunkText;
// Input the frontier feeds with the last check before a landing: what a
// failed landing makes it inflate again.
constexpr std::uint64_t kLandingRun = std::uint64_t{64} << 10;

struct Chunk {
  enum : int { kIdle, kRunning, kClaimed };
  std::atomic<int> state{kIdle};
  std::atomic<bool> cancel{false};     // the frontier went through it after all
  std::atomic<std::uint64_t> progress{0};  // the helper's position
  // Under the inflate's mutex once a helper runs:
  bool start_known = false;
  std::optional<BlockStart> start;
  bool done = false;
  bool ok = false;       // decoded to the end of its chunk (or of the stream)
  bool stopped = false;  // asked to stop, at a block boundary: what it made so far is good
  bool ended = false;
  bool taken = false;    // the frontier has its text
  bool passed = false;   // the frontier went through the chunk itself
  std::uint64_t end_bit = 0;
  PageArray<Symbol> symbols;  // [kWindowSize, kWindowSize + count)
  std::size_t count = 0;
};

struct Slot {
  TextPiece piece;
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
  bool ready = false;
};

// The three bits at `bit` of the payload (zeros past its end).
unsigned bits3(std::string_view p, std::uint64_t bit) {
  const std::uint64_t byte = bit / 8;
  unsigned v = 0;
  if (byte < p.size()) v = static_cast<unsigned char>(p[byte]);
  if (byte + 1 < p.size()) v |= static_cast<unsigned>(static_cast<unsigned char>(p[byte + 1])) << 8;
  return (v >> (bit % 8)) & 7;
}

// Whether a block found at `s` is the one beginning at the boundary `pos`.
bool starts_at(const BlockStart& s, std::uint64_t pos, std::string_view payload) {
  if (!s.stored) return s.bit == pos;
  return pos + 10 >= s.bit && pos + 3 <= s.bit && bits3(payload, pos) == 0;
}


}  // namespace

class ParallelInflate::Impl {
 public:
  Impl(std::string_view payload, std::uint64_t listed_size, std::uint32_t listed_crc, pool::JobQueue& jobs,
       ParallelInflateOptions o)
      : payload_(payload), size_(listed_size), listed_crc_(listed_crc), jobs_(jobs), o_(std::move(o)) {
    chunk_ = std::max<std::uint64_t>(o_.chunk_bytes, 4096);
    // Smaller chunks for text that compresses well, down to 64 KiB: about
    // kChunkText of text each, judged from the entry's listed size.
    const long double ratio = payload_.empty() ? 1.0L : static_cast<long double>(size_) / payload_.size();
    if (ratio > 1.0L) {
      const auto fitting = static_cast<std::uint64_t>(static_cast<long double>(kChunkText) / ratio);
      chunk_ = std::max(std::min(chunk_, std::uint64_t{64} << 10), std::min(chunk_, fitting));
    }
    const std::uint64_t n = (payload_.size() + chunk_ - 1) / chunk_;
    chunks_.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) chunks_.push_back(std::make_unique<Chunk>());
    ahead_ = o_.chunks_ahead ? o_.chunks_ahead : jobs.helpers() + 2;
    window_.assign(kWindowSize, '\0');
    if (chunks_.empty()) {
      gave_up_ = true;
      return;
    }
    // The frontier starts at the first bit, with no text before it.
    chunks_[0]->state = Chunk::kClaimed;
    post_helpers();
  }

  ~Impl() {
    cancel_.store(true);
    jobs_.settle([this] { return outstanding_.load() == 0; });
  }

  // The consumer's thread runs the frontier: it is what the consumer waits
  // on, and it never waits behind a helper's job for a thread. While the
  // frontier waits for a helper, the thread finishes pieces, and takes no
  // longer job that would keep the frontier waiting once it could go on.
  std::optional<TextPiece> next() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (gave_up_) return std::nullopt;
        if (!slots_.empty() && slots_.front()->ready) {
          std::unique_ptr<Slot> slot = std::move(slots_.front());
          slots_.pop_front();
          crc_ = taken_ == 0 ? slot->crc : static_cast<std::uint32_t>(crc32_combine64(crc_, slot->crc, slot->length));
          taken_ += slot->length;
          held_ -= slot->length;
          if (paused_ && held_ <= o_.text_ahead) {
            paused_ = false;
            wake_.store(true);
          }
          return std::move(slot->piece);
        }
        if (finished_ && slots_.empty()) {
          complete_ = taken_ == size_ && crc_ == listed_crc_;
          if (!text_pool_closed_) {
            // Every piece is out: the buffers kept for more go back to the
            // system on the pool, each on a job of its own, not on this
            // thread at the end.
            text_pool_closed_ = true;
            lock.unlock();
            drop(text_pool_.close());
          }
          return std::nullopt;
        }
      }
      if (wake_.exchange(false)) {
        frontier();
        continue;
      }
      jobs_.help_until(
          [this] {
            if (wake_.load()) return true;
            std::lock_guard<std::mutex> lock(mu_);
            return gave_up_ || (!slots_.empty() && slots_.front()->ready) || (finished_ && slots_.empty());
          },
          kInflateScanKey);
    }
  }

  bool complete() const { return complete_; }
  void recycle(TextPiece&& piece) { text_pool_.put(std::move(piece.buf)); }

  TextPiece new_piece(std::size_t capacity) {
    TextPiece t;
    t.buf = text_pool_.get(o_.front_room + capacity);
    t.begin = t.end = t.buf.data() ? o_.front_room : 0;
    return t;
  }

  // Where the frontier is, less a chunk (a helper may still begin in the
  // chunk the frontier jumped into, and reads from that chunk's start), and
  // short of any helper still reading: one the frontier went past reads on
  // until it stops.
  std::uint64_t payload_done() {
    const std::uint64_t front = done_bytes_.load(std::memory_order_relaxed);
    const std::uint64_t safe = front > chunk_ ? front - chunk_ : 0;
    std::lock_guard<std::mutex> lock(mu_);
    for (; quiet_chunks_ < chunks_.size() && quiet_chunks_ * chunk_ < safe; ++quiet_chunks_) {
      const Chunk& c = *chunks_[quiet_chunks_];
      if (c.state.load() == Chunk::kRunning && !c.done) return quiet_chunks_ * chunk_;
    }
    return safe;
  }

 private:
  // ---- jobs ----
  template <class F>
  void post(std::uint64_t key, F&& f) {
    outstanding_.fetch_add(1);
    jobs_.post(key, [this, f = std::forward<F>(f)]() mutable {
      f();
      outstanding_.fetch_sub(1);
    });
  }

  // Helpers take, one chunk at a time, the furthest idle chunk within reach
  // of the frontier: what the frontier meets first it inflates faster itself,
  // and a far chunk is done by the time it gets there.
  void post_helpers() {
    std::lock_guard<std::mutex> lock(mu_);
    const std::size_t want = std::min<std::size_t>(jobs_.helpers(), chunks_.size() - 1);
    while (helper_jobs_ < want) {
      ++helper_jobs_;
      post(kHelperKey, [this] { help(); });
    }
  }

  void help() {
    std::uint64_t m = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // With half the text budget waiting for the consumer, the text comes
      // faster than it is taken: the cores are better spent on taking it (a
      // helper's text costs about thrice the frontier's).
      if (held_ > o_.text_ahead / 2) {
        --helper_jobs_;
        return;
      }
      const std::uint64_t lo = frontier_chunk_ + 1;
      const std::uint64_t hi = std::min<std::uint64_t>(chunks_.size(), frontier_chunk_ + 1 + ahead_);
      for (std::uint64_t i = hi; i > lo && !m;) {
        --i;
        int idle = Chunk::kIdle;
        if (chunks_[i]->state.compare_exchange_strong(idle, Chunk::kRunning)) m = i;
      }
      if (!m || cancel_.load()) {
        --helper_jobs_;
        return;
      }
    }
    help(m);
    if (cancel_.load()) return;
    std::lock_guard<std::mutex> lock(mu_);
    post(kHelperKey, [this] { help(); });
  }

  // Has the consumer's thread look at the frontier again.
  void wake_frontier() {
    wake_.store(true);
    jobs_.notify();
  }

  void give_up() {
    std::lock_guard<std::mutex> lock(mu_);
    gave_up_ = true;
    cancel_.store(true);
  }

  bool load(std::uint64_t begin, std::uint64_t end) {
    end = std::min<std::uint64_t>(end, payload_.size());
    return begin >= end || !o_.load || o_.load(begin, end);
  }

  // ---- helpers ----
  void help(std::uint64_t m) {
    Chunk& c = *chunks_[m];
    const std::uint64_t lo = m * chunk_;
    const std::uint64_t hi = std::min<std::uint64_t>(payload_.size(), (m + 2) * chunk_);
    // The helper reads no further than the chunk after its own: a block
    // running on past that is left to the frontier.
    const std::string_view view = payload_.substr(0, hi);
    BlockDecoder dec;
    dec.reuse(symbol_pool_.get(kWindowSize + kChunkText));
    std::optional<BlockStart> start;
    if (load(lo, hi)) start = find_block(view, lo * 8, (lo + chunk_) * 8, dec);
    {
      std::lock_guard<std::mutex> lock(mu_);
      c.start_known = true;
      c.start = start;
    }
    wake_frontier();
    bool ok = false, stopped = false, ended = false;
    std::uint64_t end_bit = 0;
    PageArray<Symbol> symbols;
    std::size_t count = 0;
    if (start && !cancel_.load() && dec.begin(view, *start)) {
      const BlockStart target{(lo + chunk_) * 8, false};
      RunLimits limits;
      limits.output = kHelperText;
      limits.cancel = &c.cancel;
      limits.progress = &c.progress;
      const Stop stop = dec.run(target.bit < payload_.size() * 8 ? &target : nullptr, limits);
      ok = stop == Stop::Landed || stop == Stop::Passed || stop == Stop::Ended;
      end_bit = dec.position();
      // Stopped on request past its first block: what it made is good up to
      // a block boundary the frontier can go on from.
      stopped = stop == Stop::Stopped && !cancel_.load() && end_bit != start->bit;
      ended = stop == Stop::Ended;
      symbols = dec.take_output(count);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      c.done = true;
      c.ok = ok;
      c.stopped = stopped;
      c.ended = ended;
      c.end_bit = end_bit;
      // Text the frontier will not take goes back at once.
      if ((ok || stopped) && !c.passed) {
        c.symbols = std::move(symbols);
        c.count = count;
      }
    }
    symbol_pool_.put(std::move(symbols));
    wake_frontier();
  }

  // The frontier goes through chunk `n` itself: its helper stops, and what
  // it made goes back.
  void pass(Chunk& c) {
    c.cancel.store(true);
    PageArray<Symbol> symbols;
    {
      std::lock_guard<std::mutex> lock(mu_);
      c.passed = true;
      symbols = std::move(c.symbols);
    }
    symbol_pool_.put(std::move(symbols));
  }

  // ---- the frontier ----
  // Runs until it must wait for a helper or for the consumer, or the read is over.
  void frontier() {
    while (!cancel_.load()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (finished_ || gave_up_) return;
      }
      if (over_budget()) return;
      if (!run_) {
        if (ended_) {
          finish();
          return;
        }
        const std::uint64_t j = std::min<std::uint64_t>(pos_ / (8 * chunk_), chunks_.size() - 1);
        Chunk& c = *chunks_[j];
        if (c.state.load() == Chunk::kRunning) {
          std::unique_lock<std::mutex> lock(mu_);
          if (!c.taken && !c.passed && c.start && starts_at(*c.start, pos_, payload_)) {
            // At a helper's start: its text is taken when it is done. One
            // far from its end is asked to stop at its next block, and the
            // frontier goes on from there, faster; one begun in a stored
            // block (which it cannot stop inside) is passed instead.
            if (c.done && (c.ok || c.stopped)) {
              lock.unlock();
              jump(j);
              continue;
            }
            if (!c.done && !helper_behind(j, *c.start)) return;  // woken when the helper is done
            if (!c.done && !c.start->stored) {
              c.cancel.store(true);
              return;  // woken when the helper has stopped
            }
            lock.unlock();
            pass(c);
          }
        }
        start_run(j);
        if (!run_) return;
      }
      if (!advance()) return;
      // Text ready goes to the consumer before the run goes on: the scans it
      // starts keep the other cores busy, and text left waiting here would
      // stop the helpers (they wait while the consumer holds much) until the
      // budget ran out, with the run inflating alone meanwhile.
      if (front_ready()) {
        wake_.store(true);
        return;
      }
    }
  }

  bool front_ready() {
    std::lock_guard<std::mutex> lock(mu_);
    return !slots_.empty() && slots_.front()->ready;
  }

  // The next step of the inflater's run; false when it must wait.
  bool advance() {
    if (next_chunk_ >= chunks_.size()) return through_to(payload_.size());
    Chunk& c = *chunks_[next_chunk_];
    const std::uint64_t lo = next_chunk_ * chunk_;
    if (fed_ < lo) return through_to(lo);
    int idle = Chunk::kIdle;
    if (c.state.load() == Chunk::kClaimed || c.state.compare_exchange_strong(idle, Chunk::kClaimed))
      return through_chunk();
    std::optional<BlockStart> start;
    bool known, done, ok, stopped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      known = c.start_known;
      start = c.start;
      done = c.done;
      ok = c.ok;
      stopped = c.stopped;
    }
    if (start && fed_ == run_fed0_ && starts_at(*start, pos_, payload_)) {
      // The helper began where this run did (it looked after the run
      // began): the run gives way to it.
      run_ = false;
      st_.reset();
      return true;
    }
    // A helper that has found nothing yet, nothing at all, or a start behind
    // the run, or that failed, is passed.
    if (!known || !start || start->bit < 8 * fed_ || (done && !ok && !stopped)) {
      pass(c);
      return through_chunk();
    }
    // One begun in a stored block is waited for if nearly done: the run can
    // go on only from a block's start, not from inside a stored block.
    if (start->stored && !done && helper_behind(next_chunk_, *start)) {
      pass(c);
      return through_chunk();
    }
    // Inflate up to near the helper's start and land on it, unless the
    // stream ends on the way there.
    const std::uint64_t last = start->bit / 8;
    if (fed_ + kLandingRun < last && !through_to(last - kLandingRun)) return false;
    if (!run_) return true;
    if (start->stored && !done) return false;
    if (!land(*start)) {
      pass(c);
      return through_chunk();
    }
    if (start->stored) jump(next_chunk_);  // done, else not landed
    return true;
  }

  // Whether the helper of chunk `n` is not yet three quarters of the way
  // through it: waiting for it would cost about as much as inflating the
  // chunk, and a helper held up on a busy machine would hold up everything.
  bool helper_behind(std::uint64_t n, const BlockStart& start) {
    const std::uint64_t target = (n + 1) * chunk_ * 8;
    const std::uint64_t at = std::max(chunks_[n]->progress.load(std::memory_order_relaxed), start.bit);
    return target > start.bit && (at - start.bit) * 4 < 3 * (target - start.bit);
  }

  bool through_chunk() {
    const std::uint64_t end = std::min<std::uint64_t>(payload_.size(), (next_chunk_ + 1) * chunk_);
    if (!through_to(end)) return false;
    ++next_chunk_;
    {
      std::lock_guard<std::mutex> lock(mu_);
      frontier_chunk_ = std::max(frontier_chunk_, next_chunk_);
    }
    post_helpers();
    return true;
  }

  void start_run(std::uint64_t j) {
    st_ = std::make_unique<inflate_state>();
    isal_inflate_init(st_.get());
    // The inflater sums its text as it writes it, while it is in the cache;
    // each piece takes the sum and starts it afresh.
    st_->crc_flag = ISAL_GZIP_NO_HDR;
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(text_total_, kWindowSize));
    if (have > 0 &&
        isal_inflate_set_dict(st_.get(), reinterpret_cast<std::uint8_t*>(window_.data() + kWindowSize - have),
                              static_cast<std::uint32_t>(have)) != ISAL_DECOMP_OK) {
      give_up();
      return;
    }
    fed_ = pos_ / 8;
    if (pos_ % 8) {
      if (!load(fed_, fed_ + 1)) {
        give_up();
        return;
      }
      st_->read_in = static_cast<unsigned char>(payload_[fed_]) >> (pos_ % 8);
      st_->read_in_length = static_cast<std::int32_t>(8 - pos_ % 8);
      ++fed_;
    }
    // A run that ended with its piece empty left the piece for the next.
    if (out_.buf.data()) out_.begin = out_.end = o_.front_room;
    else out_ = new_piece(o_.piece_bytes);
    run_text_ = 0;
    run_fed0_ = fed_;
    run_ = true;
    // The chunk the run starts in, unless a helper began exactly here.
    next_chunk_ = j;
    Chunk& c = *chunks_[j];
    std::lock_guard<std::mutex> lock(mu_);
    if (c.start_known && c.start && starts_at(*c.start, pos_, payload_)) next_chunk_ = j + 1;
  }

  // Feeds the run the input up to `end`, handing out whole pieces.
  bool through_to(std::uint64_t end) {
    while (fed_ < end) {
      const std::uint64_t to = std::min<std::uint64_t>(end, fed_ + chunk_);
      if (!load(fed_, to)) {
        give_up();
        return false;
      }
      const int r = feed(reinterpret_cast<const std::uint8_t*>(payload_.data()) + fed_, to - fed_, true);
      fed_ = to;
      done_bytes_.store(fed_, std::memory_order_relaxed);
      if (r != ISAL_DECOMP_OK) {
        give_up();
        return false;
      }
      if (st_->block_state == ISAL_BLOCK_FINISH) {
        end_run();
        ended_ = true;
        return true;
      }
      if (!run_) return false;  // gave up inside
      if (over_budget()) return false;
      if (fed_ < end) {
        // Back to the consumer between slices, to hand out what is ready;
        // it comes back at once.
        wake_.store(true);
        return false;
      }
    }
    if (fed_ >= payload_.size()) {
      give_up();  // the stream ran out before its final block
      return false;
    }
    return true;
  }

  // One ISA-L pass over `n` input bytes. `emit`: whole pieces may be handed
  // out; else the piece grows.
  int feed(const std::uint8_t* in, std::size_t n, bool emit) {
    st_->next_in = const_cast<std::uint8_t*>(in);
    st_->avail_in = static_cast<std::uint32_t>(n);
    for (;;) {
      if (out_.end == out_.buf.capacity()) {
        if (emit && out_.end - out_.begin >= o_.piece_bytes) hand_out();
        if (out_.end == out_.buf.capacity() && !out_.buf.reserve(out_.end + o_.piece_bytes)) {
          give_up();
          run_ = false;
          return ISAL_DECOMP_OK;
        }
      }
      const std::size_t room = std::min(out_.buf.capacity() - out_.end, kInflateCallText);
      st_->next_out = reinterpret_cast<std::uint8_t*>(out_.buf.data() + out_.end);
      st_->avail_out = static_cast<std::uint32_t>(room);
      const int r = isal_inflate(st_.get());
      const std::size_t made = room - st_->avail_out;
      out_.end += made;
      run_text_ += made;
      if (text_total_ + run_text_ > size_) {
        give_up();
        run_ = false;
        return ISAL_DECOMP_OK;
      }
      if (r != ISAL_DECOMP_OK) return r;
      if (st_->block_state == ISAL_BLOCK_FINISH) return r;
      if (st_->avail_in == 0 && st_->avail_out > 0) return r;
    }
  }

  // Feeds the input up to the helper's start and then a made-up final empty
  // block: the inflater finishes exactly at its end, every bit of the input
  // read, only when the start is a block boundary of the stream. A final
  // block of the stream's own before the start ends it with bits left over
  // (or before the made-up block is fed at all): the text goes on no
  // further than that block, so there is nothing to land on. On failure the
  // run is as before.
  bool land(const BlockStart& s) {
    const std::uint64_t last = s.bit / 8;
    if (fed_ > last || !load(fed_, last + 1)) return false;
    auto snap = std::make_unique<inflate_state>(*st_);
    const std::uint64_t snap_fed = fed_, snap_text = run_text_;
    const std::size_t snap_end = out_.end;
    std::uint8_t tail[16] = {};
    std::size_t tail_len = 0;
    if (!s.stored) {
      const unsigned b = s.bit % 8;
      // The bits of the last byte before the start, then a final stored header.
      const unsigned v = (static_cast<unsigned char>(payload_[last]) & ((1u << b) - 1)) | (1u << b);
      tail[tail_len++] = static_cast<std::uint8_t>(v);
      if (b + 3 > 8) tail[tail_len++] = 0;
    } else {
      // The stored block the helper began in, made empty, then a final one.
      tail[tail_len++] = 0x00, tail[tail_len++] = 0x00, tail[tail_len++] = 0xFF, tail[tail_len++] = 0xFF;
      tail[tail_len++] = 0x01;
    }
    tail[tail_len++] = 0x00, tail[tail_len++] = 0x00, tail[tail_len++] = 0xFF, tail[tail_len++] = 0xFF;
    int r = feed(reinterpret_cast<const std::uint8_t*>(payload_.data()) + fed_, last - fed_, false);
    const bool made_up_fed = r == ISAL_DECOMP_OK && run_ && st_->block_state != ISAL_BLOCK_FINISH;
    if (made_up_fed) r = feed(tail, tail_len, false);
    if (!run_) return false;
    if (made_up_fed && r == ISAL_DECOMP_OK && st_->block_state == ISAL_BLOCK_FINISH && st_->avail_in == 0 &&
        st_->read_in_length == 0 && st_->tmp_in_size == 0) {
      fed_ = last;
      end_run();
      pos_ = s.bit;
      return true;
    }
    *st_ = *snap;
    fed_ = snap_fed;
    run_text_ = snap_text;
    out_.end = snap_end;
    return false;
  }

  // Hands the run's piece out and, while the run goes on, starts a new one.
  void hand_out(bool run_goes_on = true) {
    if (out_.end == out_.begin) return;
    remember(out_.text());
    text_total_ += out_.end - out_.begin;
    run_text_ = 0;
    auto slot = std::make_unique<Slot>();
    slot->length = out_.end - out_.begin;
    slot->crc = st_->crc;
    st_->crc = 0;
    slot->piece = std::move(out_);
    slot->ready = true;
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_ += slot->length;
      slots_.push_back(std::move(slot));
    }
    if (run_goes_on) out_ = new_piece(o_.piece_bytes);
  }

  void end_run() {
    hand_out(false);
    run_ = false;
    st_.reset();
  }

  // Keeps the last kWindowSize bytes of text.
  void remember(std::string_view t) {
    if (t.size() >= kWindowSize) {
      std::memcpy(window_.data(), t.data() + t.size() - kWindowSize, kWindowSize);
    } else {
      std::memmove(window_.data(), window_.data() + t.size(), kWindowSize - t.size());
      std::memcpy(window_.data() + kWindowSize - t.size(), t.data(), t.size());
    }
  }

  // Takes the text of helper chunk `j`, which begins at the frontier.
  void jump(std::uint64_t j) {
    Chunk& c = *chunks_[j];
    PageArray<Symbol> symbols;
    std::size_t count;
    std::uint64_t end_bit;
    bool ended;
    {
      std::lock_guard<std::mutex> lock(mu_);
      symbols = std::move(c.symbols);
      count = c.count;
      end_bit = c.end_bit;
      ended = c.ended;
      c.taken = true;
    }
    const Symbol* sym = symbols.data() + kWindowSize;
    // Near the stream's start the window is shorter than a back-reference
    // may reach: a marker before it is a reference before the stream.
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(text_total_, kWindowSize));
    if (have < kWindowSize) {
      const Symbol lowest = static_cast<Symbol>(kMarker + kWindowSize - have);
      for (std::size_t i = 0; i < count; ++i)
        if (sym[i] >= kMarker && sym[i] < lowest) {
          give_up();
          return;
        }
    }
    auto text = std::make_shared<const MarkerText>(window_.data());
    // The new window: the resolved end of the chunk's text.
    const std::size_t tail = std::min(count, kWindowSize);
    std::string last(tail, '\0');
    text->resolve(sym + count - tail, tail, last.data());
    remember(last);
    text_total_ += count;
    if (text_total_ > size_) {
      give_up();
      return;
    }
    pos_ = end_bit;
    ended_ = ended;
    done_bytes_.store(std::max<std::uint64_t>(done_bytes_.load(), end_bit / 8), std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mu_);
      frontier_chunk_ = std::max<std::uint64_t>(frontier_chunk_, j);
    }
    add_slot(std::make_shared<PageArray<Symbol>>(std::move(symbols)), count, std::move(text));
    post_helpers();
  }

  // A helper's text, its markers resolved on the pool from the window, in
  // parts that several workers take at once: the consumer waits for the
  // first slot's text, and no worker is held up long by one part.
  void add_slot(std::shared_ptr<PageArray<Symbol>> symbols, std::size_t count, std::shared_ptr<const MarkerText> text) {
    constexpr std::size_t kPart = std::size_t{1} << 20;
    auto slot = std::make_unique<Slot>();
    Slot* s = slot.get();
    s->length = count;
    s->piece = new_piece(count);
    if (s->piece.buf.capacity() < o_.front_room + count) {
      give_up();
      return;
    }
    s->piece.end = s->piece.begin + count;
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_ += s->length;
      slots_.push_back(std::move(slot));
    }
    struct Parts {
      std::vector<std::uint32_t> crcs;
      std::atomic<std::size_t> left;
    };
    const std::size_t n = std::max<std::size_t>(1, (count + kPart - 1) / kPart);
    auto parts = std::make_shared<Parts>();
    parts->crcs.assign(n, 0);
    parts->left.store(n);
    const std::uint64_t seq = slot_seq_++;
    for (std::size_t k = 0; k < n; ++k) {
      post(kFinishKey + seq, [this, s, symbols, text, parts, k, count] {
        if (cancel_.load()) return;
        // Resolved and summed a stretch at a time, so that the sum reads
        // text still in the cache.
        constexpr std::size_t kStretch = std::size_t{64} << 10;
        const std::size_t begin = k * kPart, end = std::min(count, begin + kPart);
        const Symbol* from = symbols->data() + kWindowSize;
        char* to = s->piece.buf.data() + s->piece.begin;
        std::uint32_t crc = 0;
        for (std::size_t at = begin; at < end; at += kStretch) {
          const std::size_t len = std::min(kStretch, end - at);
          text->resolve(from + at, len, to + at);
          crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(to + at), len);
        }
        parts->crcs[k] = crc;
        if (parts->left.fetch_sub(1) != 1) return;
        // The last part done sums the slot.
        crc = parts->crcs[0];
        for (std::size_t i = 1; i < parts->crcs.size(); ++i) {
          const std::size_t len = std::min(count, (i + 1) * kPart) - i * kPart;
          crc = static_cast<std::uint32_t>(crc32_combine64(crc, parts->crcs[i], static_cast<z_off64_t>(len)));
        }
        symbol_pool_.put(std::move(*symbols));
        s->crc = crc;
        std::lock_guard<std::mutex> lock(mu_);
        s->ready = true;
      });
    }
  }

  // Hands arrays back to the system each on its own job: a pool's worth can
  // be a hundred megabytes and more of touched pages, which takes one thread
  // over ten milliseconds to free, at the end of the read.
  template <class T>
  void drop(std::vector<PageArray<T>>&& arrays) {
    for (PageArray<T>& a : arrays)
      post(kHelperKey, [a = std::make_shared<PageArray<T>>(std::move(a))] { *a = PageArray<T>(); });
  }

  // Whether the consumer holds as much text as it may; the frontier then
  // waits to be woken by it.
  bool over_budget() {
    std::lock_guard<std::mutex> lock(mu_);
    if (held_ <= o_.text_ahead) return false;
    paused_ = true;
    return true;
  }

  void finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      finished_ = true;
    }
    drop(symbol_pool_.close());
  }

  PagePool<Symbol> symbol_pool_{16};
  PagePool<char> text_pool_{32};
  const std::string_view payload_;
  const std::uint64_t size_;
  const std::uint32_t listed_crc_;
  pool::JobQueue& jobs_;
  const ParallelInflateOptions o_;
  std::uint64_t chunk_ = 0;
  std::size_t ahead_ = 0;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::atomic<bool> cancel_{false};
  std::atomic<std::size_t> outstanding_{0};
  std::atomic<std::uint64_t> done_bytes_{0};
  std::atomic<bool> wake_{true};  // the frontier may have something to do

  std::mutex mu_;
  // Under mu_:
  std::deque<std::unique_ptr<Slot>> slots_;
  std::uint64_t held_ = 0;
  bool paused_ = false;
  std::uint64_t frontier_chunk_ = 0;  // the chunk the frontier is in
  std::uint64_t quiet_chunks_ = 0;    // chunks no helper reads any more
  std::size_t helper_jobs_ = 0;
  bool finished_ = false, gave_up_ = false;
  bool text_pool_closed_ = false;
  // The consumer's:
  std::uint64_t taken_ = 0;
  std::uint32_t crc_ = 0;
  bool complete_ = false;
  // The frontier's (one job at a time):
  std::uint64_t pos_ = 0;          // a block boundary: all text before it is handed out
  std::string window_;             // the kWindowSize bytes before pos_ (the last text_total_ of them real)
  std::uint64_t text_total_ = 0;   // text handed out
  bool ended_ = false;
  bool run_ = false;               // an inflater run from pos_ is under way
  std::unique_ptr<inflate_state> st_;
  std::uint64_t fed_ = 0;          // next input byte of the run
  std::uint64_t run_text_ = 0;     // text of the run not yet handed out
  TextPiece out_;
  std::uint64_t next_chunk_ = 0;   // the next chunk the run decides about
  std::uint64_t run_fed0_ = 0;     // where the run's input began
  std::uint64_t helpers_posted_ = 0;
  std::uint64_t slot_seq_ = 0;
};

ParallelInflate::ParallelInflate(std::string_view payload, std::uint64_t listed_size, std::uint32_t listed_crc,
                                 pool::JobQueue& jobs, ParallelInflateOptions options)
    : impl_(std::make_unique<Impl>(payload, listed_size, listed_crc, jobs, std::move(options))) {}
ParallelInflate::~ParallelInflate() = default;
std::optional<TextPiece> ParallelInflate::next() { return impl_->next(); }
bool ParallelInflate::complete() const { return impl_->complete(); }
void ParallelInflate::recycle(TextPiece&& piece) { impl_->recycle(std::move(piece)); }
std::uint64_t ParallelInflate::payload_done() { return impl_->payload_done(); }

}  // namespace movir::package
