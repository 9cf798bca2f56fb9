// The formulas, cell-errors and comments batches as pyarrow reads them:
// fixed schemas (types and nullability), dictionary columns in order of first
// appearance, and the once-filled formulas cache.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "data/python/arrow.h"
#include "turbo/scan/sheet_batches.h"

using movir::bind::Ref;
using namespace movir::turbo;

namespace {

// Hands the batch to pyarrow and runs `check` with it bound to `b` and pyarrow
// to `pa`; a raised exception (a failed assert included) fails the test.
void check_in_python(BatchResult built, const char* check) {
  // A failed ASSERT leaves only this helper, so the calling test carries on with its next check.
  ASSERT_TRUE(built.ok()) << built.error().text();
  auto rb = movir::arrow::py::batch_to_pyarrow(std::move(built).value());
  ASSERT_TRUE(rb.ok()) << rb.error().text();
  Ref globals = Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(globals.get(), "b", rb->get());
  // Runs in the same namespace as the check, which is how the check gets pa without importing it;
  // a missing pyarrow is reported here, apart from a failed check.
  Ref r = Ref::steal(PyRun_String("import pyarrow as pa\n", Py_file_input, globals.get(), globals.get()));
  ASSERT_TRUE(r) << movir::arrow::py::take_exception_text();
  r = Ref::steal(PyRun_String(check, Py_file_input, globals.get(), globals.get()));
  if (!r) ADD_FAILURE() << "python raised " << movir::arrow::py::take_exception_text() << "\nin:\n" << check;
}

// Carries the fields build_formulas_batch reads from a record. row and col count from 0, and ref
// is empty unless the formula is an array formula.
struct Entry {
  std::uint32_t row, col;
  std::string kind, text;
  std::optional<std::string> ref;
};

// The code comes first, so {"#N/A", 4, 0} means row 4, column 0.
struct CellError {
  std::string code;
  std::uint32_t row, col;
};

// Put in front of a check to compare names, types and nullability at once. Only ref may be null;
// kind is dictionary-encoded because few distinct values repeat over many rows.
constexpr const char* kFormulasSchema = R"py(
dict_str = pa.dictionary(pa.int32(), pa.string())
assert b.schema == pa.schema([pa.field("row", pa.uint32(), nullable=False),
                              pa.field("col", pa.uint32(), nullable=False),
                              pa.field("kind", dict_str, nullable=False),
                              pa.field("text", pa.string(), nullable=False),
                              pa.field("ref", pa.string(), nullable=True)]), b.schema
)py";

}  // namespace

