// A raw Deflate decoder that can start at any block of a stream with the 32
// KiB of text before that point unknown, and a finder of such blocks. Text
// copied from the unknown window comes out as markers (symbol 256 + i stands
// for byte i of the window), to be replaced once the window is known. Strict:
// every code set or symbol a conforming inflater refuses is refused here too,
// so that a stream read in pieces is never accepted where a whole read is not.
// Knows nothing of zip entries or threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "package/pagearray.h"

namespace movir::package {

// History a Deflate back-reference can reach.
inline constexpr std::size_t kWindowSize = 32768;

// One decoded byte, or a marker: kMarker + i for byte i of the window.
using Symbol = std::uint16_t;
inline constexpr Symbol kMarker = 256;

// Where a block begins. The header bits of a stored block are followed by
// padding up to a byte boundary, so only the byte where its length field
// begins is sure: `bit` is that byte's first bit, and any header that leads
// there (non-final, stored) is that block's.
struct BlockStart {
  std::uint64_t bit = 0;
  bool stored = false;
  bool operator==(const BlockStart&) const = default;
};

// Why a decode stopped. Every stop but Bad and Full leaves the decoder at a
// block boundary.
enum class Stop {
  Landed,   // at the target
  Passed,   // at the first boundary past the target, which was no boundary
  Ended,    // after the final block
  Stopped,  // cancelled
  Bad,      // not a valid stream from the start on
  Full,     // more output than the limit allows
};

// What bounds a run besides its target.
struct RunLimits {
  std::uint64_t output = UINT64_MAX;               // symbols; beyond: Full
  const std::atomic<bool>* cancel = nullptr;       // looked at between blocks
  std::atomic<std::uint64_t>* progress = nullptr;  // the position, told between blocks
};

class BlockDecoder {
 public:
  BlockDecoder();
  ~BlockDecoder();
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  // Starts at `start` with the text before it unknown (markers), or, with
  // `window`, known: the up to kWindowSize bytes before it (fewer only when
  // the stream starts that close; a reference beyond them is refused).
  // False when no memory could be had.
  bool begin(std::string_view payload, BlockStart start);
  bool begin(std::string_view payload, BlockStart start, std::string_view window);

  // Decodes whole blocks until a stop. With a target, it stops on reaching
  // it (Landed) or the first boundary past it (Passed).
  Stop run(const BlockStart* target, const RunLimits& limits = {});

  // The bit where the next block begins (after any stop but Bad and Full).
  std::uint64_t position() const;
  // Everything decoded since begin().
  std::span<const Symbol> output() const;
  // Hands the output over: the symbols are array[kWindowSize, kWindowSize +
  // count). The decoder must be begun again before further use.
  PageArray<Symbol> take_output(std::size_t& count);
  // An array for the output to go into from the next begin() on.
  void reuse(PageArray<Symbol>&& array);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// What symbols stand for once the window is known: the kWindowSize bytes
// before the decode's start.
class MarkerText {
 public:
  explicit MarkerText(const char* window);
  // Writes the text the symbols stand for.
  void resolve(const Symbol* symbols, std::size_t count, char* out) const;

 private:
  char table_[kMarker + kWindowSize];  // bytes and markers alike: no branch per symbol
};

// The first block in [from, to) (bits) that holds up as one: a non-final
// dynamic block whose header is valid and whose first symbols decode, or a
// non-final stored block whose length checks. Fixed-code blocks are not
// looked for: their header is too common a bit pattern.
// `trial` is the decoder that tries candidates out.
std::optional<BlockStart> find_block(std::string_view payload, std::uint64_t from, std::uint64_t to,
                                     BlockDecoder& trial);

}  // namespace movir::package
