#include "package/sst.h"

#include <cstring>

#include "ooxml/bytefind.h"
#include "ooxml/closure.h"
#include "ooxml/decode.h"
#include "ooxml/xml.h"
#include "package/entrystream.h"
#include "package/zipmin.h"
#include "util/cancel.h"

namespace movir::package {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

inline std::size_t find_in(std::string_view s, std::string_view needle, std::size_t from, std::size_t end) {
  return bytes::find(s, needle, from, end);
}

inline std::size_t find_byte_in(std::string_view s, char c, std::size_t from, std::size_t end) {
  return bytes::find_byte(s, c, from, end);
}

// After an element-name prefix: the name ends here (space, "/", ">" or the end).
inline bool name_ends(std::string_view s, std::size_t at) {
  return at >= s.size() || xml::is_name_end(s[at]);
}

// The next element named exactly `name` ("<t", "<rPh") in [from, end).
std::size_t find_element(std::string_view s, std::string_view open, std::size_t from, std::size_t end) {
  while (true) {
    const std::size_t at = find_in(s, open, from, end);
    if (at == npos || name_ends(s, at + open.size())) return at;
    from = at + open.size();
  }
}

// Calls fn(begin, end) for the text of every <t> element of one string item
// or inline string in s[pos, end), in order: rich runs taken, phonetic runs
// (<rPh>) skipped, an element left open running to `end`.
template <class Fn>
void each_text_run(std::string_view s, std::size_t pos, std::size_t end, Fn&& fn) {
  std::size_t phonetic = find_element(s, "<rPh", pos, end);
  while (true) {
    const std::size_t t = find_element(s, "<t", pos, end);
    if (t == npos) return;
    if (phonetic != npos && phonetic < t) {
      // Skip the reading: everything up to the phonetic run's close tag.
      const std::size_t gt = find_byte_in(s, '>', phonetic, end);
      if (gt == npos) return;
      if (s[gt - 1] != '/') {
        const std::size_t close = find_in(s, "</rPh>", gt, end);
        if (close == npos) return;
        pos = close + 6;
      } else {
        pos = gt + 1;
      }
      phonetic = find_element(s, "<rPh", pos, end);
      continue;
    }
    const std::size_t gt = find_byte_in(s, '>', t + 2, end);
    if (gt == npos) return;
    if (s[gt - 1] == '/') {
      pos = gt + 1;
      continue;
    }
    const std::size_t close = find_in(s, "</t>", gt + 1, end);
    if (close == npos) {
      fn(gt + 1, end);
      return;
    }
    fn(gt + 1, close);
    pos = close + 4;
  }
}

TurboError string_too_long(std::string_view part_name, std::size_t index, std::uint64_t bytes, std::uint64_t limit) {
  return TurboError::format(text_too_long(std::string(part_name) + ": string " + std::to_string(index), bytes, limit));
}

// What the walk needs of the prolog, read before anything is written over it.
struct Prolog {
  std::string root_name;
  std::optional<ooxml::PartFault> root_fault;
};

Result<Prolog, TurboError> read_prolog(std::string_view s, std::string_view part_name) {
  auto root = ooxml::read_root_tag(s);
  if (!root) return err(ooxml::fault_error(part_name, root.error()));
  return Prolog{std::string(root->name), ooxml::root_fault(s)};
}

// Calls on_item(begin, end) for the content of every string item in order
// (begin == end for a self-closing one); the first error it returns ends the
// walk. An item left open, or a root that does not close, is the part's
// format error. Only bytes at or after the current item are read, so
// on_item may write over everything before it.
template <class OnItem>
std::optional<TurboError> walk_items(std::string_view s, std::string_view part_name, const Prolog& prolog,
                                     OnItem&& on_item) {
  std::size_t pos = s.find("<sst");
  if (pos == npos) pos = 0;
  cancel::Every look(16384);
  while (true) {
    look.step();
    const std::size_t si = find_element(s, "<si", pos, s.size());
    if (si == npos) break;
    const std::size_t gt = find_byte_in(s, '>', si + 3, s.size());
    if (gt == npos) return ooxml::fault_error(part_name, ooxml::unclosed("si", s.size(), s.size()));
    if (s[gt - 1] == '/') {
      if (auto e = on_item(gt + 1, gt + 1)) return e;
      pos = gt + 1;
      continue;
    }
    const std::size_t close = find_in(s, "</si>", gt + 1, s.size());
    if (close == npos) {
      // Broken where the root's end tag stands, else cut.
      auto end = ooxml::root_end_tag(s, gt + 1, prolog.root_name);
      return ooxml::fault_error(part_name, ooxml::unclosed("si", end ? *end : s.size(), s.size()));
    }
    if (auto e = on_item(gt + 1, close)) return e;
    pos = close + 5;
  }
  if (prolog.root_fault) return ooxml::fault_error(part_name, *prolog.root_fault);
  return std::nullopt;
}

}  // namespace

