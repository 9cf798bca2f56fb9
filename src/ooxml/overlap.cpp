#include "ooxml/overlap.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "util/cancel.h"

namespace movir::ooxml {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

// The column spans (leaf numbers, both ends included) of the open
// rectangles of one list. A span is stored at the few nodes whose columns
// tile it exactly, and every node counts the live entries of its subtree, so
// a query goes down only where there is something to find: each node it
// reads either reports a span or lies on the way to one or along the query's
// two ends. A closed span is counted out at once but stays in its nodes'
// lists until a query reads them and unlinks it; when the lists hold more
// closed entries than open ones they are rebuilt from the open spans, so
// memory follows the rectangles open at one row, not all of them.
class OpenSpans {
 public:
  OpenSpans(std::size_t columns, std::size_t items) {
    while (size_ < columns) size_ <<= 1;
    live_below_.assign(2 * size_, 0);
    head_.assign(2 * size_, kNone);
    span_.resize(items);
    alive_.assign(items, 0);
    seen_.assign(items, 0);
  }

  void open(std::uint32_t id, std::uint32_t lo, std::uint32_t hi) {
    span_[id] = {lo, hi};
    alive_[id] = 1;
    open_.push_back(id);
    each_node(lo, hi, [&](std::size_t v) {
      link(v, id);
      for (std::size_t u = v; u != 0; u >>= 1) ++live_below_[u];
      ++live_entries_;
    });
  }

  void close(std::uint32_t id) {
    alive_[id] = 0;
    each_node(span_[id].lo, span_[id].hi, [&](std::size_t v) {
      for (std::size_t u = v; u != 0; u >>= 1) --live_below_[u];
      --live_entries_;
    });
    if (entries_.size() > 2 * live_entries_ + 1024) rebuild();
  }

  // Calls fn(id) once for every open span that meets [lo, hi].
  template <class Fn>
  void meeting(std::uint32_t lo, std::uint32_t hi, Fn&& fn) {
    ++query_;
    visit(1, 0, static_cast<std::uint32_t>(size_ - 1), lo, hi, fn);
  }

 private:
  struct Span {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
  };
  struct Entry {
    std::uint32_t id;
    std::uint32_t next;  // the next entry of the node's list
    std::uint32_t node;
  };

  template <class Fn>
  void each_node(std::uint32_t lo, std::uint32_t hi, Fn&& fn) const {
    for (std::size_t l = lo + size_, r = hi + size_ + 1; l < r; l >>= 1, r >>= 1) {
      if (l & 1) fn(l++);
      if (r & 1) fn(--r);
    }
  }

  void link(std::size_t v, std::uint32_t id) {
    entries_.push_back({id, head_[v], static_cast<std::uint32_t>(v)});
    head_[v] = static_cast<std::uint32_t>(entries_.size() - 1);
  }

  template <class Fn>
  void visit(std::size_t v, std::uint32_t vlo, std::uint32_t vhi, std::uint32_t lo, std::uint32_t hi, Fn& fn) {
    if (live_below_[v] == 0 || vhi < lo || hi < vlo) return;
    // A span stored here covers this node's columns, and they meet [lo, hi].
    // A span stored at several such nodes is reported once.
    for (std::uint32_t* at = &head_[v]; *at != kNone;) {
      Entry& e = entries_[*at];
      if (!alive_[e.id]) {
        *at = e.next;
        continue;
      }
      if (seen_[e.id] != query_) {
        seen_[e.id] = query_;
        fn(e.id);
      }
      at = &e.next;
    }
    if (v >= size_) return;
    const std::uint32_t mid = vlo + (vhi - vlo) / 2;
    visit(2 * v, vlo, mid, lo, hi, fn);
    visit(2 * v + 1, mid + 1, vhi, lo, hi, fn);
  }

  void rebuild() {
    for (const Entry& e : entries_) head_[e.node] = kNone;
    entries_.clear();
    std::erase_if(open_, [&](std::uint32_t id) { return !alive_[id]; });
    for (std::uint32_t id : open_) each_node(span_[id].lo, span_[id].hi, [&](std::size_t v) { link(v, id); });
  }

  std::size_t size_ = 1;  // leaves, a power of two
  std::vector<std::uint32_t> live_below_;
  std::vector<std::uint32_t> head_;
  std::vector<Entry> entries_;
  std::size_t live_entries_ = 0;
  std::vector<Span> span_;
  std::vector<std::uint8_t> alive_;
  std::vector<std::uint32_t> seen_;  // the last query that reported the span
  std::uint32_t query_ = 0;
  std::vector<std::uint32_t> open_;  // ids opened, some of them closed since
};

}  // namespace

void for_each_overlap(std::span<const A1Area> first, std::span<const A1Area> second,
                      const std::function<bool(OverlapItem earlier, OverlapItem later)>& fn) {
  if (first.empty()) return;
  struct Met {
    A1Area range;
    OverlapItem who;
  };
  std::vector<Met> met;
  met.reserve(first.size() + second.size());
  for (std::size_t i = 0; i < first.size(); ++i) met.push_back({first[i], {false, i}});
  for (std::size_t i = 0; i < second.size(); ++i) met.push_back({second[i], {true, i}});
  std::stable_sort(met.begin(), met.end(),
                   [](const Met& a, const Met& b) { return a.range.top < b.range.top; });

  // The columns in use, numbered in order: the tree is as wide as the
  // distinct column ends, whatever the columns themselves.
  std::vector<std::uint32_t> columns;
  columns.reserve(2 * met.size());
  for (const Met& m : met) {
    columns.push_back(m.range.left);
    columns.push_back(m.range.right);
  }
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  auto leaf = [&](std::uint32_t col) {
    return static_cast<std::uint32_t>(std::lower_bound(columns.begin(), columns.end(), col) - columns.begin());
  };

  OpenSpans firsts(columns.size(), met.size());
  std::optional<OpenSpans> seconds;
  if (!second.empty()) seconds.emplace(columns.size(), met.size());
  auto spans_of = [&](const Met& m) -> OpenSpans& { return m.who.second ? *seconds : firsts; };

  // Open rectangles by last row: one whose last row is above the current
  // first row can meet nothing met from here on.
  using Closing = std::pair<std::uint32_t, std::uint32_t>;  // last row, id
  std::priority_queue<Closing, std::vector<Closing>, std::greater<>> closing;
  std::vector<std::uint32_t> hits;
  cancel::Every look(4096);
  for (std::uint32_t id = 0; id < met.size(); ++id) {
    look.step();
    const Met& m = met[id];
    while (!closing.empty() && closing.top().first < m.range.top) {
      const std::uint32_t done = closing.top().second;
      closing.pop();
      spans_of(met[done]).close(done);
    }
    const std::uint32_t lo = leaf(m.range.left);
    const std::uint32_t hi = leaf(m.range.right);
    hits.clear();
    auto hit = [&](std::uint32_t earlier) { hits.push_back(earlier); };
    firsts.meeting(lo, hi, hit);
    if (!m.who.second && seconds) seconds->meeting(lo, hi, hit);
    // Ids are the order of meeting.
    std::sort(hits.begin(), hits.end());
    for (std::uint32_t earlier : hits)
      if (!fn(met[earlier].who, m.who)) return;
    spans_of(m).open(id, lo, hi);
    closing.push({m.range.bottom, id});
  }
}

}  // namespace movir::ooxml