// The records are deliberately not sorted by cell: row 1 comes before two more from row 0, and the
// batch must keep that order. A missing ref has to arrive as null and not as an empty string.
TEST(SheetBatches, FormulasKeepRecordOrderWithRefOnlyForArrays) {
  std::vector<Entry> entries = {
      {0, 1, "shared", "A2*2", std::nullopt},
      {1, 1, "shared", "A3*2", std::nullopt},
      {0, 2, "array", "SUM(A1:A4)", std::string("C2:C5")},
      {0, 3, "array", "1+1", std::string("D2")},
      {2, 0, "plain", "NOW()", std::nullopt},
  };
  check_in_python(build_formulas_batch(entries), (std::string(kFormulasSchema) + R"py(
assert b.column("kind").dictionary.to_pylist() == ["shared", "array", "plain"]
assert b.to_pylist() == [
    {"row": 0, "col": 1, "kind": "shared", "text": "A2*2", "ref": None},
    {"row": 1, "col": 1, "kind": "shared", "text": "A3*2", "ref": None},
    {"row": 0, "col": 2, "kind": "array", "text": "SUM(A1:A4)", "ref": "C2:C5"},
    {"row": 0, "col": 3, "kind": "array", "text": "1+1", "ref": "D2"},
    {"row": 2, "col": 0, "kind": "plain", "text": "NOW()", "ref": None}]
b.validate(full=True)
)py").c_str());
}

TEST(SheetBatches, EmptyBatchesKeepTheirSchemas) {
  // No record means nothing to take types from, yet the batch must have the same typed columns as
  // a filled one, so that readers need no special case for it.
  check_in_python(build_formulas_batch(std::vector<Entry>{}),
                  (std::string(kFormulasSchema) + "assert b.num_rows == 0\n").c_str());
  check_in_python(build_cell_errors_batch(std::vector<CellError>{}), R"py(
assert b.schema == pa.schema([pa.field("row", pa.uint32(), nullable=False),
                              pa.field("col", pa.uint32(), nullable=False),
                              pa.field("code", pa.string(), nullable=False)])
assert b.num_rows == 0
)py");
  // The three columns are ref, author and text.
  check_in_python(build_comments_batch(CommentsPart{}), "assert b.num_rows == 0 and b.num_columns == 3\n");
}

TEST(SheetBatches, CellErrorsAreOneRowPerRecord) {
  std::vector<CellError> errors = {{"#DIV/0!", 0, 2}, {"#N/A", 4, 0}};
  check_in_python(build_cell_errors_batch(errors), R"py(
assert b.to_pylist() == [{"row": 0, "col": 2, "code": "#DIV/0!"}, {"row": 4, "col": 0, "code": "#N/A"}]
)py");
}

TEST(SheetBatches, CommentsNameTheirCellAndAuthor) {
  CommentsPart part;
  part.authors = {"Ann", "Bob"};
  // The numbers are row, column and author index, all from 0. Row 6, column 2 is C7; column 27 is
  // AB, since 25 is Z and 26 is AA; row 1048575, column 16383 is XFD1048576, the last cell of a
  // sheet.
  part.comments = {
      Comment{"first", 6, 2, 1},
      Comment{"second", 0, 27, 0},
      Comment{"orphan", 1048575, 16383, 7},  // author index past the list
      Comment{"again", 6, 2, 1},
  };
  // An author index past the list gives an empty name instead of failing. A second comment on the
  // same cell stays a row of its own but reuses Bob's dictionary entry, so the dictionary has
  // three entries for four rows, in order of first use.
  check_in_python(build_comments_batch(part), R"py(
dict_str = pa.dictionary(pa.int32(), pa.string())
assert b.schema == pa.schema([pa.field("ref", pa.string(), nullable=False),
                              pa.field("author", dict_str, nullable=False),
                              pa.field("text", pa.string(), nullable=False)])
assert b.to_pylist() == [
    {"ref": "C7", "author": "Bob", "text": "first"},
    {"ref": "AB1", "author": "Ann", "text": "second"},
    {"ref": "XFD1048576", "author": "", "text": "orphan"},
    {"ref": "C7", "author": "Bob", "text": "again"}]
assert b.column("author").dictionary.to_pylist() == ["Bob", "Ann", ""]
)py");
}

TEST(SheetBatches, CacheKeepsTheFirstOfConcurrentOffers) {
  BatchCache cache;
  // An unfilled cache gives null, which callers must check before they use the result.
  EXPECT_EQ(cache.get(), nullptr);
  constexpr int kThreads = 8;
  std::atomic<int> stored{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread builds its batch before waiting, so that only the offers race and not the
      // building.
      std::vector<Entry> e = {{static_cast<std::uint32_t>(t), 0, "plain", "1", std::nullopt}};
      auto b = build_formulas_batch(e);
      // Spins until every thread has been started, which makes the offers fall as close together
      // as possible.
      while (!go.load()) {
      }
      // offer() returns true only when its batch was the one stored, so the counter must end at
      // exactly one.
      if (cache.offer(std::move(b).value())) stored.fetch_add(1);
    });
  }
  go.store(true);
  // All threads have to finish before the counter and the cache are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 1);
  ASSERT_NE(cache.get(), nullptr);
  EXPECT_EQ(cache.get()->num_rows(), 1);
  // Even the batch already stored is refused: a filled cache answers by being full, not by
  // comparing contents.
  EXPECT_FALSE(cache.offer(*cache.get()));  // a filled cache is never replaced
}