std::string text_too_long(std::string_view what, std::uint64_t bytes, std::uint64_t limit) {
  return std::string(what) + " holds " + std::to_string(bytes) + " bytes of text, more than the " +
         std::to_string(limit) + " bytes one text may hold";
}

void append_item_text(std::string_view s, std::size_t pos, std::size_t end, std::string& out, std::string& scratch) {
  each_text_run(s, pos, end, [&](std::size_t a, std::size_t b) {
    out.append(decode_escaped_text(s.substr(a, b - a), scratch).view());
  });
}

Result<SharedStrings, ooxml::TurboError> scan_shared_strings(std::string_view s, std::string_view part_name) {
  return scan_shared_strings_in_place(std::string(s), part_name);
}

Result<SharedStrings, ooxml::TurboError> scan_shared_strings_in_place(std::string part, std::string_view part_name,
                                                                      std::uint64_t max_text) {
  // CDATA sections are written as the escaped text they stand for, once:
  // the texts are then decoded alike.
  if (auto plain = ooxml::cdata_as_text(part)) part = std::move(*plain);
  // The texts are decoded front to back into the part's own buffer: a text
  // never outgrows its markup, so every write lands behind the bytes still
  // to be read, and the table holds the part once instead of beside a copy.
  const std::string_view s(part);
  char* const buffer = part.data();
  auto prolog = read_prolog(s, part_name);  // before the prolog is written over
  if (!prolog) return err(std::move(prolog).error());
  SharedStrings out;
  std::size_t written = 0;
  auto failed = walk_items(s, part_name, *prolog, [&](std::size_t from, std::size_t to) -> std::optional<TurboError> {
    const std::size_t begin = written;
    each_text_run(s, from, to, [&](std::size_t a, std::size_t b) {
      written += decode_escaped_text_in_place(buffer, written, a, b - a);
    });
    if (written - begin > max_text) return string_too_long(part_name, out.size(), written - begin, max_text);
    out.offsets.push_back(written);
    return std::nullopt;
  });
  if (failed) return err(std::move(*failed));
  part.resize(written);
  // The markup shed is given back when it was most of the part.
  if (part.capacity() / 2 > written) part.shrink_to_fit();
  out.text = std::move(part);
  return out;
}

std::optional<ooxml::TurboError> check_shared_strings(std::string_view part, std::string_view part_name) {
  auto prolog = read_prolog(part, part_name);
  if (!prolog) return std::move(prolog).error();
  return walk_items(part, part_name, *prolog, [](std::size_t, std::size_t) { return std::optional<TurboError>(); });
}

Result<std::optional<SharedStrings>, ooxml::TurboError> read_shared_strings(std::string_view zip,
                                                                            std::string_view part_name) {
  auto found = find_zip_entry(zip, part_name);
  if (!found) return err(std::move(found).error());
  if (!found->has_value()) return std::optional<SharedStrings>();
  const LocatedEntry& e = **found;
  auto text = read_entry_text_in_slices(part_name, e);
  if (!text) return err(std::move(text).error());
  xml::unprefix_spreadsheetml(*text);  // the scan searches unprefixed names
  auto table = scan_shared_strings_in_place(std::move(text).value(), part_name);
  if (!table) return err(std::move(table).error());
  return std::optional<SharedStrings>(std::move(table).value());
}

}  // namespace movir::package
