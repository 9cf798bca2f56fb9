#include "package/blockinflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "util/le.h"

namespace movir::package {

namespace {

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                         33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header lists the code-length code's lengths.
constexpr std::uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A table entry: bits 0-4 the bits it takes in all (code and extra bits),
// bits 5-8 the code's length (for a subtable link: the subtable's index
// bits), bits 9-11 the kind, bits 16-31 the value (a literal, two literals
// (the first in the low byte), a length or distance base, or a subtable's
// offset). A literal's kind is the number of literals it holds less one.
enum Kind : std::uint32_t { kLiteral = 0, kPair = 1, kBase = 2, kEnd = 3, kSub = 4, kInvalid = 5 };
constexpr std::uint32_t make_entry(unsigned total, unsigned len, Kind kind, unsigned value) {
  return total | (len << 5) | (static_cast<std::uint32_t>(kind) << 9) | (value << 16);
}
inline unsigned e_total(std::uint32_t e) { return e & 31; }
inline unsigned e_len(std::uint32_t e) { return (e >> 5) & 15; }
inline Kind e_kind(std::uint32_t e) { return static_cast<Kind>((e >> 9) & 7); }
inline unsigned e_value(std::uint32_t e) { return e >> 16; }

constexpr unsigned kLitBits = 11, kDistBits = 8, kLensBits = 7;
// The main table and, for codes longer than its index, subtables of at most
// 2^(15 - bits) entries, one per symbol at most.
constexpr std::size_t kLitSize = (std::size_t{1} << kLitBits) + 288 * (std::size_t{1} << (15 - kLitBits));
constexpr std::size_t kDistSize = (std::size_t{1} << kDistBits) + 32 * (std::size_t{1} << (15 - kDistBits));
constexpr std::size_t kLensSize = std::size_t{1} << kLensBits;

enum class Code { Literals, Distances, Lengths };

std::uint32_t symbol_entry(Code code, unsigned sym, unsigned len) {
  switch (code) {
    case Code::Literals:
      if (sym < 256) return make_entry(len, len, kLiteral, sym);
      if (sym == 256) return make_entry(len, len, kEnd, 0);
      if (sym < 286) return make_entry(len + kLengthExtra[sym - 257], len, kBase, kLengthBase[sym - 257]);
      return make_entry(len, len, kInvalid, 0);
    case Code::Distances:
      if (sym < 30) return make_entry(len + kDistExtra[sym], len, kBase, kDistBase[sym]);
      return make_entry(len, len, kInvalid, 0);
    case Code::Lengths: return make_entry(len, len, kLiteral, sym);
  }
  return make_entry(len, len, kInvalid, 0);
}

unsigned reverse_bits(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// Builds the decoding table of a canonical code from its lengths. Refuses a
// set of lengths that over-subscribes the code space, and one that leaves
// part of it unused, except for a literal or distance code of one symbol of
// length 1 (and a distance code with no symbols at all, which only a use
// would make an error).
bool build_table(std::uint32_t* table, unsigned bits, const std::uint8_t* lens, unsigned n, Code code) {
  unsigned count[16] = {};
  for (unsigned i = 0; i < n; ++i) ++count[lens[i]];
  count[0] = 0;
  unsigned max = 15;
  while (max > 0 && count[max] == 0) --max;
  std::fill(table, table + (std::size_t{1} << bits), make_entry(0, 0, kInvalid, 0));
  if (max == 0) return code == Code::Distances;
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = (left << 1) - static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  if (left > 0 && (code == Code::Lengths || max != 1)) return false;
  unsigned next[16] = {};
  for (unsigned len = 1, c = 0; len <= 15; ++len) {
    c = (c + count[len - 1]) << 1;
    next[len] = c;
  }
  const unsigned sub_bits = max > bits ? max - bits : 0;
  std::size_t free_at = std::size_t{1} << bits;
  const unsigned mask = (1u << bits) - 1;
  for (unsigned sym = 0; sym < n; ++sym) {
    const unsigned len = lens[sym];
    if (len == 0) continue;
    const unsigned rev = reverse_bits(next[len]++, len);
    if (len <= bits) {
      const std::uint32_t e = symbol_entry(code, sym, len);
      for (unsigned i = rev; i < (1u << bits); i += 1u << len) table[i] = e;
      continue;
    }
    std::uint32_t& link = table[rev & mask];
    if (e_kind(link) != kSub) {
      link = make_entry(bits, sub_bits, kSub, static_cast<unsigned>(free_at));
      std::fill(table + free_at, table + free_at + (std::size_t{1} << sub_bits), make_entry(0, 0, kInvalid, 0));
      free_at += std::size_t{1} << sub_bits;
    }
    const unsigned rest = len - bits;
    const std::uint32_t e = symbol_entry(code, sym, rest);
    std::uint32_t* sub = table + e_value(link);
    for (unsigned i = rev >> bits; i < (1u << sub_bits); i += 1u << rest) sub[i] = e;
  }
  if (code == Code::Literals) {
    // Where the index holds a short literal code and all of a second one,
    // the entry gives both. Downwards, so that the second is looked up
    // among entries not yet paired (i >> len < i for every i > 0).
    for (unsigned i = (1u << bits); i-- > 0;) {
      const std::uint32_t e = table[i];
      if (e_kind(e) != kLiteral || e_total(e) >= bits) continue;
      const std::uint32_t second = table[i >> e_total(e)];
      if (e_kind(second) != kLiteral || e_total(e) + e_total(second) > bits) continue;
      const unsigned len = e_total(e) + e_total(second);
      table[i] = make_entry(len, len, kPair, e_value(e) | (e_value(second) << 8));
    }
  }
  return true;
}

struct FixedTables {
  std::uint32_t lit[kLitSize];
  std::uint32_t dist[kDistSize];
  FixedTables() {
    std::uint8_t lens[288];
    std::fill(lens, lens + 144, 8);
    std::fill(lens + 144, lens + 256, 9);
    std::fill(lens + 256, lens + 280, 7);
    std::fill(lens + 280, lens + 288, 8);
    build_table(lit, kLitBits, lens, 288, Code::Literals);
    std::fill(lens, lens + 32, 5);
    build_table(dist, kDistBits, lens, 32, Code::Distances);
  }
};

const FixedTables& fixed_tables() {
  static const FixedTables tables;
  return tables;
}

// Reads a stream's bits lowest first. Past the end it reads zero bytes,
// counted, so that a decode running off the end shows by its position.
struct BitReader {
  const std::uint8_t* begin = nullptr;
  const std::uint8_t* end = nullptr;
  const std::uint8_t* p = nullptr;
  std::uint64_t buf = 0;
  unsigned cnt = 0;
  std::uint32_t over = 0;  // zero bytes read past the end

  void start(std::string_view data, std::uint64_t bit) {
    begin = reinterpret_cast<const std::uint8_t*>(data.data());
    end = begin + data.size();
    const std::uint64_t byte = std::min<std::uint64_t>(bit / 8, data.size());
    p = begin + byte;
    buf = 0;
    cnt = 0;
    over = static_cast<std::uint32_t>(std::min<std::uint64_t>(bit / 8 - byte, 64));
    if (bit % 8) {
      refill();
      drop(bit % 8);
    }
  }
  std::uint64_t position() const { return (static_cast<std::uint64_t>(p - begin) + over) * 8 - cnt; }
  bool past_end() const { return position() > static_cast<std::uint64_t>(end - begin) * 8; }
  // At least 56 bits buffered.
  void refill() {
    if (end - p >= 8) {
      buf |= le::word64(p) << cnt;
      p += (63 - cnt) >> 3;
      cnt |= 56;
      return;
    }
    while (cnt <= 56) {
      std::uint64_t b = 0;
      if (p < end) b = *p++;
      else ++over;
      buf |= b << cnt;
      cnt += 8;
    }
  }
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(buf & ((std::uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    buf >>= n;
    cnt -= n;
  }
  // Gives back the whole bytes still buffered (the reader is byte-aligned).
  void unread_bytes() {
    unsigned back = cnt / 8;
    const unsigned phantom = std::min<unsigned>(back, over);
    over -= phantom;
    back -= phantom;
    p -= back;
    buf = 0;
    cnt = 0;
  }
};

// The tables of one block.
struct BlockTables {
  std::uint32_t lit[kLitSize];
  std::uint32_t dist[kDistSize];
};

// Reads a dynamic block's header (after its three type bits) into `t`;
// false when the header is not one a conforming inflater accepts.
bool read_dynamic_header(BitReader& r, BlockTables& t) {
  r.refill();
  const unsigned nlit = r.peek(5) + 257;
  const unsigned ndist = ((r.buf >> 5) & 31) + 1;
  const unsigned ncodes = ((r.buf >> 10) & 15) + 4;
  r.drop(14);
  if (nlit > 286 || ndist > 30) return false;
  std::uint8_t lens[320] = {};
  for (unsigned i = 0; i < ncodes; ++i) {
    if (r.cnt < 3) r.refill();
    lens[kLengthOrder[i]] = static_cast<std::uint8_t>(r.peek(3));
    r.drop(3);
  }
  std::uint32_t code_lens[kLensSize];
  if (!build_table(code_lens, kLensBits, lens, 19, Code::Lengths)) return false;
  std::fill(lens, lens + 19, 0);
  const unsigned total = nlit + ndist;
  for (unsigned i = 0; i < total;) {
    if (r.cnt < 14) r.refill();
    const std::uint32_t e = code_lens[r.peek(kLensBits)];
    if (e_kind(e) == kInvalid) return false;
    r.drop(e_total(e));
    const unsigned sym = e_value(e);
    if (sym < 16) {
      lens[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    unsigned repeat;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (i == 0) return false;
      value = lens[i - 1];
      repeat = 3 + r.peek(2);
      r.drop(2);
    } else if (sym == 17) {
      repeat = 3 + r.peek(3);
      r.drop(3);
    } else {
      repeat = 11 + r.peek(7);
      r.drop(7);
    }
    if (repeat > total - i) return false;
    std::fill(lens + i, lens + i + repeat, value);
    i += repeat;
  }
  if (lens[256] == 0) return false;
  return build_table(t.lit, kLitBits, lens, nlit, Code::Literals) &&
         build_table(t.dist, kDistBits, lens + nlit, ndist, Code::Distances);
}

enum class Block { Done, Bad, Full };

}  // namespace

struct BlockDecoder::State {
  std::string_view payload;
  BitReader r;
  PageArray<Symbol> out;   // [0, kWindowSize) the window, then the output
  std::size_t size = 0;    // symbols in `out`, window included
  std::size_t lowest = 0;  // the earliest symbol a reference may reach
  bool markers_in_window = false;  // `out` holds the markers in its window already
  bool stored_next = false;    // begun at a stored block's length field
  bool final_seen = false;
  bool at_start = true;
  const std::uint32_t* lit = nullptr;
  const std::uint32_t* dist = nullptr;
  BlockTables tables;

  bool room(std::size_t n) {
    if (out.capacity() - size >= n) return true;
    return out.reserve(size + n);
  }
  Block decode_codes(std::uint64_t limit);
  Block decode_stored(std::uint64_t limit, bool header_read);
  Block next_block(std::uint64_t limit);
};

BlockDecoder::BlockDecoder() : s_(std::make_unique<State>()) {}
BlockDecoder::~BlockDecoder() = default;

bool BlockDecoder::begin(std::string_view payload, BlockStart start) {
  State& s = *s_;
  s.payload = payload;
  if (!s.out.reserve(kWindowSize + (std::size_t{1} << 16))) return false;
  // Decoding writes past the window only, so its markers stay for the next
  // begin on the same array.
  if (!s.markers_in_window)
    for (std::size_t i = 0; i < kWindowSize; ++i) s.out.data()[i] = static_cast<Symbol>(kMarker + i);
  s.markers_in_window = true;
  s.size = kWindowSize;
  s.lowest = 0;
  s.stored_next = start.stored;
  s.final_seen = false;
  s.at_start = true;
  s.r.start(s.payload, start.bit);
  return true;
}

bool BlockDecoder::begin(std::string_view payload, BlockStart start, std::string_view window) {
  if (!begin(payload, start)) return false;
  State& s = *s_;
  window = window.substr(window.size() - std::min(window.size(), kWindowSize));
  Symbol* w = s.out.data() + kWindowSize - window.size();
  for (std::size_t i = 0; i < window.size(); ++i) w[i] = static_cast<unsigned char>(window[i]);
  s.markers_in_window = window.empty();
  s.lowest = kWindowSize - window.size();
  return true;
}

std::uint64_t BlockDecoder::position() const { return s_->r.position(); }

PageArray<Symbol> BlockDecoder::take_output(std::size_t& count) {
  count = s_->size - kWindowSize;
  s_->size = 0;
  s_->markers_in_window = false;
  return std::move(s_->out);
}

void BlockDecoder::reuse(PageArray<Symbol>&& array) {
  if (array.capacity() <= s_->out.capacity()) return;
  s_->out = std::move(array);
  s_->markers_in_window = false;
}

std::span<const Symbol> BlockDecoder::output() const {
  return {s_->out.data() + kWindowSize, s_->size - kWindowSize};
}

// The bulk of the work: the symbols of one Huffman-coded block. State lives
// in locals; the reader refills once per symbol, which leaves enough bits for
// a length and a distance with their extra bits.
Block BlockDecoder::State::decode_codes(std::uint64_t limit) {
  constexpr std::size_t kSlack = 258 + 16;
  std::uint64_t buf = r.buf;
  unsigned cnt = r.cnt;
  const std::uint8_t* p = r.p;
  const std::uint8_t* const end = r.end;
  Symbol* base = out.data();
  Symbol* o = base + size;
  // Where the loop next looks up: at the end of the room, or at the limit.
  auto stop_at = [&] {
    const std::uint64_t at_limit = kWindowSize + std::min<std::uint64_t>(limit, SIZE_MAX / 4);
    return base + std::min<std::uint64_t>(out.capacity() - kSlack, std::max<std::uint64_t>(at_limit, size));
  };
  Symbol* room_end = stop_at();
  const std::uint32_t* const lt = lit;
  const std::uint32_t* const dt = dist;
  auto save = [&] {
    r.buf = buf;
    r.cnt = cnt;
    r.p = p;
    size = static_cast<std::size_t>(o - base);
  };
  // At least 56 bits buffered, where 8 input bytes remain.
  auto refill_fast = [&] {
    buf |= le::word64(p) << cnt;
    p += (63 - cnt) >> 3;
    cnt |= 56;
  };
  // The next main-table entry when it is looked up already: the one that
  // ended a run of literals, or, after a match, the one looked up before
  // its copy, so that the lookup overlaps the copy.
  std::uint32_t e = 0;
  bool have_e = false;
  for (;;) {
    if (o >= room_end) {
      save();
      if (size - kWindowSize >= limit) return Block::Full;
      if (out.capacity() - size < 2 * kSlack && !room(std::max<std::size_t>(kSlack * 2, (size - kWindowSize) / 2)))
        return Block::Full;
      base = out.data();
      o = base + size;
      room_end = stop_at();
    }
    if (end - p >= 8) {
      refill_fast();
    } else {
      save();
      r.refill();
      if (r.over > 8) return Block::Bad;
      buf = r.buf;
      cnt = r.cnt;
      p = r.p;
    }
    if (!have_e) e = lt[buf & ((1u << kLitBits) - 1)];
    have_e = false;
    if (e_kind(e) == kSub) {
      buf >>= kLitBits;
      cnt -= kLitBits;
      e = lt[e_value(e) + (buf & ((1u << e_len(e)) - 1))];
    }
    if (e_kind(e) <= kPair) {
      // One or two literals per entry, written as two symbols at once (a
      // second one not there is overwritten next). Three more entries of
      // the main table fit in the bits left.
      auto put = [&](std::uint32_t x) {
        const std::uint32_t v = e_value(x);
        const std::uint32_t two = (v & 0xFF) | ((v & 0xFF00) << 8);
        std::memcpy(o, &two, 4);
        o += 1 + e_kind(x);
        buf >>= e_total(x);
        cnt -= e_total(x);
      };
      put(e);
      e = lt[buf & ((1u << kLitBits) - 1)];
      have_e = true;
      if (e_kind(e) > kPair) continue;
      put(e);
      e = lt[buf & ((1u << kLitBits) - 1)];
      if (e_kind(e) > kPair) continue;
      put(e);
      e = lt[buf & ((1u << kLitBits) - 1)];
      if (e_kind(e) > kPair) continue;
      put(e);
      have_e = false;
      continue;
    }
    if (e_kind(e) == kBase) {
      const unsigned extra = e_total(e) - e_len(e);
      const unsigned len = e_value(e) + static_cast<unsigned>((buf >> e_len(e)) & ((1u << extra) - 1));
      buf >>= e_total(e);
      cnt -= e_total(e);
      std::uint32_t d = dt[buf & ((1u << kDistBits) - 1)];
      if (e_kind(d) == kSub) {
        buf >>= kDistBits;
        cnt -= kDistBits;
        d = dt[e_value(d) + (buf & ((1u << e_len(d)) - 1))];
      }
      if (e_kind(d) != kBase) {
        save();
        return Block::Bad;
      }
      const unsigned dextra = e_total(d) - e_len(d);
      const std::size_t distance =
          e_value(d) + static_cast<std::size_t>((buf >> e_len(d)) & ((std::uint64_t{1} << dextra) - 1));
      buf >>= e_total(d);
      cnt -= e_total(d);
      if (distance > static_cast<std::size_t>(o - base) - lowest) {
        save();
        return Block::Bad;
      }
      if (end - p >= 8) {
        refill_fast();
        e = lt[buf & ((1u << kLitBits) - 1)];
        have_e = true;
      }
      const Symbol* from = o - distance;
      Symbol* const stop = o + len;
      if (distance >= 8) {
        // Nearly every match is at most 32 symbols: those are copied in one
        // go, with no loop to leave (the room kept past the end takes the
        // rest). Eight symbols at a time, in order, so that a match from
        // fewer than 32 symbols back reads what the copy itself wrote first.
        std::memcpy(o, from, 16);
        std::memcpy(o + 8, from + 8, 16);
        std::memcpy(o + 16, from + 16, 16);
        std::memcpy(o + 24, from + 24, 16);
        o += 32;
        from += 32;
        while (o < stop) {
          std::memcpy(o, from, 16);
          std::memcpy(o + 8, from + 8, 16);
          o += 16;
          from += 16;
        }
      } else if (distance >= 4) {
        do {
          std::memcpy(o, from, 8);
          o += 4;
          from += 4;
        } while (o < stop);
      } else {
        do *o++ = *from++;
        while (o < stop);
      }
      o = stop;
      continue;
    }
    if (e_kind(e) == kEnd) {
      buf >>= e_total(e);
      cnt -= e_total(e);
      save();
      return Block::Done;
    }
    save();
    return Block::Bad;
  }
}

Block BlockDecoder::State::decode_stored(std::uint64_t limit, bool header_read) {
  if (!header_read) {
    r.drop(r.cnt & 7);
    if (r.cnt < 32) r.refill();
  } else {
    r.refill();
  }
  const unsigned len = r.peek(16);
  const unsigned nlen = static_cast<unsigned>((r.buf >> 16) & 0xFFFF);
  r.drop(32);
  if (len != (nlen ^ 0xFFFF)) return Block::Bad;
  r.unread_bytes();
  if (r.over > 0 || static_cast<std::size_t>(r.end - r.p) < len) return Block::Bad;
  if (size - kWindowSize + len > limit) return Block::Full;
  if (!room(len + 16)) return Block::Full;
  Symbol* o = out.data() + size;
  for (unsigned i = 0; i < len; ++i) o[i] = r.p[i];
  r.p += len;
  size += len;
  return Block::Done;
}

Block BlockDecoder::State::next_block(std::uint64_t limit) {
  if (stored_next) {
    stored_next = false;
    return decode_stored(limit, true);
  }
  r.refill();
  final_seen = r.peek(1);
  const unsigned type = (r.buf >> 1) & 3;
  r.drop(3);
  switch (type) {
    case 0: return decode_stored(limit, false);
    case 1:
      lit = fixed_tables().lit;
      dist = fixed_tables().dist;
      return decode_codes(limit);
    case 2:
      if (!read_dynamic_header(r, tables)) return Block::Bad;
      lit = tables.lit;
      dist = tables.dist;
      return decode_codes(limit);
    default: return Block::Bad;
  }
}

Stop BlockDecoder::run(const BlockStart* target, const RunLimits& limits) {
  State& s = *s_;
  const std::uint64_t limit = limits.output;
  for (;;) {
    if (s.r.past_end()) return Stop::Bad;
    if (s.final_seen) return Stop::Ended;
    if (!s.at_start) {
      const std::uint64_t pos = s.r.position();
      if (target && !target->stored) {
        if (pos == target->bit) return Stop::Landed;
        if (pos > target->bit) return Stop::Passed;
      } else if (target) {
        // A non-final stored header here would be padded up to the target.
        if (pos + 3 > target->bit) return Stop::Passed;
        if (pos + 10 >= target->bit) {
          s.r.refill();
          if (s.r.peek(3) == 0) return Stop::Landed;
        }
      }
    }
    if (limits.progress) limits.progress->store(s.r.position(), std::memory_order_relaxed);
    if (limits.cancel && limits.cancel->load(std::memory_order_relaxed)) return Stop::Stopped;
    s.at_start = false;
    switch (s.next_block(limit)) {
      case Block::Done: break;
      case Block::Bad: return Stop::Bad;
      case Block::Full: return Stop::Full;
    }
  }
}

MarkerText::MarkerText(const char* window) {
  for (unsigned b = 0; b < kMarker; ++b) table_[b] = static_cast<char>(b);
  std::memcpy(table_ + kMarker, window, kWindowSize);
}

void MarkerText::resolve(const Symbol* symbols, std::size_t count, char* out) const {
  // The symbols are asked for a page ahead: other cores wrote them long
  // before, they are read once in order, and the processor's own look-ahead
  // does not carry on across pages. In a parallel load this takes about a
  // third off the resolution's time.
  constexpr std::size_t kAhead = 4096 / sizeof(Symbol);
  const char* const table = table_;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __builtin_prefetch(symbols + std::min(i + kAhead, count));
    out[i] = table[symbols[i]];
    out[i + 1] = table[symbols[i + 1]];
    out[i + 2] = table[symbols[i + 2]];
    out[i + 3] = table[symbols[i + 3]];
    out[i + 4] = table[symbols[i + 4]];
    out[i + 5] = table[symbols[i + 5]];
    out[i + 6] = table[symbols[i + 6]];
    out[i + 7] = table[symbols[i + 7]];
  }
  for (; i < count; ++i) out[i] = table[symbols[i]];
}

namespace {

// A dynamic header's code-length-code lengths, four at a time.
struct HeadTables {
  std::uint8_t kraft[1 << 12];  // four code-length-code lengths: their share of the code space, in 2^-7
  HeadTables() {
    for (unsigned v = 0; v < (1u << 12); ++v) {
      unsigned sum = 0;
      for (unsigned i = 0; i < 4; ++i) {
        const unsigned l = (v >> (3 * i)) & 7;
        if (l) sum += 64u >> (l - 1);
      }
      kraft[v] = static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
    }
  }
};

const HeadTables& head_tables() {
  static const HeadTables tables;
  return tables;
}

}  // namespace

std::optional<BlockStart> find_block(std::string_view payload, std::uint64_t from, std::uint64_t to,
                                     BlockDecoder& trial) {
  const std::uint64_t bits = static_cast<std::uint64_t>(payload.size()) * 8;
  to = std::min(to, bits);
  if (from >= to) return std::nullopt;
  const auto* data = reinterpret_cast<const std::uint8_t*>(payload.data());
  const HeadTables& ht = head_tables();
  auto word = [&](std::uint64_t byte) -> std::uint64_t {  // 8 bytes from `byte`, zeros past the end
    if (byte + 8 <= payload.size()) return le::word64(data + byte);
    std::uint64_t v = 0;
    for (std::uint64_t i = byte; i < payload.size(); ++i) v |= static_cast<std::uint64_t>(data[i]) << (8 * (i - byte));
    return v;
  };
  // A candidate holds up when it decodes for a while: through its own block
  // (a stored one's length may be forged by chance) and on into what follows,
  // each further header checked as it is met, or to the stream's end.
  auto holds_up = [&](BlockStart s, std::uint64_t stored_len) {
    if (!trial.begin(payload, s)) return false;
    RunLimits limits;
    limits.output = (std::uint64_t{1} << 16) + stored_len;
    const Stop stop = trial.run(nullptr, limits);
    return stop == Stop::Full || stop == Stop::Ended;
  };
  auto tables = std::make_unique<BlockTables>();
  std::uint64_t stored_tried = UINT64_MAX;
  // Sixty-four positions at a time: those whose bits could begin a non-final
  // stored block (three zero bits) or a non-final dynamic block (its type
  // bits, and no more than 286 literal/length and 30 distance codes) are
  // found together, and only they are looked at.
  for (std::uint64_t block = from / 64 * 64; block < to; block += 64) {
    const std::uint64_t lo = word(block / 8), hi = word(block / 8 + 8);
    const auto from_bit = [&](unsigned s) { return s ? (lo >> s) | (hi << (64 - s)) : lo; };
    const std::uint64_t b0 = from_bit(0), b1 = from_bit(1), b2 = from_bit(2);
    const std::uint64_t stored = ~b0 & ~b1 & ~b2;
    const std::uint64_t dynamic = ~b0 & ~b1 & b2 & ~(from_bit(4) & from_bit(5) & from_bit(6) & from_bit(7)) &
                                  ~(from_bit(9) & from_bit(10) & from_bit(11) & from_bit(12));
    std::uint64_t live = from > block ? ~std::uint64_t{0} << (from - block) : ~std::uint64_t{0};
    if (to - block < 64) live &= (std::uint64_t{1} << (to - block)) - 1;
    for (std::uint64_t cand = (stored | dynamic) & live; cand; cand &= cand - 1) {
      const unsigned j = static_cast<unsigned>(std::countr_zero(cand));
      const std::uint64_t at = block + j;
      if ((stored >> j) & 1) {
        // Non-final stored: its length field starts at the next byte boundary.
        const std::uint64_t q = (at + 10) / 8;
        if (q + 4 > payload.size()) continue;
        const std::uint32_t f = static_cast<std::uint32_t>(data[q]) | (static_cast<std::uint32_t>(data[q + 1]) << 8) |
                                (static_cast<std::uint32_t>(data[q + 2]) << 16) |
                                (static_cast<std::uint32_t>(data[q + 3]) << 24);
        if ((f & 0xFFFF) != ((f >> 16) ^ 0xFFFF) || q == stored_tried) continue;
        stored_tried = q;
        if (holds_up(BlockStart{q * 8, true}, f & 0xFFFF)) return BlockStart{q * 8, true};
        continue;
      }
      const std::uint64_t v = word(at / 8) >> (at % 8);
      const unsigned ncodes = static_cast<unsigned>((v >> 13) & 15) + 4;
      const std::uint64_t lens_at = at + 17;
      std::uint64_t lens = word(lens_at / 8) >> (lens_at % 8);
      lens &= (std::uint64_t{1} << (3 * ncodes)) - 1;  // ncodes <= 19: 57 bits at most
      const unsigned kraft = ht.kraft[lens & 4095] + ht.kraft[(lens >> 12) & 4095] + ht.kraft[(lens >> 24) & 4095] +
                             ht.kraft[(lens >> 36) & 4095] + ht.kraft[(lens >> 48) & 4095];
      if (kraft != 128) continue;
      BitReader r;
      r.start(payload, at + 3);
      if (!read_dynamic_header(r, *tables) || r.past_end()) continue;
      if (holds_up(BlockStart{at, false}, 0)) return BlockStart{at, false};
    }
  }
  return std::nullopt;
}

}  // namespace movir::package
