/*
 * Finds which formula cells read which by turning each area into segment-tree nodes instead of one
 * edge per cell read. The constructor sorts the cells into column lines and row lines;
 * for_each_run cuts an area into runs on those lines, and for_each_node cuts a run into nodes.
 * Precedent queries repeat that cutting on each call, while dependents, evaluation_order and
 * reads_uncomputed use stored lists that are built on first need. Those builds change members
 * without a lock, so calls that may trigger them must not overlap on one object.
 */
#include "calc/depgraph.h"

#include <algorithm>
#include <limits>

#include "util/pool.h"

namespace movir::calc {

namespace {

// Indexes one orientation. `order` lists the cell positions sorted by
// (sheet, line key, position along the line); `line_key` gives a cell's key.
template <class LineKey>
void index_lines(const FormulaGraph& g, std::uint32_t sheets, const std::vector<std::uint32_t>& order,
                 LineKey line_key, std::vector<std::uint32_t>& sheet_first, std::vector<std::uint32_t>& key,
                 std::vector<std::uint32_t>& start, std::vector<std::uint32_t>& line_of,
                 std::vector<std::uint32_t>& slot) {
  // `key` and `start` are only appended to, so they must arrive empty; the other outputs are sized
  // here. Every cell's sheet must be below `sheets`, or sheet_first would be written past its end.
  const std::size_t n = order.size();
  sheet_first.assign(std::size_t(sheets) + 1, 0);
  line_of.resize(n);
  slot.resize(n);
  std::uint32_t sheet_seen = 0;
  for (std::size_t p = 0; p < n; ++p) {
    std::uint32_t c = order[p];
    const CellKey& k = g.cells[c];
    // The sheet is compared as well as the key: row 5 of one sheet and row 5 of the next are
    // separate lines even when their cells are neighbours in `order`.
    bool new_line = p == 0 || g.cells[order[p - 1]].sheet != k.sheet || line_key(g.cells[order[p - 1]]) != line_key(k);
    // With lines on sheets 0 and 2 only, sheet 1 gets the same first line as sheet 2, so its range
    // is empty. The loop after the last cell does the same for trailing sheets and fills the extra
    // end entry.
    if (new_line) {
      // Sheets without lines start where the next line begins.
      while (sheet_seen <= k.sheet) sheet_first[sheet_seen++] = std::uint32_t(key.size());
      key.push_back(line_key(k));
      start.push_back(std::uint32_t(p));
    }
    line_of[p] = std::uint32_t(key.size() - 1);
    slot[c] = std::uint32_t(p);
  }
  while (sheet_seen <= sheets) sheet_first[sheet_seen++] = std::uint32_t(key.size());
  // Closing entry, so that start[line + 1] - start[line] is also the length of the last line.
  start.push_back(std::uint32_t(n));
}

}  // namespace

DependencyGraph::DependencyGraph(const FormulaGraph& graph) : graph_(graph), n_(std::uint32_t(graph.cells.size())) {
  // Cells are sorted by (sheet, row, col): the row orientation is their own order.
  std::vector<std::uint32_t> by_row(n_);
  for (std::uint32_t i = 0; i < n_; ++i) by_row[i] = i;
  std::vector<std::uint32_t> by_col = by_row;
  std::stable_sort(by_col.begin(), by_col.end(), [&](std::uint32_t a, std::uint32_t b) {
    const CellKey& x = graph_.cells[a];
    const CellKey& y = graph_.cells[b];
    if (x.sheet != y.sheet) return x.sheet < y.sheet;
    return x.col < y.col;  // stable: rows stay ascending
  });
  // Sheets indexed: the graph's count, or more when a cell names a later sheet.
  sheets_ = graph_.sheet_count;
  // The sheet is the first sort key, so the last cell has the highest one.
  if (n_ > 0) sheets_ = std::max(sheets_, graph_.cells.back().sheet + 1);
  index_lines(graph_, sheets_, by_row, [](const CellKey& k) { return k.row; }, rows_.sheet_first, rows_.key, rows_.start,
              rows_.line_of, rows_.slot);
  rows_.members = std::move(by_row);
  // These coordinates ascend within each line, which the binary searches in for_each_run rely on.
  rows_.along.resize(n_);
  for (std::uint32_t p = 0; p < n_; ++p) rows_.along[p] = graph_.cells[rows_.members[p]].col;
  index_lines(graph_, sheets_, by_col, [](const CellKey& k) { return std::uint32_t(k.col); }, cols_.sheet_first, cols_.key,
              cols_.start, cols_.line_of, cols_.slot);
  cols_.members = std::move(by_col);
  cols_.along.resize(n_);
  for (std::uint32_t p = 0; p < n_; ++p) cols_.along[p] = graph_.cells[cols_.members[p]].row;
}

// Calls f(Run) for the runs of formula cells inside the area on each sheet of
// its span, walking whichever orientation has fewer lines in the area.
template <class F>
void DependencyGraph::for_each_run(const RefArea& area, F&& f) const {
  // An unbounded side ends at the largest 32-bit value; the upper limits are inclusive, so no key
  // can lie beyond it.
  constexpr std::uint32_t kAll = std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t r1 = area.first_row, r2 = area.rows_bounded ? area.last_row : kAll;
  const std::uint32_t c1 = area.first_col, c2 = area.cols_bounded ? area.last_col : kAll;
  // An inverted area holds nothing, and with no sheets the subtraction below would wrap around.
  if (r2 < r1 || c2 < c1 || sheets_ == 0) return;
  const std::uint32_t last_sheet = std::min(area.last_sheet, sheets_ - 1);
  for (std::uint32_t s = area.first_sheet; s <= last_sheet; ++s) {
    // Half-open range of the lines on sheet s whose key lies in [lo, hi]. Keys ascend only within
    // a sheet, so the search must stay between its sheet_first entries.
    auto lines_in = [&](const Lines& L, std::uint32_t lo, std::uint32_t hi) {
      auto b = L.key.begin() + L.sheet_first[s], e = L.key.begin() + L.sheet_first[s + 1];
      auto first = std::lower_bound(b, e, lo);
      auto last = std::upper_bound(first, e, hi);
      return std::pair<std::uint32_t, std::uint32_t>(std::uint32_t(first - L.key.begin()),
                                                     std::uint32_t(last - L.key.begin()));
    };
    auto [cl, ch] = lines_in(cols_, c1, c2);
    auto [rl, rh] = lines_in(rows_, r1, r2);
    // Only lines that hold formula cells count. For one row filled across 26 columns, one row line
    // beats 26 column lines and gives a single run of 26 cells instead of 26 runs of one. A tie
    // goes to the columns.
    const bool by_row = rh - rl < ch - cl;
    const Lines& L = by_row ? rows_ : cols_;
    const std::uint32_t lo = by_row ? c1 : r1, hi = by_row ? c2 : r2;
    for (std::uint32_t line = by_row ? rl : cl, end = by_row ? rh : ch; line < end; ++line) {
      auto pos_key = [&](std::uint32_t p) { return L.along[p]; };
      std::uint32_t b = L.start[line], e = L.start[line + 1];
      // First position whose key is not below lo, then first above hi.
      std::uint32_t lo_pos = b, n = e - b;
      while (n > 0) {
        std::uint32_t half = n / 2;
        if (pos_key(lo_pos + half) < lo) {
          lo_pos += half + 1;
          n -= half + 1;
        } else {
          n = half;
        }
      }
      // The second search starts at lo_pos, since no earlier position can be above hi; hi_pos ends
      // one past the last cell inside.
      std::uint32_t hi_pos = lo_pos;
      n = e - lo_pos;
      while (n > 0) {
        std::uint32_t half = n / 2;
        if (pos_key(hi_pos + half) <= hi) {
          hi_pos += half + 1;
          n -= half + 1;
        } else {
          n = half;
        }
      }
      // Empty runs are dropped, and roots depends on that. A cell lies on just one line of the
      // chosen orientation, so the runs of one area never overlap.
      if (lo_pos < hi_pos) f(Run{by_row, line, lo_pos, hi_pos});
    }
  }
}

// Node numbering: the tree of a line of k cells starting at member position
// `start` holds local nodes 1 .. 2k-1 (leaves k .. 2k-1, children of i are 2i
// and 2i+1), numbered base + 2*start + local, with base 0 for columns and 2n
// for rows. So every number below 4n names at most one node.
template <class F>
void DependencyGraph::for_each_node(const Run& run, F&& f) const {
  const Lines& L = run.by_row ? rows_ : cols_;
  const std::uint32_t start = L.start[run.line], k = L.start[run.line + 1] - start;
  const std::uint32_t base = (run.by_row ? 2 * n_ : 0) + 2 * start;
  // Climbs from the leaves with r exclusive. A whole line of k = 5 starts at l = 5, r = 10 and
  // yields local nodes 5, 3 and 4, covering leaves 5, 6-7 and 8-9. When k is not a power of two,
  // some upper nodes mix both ends of the line (here node 2 covers leaves 8, 9 and 5); no run ever
  // yields those.
  std::uint32_t l = run.begin - start + k, r = run.end - start + k;
  for (; l < r; l >>= 1, r >>= 1) {
    // An odd l is a right child whose parent also covers cells before the run, so the node is
    // taken by itself.
    if (l & 1) f(base + l++);
    // An odd r means the last node, r - 1, is a left child whose parent reaches past the run.
    if (r & 1) f(base + --r);
  }
}

// Number of the leaf that stands for a cell in one orientation. For a column line of 3 cells
// starting at member position 10, the cell at position 11 is local node 4, so the result is 20 + 3
// + 1 = 24.
std::uint32_t DependencyGraph::leaf_node(bool by_row, std::uint32_t cell) const {
  const Lines& L = by_row ? rows_ : cols_;
  const std::uint32_t p = L.slot[cell];
  const std::uint32_t line = L.line_of[p];
  const std::uint32_t start = L.start[line], k = L.start[line + 1] - start;
  return (by_row ? 2 * n_ : 0) + 2 * start + k + (p - start);
}

namespace {

// Positions of the set flags. Scanning by index gives each query its ascending answer without
// duplicates.
std::vector<std::uint32_t> sorted_marked(const std::vector<std::uint8_t>& marked) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < marked.size(); ++i)
    if (marked[i]) out.push_back(i);
  return out;
}

}  // namespace

