#include "package/sst.h"

#include <array>
#include <cstring>

#include "ooxml/bytefind.h"
#include "ooxml/closure.h"
#include "ooxml/decode.h"
#include "ooxml/plainxml.h"
#include "ooxml/sheettext.h"
#include "ooxml/xml.h"
#include "package/entrystream.h"
#include "package/textruns.h"
#include "package/zipmin.h"
#include "util/cancel.h"

namespace movir::package {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

using detail::find_byte_in;
using detail::find_element;
using detail::find_in;

TurboError string_too_long(std::string_view part_name, std::size_t index, std::uint64_t bytes, std::uint64_t limit) {
  return TurboError::format(text_too_long(std::string(part_name) + ": string " + std::to_string(index), bytes, limit));
}

// What the walks need of the prolog, read before anything is written over it.
struct Prolog {
  std::string root_name;
  std::size_t root_end = 0;  // past the root's start tag
  bool root_self_closing = false;
  std::optional<ooxml::PartFault> root_fault;
};

Result<Prolog, TurboError> read_prolog(std::string_view s, std::string_view part_name) {
  auto root = ooxml::read_root_tag(s);
  if (!root) return err(ooxml::fault_error(part_name, root.error()));
  return Prolog{std::string(root->name), root->end, root->self_closing, ooxml::root_fault(s)};
}

// How a walk ends when it raises no error.
enum class Walked : bool {
  Read,     // every item read
  Unusual,  // a spelling the one-pass walk does not read exactly: the part goes to the plain respelling
};

// The plain spelling's walk: calls on_run(begin, end) for each text of an
// item and on_item() at its end; the first error either returns ends the
// walk. An item left open, or a root that does not close, is the part's
// format error. Only bytes at or after the current item are read, so the
// callbacks may write over everything before it.
template <class OnRun, class OnItem>
std::optional<TurboError> walk_plain(std::string_view s, std::string_view part_name, const Prolog& prolog,
                                     OnRun&& on_run, OnItem&& on_item) {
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
      if (auto e = on_item()) return e;
      pos = gt + 1;
      continue;
    }
    const std::size_t close = find_in(s, "</si>", gt + 1, s.size());
    if (close == npos) {
      // Broken where the root's end tag stands, else cut.
      auto end = ooxml::root_end_tag(s, gt + 1, prolog.root_name);
      return ooxml::fault_error(part_name, ooxml::unclosed("si", end ? *end : s.size(), s.size()));
    }
    each_text_run(s, gt + 1, close, on_run);
    if (auto e = on_item()) return e;
    pos = close + 5;
  }
  if (prolog.root_fault) return ooxml::fault_error(part_name, *prolog.root_fault);
  return std::nullopt;
}

// The walk of the part as written, in one pass from tag to tag, reading
// exactly what walk_plain reads from the plain respelling: texts, items and
// the faults of a part cut or of an item left open alike. The common
// spelling (elements without a prefix, end tags closed at once, no comment,
// instruction or section) is read as it stands; at anything else it stops
// with Walked::Unusual, and the part is respelled and walked again. A plain
// loop over the '<' of the part: no state but the position, and no error
// value made unless the part has one.
template <class OnRun, class OnItem>
class CommonWalk {
 public:
  CommonWalk(std::string_view s, std::string_view part_name, const Prolog& prolog, OnRun& on_run, OnItem& on_item)
      : s_(s), n_(s.size()), part_name_(part_name), prolog_(prolog), on_run_(on_run), on_item_(on_item) {}

