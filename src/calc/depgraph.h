// The dependency graph of a workbook's formula cells, kept compressed: each
// formula keeps its areas, and the formula cells of every column and of every
// row of a sheet are the leaves of a segment tree. An area reaches the
// O(log n) tree nodes that cover the formula cells inside it, a tree node
// reaches its children, a leaf is its formula cell. Walking tree nodes visits
// exactly the cells the expanded cell-to-cell edges would, while memory grows
// with formula cells and areas, never with readers times cells read (a
// running total down n rows is n log n entries, not n^2 / 2 edges).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calc/deps.h"

namespace movir::calc {

class DependencyGraph {
 public:
  // Indexes the formula cells of `graph`, which must outlive this object.
  explicit DependencyGraph(const FormulaGraph& graph);

  const FormulaGraph& formulas() const { return graph_; }

  // Every formula cell (by position in the graph's `cells`, ascending) that
  // a seed reads (precedents) or that reads a seed (dependents), directly or
  // over any number of steps. A seed is in a deep answer only when it lies on
  // a cycle. Seeds are positions too.
  std::vector<std::uint32_t> precedents(std::span<const std::uint32_t> seeds) const;
  std::vector<std::uint32_t> precedents_deep(std::span<const std::uint32_t> seeds) const;
  std::vector<std::uint32_t> dependents(std::span<const std::uint32_t> seeds);
  std::vector<std::uint32_t> dependents_deep(std::span<const std::uint32_t> seeds);
  // Formula cells whose areas hold no formula cell, ascending.
  std::vector<std::uint32_t> roots() const;

  // A post-order over precedents (each formula after every formula cell it
  // reads) of the formula cells that neither lie on a cycle nor read, directly
  // or not, a cycle or a cell set in `blocked` (one flag per cell).
  // Iterative, so chains of any length are safe.
  std::vector<std::uint32_t> evaluation_order(const std::vector<std::uint8_t>& blocked);
  // While evaluating in that order: marks a formula left uncomputed, and asks
  // whether a formula reads one that was marked (O(areas log n) each).
  void mark_uncomputed(std::uint32_t cell);
  bool reads_uncomputed(std::uint32_t cell);

 private:
  // One orientation: the formula cells of each column (ordered by row) or of
  // each row (ordered by column), each line a segment tree.
  struct Lines {
    std::vector<std::uint32_t> sheet_first;  // per sheet, its first line; one extra at the end
    std::vector<std::uint32_t> key;          // per line: its column or row
    std::vector<std::uint32_t> start;        // per line, first position in members; one extra at the end
    std::vector<std::uint32_t> members;      // cell positions in line order
    std::vector<std::uint32_t> along;        // per member position: its row (columns) or column (rows)
    std::vector<std::uint32_t> line_of;      // per member position, its line
    std::vector<std::uint32_t> slot;         // per cell, its member position
  };

  // A run of member positions [begin, end) inside one line.
  struct Run {
    bool by_row;  // line of the row orientation
    std::uint32_t line, begin, end;
  };

  template <class F>
  void for_each_run(const RefArea& area, F&& f) const;
  template <class F>
  void for_each_node(const Run& run, F&& f) const;
  std::uint32_t leaf_node(bool by_row, std::uint32_t cell) const;
  void build_readers();
  void build_successors();

  const FormulaGraph& graph_;
  std::uint32_t n_ = 0;  // formula cells; nodes are [0, 4n): columns then rows
  std::uint32_t sheets_ = 0;
  Lines cols_, rows_;
  // Per node, the formulas whose areas reach it (built on the first
  // dependents question).
  bool readers_built_ = false;
  std::vector<std::uint32_t> reader_start_, readers_;
  // Per formula, the tree nodes its areas reach (built on demand).
  bool successors_built_ = false;
  std::vector<std::uint32_t> succ_start_, succ_;
  std::vector<std::uint8_t> uncomputed_nodes_;
};

}  // namespace movir::calc
