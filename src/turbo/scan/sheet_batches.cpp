/*
 * Turns a sheet's formulas, typed error cells and comments into Arrow record batches, each with a
 * fixed schema. Entries go one by one into parallel column builders, and a shared helper then
 * finishes those builders and joins the arrays with the schema. Builder order must match field
 * order, because columns are paired with fields by position. A batch can then be offered to a
 * cache slot that is filled once by an atomic exchange and read without a lock.
 */
#include "turbo/scan/sheet_batches.h"

#include <charconv>
#include <memory>

#include "ooxml/a1ref.h"

namespace movir::turbo {

using namespace movir::ooxml;

namespace {

using arrow::DataType;
using arrow::Field;
using arrow::Schema;

// Builder capacity from a record count and bytes per record; sizing hints only,
// so saturate instead of overflowing.
std::int64_t hint(std::size_t n, std::size_t per = 1) {
  constexpr std::size_t kCap = static_cast<std::size_t>(arrow::kMaxStringBytes);
  // Dividing the cap, rather than multiplying n, keeps the test itself from overflowing; per must
  // not be zero.
  if (n > kCap / per) return static_cast<std::int64_t>(kCap);
  return static_cast<std::int64_t>(n * per);
}

ModuleError arrow_error(std::string text) { return ModuleError::arrow(std::move(text)); }

// Finishes every builder in order and assembles the batch; the first failure
// of the columnar layer becomes the arrow error.
template <class... Builders>
BatchResult assemble(Schema schema, Builders&... builders) {
  std::vector<arrow::ArrayPtr> columns;
  columns.reserve(sizeof...(Builders));
  std::string failure;
  // The comma fold below runs this left to right, so columns come out in argument order. Once one
  // builder fails, the later ones are left unfinished and the first error text is kept.
  auto take = [&](auto& b) {
    if (!failure.empty()) return;
    auto r = b.finish();
    if (!r) {
      failure = std::move(r).error();
      return;
    }
    columns.push_back(std::move(r).value());
  };
  (take(builders), ...);
  if (!failure.empty()) return err(arrow_error(std::move(failure)));
  auto batch = arrow::RecordBatch::make(std::move(schema), std::move(columns));
  if (!batch) return err(arrow_error(std::move(batch).error()));
  return std::move(batch).value();
}

}  // namespace

Schema formulas_schema() {
  return Schema{{Field{"row", DataType::uint32(), false}, Field{"col", DataType::uint32(), false},
                 Field{"kind", DataType::dictionary(), false}, Field{"text", DataType::utf8(), false},
                 Field{"ref", DataType::utf8(), true}},
                {}};
}

Schema cell_errors_schema() {
  return Schema{{Field{"row", DataType::uint32(), false}, Field{"col", DataType::uint32(), false},
                 Field{"code", DataType::utf8(), false}},
                {}};
}

Schema comments_schema() {
  return Schema{{Field{"ref", DataType::utf8(), false}, Field{"author", DataType::dictionary(), false},
                 Field{"text", DataType::utf8(), false}},
                {}};
}

FormulasBatchBuilder::FormulasBatchBuilder(std::size_t n)
    : rows_(hint(n)), cols_(hint(n)), kinds_(hint(n)), texts_(hint(n), hint(n, 16)), refs_(hint(n), hint(n, 4)) {}

void FormulasBatchBuilder::append(std::uint32_t row, std::uint32_t col, std::string_view kind,
                                  std::string_view text, std::optional<std::string_view> ref) {
  rows_.append(row);
  cols_.append(col);
  kinds_.append(kind);
  texts_.append(text);
  // An absent ref becomes null, while a present but empty one stays an empty string. Either way
  // one entry is added, which keeps the five columns equal in length.
  if (ref) {
    refs_.append(*ref);
  } else {
    refs_.append_null();
  }
}

BatchResult FormulasBatchBuilder::finish() {
  return assemble(formulas_schema(), rows_, cols_, kinds_, texts_, refs_);
}

CellErrorsBatchBuilder::CellErrorsBatchBuilder(std::size_t n)
    : rows_(hint(n)), cols_(hint(n)), codes_(hint(n), hint(n, 8)) {}

void CellErrorsBatchBuilder::append(std::uint32_t row, std::uint32_t col, std::string_view code) {
  rows_.append(row);
  cols_.append(col);
  codes_.append(code);
}

BatchResult CellErrorsBatchBuilder::finish() { return assemble(cell_errors_schema(), rows_, cols_, codes_); }

BatchResult build_comments_batch(const CommentsPart& part) {
  const std::size_t n = part.comments.size();
  arrow::Utf8Builder refs(hint(n), hint(n, 6));
  arrow::DictionaryBuilder authors(hint(n));
  arrow::Utf8Builder texts(hint(n), hint(n, 32));
  std::string cell;  // reused for every A1 text
  for (const Comment& c : part.comments) {
    cell.clear();
    // The last 32-bit column saturates rather than wrapping to the empty text.
    append_column_letters(cell, c.col == 0xFFFFFFFFu ? c.col : c.col + 1);
    // Rows are stored from zero, so row 4 and column 2 give "C5". Widening before adding one keeps
    // row 4294967295 from wrapping to 0, and its ten digits fit easily, so ec needs no check.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(c.row) + 1);
    cell.append(digits, end);
    refs.append(cell);
    authors.append(c.author_id < part.authors.size() ? std::string_view(part.authors[c.author_id])
                                                     : std::string_view());
    texts.append(c.text);
  }
  return assemble(comments_schema(), refs, authors, texts);
}

bool BatchCache::offer(arrow::RecordBatch batch) {
  auto fresh = std::make_unique<const arrow::RecordBatch>(std::move(batch));
  const arrow::RecordBatch* expected = nullptr;
  // Succeeds only while the slot is null. The release half publishes the finished batch to the
  // acquire load in get(); on failure the unique_ptr frees the losing batch.
  if (!slot_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return false;
  // The slot owns the batch from here until the cache's destructor deletes it; without this
  // release, readers would be left with a dangling pointer.
  fresh.release();
  return true;
}

}  // namespace movir::turbo