  Result<Walked, TurboError> run() {
    if (prolog_.root_self_closing) return done();
    cancel::Every look(16384);
    std::size_t pos = prolog_.root_end;
    while (true) {
      look.step();
      const std::size_t lt = find_byte_in(s_, '<', pos, n_);
      if (lt == npos || lt + 1 >= n_) return done();
      const char c = s_[lt + 1];
      if (c == '/') {
        const Name name = tag_name(lt + 2);
        if (name.end >= n_) return done();
        if (s_[name.end] != '>' || name.prefixed) return Walked::Unusual;
        // The root's end: what follows it is not read.
        if (is(lt + 2, name.end, prolog_.root_name)) return done();
        pos = name.end + 1;
        continue;
      }
      if (c == '!' || c == '?') return Walked::Unusual;
      const Name name = c == 's' && has(lt + 2, "i>") ? Name{lt + 3, false} : tag_name(lt + 1);
      if (name.prefixed) return Walked::Unusual;
      if (!is(lt + 1, name.end, "si")) {
        pos = name.end;  // another element: its attributes hold no '<'
        continue;
      }
      const Step item = read_item(name.end);
      switch (item.kind) {
        case Step::Done: break;
        case Step::Unusual: return Walked::Unusual;
        case Step::Cut: return err(left_open(n_));
        case Step::RootEnd: {
          // The item is left open where the root ends, unless an item's
          // end tag follows, which only the plain walk places.
          if (find_in(s_, "</si>", item.at, n_) != npos) return Walked::Unusual;
          auto end = ooxml::root_end_tag(s_, item.at, prolog_.root_name);
          return err(left_open(end ? *end : n_));
        }
      }
      if (auto e = on_item_()) return err(std::move(*e));
      pos = item.at;
    }
  }

 private:
  struct Name {
    std::size_t end;  // the first byte past the name
    bool prefixed;
  };
  // How a tag, a text or an item ends, and where.
  struct Step {
    enum Kind : std::uint8_t { Done, Unusual, Cut, RootEnd } kind;
    std::size_t at = 0;  // Done: past its end; RootEnd: the root's end tag
  };
  // A start tag ending its element at once.
  static constexpr std::uint8_t kEmpty = 4;

  Name tag_name(std::size_t i) const {
    // One table look-up per byte of a name: rich text runs hold a tag every
    // few bytes.
    static constexpr auto kClass = [] {
      std::array<std::uint8_t, 256> c{};  // 0 name byte, 1 ends a name, 2 ':'
      for (char e : {' ', '\t', '\n', '\r', '/', '>'}) c[static_cast<unsigned char>(e)] = 1;
      c[':'] = 2;
      return c;
    }();
    bool prefixed = false;
    for (; i < n_; ++i) {
      const std::uint8_t k = kClass[static_cast<unsigned char>(s_[i])];
      if (k == 1) break;
      prefixed |= k == 2;
    }
    return {i, prefixed};
  }
  // Whether `text` stands at `at`.
  bool has(std::size_t at, std::string_view text) const {
    return n_ - at >= text.size() && std::memcmp(s_.data() + at, text.data(), text.size()) == 0;
  }
  bool is(std::size_t from, std::size_t to, std::string_view name) const {
    return to - from == name.size() && std::memcmp(s_.data() + from, name.data(), name.size()) == 0;
  }

  // The rest of a start tag whose name ends at `k`, for an element whose
  // content is read: its '>' is the first one after the name unless a quoted
  // value may hold it, and a reference in a value (which the parser may
  // refuse) is left to the plain reading. Done (or kEmpty for an empty
  // element) at past its '>'.
  Step start_tag_end(std::size_t k) const {
    if (k >= n_) return {Step::Cut};
    if (s_[k] == '>') return {Step::Done, k + 1};
    const std::size_t gt = find_byte_in(s_, '>', k, n_);
    if (gt == npos) return {Step::Cut};
    std::size_t quotes = 0;
    for (std::size_t i = k; i < gt; ++i) {
      const char c = s_[i];
      if (c == '\'' || c == '<' || c == '&') return {Step::Unusual};
      quotes += c == '"';
    }
    if (quotes % 2 != 0) return {Step::Unusual};
    return {s_[gt - 1] == '/' ? static_cast<Step::Kind>(kEmpty) : Step::Done, gt + 1};
  }

  Result<Walked, TurboError> done() const {
    if (prolog_.root_fault) return err(ooxml::fault_error(part_name_, *prolog_.root_fault));
    return Walked::Read;
  }

  TurboError left_open(std::size_t at) const { return ooxml::fault_error(part_name_, ooxml::unclosed("si", at, n_)); }

