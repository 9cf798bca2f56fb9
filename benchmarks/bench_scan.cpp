// Times the worksheet scanner on the first sheet of a workbook: one piece on
// the calling thread against two pieces on the pool, with the phases of a
// load (read, inflate, shared strings, scan, merge).
//
//   movir_bench_scan [book.xlsx]   (default: the cache of bench_turbo_load.py)
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "turbo/mod.h"
#include "turbo/scan/scan.h"
#include "package/sst.h"
#include "turbo/scan/values.h"
#include "package/zipmin.h"
#include "util/pool.h"

using namespace movir::turbo;
using namespace movir::package;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs f n times and returns the shortest time in milliseconds. Variables that f captures by
// reference hold the values of its last run, which need not be the shortest.
template <class F>
double best_of(int n, F&& f) {
  double best = 1e300;
  for (int i = 0; i < n; ++i) {
    const auto t = Clock::now();
    f();
    best = std::min(best, ms_since(t));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "benchmarks/.cache/turbo_load_1m.xlsx";
  auto t = Clock::now();
  auto bytes = read_package_image(path);
  if (!bytes) {
    std::fprintf(stderr, "%s: %s (run benchmarks/run.py turbo_load first)\n", path.c_str(), bytes.error().text().c_str());
    return 1;
  }
  const double read_ms = ms_since(t);
  // A view into the image: bytes must stay alive while entries are read from it.
  const std::string_view zip = bytes->text();
  t = Clock::now();
  auto sheet = read_zip_entry(zip, "xl/worksheets/sheet1.xml");
  auto sst_part = read_zip_entry(zip, "xl/sharedStrings.xml");
  const double inflate_ms = ms_since(t);
  // Only the sheet is required. Both entries are read before this test, so inflate_ms covers the
  // two together.
  if (!sheet || !sheet->has_value()) return 1;
  t = Clock::now();
  SharedStrings sst;
  // Without shared strings the table stays empty and the scan still gets a valid pointer to it.
  if (sst_part && sst_part->has_value()) {
    auto scanned = scan_shared_strings(as_text(**sst_part));
    if (!scanned) return 1;
    sst = std::move(scanned).value();
  }
  const double sst_ms = ms_since(t);
  const std::string_view part = as_text(**sheet);
  const ScanOptions opts;
  const auto range = find_sheet_data(part);
  // Each run overwrites these two, so they describe the third run, while one is the best of the
  // three.
  double scan1 = 0, merge1 = 0;
  const double one = best_of(3, [&] {
    const auto t0 = Clock::now();
    auto piece = scan_rows_chunk(part, ChunkSpan{range->begin, range->end, true}, &sst, opts);
    scan1 = ms_since(t0);
    const auto t1 = Clock::now();
    // merge_scans takes a vector of pieces, so the single piece is moved into one; this small step
    // counts as merge time.
    std::vector<SheetScan> v;
    v.push_back(std::move(piece).value());
    auto merged = merge_scans(std::move(v), opts);
    merge1 = ms_since(t1);
  });
  // The result is dropped at once, inside the timed call, so freeing it counts too.
  const double two = best_of(3, [&] { (void)scan_sheet(part, 2, &sst, opts); });
  double values_ms = 0;
  // Times the scan and the value columns together, with an inner clock on the columns alone. The
  // report subtracts: 500 ms in all with 120 ms for the columns prints 380 ms for scan and merge.
  const double all = best_of(2, [&] {
    auto scan = scan_sheet(part, movir::pool::concurrency(), &sst, opts);
    const auto t0 = Clock::now();
    auto values = build_values_batch(std::move(scan).value());
    values_ms = ms_since(t0);
  });
  std::printf("%zu pieces: scan and merge %.1f ms, value columns %.1f ms\n", movir::pool::concurrency(),
              all - values_ms, values_ms);
  std::printf("read %.1f ms, inflate %.1f ms, shared strings %.1f ms, scan %.1f ms, merge %.1f ms\n", read_ms,
              inflate_ms, sst_ms, scan1, merge1);
  // Above 1 the two pieces were faster: 300 ms against 150 ms prints 2.00x.
  std::printf("one piece %.1f ms, two pieces %.1f ms: %.2fx\n", one, two, one / two);
  return 0;
}