// One step only: the members of each run are marked directly, without the trees. Seeds out of
// range are ignored, and a seed is included when it reads itself.
std::vector<std::uint32_t> DependencyGraph::precedents(std::span<const std::uint32_t> seeds) const {
  std::vector<std::uint8_t> seen(n_, 0);
  for (std::uint32_t s : seeds) {
    if (s >= n_) continue;
    for (const RefArea& a : graph_.refs[s].areas)
      for_each_run(a, [&](const Run& run) {
        const Lines& L = run.by_row ? rows_ : cols_;
        for (std::uint32_t p = run.begin; p < run.end; ++p) seen[L.members[p]] = 1;
      });
  }
  return sorted_marked(seen);
}

// Depth-first walk from formula to covering nodes, down to leaves, and on to the formulas of those
// cells. Each tree node is expanded once, so overlapping areas share the work below a common node.
std::vector<std::uint32_t> DependencyGraph::precedents_deep(std::span<const std::uint32_t> seeds) const {
  std::vector<std::uint8_t> seen(n_, 0), node_seen(std::size_t(4) * n_, 0);
  // Items below 4n are tree nodes, from 4n on formula cells.
  const std::uint64_t cell_base = std::uint64_t(4) * n_;
  std::vector<std::uint64_t> stack;
  auto push_areas = [&](std::uint32_t cell) {
    for (const RefArea& a : graph_.refs[cell].areas)
      for_each_run(a, [&](const Run& run) {
        for_each_node(run, [&](std::uint32_t node) {
          if (!node_seen[node]) stack.push_back(node);
        });
      });
  };
  // Seeds are stacked without being marked in `seen`, so a seed enters the answer only if the walk
  // comes back to its leaf.
  for (std::uint32_t s : seeds)
    if (s < n_) stack.push_back(cell_base + s);
  while (!stack.empty()) {
    std::uint64_t item = stack.back();
    stack.pop_back();
    if (item >= cell_base) {
      push_areas(std::uint32_t(item - cell_base));
      continue;
    }
    std::uint32_t node = std::uint32_t(item);
    // Nodes are marked when popped, not when pushed, so the same node can be on the stack twice.
    if (node_seen[node]) continue;
    node_seen[node] = 1;
    const bool by_row = node >= 2 * n_;
    const Lines& L = by_row ? rows_ : cols_;
    const std::uint32_t rel = node - (by_row ? 2 * n_ : 0);
    // Local numbers run from 1 to 2k - 1, so rel / 2 falls within the line's own member positions.
    // Node 24 of a line at positions 10 to 12 gives 12, which is still that line.
    const std::uint32_t line = L.line_of[rel / 2];
    const std::uint32_t start = L.start[line], k = L.start[line + 1] - start;
    const std::uint32_t local = rel - 2 * start;
    if (local >= k) {
      std::uint32_t cell = L.members[start + (local - k)];
      if (!seen[cell]) {
        seen[cell] = 1;
        stack.push_back(cell_base + cell);
      }
    } else {
      std::uint32_t base = node - local;
      if (!node_seen[base + 2 * local]) stack.push_back(base + 2 * local);
      if (!node_seen[base + 2 * local + 1]) stack.push_back(base + 2 * local + 1);
    }
  }
  return sorted_marked(seen);
}