  // One item from the end of its name at `k`, its texts given to on_run.
  Step read_item(std::size_t k) {
    const Step open = start_tag_end(k);
    if (open.kind == kEmpty) return {Step::Done, open.at};
    if (open.kind != Step::Done) return open;
    bool phonetic = false;  // inside <rPh>: its texts are left out
    std::size_t p = open.at;
    while (true) {
      const std::size_t lt = find_byte_in(s_, '<', p, n_);
      if (lt == npos || lt + 1 >= n_) return {Step::Cut};
      const char c = s_[lt + 1];
      if (c == '/') {
        if (has(lt + 2, "si>")) return {Step::Done, lt + 5};
        const Name name = tag_name(lt + 2);
        if (name.end >= n_) return {Step::Cut};
        if (s_[name.end] != '>' || name.prefixed) return {Step::Unusual};
        if (is(lt + 2, name.end, "rPh")) phonetic = false;
        else if (is(lt + 2, name.end, prolog_.root_name)) return {Step::RootEnd, lt};
        p = name.end + 1;
        continue;
      }
      if (c == '!' || c == '?') return {Step::Unusual};
      std::size_t text = npos;
      if (c == 't' && lt + 2 < n_ && s_[lt + 2] == '>') {
        text = lt + 3;  // the common text element
      } else {
        const Name name = tag_name(lt + 1);
        if (name.prefixed) return {Step::Unusual};
        const bool t = is(lt + 1, name.end, "t");
        if (!t && !is(lt + 1, name.end, "rPh")) {
          if (is(lt + 1, name.end, "si")) return {Step::Unusual};
          p = name.end;
          continue;
        }
        const Step tag = start_tag_end(name.end);
        if (tag.kind == kEmpty) {
          p = tag.at;
          continue;
        }
        if (tag.kind != Step::Done) return tag;
        if (!t) {
          phonetic = true;
          p = tag.at;
          continue;
        }
        text = tag.at;
      }
      // The text runs to its end tag, or to the item's when it has none.
      const std::size_t close = find_byte_in(s_, '<', text, n_);
      if (close == npos) return {Step::Cut};
      if (has(close, "</t>")) {
        if (!phonetic) on_run_(text, close);
        p = close + 4;
      } else if (has(close, "</si>")) {
        if (!phonetic) on_run_(text, close);
        return {Step::Done, close + 5};
      } else {
        return {Step::Unusual};
      }
    }
  }

  std::string_view s_;
  std::size_t n_;
  std::string_view part_name_;
  const Prolog& prolog_;
  OnRun& on_run_;
  OnItem& on_item_;
};

template <class OnRun, class OnItem>
Result<Walked, TurboError> walk_common(std::string_view s, std::string_view part_name, const Prolog& prolog,
                                       OnRun&& on_run, OnItem&& on_item) {
  return CommonWalk<std::remove_reference_t<OnRun>, std::remove_reference_t<OnItem>>(s, part_name, prolog, on_run,
                                                                                     on_item)
      .run();
}

enum class Spelling : bool { AsWritten, Plain };

// The part decoded in place (see scan_shared_strings_in_place); none when
// it is read as written and holds a spelling the one-pass walk hands over.
Result<std::optional<SharedStrings>, TurboError> decode_items(std::string part, std::string_view part_name,
                                                              std::uint64_t max_text, Spelling spelling) {
  // The texts are decoded front to back into the part's own buffer: a text
  // never outgrows its markup, so every write lands behind the bytes still
  // to be read, and the table holds the part once instead of beside a copy.
  const std::string_view s(part);
  char* const buffer = part.data();
  auto prolog = read_prolog(s, part_name);  // before the prolog is written over
  if (!prolog) return err(std::move(prolog).error());
  SharedStrings out;
  std::size_t written = 0, begin = 0;
  auto on_run = [&](std::size_t a, std::size_t b) {
    written += decode_escaped_text_in_place(buffer, written, a, b - a);
  };
  auto on_item = [&]() -> std::optional<TurboError> {
    if (written - begin > max_text) return string_too_long(part_name, out.size(), written - begin, max_text);
    out.offsets.push_back(written);
    begin = written;
    return std::nullopt;
  };
  if (spelling == Spelling::AsWritten) {
    auto walked = walk_common(s, part_name, *prolog, on_run, on_item);
    if (!walked) return err(std::move(walked).error());
    if (*walked == Walked::Unusual) return std::optional<SharedStrings>();
  } else if (auto failed = walk_plain(s, part_name, *prolog, on_run, on_item)) {
    return err(std::move(*failed));
  }
  part.resize(written);
  // The markup shed is given back when it was most of the part.
  if (part.capacity() / 2 > written) part.shrink_to_fit();
  out.text = std::move(part);
  return std::optional<SharedStrings>(std::move(out));
}

