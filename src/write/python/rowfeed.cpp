// A sheet's rows taken from its Python list while the sheet is written: a
// first pass when the sheet dict is read, then the conversion a batch at a
// time on the writer's calling thread, attached to the interpreter only for
// the batch.
#include "write/python/input.h"

#include <cmath>
#include <memory>
#include <utility>

#include "ooxml/limits.h"
#include "write/style_engine.h"
#include "util/cancel.h"

namespace movir::write::pyin {

using namespace movir::model;
using namespace movir::ooxml;

using bind::Attached;
using bind::Ref;

namespace {

// Batches close early once their texts reach this size, whatever the cells.
constexpr std::size_t kBatchTextBytes = std::size_t{32} << 20;

// Item i of a list, for reading while no Python code runs (see
// prepare_plain_cell_values): borrowed where the interpreter lock keeps every
// other thread out, so that the pass touches no reference count; a strong
// reference where other threads run beside this one.
#ifdef Py_GIL_DISABLED
using Item = Ref;
Item item_at(PyObject* list, Py_ssize_t i) { return list_item(list, i); }
PyObject* object(const Item& item) { return item.get(); }
#else
using Item = PyObject*;
Item item_at(PyObject* list, Py_ssize_t i) { return i < PyList_GET_SIZE(list) ? PyList_GET_ITEM(list, i) : nullptr; }
PyObject* object(Item item) { return item; }
#endif

// What a stored value adds to the facts: the date format it needs, and
// whether the sheet's text shows it (a NaN number is stored, not written).
void note_value(RowFeedFacts& facts, const PlainValue& v) {
  const bool number = v.kind == PlainValue::Kind::Number || v.kind == PlainValue::Kind::Date;
  if (!(number && std::isnan(v.number))) ++facts.written;
  if (v.kind == PlainValue::Kind::Date) facts.note_date(is_date_only(v.number));
}

// Which cells hold a value of which kind, in reading order, folded into one
// number: the facts count cells and bound them, but a value turned into one
// of another kind, or moved to another cell, between the two readings leaves
// them as they were. Each step is one-to-one in the number so far, so a
// single such change always shows.
struct KindTrace {
  enum Code : std::uint32_t { kRowEnd = 0, kNumber = 1, kBool = 2, kText = 3, kDate = 4 };
  std::uint64_t h = 0xCBF29CE484222325ull;
  void add(std::uint32_t place, Code code) { h = (h ^ (std::uint64_t{place} << 3 | code)) * 0x100000001B3ull; }
  bool operator==(const KindTrace&) const = default;
};

KindTrace::Code code_of(PlainValue::Kind kind) {
  switch (kind) {
    case PlainValue::Kind::Bool: return KindTrace::kBool;
    case PlainValue::Kind::Text:
    case PlainValue::Kind::Error: return KindTrace::kText;
    case PlainValue::Kind::Date: return KindTrace::kDate;
    default: return KindTrace::kNumber;
  }
}

// What a reading of the rows gathers: the first pass's is kept, and the
// conversion's must come out the same.
struct Reading {
  RowFeedFacts facts;
  KindTrace trace;
  bool operator==(const Reading&) const = default;
};

// What one row adds to the facts: its stored cells and the extent of them.
struct RowNote {
  std::uint32_t first = 0, last = 0;
  std::uint64_t cells = 0;
  void cell(std::uint32_t column) {
    if (cells++ == 0) first = column;
    last = column;
  }
};

// Reads a row (a list) through plain_cell_value in column order, at most
// the sheet's columns: each stored value goes to take(column, value) and is
// counted in `seen`, and the row's extent is noted there as row `number`.
// False, having stopped, at the first value that is not plain.
// With `kFactsOnly` (the first pass, which keeps no value) a float and a
// short ASCII text are only counted: what they add to the facts needs no
// conversion, and they are most of what rows hold.
template <bool kFactsOnly = false, class Take>
bool read_plain_row(PyObject* row, std::uint32_t number, bool date1904, Reading& seen, Take&& take) {
  RowFeedFacts& facts = seen.facts;
  KindTrace& trace = seen.trace;
  RowNote note;
  for (Py_ssize_t j = 0; j < PyList_GET_SIZE(row) && j < kMaxCols; ++j) {
    Item item = item_at(row, j);
    if (!object(item)) break;
    const auto column = static_cast<std::uint32_t>(j + 1);
    if constexpr (kFactsOnly) {
      PyObject* o = object(item);
      const bool number_cell = PyFloat_CheckExact(o);
      if (number_cell || (PyUnicode_CheckExact(o) && PyUnicode_IS_COMPACT_ASCII(o) &&
                          PyUnicode_GET_LENGTH(o) <= static_cast<Py_ssize_t>(kMaxCellChars))) {
        if (!(number_cell && std::isnan(PyFloat_AS_DOUBLE(o)))) ++facts.written;
        trace.add(column, number_cell ? KindTrace::kNumber : KindTrace::kText);
        note.cell(column);
        continue;
      }
    }
    PlainValue v;
    if (!plain_cell_value(object(item), date1904, v)) return false;
    if (v.kind == PlainValue::Kind::Blank) continue;
    take(column, v);
    note_value(facts, v);
    trace.add(column, code_of(v.kind));
    note.cell(column);
  }
  facts.note_row(number, note.first, note.last, note.cells);
  if (note.cells > 0) trace.add(number, KindTrace::kRowEnd);
  return true;
}

void add_to_batch(RowBatch& batch, std::uint32_t column, const PlainValue& v) {
  const auto c = static_cast<std::uint16_t>(column);
  switch (v.kind) {
    case PlainValue::Kind::Blank: break;
    case PlainValue::Kind::Number: batch.add_number(c, BatchKind::Number, v.number); break;
    case PlainValue::Kind::Date: batch.add_number(c, BatchKind::DateTime, v.number); break;
    case PlainValue::Kind::Bool: batch.add_bool(c, v.boolean); break;
    case PlainValue::Kind::Text: batch.add_text(c, BatchKind::Text, v.text); break;
    case PlainValue::Kind::Error: batch.add_text(c, BatchKind::Error, v.text); break;
  }
}

class PyRowFeed final : public PyFeed {
 public:
  PyRowFeed(Ref rows, Py_ssize_t count, std::string sheet, bool date1904, const Reading& first)
      : rows_(std::move(rows)), count_(count), sheet_(std::move(sheet)), date1904_(date1904), first_(first) {}