void DependencyGraph::build_readers() {
  if (readers_built_) return;
  readers_built_ = true;
  build_successors();
  // The inverse of the successor lists, formulas ascending within each node.
  const std::size_t nodes = std::size_t(4) * n_;
  reader_start_.assign(nodes + 1, 0);
  // Counts go one slot up so that the running sum turns them into starting offsets: counts 2, 0, 3
  // become 0, 2, 2, 5.
  for (std::uint32_t node : succ_) ++reader_start_[std::size_t(node) + 1];
  for (std::size_t i = 0; i < nodes; ++i) reader_start_[i + 1] += reader_start_[i];
  readers_.resize(succ_.size());
  // Next free slot of each node, kept apart because reader_start_ must survive the filling. A
  // formula with overlapping areas can appear twice under one node; the `seen` flags of the
  // queries absorb that.
  std::vector<std::uint32_t> fill(reader_start_.begin(), reader_start_.end() - 1);
  for (std::uint32_t f = 0; f < n_; ++f)
    for (std::uint32_t i = succ_start_[f]; i < succ_start_[f + 1]; ++i) readers_[fill[succ_[i]]++] = f;
}

std::vector<std::uint32_t> DependencyGraph::dependents(std::span<const std::uint32_t> seeds) {
  build_readers();
  std::vector<std::uint8_t> seen(n_, 0);
  for (std::uint32_t s : seeds) {
    if (s >= n_) continue;
    // Each area chose its orientation per sheet, so a reader may be recorded in only one of the
    // two trees.
    for (bool by_row : {false, true}) {
      // The formulas reading a cell are those reaching its leaf or an ancestor.
      std::uint32_t leaf = leaf_node(by_row, s);
      const Lines& L = by_row ? rows_ : cols_;
      const std::uint32_t rel = leaf - (by_row ? 2 * n_ : 0);
      const std::uint32_t start = L.start[L.line_of[rel / 2]];
      const std::uint32_t base = leaf - (rel - 2 * start);
      // Halving gives the parent: local 6 visits 6, 3 and 1, and the loop ends at 0.
      for (std::uint32_t local = rel - 2 * start; local >= 1; local >>= 1) {
        std::uint32_t node = base + local;
        for (std::uint32_t i = reader_start_[node]; i < reader_start_[node + 1]; ++i) seen[readers_[i]] = 1;
      }
    }
  }
  return sorted_marked(seen);
}

