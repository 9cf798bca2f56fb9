// The record batches of a loaded sheet's formulas, typed error cells and
// legacy comments, built natively with fixed schemas, and the once-filled
// cache that keeps the formulas batch of a sheet. Knows nothing of Python.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/arrow.h"
#include "error/error.h"
#include "turbo/structural/comments.h"
#include "util/result.h"

namespace movir::turbo {

using BatchResult = Result<arrow::RecordBatch, ModuleError>;

// row UInt32, col UInt32, kind dictionary<int32, utf8>, text Utf8, ref Utf8
// (the only nullable field).
arrow::Schema formulas_schema();
// row UInt32, col UInt32, code Utf8.
arrow::Schema cell_errors_schema();
// ref Utf8, author dictionary<int32, utf8>, text Utf8.
arrow::Schema comments_schema();

// Builds the formulas batch one entry at a time, sized for `n` entries.
class FormulasBatchBuilder {
 public:
  explicit FormulasBatchBuilder(std::size_t n);
  void append(std::uint32_t row, std::uint32_t col, std::string_view kind, std::string_view text,
              std::optional<std::string_view> ref);
  // An arrow error when a text column would pass the 32-bit offset limit.
  BatchResult finish();

 private:
  arrow::UInt32Builder rows_, cols_;
  arrow::DictionaryBuilder kinds_;
  arrow::Utf8Builder texts_, refs_;
};

// Builds the cell-errors batch, sized for `n` records.
class CellErrorsBatchBuilder {
 public:
  explicit CellErrorsBatchBuilder(std::size_t n);
  void append(std::uint32_t row, std::uint32_t col, std::string_view code);
  BatchResult finish();

 private:
  arrow::UInt32Builder rows_, cols_;
  arrow::Utf8Builder codes_;
};

// The formulas batch of the entries of `assemble_formula_texts`, in order
// (fields row, col, kind, text and an optional ref, all text-like).
template <class Entries>
BatchResult build_formulas_batch(const Entries& entries) {
  FormulasBatchBuilder b(std::size(entries));
  for (const auto& e : entries) {
    std::optional<std::string_view> ref;
    if (e.ref) ref = std::string_view(*e.ref);
    b.append(e.row, e.col, e.kind, e.text, ref);
  }
  return b.finish();
}

// The cell-errors batch of the sheet's typed error cells, in order; the error
// text is the record's `code` (or `text`).
template <class Errors>
BatchResult build_cell_errors_batch(const Errors& errors) {
  CellErrorsBatchBuilder b(std::size(errors));
  for (const auto& e : errors) {
    if constexpr (requires { e.code; }) {
      b.append(e.row, e.col, e.code);
    } else {
      b.append(e.row, e.col, e.text);
    }
  }
  return b.finish();
}

// The comments batch: the A1 cell of each comment, its author (empty when the
// author index is past the list) and its text, in stored order.
BatchResult build_comments_batch(const CommentsPart& part);

// A record batch filled at most once and then shared by every reader. Reading
// a filled cache takes no lock; of concurrent offers the first one stays.
class BatchCache {
 public:
  BatchCache() = default;
  BatchCache(const BatchCache&) = delete;
  BatchCache& operator=(const BatchCache&) = delete;
  ~BatchCache() { delete slot_.load(std::memory_order_acquire); }

  // The cached batch, or null while the cache is empty.
  const arrow::RecordBatch* get() const { return slot_.load(std::memory_order_acquire); }
  // Stores `batch` when the cache is still empty; true when it was stored.
  bool offer(arrow::RecordBatch batch);

 private:
  std::atomic<const arrow::RecordBatch*> slot_{nullptr};
};

}  // namespace movir::turbo