// The part as an XML parser reads it, in the plain spelling, with
// SpreadsheetML written under a prefix taken off; its first fault as the
// part's format error.
Result<std::string, TurboError> respelled(std::string text, std::string_view part_name) {
  using namespace ooxml::sheettext;
  using namespace ooxml::xmlwalk;
  using namespace ooxml::plainxml;
  auto plain = plain_xml(text, References::AsRead, Controls::Kept, Prefixes::Dropped);
  if (!plain) return err(ooxml::fault_error(part_name, plain.error()));
  if (plain->changed()) text = std::move(*plain).take();
  return text;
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
  return scan_shared_strings_in_place(
      std::string(s), [s]() -> Result<std::string, TurboError> { return std::string(s); }, part_name);
}

Result<SharedStrings, ooxml::TurboError> scan_shared_strings_in_place(std::string part, const PartText& read_again,
                                                                      std::string_view part_name,
                                                                      std::uint64_t max_text) {
  // A part written under a prefix is one the one-pass walk hands over.
  {
    auto fast = decode_items(std::move(part), part_name, max_text, Spelling::AsWritten);
    if (!fast) return err(std::move(fast).error());
    if (*fast) return std::move(**fast);
  }
  // The rare part in another spelling: its buffer was decoded over, so its
  // text is read again and respelled.
  auto text = read_again();
  if (!text) return err(std::move(text).error());
  auto plain = respelled(std::move(text).value(), part_name);
  if (!plain) return err(std::move(plain).error());
  auto table = decode_items(std::move(plain).value(), part_name, max_text, Spelling::Plain);
  if (!table) return err(std::move(table).error());
  return std::move(**table);
}

Result<std::size_t, ooxml::TurboError> count_shared_strings(std::string_view part, std::string_view part_name) {
  std::size_t count = 0;
  auto nothing = [](std::size_t, std::size_t) {};
  auto item = [&count] {
    ++count;
    return std::optional<TurboError>();
  };
  const std::string_view s = part;
  auto prolog = read_prolog(s, part_name);
  if (!prolog) return err(std::move(prolog).error());
  auto walked = walk_common(s, part_name, *prolog, nothing, item);
  if (!walked) return err(std::move(walked).error());
  if (*walked == Walked::Read) return count;
  count = 0;
  auto plain = respelled(std::string(part), part_name);
  if (!plain) return err(std::move(plain).error());
  auto plain_prolog = read_prolog(*plain, part_name);
  if (!plain_prolog) return err(std::move(plain_prolog).error());
  if (auto e = walk_plain(*plain, part_name, *plain_prolog, nothing, item)) return err(std::move(*e));
  return count;
}

std::optional<ooxml::TurboError> check_shared_strings(std::string_view part, std::string_view part_name) {
  auto counted = count_shared_strings(part, part_name);
  if (!counted) return std::move(counted).error();
  return std::nullopt;
}

Result<std::optional<SharedStrings>, ooxml::TurboError> read_shared_strings(std::string_view zip,
                                                                            std::string_view part_name) {
  auto found = find_zip_entry(zip, part_name);
  if (!found) return err(std::move(found).error());
  if (!found->has_value()) return std::optional<SharedStrings>();
  const LocatedEntry& e = **found;
  auto text = read_entry_text_in_slices(part_name, e);
  if (!text) return err(std::move(text).error());
  auto table = scan_shared_strings_in_place(std::move(text).value(),
                                            [&] { return read_entry_text_in_slices(part_name, e); }, part_name);
  if (!table) return err(std::move(table).error());
  return std::optional<SharedStrings>(std::move(table).value());
}

}  // namespace movir::package