// The reverse walk: from a cell's two leaves up through their ancestors, and from every reader
// found there to its own leaves. Each node's reader list is scanned once however many cells lie
// below it.
std::vector<std::uint32_t> DependencyGraph::dependents_deep(std::span<const std::uint32_t> seeds) {
  build_readers();
  std::vector<std::uint8_t> seen(n_, 0), node_seen(std::size_t(4) * n_, 0);
  std::vector<std::uint32_t> stack;  // tree nodes
  auto push_leaves = [&](std::uint32_t cell) {
    for (bool by_row : {false, true}) {
      std::uint32_t leaf = leaf_node(by_row, cell);
      if (!node_seen[leaf]) stack.push_back(leaf);
    }
  };
  for (std::uint32_t s : seeds)
    if (s < n_) push_leaves(s);
  while (!stack.empty()) {
    std::uint32_t node = stack.back();
    stack.pop_back();
    if (node_seen[node]) continue;
    node_seen[node] = 1;
    const bool by_row = node >= 2 * n_;
    const Lines& L = by_row ? rows_ : cols_;
    const std::uint32_t rel = node - (by_row ? 2 * n_ : 0);
    const std::uint32_t start = L.start[L.line_of[rel / 2]];
    const std::uint32_t local = rel - 2 * start;
    if (local >= 2 && !node_seen[node - local + local / 2]) stack.push_back(node - local + local / 2);
    for (std::uint32_t i = reader_start_[node]; i < reader_start_[node + 1]; ++i) {
      std::uint32_t f = readers_[i];
      // A formula already seen has had its leaves pushed, so cycles end here.
      if (seen[f]) continue;
      seen[f] = 1;
      push_leaves(f);
    }
  }
  return sorted_marked(seen);
}