  // The references go while the interpreter is held, whichever thread ends the feed.
  ~PyRowFeed() override {
    Attached held;
    rows_ = Ref();
    bind::drop(std::exchange(error_, {}));
  }

  const RowFeedFacts& facts() const override { return first_.facts; }

  FeedStatus next(RowBatch& batch, std::size_t min_cells) override {
    batch.clear();
    if (failed_) return FeedStatus::Failed;
    Attached held;  // the writer calls the feed detached: attached for this batch only
    prepare_plain_cell_values();
    while (next_row_ < count_ && batch.cells.size() < min_cells && batch.arena.size() < kBatchTextBytes) {
      look_.step();
      const Py_ssize_t i = next_row_++;
      Item row = item_at(rows_.get(), i);
      if (!object(row)) return changed();  // the list became shorter
      if (!PyList_Check(object(row)) || PyList_GET_SIZE(object(row)) > kMaxCols) return changed();
      batch.open_row(static_cast<std::uint32_t>(i + 1));
      const bool plain =
          read_plain_row(object(row), static_cast<std::uint32_t>(i + 1), date1904_, seen_,
                         [&](std::uint32_t column, const PlainValue& v) { add_to_batch(batch, column, v); });
      if (!plain) return changed();
      batch.close_row();
    }
    if (next_row_ < count_) return FeedStatus::More;
    // The head and the style pass were made from the first pass: the rows
    // must still be what it saw, and as many (a row appended since would be
    // left out).
    if (!(seen_ == first_) || PyList_GET_SIZE(rows_.get()) != count_) return changed();
    return FeedStatus::End;
  }

  bool restore_error() override {
    if (!error_.value) return false;
    bind::restore(std::exchange(error_, {}));
    return true;
  }

 private:
  FeedStatus changed() {
    named_value_error("the rows of sheet " + bind::quoted(sheet_) + " changed while the workbook was written");
    error_ = bind::fetch();
    failed_ = true;
    return FeedStatus::Failed;
  }

  Ref rows_;
  Py_ssize_t count_;
  Py_ssize_t next_row_ = 0;
  // Counts rows over the whole sheet: a batch closes long before 4096 rows
  // of several cells, so a count kept per batch would never reach a look.
  cancel::Every look_{4096};
  std::string sheet_;
  bool date1904_;
  Reading first_;  // the first pass's
  Reading seen_;   // the conversion's so far
  bool failed_ = false;
  bind::Fetched error_;
};

}  // namespace

bool feed_rows(SheetModel& sheet, PyObject* rows, bool date1904, bool& styles, bool& fed) {
  fed = false;
  if (!PyList_Check(rows)) return value_error("rows must be a list of row sequences");
  const Py_ssize_t n = PyList_GET_SIZE(rows);
  if (n > kMaxRows) {
    return value_errorf("row count %zd exceeds Excel limit of 1048576", n);
  }
  // The errors of this pass are those the conversion would meet first: every
  // value before them converts without running Python code or failing.
  Reading first;
  prepare_plain_cell_values();
  Py_ssize_t count = 0;
  cancel::Every look(4096);
  for (; count < n; ++count) {
    look.step();
    Item row = item_at(rows, count);
    if (!object(row)) break;
    if (!PyList_Check(object(row))) return value_error("each row must be a list of cell values");
    const Py_ssize_t m = PyList_GET_SIZE(object(row));
    if (m > kMaxCols) {
      return value_errorf("rows[%zd] has %zd cells, exceeding Excel's column limit of 16384", count, m);
    }
    if (!read_plain_row<true>(object(row), static_cast<std::uint32_t>(count + 1), date1904, first,
                              [](std::uint32_t, const PlainValue&) {}))
      return true;  // converted whole by the caller
  }
  if (first.facts.date_kind_count > 0) styles = true;
  sheet.fed = FedRows{std::make_shared<PyRowFeed>(Ref::borrow(rows), count, sheet.name, date1904, first)};
  fed = true;
  return true;
}

bool raise_feed_error(const WorkbookModel& model) {
  for (const SheetModel& s : model.sheets) {
    auto* feed = s.fed ? dynamic_cast<PyFeed*>(s.fed->feed.get()) : nullptr;
    if (feed && feed->restore_error()) return true;
  }
  return false;
}

}  // namespace movir::write::pyin
