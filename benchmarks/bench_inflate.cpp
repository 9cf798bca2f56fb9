// Times the inflate of a workbook's first sheet entry alone: the single
// stream (ISA-L, one core) against the read on several cores, the text
// handed out and dropped, and prints how the pieces checked out.
//
//   movir_bench_inflate [book.xlsx] [runs]   (default: the cache of bench_turbo_load.py, 5 runs)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "package/entrystream.h"
#include "package/fileimage.h"
#include "package/pinflate.h"
#include "package/zipmin.h"
#include "util/pool.h"

using namespace movir;
using namespace movir::package;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "benchmarks/.cache/turbo_load_1m.xlsx";
  // Text that is not a number comes out of atoi as 0, so "abc", "0" and "-3" all give one run. At
  // least one run is needed: front() and back() below must not meet an empty vector.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  auto image = FileImage::read(path);
  if (!image) {
    std::fprintf(stderr, "%s: %s (run benchmarks/run.py turbo_load first)\n", path.c_str(),
                 image.error().text().c_str());
    return 1;
  }
  auto found = find_zip_entry(image->text(), "xl/worksheets/sheet1.xml");
  // The tests go from outside in: the lookup failed, it found no such entry, or the entry is not
  // deflated (zip method 8). Each one makes the next dereference valid, so their order matters.
  if (!found || !found->has_value() || (*found)->method != 8) {
    std::fprintf(stderr, "%s: no deflated xl/worksheets/sheet1.xml\n", path.c_str());
    return 1;
  }
  const LocatedEntry& e = **found;
  const std::uint64_t cap = e.uncompressed_size;

  // Allocated once, before any clock starts, so the timed loop only fills it.
  std::vector<char> out(std::size_t{4} << 20);
  std::vector<double> single, several;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    auto s = EntryStream::open("xl/worksheets/sheet1.xml", e);
    std::uint64_t total = 0;
    while (s) {
      auto n = s->read(out.data(), out.size());
      // An error and the end of the data both leave the loop here; the byte count compared with
      // cap below tells a short read from a full one.
      if (!n || *n == 0) break;
      total += *n;
    }
    single.push_back(seconds_since(t));
    if (total != cap)
      std::fprintf(stderr, "single stream: %llu of %llu bytes\n", static_cast<unsigned long long>(total),
                   static_cast<unsigned long long>(cap));
  }
  bool complete = true;
  for (int i = 0; i < runs; ++i) {
    // A new queue for each run, made before the clock starts. It is declared before the inflate
    // that uses it, so it is destroyed after it.
    pool::JobQueue jobs;
    const auto t = Clock::now();
    ParallelInflate inflate(e.payload, cap, e.crc32, jobs);
    while (auto piece = inflate.next()) inflate.recycle(std::move(*piece));
    several.push_back(seconds_since(t));
    // One failed run keeps this false for the rest. complete() is asked once next() has no more
    // pieces to give.
    complete = complete && inflate.complete();
  }
  // Ascending order puts the best run in front and the worst at the back. The speed-up compares
  // the best ones: 0.9 s against 0.3 s prints 3.00x.
  std::sort(single.begin(), single.end());
  std::sort(several.begin(), several.end());
  std::printf("sheet entry %.0f MB (%.0f MB zipped), %zu threads, %d runs\n", static_cast<double>(cap) / 1e6,
              static_cast<double>(e.payload.size()) / 1e6, pool::concurrency(), runs);
  std::printf("one stream (ISA-L) %.3f s (worst %.3f), several cores %.3f s (worst %.3f): %.2fx%s\n", single.front(),
              single.back(), several.front(), several.back(), single.front() / several.front(),
              complete ? "" : "  [the read on several cores did not check out]");
  return complete ? 0 : 2;
}