// A single callback settles it, because for_each_run reports only runs that hold a cell. A formula
// that reads only itself is therefore not a root.
std::vector<std::uint32_t> DependencyGraph::roots() const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t f = 0; f < n_; ++f) {
    bool reads = false;
    for (const RefArea& a : graph_.refs[f].areas) {
      for_each_run(a, [&](const Run&) { reads = true; });
      if (reads) break;
    }
    if (!reads) out.push_back(f);
  }
  return out;
}

void DependencyGraph::build_successors() {
  if (successors_built_) return;
  successors_built_ = true;
  // Formulas decompose their areas independently: chunks on the pool, joined
  // in formula order.
  constexpr std::uint32_t kChunk = 8192;
  struct Part {
    std::vector<std::uint32_t> nodes, ends;  // ends: per formula, its end in nodes
  };
  // Rounded up: 8193 formulas make two chunks, none make zero.
  const std::size_t chunks = (std::size_t(n_) + kChunk - 1) / kChunk;
  std::vector<Part> parts = pool::map_ordered<Part>(chunks, [&](std::size_t chunk) {
    Part part;
    const std::uint32_t first = std::uint32_t(chunk * kChunk), last = std::min<std::uint32_t>(n_, first + kChunk);
    part.ends.reserve(last - first);
    for (std::uint32_t f = first; f < last; ++f) {
      for (const RefArea& a : graph_.refs[f].areas)
        for_each_run(a, [&](const Run& run) { for_each_node(run, [&](std::uint32_t node) { part.nodes.push_back(node); }); });
      // Recorded even for a formula without nodes, whose list is then empty; offsets count from
      // the start of this chunk.
      part.ends.push_back(std::uint32_t(part.nodes.size()));
    }
    return part;
  });
  std::size_t total = 0;
  for (const Part& p : parts) total += p.nodes.size();
  succ_.reserve(total);
  succ_start_.assign(std::size_t(n_) + 1, 0);
  std::uint32_t f = 0;
  for (const Part& p : parts) {
    // Shifts the chunk's offsets to where its nodes land in succ_.
    const std::uint32_t base = std::uint32_t(succ_.size());
    succ_.insert(succ_.end(), p.nodes.begin(), p.nodes.end());
    for (std::uint32_t end : p.ends) succ_start_[++f] = base + end;
  }
}

// `blocked` is indexed by cell position and needs a flag for every formula cell.
std::vector<std::uint32_t> DependencyGraph::evaluation_order(const std::vector<std::uint8_t>& blocked) {
  build_successors();
  // Strongly connected components (Tarjan, with an explicit stack) over tree
  // nodes [0, 4n) and cells [4n, 5n). Components come out precedents first,
  // so a component is bad when it is a cycle, holds a blocked cell or reaches
  // a bad component, all of which are already known when it is emitted.
  const std::uint32_t cell_base = 4 * n_, total = 5 * n_;
  constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> index(total, kUnseen), low(total, 0), comp(total, kUnseen);
  std::vector<std::uint8_t> on_stack(total, 0), bad(total, 0);
  std::vector<std::uint32_t> scc_stack, members, order;

  // The i-th successor of a vertex, or kUnseen past the last.
  auto successor = [&](std::uint32_t v, std::uint32_t i) -> std::uint32_t {
    if (v >= cell_base) {
      std::uint32_t f = v - cell_base;
      return i < succ_start_[f + 1] - succ_start_[f] ? succ_[succ_start_[f] + i] : kUnseen;
    }
    const bool by_row = v >= 2 * n_;
    const Lines& L = by_row ? rows_ : cols_;
    const std::uint32_t rel = v - (by_row ? 2 * n_ : 0);
    const std::uint32_t start = L.start[L.line_of[rel / 2]], k = L.start[L.line_of[rel / 2] + 1] - start;
    const std::uint32_t local = rel - 2 * start;
    if (local >= k) return i == 0 ? cell_base + L.members[start + (local - k)] : kUnseen;
    return i < 2 ? v - local + 2 * local + i : kUnseen;
  };

  // Stands in for a recursive call: the vertex and the number of the successor to try next.
  struct Frame {
    std::uint32_t v, next;
  };
  std::vector<Frame> frames;
  std::uint32_t counter = 0, comp_count = 0;
  for (std::uint32_t root = 0; root < n_; ++root) {
    if (index[cell_base + root] != kUnseen) continue;
    auto open = [&](std::uint32_t v) {
      index[v] = low[v] = counter++;
      scc_stack.push_back(v);
      on_stack[v] = 1;
      frames.push_back(Frame{v, 0});
    };
    open(cell_base + root);
    while (!frames.empty()) {
      Frame& top = frames.back();
      const std::uint32_t v = top.v;
      std::uint32_t w = successor(v, top.next);
      if (w != kUnseen) {
        ++top.next;
        if (index[w] == kUnseen)
          open(w);  // invalidates `top`
        else if (on_stack[w])
          low[v] = std::min(low[v], index[w]);
        continue;
      }
      frames.pop_back();
      // Does what a return from recursion would: the parent can reach whatever its finished child
      // reached.
      if (!frames.empty()) low[frames.back().v] = std::min(low[frames.back().v], low[v]);
      if (low[v] != index[v]) continue;
      members.clear();
      std::uint32_t m;
      do {
        m = scc_stack.back();
        scc_stack.pop_back();
        on_stack[m] = 0;
        comp[m] = comp_count;
        members.push_back(m);
      } while (m != v);
      // A formula reading itself also counts as a cycle here, because its path runs through at
      // least one tree node and the component has two or more members.
      bool is_bad = members.size() > 1;
      for (std::uint32_t x : members) {
        if (is_bad) break;
        if (x >= cell_base && blocked[x - cell_base]) is_bad = true;
        for (std::uint32_t i = 0; !is_bad; ++i) {
          std::uint32_t y = successor(x, i);
          if (y == kUnseen) break;
          // A successor outside this component was emitted earlier, so its flag is final.
          if (comp[y] != comp_count && bad[y]) is_bad = true;
        }
      }
      // Tree nodes carry the flag too; that is how it passes from a blocked cell through its leaf
      // and ancestors to the readers.
      for (std::uint32_t x : members) bad[x] = is_bad;
      if (!is_bad && v >= cell_base) order.push_back(v - cell_base);
      ++comp_count;
    }
  }
  return order;
}

// Marks the cell's leaf and ancestors in both orientations, since a reader may reach it through
// either. No method clears the marks, so they last as long as the object.
void DependencyGraph::mark_uncomputed(std::uint32_t cell) {
  if (cell >= n_) return;
  if (uncomputed_nodes_.empty()) uncomputed_nodes_.assign(std::size_t(4) * n_, 0);
  for (bool by_row : {false, true}) {
    std::uint32_t leaf = leaf_node(by_row, cell);
    const Lines& L = by_row ? rows_ : cols_;
    const std::uint32_t rel = leaf - (by_row ? 2 * n_ : 0);
    const std::uint32_t start = L.start[L.line_of[rel / 2]];
    const std::uint32_t base = leaf - (rel - 2 * start);
    // A marked node already has all its ancestors marked, so the climb can stop there.
    for (std::uint32_t local = rel - 2 * start; local >= 1 && !uncomputed_nodes_[base + local]; local >>= 1)
      uncomputed_nodes_[base + local] = 1;
  }
}

// Looking at the covering nodes alone is enough, because a mark on any cell below has been carried
// up to them. With nothing marked it returns before building the lists.
bool DependencyGraph::reads_uncomputed(std::uint32_t cell) {
  if (cell >= n_ || uncomputed_nodes_.empty()) return false;
  build_successors();
  for (std::uint32_t i = succ_start_[cell]; i < succ_start_[cell + 1]; ++i)
    if (uncomputed_nodes_[succ_[i]]) return true;
  return false;
}

}  // namespace movir::calc
