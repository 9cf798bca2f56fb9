// The tokenizer: one walk over a part's text as an XML parser reads it. The
// fault check and the plain spelling share it, and it copies nothing until
// the first byte it respells.
#include "ooxml/xmlwalk.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "ooxml/bytefind.h"
#include "ooxml/cellwalk.h"
#include "ooxml/markup.h"
#include "ooxml/xml.h"
#include "ooxml/xmlwrite.h"
#include "util/cancel.h"
#include "util/le.h"
#include "util/utf8.h"

namespace movir::ooxml::xmlwalk {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool name_start(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return static_cast<unsigned>((c | 0x20) - 'a') < 26u || c == '_' || c == ':' || c >= 0x80;
}
bool name_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return name_start(ch) || static_cast<unsigned>(c - '0') < 10u || c == '-' || c == '.';
}

// The bytes of the plainest spelling, by what they are there: name
// characters (ASCII, no colon: a subset of name_start and name_char), and
// in an attribute value the quotes and what ends the plainest spelling.
enum PlainByte : std::uint8_t { kNameStart = 1, kName = 2, kDouble = 4, kSingle = 8, kNotPlain = 16 };
constexpr std::array<std::uint8_t, 256> kPlainBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 32] = kNameStart | kName;
  t['_'] = kNameStart | kName;
  for (int c = '0'; c <= '9'; ++c) t[c] = kName;
  t['-'] = t['.'] = kName;
  t['"'] = kDouble;
  t['\''] = kSingle;
  t['<'] = t['&'] = kNotPlain;
  return t;
}();
inline bool plain_byte(char c, std::uint8_t kind) { return (kPlainBytes[static_cast<unsigned char>(c)] & kind) != 0; }

// Whether a name is one a parser reading namespaces takes: no colon, or one
// between a prefix and a local name, neither empty.
bool qualified_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ||
         (colon > 0 && colon + 1 < name.size() && name.find(':', colon + 1) == std::string_view::npos);
}

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == npos ? name : name.substr(colon + 1);
}

// A character XML allows in a document.
bool xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

PartFault broken(std::size_t at, std::string what) { return PartFault{at, false, std::move(what)}; }

// The namespaces of SpreadsheetML, transitional and strict.
bool spreadsheetml(std::string_view uri) {
  return uri == kNsMain || uri == "http://purl.oclc.org/ooxml/spreadsheetml/main";
}

// The fault of text that is not UTF-8 at p[at].
PartFault not_utf8(std::string_view p, std::size_t at) {
  if (const char32_t s = utf8::encoded_surrogate(p, at)) {
    static const char hex[] = "0123456789ABCDEF";
    std::string code = "U+";
    for (int shift = 12; shift >= 0; shift -= 4) code += hex[(s >> shift) & 0xF];
    return broken(at, code + " is not a character");
  }
  static const char hex[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(p[at]);
  return broken(at, std::string("byte 0x") + hex[b >> 4] + hex[b & 0xF] + " is not UTF-8");
}

// A byte XML forbids in a document: a C0 control other than tab, LF and CR.
bool forbidden_control(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// The first '&' or forbidden control byte in p[i, end), or end. Eight bytes
// at a time: the lowest byte flagged is always a true hit (a borrow only
// runs upward), and a tab or line end found that way is stepped over.
std::size_t find_amp_or_control(std::string_view p, std::size_t i, std::size_t end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const char* d = p.data();
  while (i < end) {
    while (end - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, d + i, 8);
      const std::uint64_t amp = w ^ (kOnes * '&');
      const std::uint64_t hit = (((amp - kOnes) & ~amp) | ((w - kOnes * 0x20) & ~w)) & kHighs;
      if (hit) {
        i += static_cast<unsigned>(__builtin_ctzll(hit)) / 8;
        break;
      }
      i += 8;
    }
    for (; i < end; ++i)
      if (d[i] == '&' || forbidden_control(d[i])) return i;
      else if (static_cast<unsigned char>(d[i]) < 0x20) break;  // a tab or line end: back to the words
    if (i < end) ++i;
  }
  return end;
}

// Nothing found, for the finders of forbidden characters below (U+0000 is a
// forbidden character itself).
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The character XML forbids that begins at p[k] within p[k, end): a control
// byte, or U+FFFE or U+FFFF written in UTF-8; kNone when none does.
std::uint32_t forbidden_at(std::string_view p, std::size_t k, std::size_t end) {
  const auto c = static_cast<unsigned char>(p[k]);
  if (c < 0x20) return forbidden_control(p[k]) ? c : kNone;
  if (c != 0xEF || end - k < 3 || static_cast<unsigned char>(p[k + 1]) != 0xBF) return kNone;
  const auto last = static_cast<unsigned char>(p[k + 2]);
  return last == 0xBE || last == 0xBF ? 0xFFFEu + (last - 0xBE) : kNone;
}

// How many bytes the forbidden character `code` takes in UTF-8.
std::size_t forbidden_size(std::uint32_t code) { return code < 0x80 ? 1 : 3; }

// A character's code in four hex digits ("0016").
std::string hex4(std::uint32_t code) {
  static const char hex[] = "0123456789ABCDEF";
  return {hex[(code >> 12) & 0xF], hex[(code >> 8) & 0xF], hex[(code >> 4) & 0xF], hex[code & 0xF]};
}

// The cause of a forbidden character standing as it is, as a reference to
// it is refused.
std::string char_cause(std::uint32_t code) { return "U+" + hex4(code) + " is not a character"; }

// A forbidden character as the writer writes one in a cell's text.
std::string char_escape(std::uint32_t code) { return "_x" + hex4(code) + "_"; }

// The first byte of p[i, end) where a text read as a parser reads it stops:
// '&', a forbidden control byte, '>' (which may end a "]]>") or 0xEF (which
// may begin U+FFFE or U+FFFF); end when none.
std::size_t find_text_stop(std::string_view p, std::size_t i, std::size_t end) {
  static constexpr auto kStop = [] {
    std::array<bool, 256> t{};
    for (unsigned c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n' && c != '\r';
    t['&'] = t['>'] = t[0xEF] = true;
    return t;
  }();
  const char* d = p.data();
  while (i < end && !kStop[static_cast<unsigned char>(d[i])]) ++i;
  return i;
}

// What the readers read a reference to a forbidden character as, written so
// that a parser reads it the same: a control, U+FFFE or U+FFFF as the
// writer writes one; nothing for a surrogate or a code past the last
// character, which the entity decoder drops.
std::string mended_reference(std::uint32_t code) {
  if (code < 0x20 || code == 0xFFFE || code == 0xFFFF) return char_escape(code);
  return {};
}

// The first character XML forbids in p[from, to), and where; kNone when none.
std::pair<std::size_t, std::uint32_t> first_forbidden(std::string_view p, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k)
    if (const std::uint32_t code = forbidden_at(p, k, to); code != kNone) return {k, code};
  return {to, kNone};
}

// A reference read at p[amp] ('&'): where it ends (past its ';') and what it
// is. A malformed one ends at `amp + 1`.
struct Ref {
  enum Kind : std::uint8_t { Named, Undefined, Char, Forbidden, Malformed } kind = Malformed;
  std::size_t end = 0;
  std::uint32_t code = 0;  // Char: the character
};

Ref read_ref(std::string_view p, std::size_t amp, std::size_t to) {
  Ref r;
  r.end = amp + 1;
  std::size_t i = amp + 1;
  if (i < to && p[i] == '#') {
    ++i;
    const bool hex = i < to && p[i] == 'x';
    i += hex;
    const std::size_t digits = i;
    std::uint64_t v = 0;
    for (; i < to; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      unsigned d;
      if (static_cast<unsigned>(c - '0') < 10u) d = c - '0';
      else if (hex && static_cast<unsigned>((c | 0x20) - 'a') < 6u) d = (c | 0x20) - 'a' + 10;
      else break;
      v = v * (hex ? 16 : 10) + d;
      if (v > 0x10FFFF) v = 0x110000;  // past any character: held there
    }
    if (i == digits || i >= to || p[i] != ';') return r;
    r.end = i + 1;
    r.code = static_cast<std::uint32_t>(v);
    r.kind = xml_char(r.code) ? Ref::Char : Ref::Forbidden;
    return r;
  }
  if (i >= to || !name_start(p[i])) return r;
  while (i < to && name_char(p[i])) ++i;
  if (i >= to || p[i] != ';') return r;
  r.end = i + 1;
  const std::string_view name = p.substr(amp + 1, i - amp - 1);
  r.kind = name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos" ? Ref::Named
                                                                                             : Ref::Undefined;
  return r;
}

std::string ref_cause(std::string_view p, std::size_t amp, const Ref& r) {
  std::string_view shown = p.substr(amp, std::min<std::size_t>(r.end - amp, 40));
  switch (r.kind) {
    case Ref::Undefined: return std::string(shown) + " is undefined";
    case Ref::Forbidden: return std::string(shown) + " is not a character";
    default: return "& begins no reference";
  }
}

// The plain spelling of a character given by reference: the named entity
// for the five XML escapes, the reference as written for control
// characters (a value's tab or line end means what it says only so), else
// the character.
void put_char(std::string& out, std::uint32_t c, std::string_view written) {
  switch (c) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '"': out += "&quot;"; return;
    default: break;
  }
  if (c < 0x20) out += written;
  else utf8::append_code_point(out, c);
}

// What an element is, by its name, its namespace and where it stands.
// Foreign: an element of another namespace in the cell data, opaque with all
// it holds.
enum class Kind : std::uint8_t { Other, Foreign, Root, SheetData, Row, Cell, Value, Text, Formula };

struct Open {
  std::string_view name;   // as written: its end tag must match it
  std::string_view plain;  // as respelled: without a prefix of the part's own namespace
  Kind kind;
  int generated = -1;  // the walk's prefix ("ns" and this number) it is written under, when >= 0
};


// A namespace declaration in force: `prefix` ("" for the default namespace)
// names `uri` from the element at `depth` (the stack's size with it open) on.
struct Binding {
  std::string prefix, uri;
  std::size_t depth;
};

// A prefix of the walk's own, "ns" and `number`, declared for `uri` on the
// element at `depth`.
struct Generated {
  int number;
  std::string uri;
  std::size_t depth;
};

struct Attr {
  std::size_t name = 0, name_end = 0, value = 0, value_end = 0;
  bool dropped = false;  // its value holds a character XML forbids: left out of the plain spelling
  bool unwritten = false;  // a default namespace declaration the prefixless spelling leaves out
};

// The default namespace where the walk stands, as the placing of elements
// reads it.
enum class Default : std::uint8_t { Undeclared, None, Main, Foreign };

class Walker {
 public:
  Walker(std::string_view p, std::size_t from, std::size_t to, Mode mode, bool emit,
         References refs = References::AsRead, const Namespaces* scope = nullptr,
         Controls controls = Controls::Kept, Start start = Start::Row, Prefixes prefixes = Prefixes::Sound)
      : p_(p), from_(from), to_(to), part_(mode != Mode::Piece), sheet_(mode != Mode::Other),
        drop_asides_(mode == Mode::Other), emit_(emit), every_ref_(refs == References::AsParsed),
        mend_(controls == Controls::Escaped), drop_refs_(mend_ && mode == Mode::Other),
        all_chars_(every_ref_ || mend_), drop_prefixes_(prefixes == Prefixes::Dropped),
        before_rows_(mode == Mode::Piece && start == Start::CellData), check_utf8_(sheet_ || every_ref_),
        bindings_known_(mode != Mode::Piece || scope != nullptr), flushed_(from) {
    // A piece of cell data lies inside the root: the bindings in force
    // there come from the text around it, the SpreadsheetML one when unknown.
    if (mode == Mode::Piece) {
      main_ = scope ? scope->main : std::string(kNsMain);
      default_main_ = !scope;
      if (scope) {
        for (const auto& [prefix, uri] : scope->bound) ns_.push_back(Binding{prefix, uri, 0});
        root_prefix_ = scope->root_prefix;
        if (!scope->data_name.empty()) set_row_open(scope->data_name);
        data_name_ = scope->data_name;
        spell_prefix_ = root_spell_prefix();
      }
      refresh_scope();
    }
  }

  // Stop once the cell data's start tag is read (a head's namespaces, the
  // cell data's place).
  void stop_at_data() { stop_at_data_ = true; }
  // Walk on past the cell data's content, from its end tag at `at`: what
  // lies around the cell data alone.
  void skip_data_to(std::size_t at) { skip_to_ = at; }
  // Comments and instructions dropped wherever they stand.
  void drop_asides() { drop_asides_ = true; }
  // Stop once the root's start tag is read (the part's namespace and the
  // prefix it is spelled under).
  void stop_at_root() { stop_at_root_ = true; }
  const std::string& spell_prefix() const { return spell_prefix_; }
  bool spreadsheetml_part() const { return spreadsheetml(main_); }
  // A piece that may run past the cell data: it ends at the cell data's end
  // tag, met between two rows.
  void until_data_end() { until_data_end_ = sheet_ && !part_; }
  // The cell data's start tag, once read.
  const std::optional<CellDataStart>& data_start() const { return data_start_; }
  Namespaces namespaces() const {
    Namespaces out{main_, {}, root_prefix_, data_start_ ? std::string(data_start_->name) : std::string()};
    for (const Binding& b : ns_) out.bound.emplace_back(b.prefix, b.uri);
    return out;
  }

  std::optional<PartFault> run() {
    std::size_t i = from_;
    if (part_ && utf16_text(p_)) return broken(0, std::string(kUtf16));
    if (part_ && p_.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    const std::size_t start = i;
    std::optional<PartFault> fault = walk_from(i);
    // Text that is not UTF-8 is refused where it begins, unless the walk
    // found a fault before it: looked for once the walk is done, over the
    // text it read.
    if (check_utf8_) {
      const std::size_t limit = fault ? std::min<std::size_t>(fault->at + 1, to_) : done_ ? reached_ : to_;
      // The cell data's content, when it is not walked, is not looked at
      // either: the walk of its pieces looks at it.
      const std::size_t gap = skipped_from_ < limit ? skipped_from_ : limit;
      std::size_t bad = utf8::first_invalid(p_, start, gap);
      if (bad == gap && gap < limit) bad = skip_to_ < limit ? utf8::first_invalid(p_, skip_to_, limit) : limit;
      if (bad < limit) return not_utf8(p_, bad);
    }
    return fault;
  }

  // A row start at p[at]: "<row", or the cell data's own spelling of one
  // ("<x:row"), where the readers cut it into pieces.
  bool row_at(std::size_t at) const {
    return markup::row_start_at(p_, at) || (!row_prefix_.empty() && markup::row_start_at(p_, at, row_prefix_));
  }
  // The first row start in p[from, to), npos when none.
  std::size_t find_row(std::size_t from, std::size_t to) const {
    std::size_t at = markup::find_row_start(p_, from, to);
    if (!row_prefix_.empty())
      if (const std::size_t other = markup::find_row_start(p_, from, at == npos ? to : at, row_prefix_); other != npos)
        at = other;
    return at;
  }

  // Where a walk that is done stopped (the cell data's start or end).
  std::size_t reached() const { return reached_; }
  // The cell data's end tag, once the walk has met it: where a piece run
  // past the cell data stopped, or where a whole part's cell data closed.
  std::optional<std::size_t> data_end() const { return data_end_; }

  std::optional<PartFault> walk_from(std::size_t i) {
    // A whole part of hundreds of megabytes is walked at once by validation,
    // the diff and the editor: Ctrl-C is looked for every few thousand tags.
    cancel::Every look(16384);
    while (i < to_) {
      look.step();
      if (after_data_plainly()) i = plain_children(i, look);
      std::size_t lt = bytes::find_byte(p_, '<', i, to_);
      if (lt == npos) lt = to_;
      if (lt > i)
        if (auto f = text(i, lt)) return f;
      if (lt >= to_) break;
      if (auto f = markup(lt, i)) return f;
      if (done_) return std::nullopt;
    }
    return finish();
  }

  // Whether the walk stands right under the root after the cell data
  // closed, looking for a fault alone with the readers' rules: where a
  // sheet's features follow, often long lists of small elements
  // (plain_children reads them).
  bool after_data_plainly() const {
    return !emit_ && part_ && sheet_ && !every_ref_ && !mend_ && data_closed_ && data_depth_ == 0 &&
           stack_.size() == 1 && !until_data_end_ && !stop_at_data_;
  }

  // The first quote `quote`, '<' or '&' from p[k] on (to_ when none):
  // eight bytes at a time where eight remain.
  std::size_t value_stop(std::size_t k, char quote) const {
    using markup::kOnes;
    using markup::zero_bytes;
    const char* const p = p_.data();
    const std::uint64_t q = kOnes * static_cast<unsigned char>(quote), lt = kOnes * '<', amp = kOnes * '&';
    for (; k + 8 <= to_; k += 8) {
      const std::uint64_t w = le::word64(p + k);
      if (zero_bytes(w ^ q) | zero_bytes(w ^ lt) | zero_bytes(w ^ amp)) break;
    }
    while (k < to_ && !plain_byte(p[k], (quote == '"' ? kDouble : kSingle) | kNotPlain)) ++k;
    return k;
  }

  // Reads on from p[i] over whole children of the root written in the
  // plainest spelling: unprefixed ASCII names, attributes name="value" (or
  // in single quotes) declaring nothing, named once, whose values hold no
  // '<' and no reference, end tags that close what is open, and text
  // between tags. The walk below reads such text without a fault, and a
  // child read whole leaves its state as it found it: only where one ends
  // is told, the last that ends before anything else (i when none), which
  // the walk below reads on from. Cheaper than that walk by far on the
  // tens of thousands of merged ranges or hyperlinks a sheet may list.
  std::size_t plain_children(std::size_t i, cancel::Every& look) {
    std::array<std::string_view, 32> open;  // the names left open, innermost last
    std::array<std::string_view, 8> names;  // the attribute names of a start tag
    const char* const p = p_.data();
    // The end of a name from p[k] on (to_ at most).
    const auto name_end = [&](std::size_t k) {
      while (k < to_ && plain_byte(p[k], kName)) ++k;
      return k;
    };
    // The last start tag read up to its first attribute's value: where it
    // stands and how long that is, its name's and that attribute's
    // length, the attribute's offset in it, its depth and quote.
    struct Head {
      std::size_t at = 0, size = 0, name = 0, attr = 0, attr_size = 0, depth = 0;
      char quote = 0;
    } head;
    std::size_t depth = 0;
    std::size_t done = i;
    while (true) {
      const std::size_t lt = i < to_ && p[i] == '<' ? i : bytes::find_byte(p_, '<', i, to_);
      if (lt == npos || lt + 1 >= to_) return done;
      look.step();
      std::size_t k = lt + 1;
      if (p[k] == '/') {
        if (depth == 0) return done;
        const std::size_t from = ++k;
        k = name_end(k);
        if (std::string_view(p + from, k - from) != open[depth - 1]) return done;
        while (k < to_ && xml::is_space(p[k])) ++k;
        if (k >= to_ || p[k] != '>') return done;
        i = k + 1;
        if (--depth == 0) done = i;
        continue;
      }
      std::size_t count = 0;
      bool self_closing = false;
      std::string_view name;
      char quote = 0;  // set while the value of the attribute just named is to be read
      if (head.size != 0 && depth == head.depth && to_ - lt > head.size &&
          std::memcmp(p + lt, p + head.at, head.size) == 0) {
        // Written as the start tag before it up to its first value (the
        // mergeCell or hyperlink of a long list): read alike so far.
        name = std::string_view(p + lt + 1, head.name);
        names[count++] = std::string_view(p + lt + head.attr, head.attr_size);
        quote = head.quote;
        k = lt + head.size;
      } else {
        if (!plain_byte(p[k], kNameStart)) return done;
        k = name_end(k + 1);
        name = std::string_view(p + lt + 1, k - lt - 1);
        // A row (its name followed by what ends a name here, or the walk
        // below reads a longer one), or a second cell data, is for the walk
        // below to refuse or to place.
        if (name == "row" || (depth == 0 && name == "sheetData")) return done;
      }
      while (true) {
        if (!quote) {
          const std::size_t blank = k;
          while (k < to_ && xml::is_space(p[k])) ++k;
          if (k >= to_) return done;
          if (p[k] == '>') break;
          if (p[k] == '/') {
            if (k + 1 >= to_ || p[k + 1] != '>') return done;
            self_closing = true;
            ++k;
            break;
          }
          if (k == blank || !plain_byte(p[k], kNameStart) || count == names.size()) return done;
          const std::size_t attr = k;
          k = name_end(k + 1);
          const std::string_view attr_name(p + attr, k - attr);
          if (k + 1 >= to_ || p[k] != '=' || attr_name == "xmlns") return done;
          quote = p[k + 1];
          if (quote != '"' && quote != '\'') return done;
          for (std::size_t a = 0; a < count; ++a)
            if (names[a] == attr_name) return done;
          names[count++] = attr_name;
          k += 2;
          if (count == 1) head = Head{lt, k - lt, name.size(), attr - lt, attr_name.size(), depth, quote};
        }
        k = value_stop(k, quote);
        if (k >= to_ || plain_byte(p[k], kNotPlain)) return done;
        ++k;
        quote = 0;
      }
      i = k + 1;
      if (self_closing) {
        if (depth == 0) done = i;
        continue;
      }
      if (depth == open.size()) return done;
      open[depth++] = name;
    }
  }

  PlainText plain() {
    // A walk done before its end (a piece run past the cell data) spells
    // what it read.
    const std::size_t to = data_end_ && until_data_end_ ? *data_end_ : to_;
    std::optional<DataPlace> place;
    if (part_ && sheet_ && plain_data_.after != npos) place = plain_data_;
    if (!copied_) return PlainText(p_.substr(from_, to - from_), {}, false, std::move(dropped_), std::move(place));
    buf_.append(p_.data() + flushed_, to - flushed_);
    return PlainText({}, std::move(buf_), true, std::move(dropped_), std::move(place));
  }

 private:
  // Where source byte `at` (not before the last change) stands in the plain
  // spelling.
  std::size_t plain_at(std::size_t at) const { return copied_ ? buf_.size() + (at - flushed_) : at - from_; }

  // Source bytes [a, b) are written `with` in the plain spelling.
  void change(std::size_t a, std::size_t b, std::string_view with) {
    if (!emit_) return;
    if (!copied_) {
      copied_ = true;
      // The cell data's content a walk skips is no part of the spelling,
      // however large: room for the text around it.
      std::size_t room = to_ - from_;
      if (skip_to_ != npos && skipped_from_ == npos && a <= skip_to_ && skip_to_ <= to_) room -= skip_to_ - a;
      buf_.reserve(room + 64);
    }
    buf_.append(p_.data() + flushed_, a - flushed_);
    buf_.append(with);
    flushed_ = b;
  }

  bool in_data() const { return !part_ || data_depth_ > 0; }
  // Between two rows: only rows, blanks, comments and instructions belong.
  bool row_context() const {
    if (!part_) return stack_.empty();
    return data_depth_ > 0 && stack_.size() == data_depth_;
  }
  bool text_only() const { return !stack_.empty() && stack_.back().kind >= Kind::Value; }
  bool number_text() const { return !stack_.empty() && stack_.back().kind == Kind::Value && number_cell_; }

  // An element left open at `at`, where the text goes on (or, for a whole
  // part, ends).
  PartFault open_fault(std::size_t at) const {
    // Inside a cell, the cell is what is left open (its children are read
    // with it), as the readers say.
    const std::string_view name = stack_.empty()   ? piece_data_name()
                                  : cell_depth_ > 0 ? stack_[cell_depth_ - 1].name
                                                    : stack_.back().name;
    if (part_ && at >= p_.size()) return unclosed(name, at, at);
    return markup::left_open(name, at);
  }

  // A row start at `at`, which is no place for one: inside an element of
  // another namespace that is what holds it; elsewhere what is left open.
  PartFault row_inside(std::size_t at) const {
    if (opaque_depth_ > 0) return unreadable_at(at, "<row> inside <" + std::string(stack_[opaque_depth_ - 1].name) + ">");
    return open_fault(at);
  }

  PartFault cut_or_open(std::size_t at, std::string_view what) const {
    if (part_ && at >= p_.size()) return PartFault{at, true, std::string(what)};
    return broken(at, std::string(what));
  }

  std::optional<PartFault> finish() {
    if (part_) {
      if (!root_seen_) return PartFault{p_.size(), true, "no root element"};
      if (!stack_.empty()) return unclosed(stack_.back().name, p_.size(), p_.size());
      return std::nullopt;
    }
    if (!stack_.empty()) {
      // The next piece begins with a row there: refused as the whole text is.
      if (row_at(to_)) return row_inside(to_);
      return open_fault(to_);
    }
    return std::nullopt;
  }

  // Character data p[a, b).
  std::optional<PartFault> text(std::size_t a, std::size_t b) {
    // Before the first row the readers pass over whatever stands, as a
    // parser reads it; between two rows only blanks belong.
    if ((part_ && stack_.empty()) || (row_context() && !before_rows_)) {
      for (std::size_t k = a; k < b; ++k) {
        if (xml::is_space(p_[k])) continue;
        if (row_context()) return broken(k, "text outside a row");
        return broken(k, root_seen_ ? "text after the root element" : "text before the root element");
      }
      return std::nullopt;
    }
    // A character XML forbids, written as it stands: a control refused in a
    // number (read on, it would be a number lost) and every one by a reading
    // that refuses what a parser refuses; kept in any other text, or
    // written as the writer writes it.
    const bool strict = every_ref_ || number_text();
    const bool controls = strict || mend_;
    // A carriage return is a line feed to a parser, and so in the plain
    // spelling (a CR LF pair one line feed).
    std::size_t cr = emit_ ? bytes::find_byte(p_, '\r', a, b) : npos;
    const auto next = [&](std::size_t k) {
      std::size_t at = all_chars_ ? find_text_stop(p_, k, b)
                                  : controls ? find_amp_or_control(p_, k, b) : bytes::find_byte(p_, '&', k, b);
      if (at == npos) at = b;
      if (cr != npos && cr < k) cr = bytes::find_byte(p_, '\r', k, b);
      return cr != npos && cr < at ? cr : at;
    };
    for (std::size_t k = next(a); k != npos && k < b; k = next(k)) {
      const char c = p_[k];
      if (c == '\r') {
        const bool pair = k + 1 < b && p_[k + 1] == '\n';
        change(k, k + 1, pair ? std::string_view() : std::string_view("\n"));
        ++k;
        continue;
      }
      if (c == '&') {
        const Ref r = read_ref(p_, k, b);
        if (r.kind == Ref::Char) {
          std::string ch;
          put_char(ch, r.code, p_.substr(k, r.end - k));
          if (ch != p_.substr(k, r.end - k)) change(k, r.end, ch);
        } else if (r.kind != Ref::Named) {
          if (strict) return broken(k, ref_cause(p_, k, r));
          // Written so that a parser reads what the readers read.
          if (mend_) {
            if (r.kind == Ref::Forbidden) change(k, r.end, mended_reference(r.code));
            else change(k, k + 1, "&amp;");
          }
        }
        k = r.end;
        continue;
      }
      if (c == '>') {
        if (k - a >= 2 && p_[k - 1] == ']' && p_[k - 2] == ']') {
          if (every_ref_) return broken(k - 2, "]]> inside a text");
          change(k, k + 1, "&gt;");
        }
        ++k;
        continue;
      }
      const std::uint32_t code = forbidden_at(p_, k, b);
      if (code == kNone) {
        ++k;
        continue;
      }
      // A control is read as a character only in a text the readers keep
      // it in; U+FFFE and U+FFFF are kept by the readers everywhere.
      if (code < 0x20 ? strict : every_ref_) return broken(k, char_cause(code));
      if (mend_) change(k, k + forbidden_size(code), char_escape(code));
      k += forbidden_size(code);
    }
    return std::nullopt;
  }

  // A comment, section or instruction p[lt, ...) whose body starts at `body`
  // and ends at `close`: where it ends, in `after`, or its fault. Inside the
  // cell data a row start in it is refused there, pieces being cut at it.
  // `forbidden`: whether its body holds a character XML forbids (looked
  // for by the walks that refuse or mend one).
  std::optional<PartFault> aside(std::size_t body, std::string_view close, std::string_view what,
                                 std::size_t& after, bool& forbidden) {
    const std::size_t at = bytes::find(p_, close, body, to_);
    if (in_data()) {
      const std::size_t r = find_row(body, at == npos ? to_ : at);
      const std::size_t row = r != npos ? r : (at == npos && !part_ && row_at(to_) ? to_ : npos);
      // Named by what holds it, wherever that stands: between rows, in a
      // cell, or inside an element of another namespace.
      if (row != npos) return unreadable_at(row, "<row> inside " + std::string(what));
    }
    if (at == npos) {
      if (in_data() && !row_context()) return open_fault(to_);
      return cut_or_open(to_, std::string(what) + " is not closed");
    }
    after = at + close.size();
    forbidden = false;
    if (all_chars_) {
      const auto [k, code] = first_forbidden(p_, body, at);
      if (code != kNone && every_ref_) return broken(k, char_cause(code));
      forbidden = code != kNone;
    }
    return std::nullopt;
  }

  std::optional<PartFault> markup(std::size_t lt, std::size_t& i) {
    // A '<' the piece ends after: the next row's '<' follows it, as in the
    // whole text.
    if (lt + 1 >= to_) {
      if (part_ && stack_.empty() && root_seen_) return broken(lt, "markup after the root element");
      return part_ ? open_fault(p_.size()) : stray(lt);
    }
    const char next = p_[lt + 1];
    if (next == '!') {
      if (p_.compare(lt, 4, "<!--") == 0) {
        std::size_t after = 0;
        bool forbidden = false;
        if (auto f = aside(lt + 4, "-->", "a comment", after, forbidden)) return f;
        const std::size_t dd = bytes::find(p_, "--", lt + 4, after - 3);
        if (dd != npos) return broken(dd, "-- inside a comment");
        // A comment carries no value: one a parser would refuse is left out.
        if (in_data() || drop_asides_ || forbidden) change(lt, after, {});
        i = after;
        return std::nullopt;
      }
      if (p_.compare(lt, 9, "<![CDATA[") == 0) {
        if ((part_ && stack_.empty()) || (row_context() && !before_rows_))
          return broken(lt, row_context() ? "text outside a row" : "text outside the root element");
        std::size_t after = 0;
        bool forbidden = false;
        if (auto f = aside(lt + 9, "]]>", "a CDATA section", after, forbidden)) return f;
        std::string esc;
        const bool strict = every_ref_ || number_text();
        for (std::size_t k = lt + 9; k < after - 3; ++k) {
          const char c = p_[k];
          if (const std::uint32_t code = forbidden_at(p_, k, after - 3);
              code != kNone && (code < 0x20 || all_chars_)) {
            if (code < 0x20 ? strict : every_ref_) return broken(k, char_cause(code));
            if (mend_) esc += char_escape(code);
            else esc.append(p_.data() + k, forbidden_size(code));
            k += forbidden_size(code) - 1;
          } else if (c == '&') esc += "&amp;";
          else if (c == '<') esc += "&lt;";
          else if (c == '>') esc += "&gt;";
          else if (c == '\r') {
            // A line end as a parser reads it.
            if (k + 1 >= after - 3 || p_[k + 1] != '\n') esc += '\n';
          } else esc += c;
        }
        change(lt, after, esc);
        i = after;
        return std::nullopt;
      }
      if (part_ && !root_seen_ && p_.compare(lt, 9, "<!DOCTYPE") == 0) {
        // Stepped over to its '>', an internal subset in brackets included.
        int depth = 0;
        for (std::size_t k = lt + 9; k < to_; ++k) {
          if (p_[k] == '[') ++depth;
          else if (p_[k] == ']') --depth;
          else if (p_[k] == '>' && depth <= 0) {
            i = k + 1;
            return std::nullopt;
          }
        }
        return PartFault{p_.size(), true, "the document type is not closed"};
      }
      return stray(lt);
    }
    if (next == '?') return instruction(lt, i);
    if (next == '/') return end_tag(lt, i);
    if (!name_start(next)) {
      if (row_at(lt)) return open_fault(lt);
      return stray(lt);
    }
    return start_tag(lt, i);
  }

  // Markup that belongs nowhere it stands.
  std::optional<PartFault> stray(std::size_t lt) const {
    if (row_context() || (!part_ && stack_.empty())) {
      std::size_t k = lt + (p_.compare(lt, 2, "</") == 0 ? 2 : 1);
      const std::size_t from = k;
      while (k < to_ && k - from < 40 && name_char(p_[k]) && static_cast<unsigned char>(p_[k]) < 0x80) ++k;
      if (k == from) return broken(lt, "markup outside a row");
      return broken(lt, (p_[lt + 1] == '/' ? "</" : "<") + std::string(p_.substr(from, k - from)) + "> outside a row");
    }
    if (text_only()) return broken(lt, "markup inside <" + std::string(stack_.back().name) + ">");
    if (stack_.empty()) return broken(lt, root_seen_ ? "markup after the root element" : "markup before the root element");
    return open_fault(lt);
  }

  std::optional<PartFault> instruction(std::size_t lt, std::size_t& i) {
    if (part_)
      if (auto cut = cut_declaration(p_, lt)) return cut;
    const bool declaration = part_ && lt == (p_.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3u : 0u) &&
                             p_.compare(lt, 5, "<?xml") == 0 && lt + 5 < p_.size() && xml::is_space(p_[lt + 5]);
    if (declaration) {
      // Its pseudo-attributes hold no '<': one there means the declaration
      // was cut short and the text after it taken in.
      for (std::size_t k = lt + 5; k < to_; ++k) {
        if (p_[k] == '<') return broken(k, std::string(kDeclarationNotClosed));
        if (p_[k] == '?' && k + 1 < to_ && p_[k + 1] == '>') {
          i = k + 2;
          return std::nullopt;
        }
      }
      return PartFault{p_.size(), true, std::string(kDeclarationNotClosed)};
    }
    // An XML declaration stands first or nowhere: "xml" in any letter case
    // names no other instruction. In a piece of cell data it is never first.
    if ((!part_ || strict_names()) && markup::declaration_at(p_, lt, to_))
      return broken(lt, std::string(kDeclarationNotAtStart));
    std::size_t after = 0;
    bool forbidden = false;
    if (auto f = aside(lt + 2, "?>", "a processing instruction", after, forbidden)) return f;
    if (in_data() || drop_asides_ || forbidden) change(lt, after, {});
    i = after;
    return std::nullopt;
  }

  // The end tag of an open element as the plain spelling writes it.
  static std::string end_tag_text(const Open& o) {
    std::string out = "</";
    if (o.generated >= 0) out += "ns" + std::to_string(o.generated) + ":";
    out += o.plain;
    out += '>';
    return out;
  }

  std::optional<PartFault> end_tag(std::size_t lt, std::size_t& i) {
    std::size_t k = lt + 2;
    while (k < to_ && name_char(p_[k])) ++k;
    const std::string_view name = p_.substr(lt + 2, k - lt - 2);
    if (name.empty() || !name_start(name.front())) return stray(lt);
    const std::size_t name_end = k;
    while (k < to_ && xml::is_space(p_[k])) ++k;
    if (k >= to_ || p_[k] != '>') {
      // Not closed by '>' (a piece may end right after its name: the next
      // row starts there).
      if (part_ && k >= p_.size()) return open_fault(p_.size());
      return markup::end_tag_fault(name, lt);
    }
    const std::size_t after = k + 1;
    // A piece that may run past the cell data ends at its end tag.
    if (until_data_end_ && stack_.empty() && local_name(name) == "sheetData" && is_main(name)) {
      data_end_ = lt;
      reached_ = lt;
      done_ = true;
      return std::nullopt;
    }
    if (stack_.empty() || (row_context() && local_name(name) == "row")) {
      if (part_ && stack_.empty()) return broken(lt, "markup after the root element");
      // Between two rows an end tag but a row's closes the cell data there,
      // which is left open, as in the whole part.
      if (!part_ && sheet_ && stack_.empty() && local_name(name) != "row") return markup::left_open(piece_data_name(), lt);
      return stray(lt);
    }
    if (stack_.back().name != name) {
      if (part_ && local_name(name) == "sheetData" && data_closed_ && data_depth_ == 0)
        return broken(lt, "<sheetData> is closed twice");
      // A row's end tag with a cell of it open: the cell runs on, as the
      // readers read it, and is left open where the next row starts.
      if (in_data() && cell_depth_ > 0 && stack_[cell_depth_ - 2].name == name) {
        i = after;
        return std::nullopt;
      }
      return open_fault(lt);
    }
    const Open& open = stack_.back();
    const std::size_t plain_lt = plain_at(lt);
    if (name_end != k || open.plain.size() != name.size() || open.generated >= 0)
      change(lt, after, end_tag_text(open));
    const Kind kind = open.kind;
    if (kind == Kind::SheetData && plain_data_.after == npos) {
      plain_data_.end = plain_lt;
      plain_data_.after = plain_at(after);
    }
    stack_.pop_back();
    unbind(stack_.size());
    if (kind == Kind::SheetData) {
      data_depth_ = 0;
      data_closed_ = true;
      if (!data_end_) data_end_ = lt;
    }
    if (kind == Kind::Cell) cell_depth_ = 0;
    if (kind == Kind::Foreign) opaque_depth_ = 0;
    i = after;
    if (kind == Kind::Root) return root_closed(after);
    return std::nullopt;
  }

  // The root closed at `after`: what follows is not read, but rows there
  // (the cell data or the root closed before them) would be lost. A reading
  // as a parser reads goes on: only blanks, comments and instructions may
  // follow.
  std::optional<PartFault> root_closed(std::size_t after) {
    // A worksheet is read on to its end, as a parser reads it: markup or
    // text there is refused.
    done_ = !every_ref_ && !sheet_;
    if (done_) reached_ = after;
    if (!data_closed_) return std::nullopt;
    const auto last = root_end_tag(p_, after, root_name_);
    if (!last) return std::nullopt;
    return markup::after_sheet_data_fault(p_, after, *last);
  }

  // Whether an element named `name` belongs to the part's own namespace where
  // the walk stands. Unprefixed without a default namespace, or under a
  // prefix nothing binds, it counts as one (the byte-level readers read it so).
  bool is_main(std::string_view name) const {
    const std::size_t colon = name.find(':');
    if (colon == npos) return default_ != Default::Foreign;
    const std::string* uri = bound_uri(name.substr(0, colon));
    return !uri || uri->empty() || *uri == main_;
  }

  // What the element at `lt` is where it stands, in `kind`, or why it
  // stands nowhere. Reads the namespaces in force.
  std::optional<PartFault> place(std::size_t lt, std::string_view name, std::string_view local, Kind& kind) const {
    kind = Kind::Other;
    if (part_ && stack_.empty()) {
      if (root_seen_) return broken(lt, "markup after the root element");
      kind = Kind::Root;
      return std::nullopt;
    }
    if (!sheet_ || opaque_depth_ > 0) return std::nullopt;
    if (in_data()) {
      if (!is_main(name)) {
        kind = Kind::Foreign;
        return std::nullopt;
      }
      if (row_context()) {
        if (local == "row") kind = Kind::Row;
        else if (!before_rows_) return stray(lt);
        return std::nullopt;
      }
      if (before_rows_) return std::nullopt;
      if (local == "c") {
        if (stack_.back().kind != Kind::Row) {
          for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
            if (it->kind == Kind::Cell) return markup::left_open(it->name, lt);
          return open_fault(lt);
        }
        kind = Kind::Cell;
      } else if (cell_depth_ > 0) {
        if (local == "v") kind = Kind::Value;
        else if (local == "t") kind = Kind::Text;
        else if (local == "f") kind = Kind::Formula;
      }
      return std::nullopt;
    }
    if (stack_.back().kind == Kind::Root && local == "sheetData" && is_main(name)) kind = Kind::SheetData;
    return std::nullopt;
  }

  // The attributes of start tag `name` from p[k] (past the name) into
  // attrs_, up to its '>' (`gt`); whether it is written plain and closes at
  // once. The first fault instead.
  std::optional<PartFault> read_attrs(std::string_view name, std::size_t k, std::size_t& gt, bool& plain,
                                      bool& self_closing) {
    attrs_.clear();
    while (true) {
      const std::size_t blank = k;
      while (k < to_ && xml::is_space(p_[k])) ++k;
      if (k >= to_) return open_tag_end(name, k);
      const char c = p_[k];
      if (c == '>' || c == '/') {
        if (k != blank) plain = false;
        if (c == '/') {
          if (k + 1 >= to_) return open_tag_end(name, k + 1);
          if (p_[k + 1] == '<') return markup::left_open(name, k + 1);
          if (p_[k + 1] != '>') return broken(k, "<" + std::string(name) + "> has a malformed attribute");
          self_closing = true;
          gt = k + 1;
        } else {
          gt = k;
        }
        return std::nullopt;
      }
      if (c == '<') return markup::left_open(name, k);
      if (k == blank || !name_start(c)) return broken(k, "<" + std::string(name) + "> has a malformed attribute");
      if (k - blank != 1 || p_[blank] != ' ') plain = false;
      Attr a;
      a.name = k;
      while (k < to_ && name_char(p_[k])) ++k;
      a.name_end = k;
      while (k < to_ && xml::is_space(p_[k])) ++k;
      if (k >= to_) return open_tag_end(name, k);
      if (p_[k] != '=') return attr_fault(name, k);
      if (k != a.name_end) plain = false;
      ++k;
      const std::size_t eq_end = k;
      while (k < to_ && xml::is_space(p_[k])) ++k;
      if (k >= to_) return open_tag_end(name, k);
      if (k != eq_end) plain = false;
      const char quote = p_[k];
      if (quote != '"' && quote != '\'') return attr_fault(name, k);
      if (quote == '\'') plain = false;
      a.value = ++k;
      while (true) {
        if (k >= to_) return open_tag_end(name, k);
        const char v = p_[k];
        if (v == quote) break;
        if (v == '<') {
          if (row_at(k)) return markup::left_open(name, k);
          return broken(k, "<" + std::string(name) + "> has a malformed attribute");
        }
        if (v == '&') {
          const Ref r = read_ref(p_, k, to_);
          if (r.kind == Ref::Char) plain = false;
          else if (r.kind == Ref::Forbidden && drop_refs_) a.dropped = true;
          else if (r.kind != Ref::Named) return broken(k, ref_cause(p_, k, r));
          k = r.end;
          continue;
        }
        if (v == '>' || v == '"' || v == '\t' || v == '\n' || v == '\r') plain = false;
        if (all_chars_) {
          // As it stands, a character XML forbids is read on by the readers.
          if (const std::uint32_t code = forbidden_at(p_, k, to_); code != kNone) {
            if (every_ref_) return broken(k, char_cause(code));
            a.dropped = true;
            k += forbidden_size(code);
            continue;
          }
        }
        ++k;
      }
      a.value_end = k++;
      const std::string_view an = p_.substr(a.name, a.name_end - a.name);
      if (every_ref_ && !qualified_name(an)) return broken(a.name, "<" + std::string(name) + "> has a malformed attribute");
      for (const Attr& b : attrs_)
        if (p_.substr(b.name, b.name_end - b.name) == an) return broken(a.name, "<" + std::string(name) + "> has a malformed attribute");
      if (a.dropped) {
        plain = false;
        dropped_.push_back(DroppedAttribute{std::string(name), std::string(an)});
      }
      attrs_.push_back(a);
    }
  }

  std::optional<PartFault> start_tag(std::size_t lt, std::size_t& i) {
    std::size_t k = lt + 1;
    while (k < to_ && name_char(p_[k])) ++k;
    const std::string_view name = p_.substr(lt + 1, k - lt - 1);
    const std::string_view local = local_name(name);
    // A row start anywhere in the cell data but between two rows: the
    // readers cut the cell data into pieces there. After the cell data one
    // would be lost; before it, it is no row of the sheet's.
    if (sheet_ && row_at(lt) && !row_context()) {
      if (!part_ || data_depth_ > 0) return row_inside(lt);
      if (data_closed_ && !stack_.empty()) return broken(lt, "<row> after </sheetData>");
    }
    if (text_only()) return broken(lt, "markup inside <" + std::string(stack_.back().name) + ">");
    if (every_ref_ && !qualified_name(name)) return broken(lt, "<" + std::string(name) + "> is not a valid name");
    // What the element is. Its own declarations may give it its namespace:
    // where it stands is read with those before it, and again with its own
    // once they are read.
    Kind kind = Kind::Other;
    std::optional<PartFault> placed = place(lt, name, local, kind);
    bool plain = true;
    bool self_closing = false;
    std::size_t gt = npos;
    if (auto f = read_attrs(name, k, gt, plain, self_closing)) return placed ? placed : f;

    // Declarations made here hold for the element itself and what it holds.
    const std::size_t depth = stack_.size() + 1;
    bool declares = false;
    for (Attr& a : attrs_) {
      const std::string_view an = p_.substr(a.name, a.name_end - a.name);
      if (a.dropped || (an != "xmlns" && an.substr(0, 6) != "xmlns:")) continue;
      std::string uri;
      value_text(a, uri);
      // A prefix cannot be bound to no namespace.
      if (an.size() > 6 && uri.empty() && strict_names())
        return broken(a.name, "the prefix " + std::string(an.substr(6)) + " is bound to no namespace");
      ns_.push_back(Binding{std::string(an.size() > 6 ? an.substr(6) : std::string_view()), std::move(uri), depth});
      declares = true;
      // Without prefixes every unprefixed element is the part's own and
      // every other one carries a prefix: a default namespace declared would
      // misname them to a walk of that text.
      if (drop_prefixes_ && an.size() == 5) {
        a.unwritten = true;
        plain = false;
      }
    }
    if (kind == Kind::Root) {
      const std::size_t colon = name.find(':');
      root_prefix_ = colon == npos ? std::string() : std::string(name.substr(0, colon));
      main_ = part_namespace(depth);
      spell_prefix_ = root_spell_prefix();
    }
    if (declares || kind == Kind::Root) {
      refresh_scope();
      placed = place(lt, name, local, kind);
    }
    if (placed) return placed;
    // A prefix bound nowhere names no namespace: a parser refuses it, on an
    // element or an attribute.
    if (strict_names() && bindings_known_) {
      if (const std::size_t colon = name.find(':'); colon != npos && !bound_or_reserved(name.substr(0, colon)))
        return unbound(lt, name.substr(0, colon));
      for (const Attr& a : attrs_) {
        const std::string_view an = p_.substr(a.name, a.name_end - a.name);
        const std::size_t colon = an.find(':');
        if (colon == npos || an.substr(0, colon) == "xmlns") continue;
        if (!bound_or_reserved(an.substr(0, colon))) return unbound(a.name, an.substr(0, colon));
      }
    }

    // The name as respelled: an element of the part's own namespace under a
    // prefix without it (see Prefixes), one of another namespace written
    // unprefixed under a prefix of the walk's.
    std::string_view plain_name = name;
    int generated = -1;
    bool declare = false;
    bool own_prefixed = false;  // an element of the part's own namespace left with a prefix
    if (const std::size_t colon = name.find(':'); colon != npos) {
      const std::string* uri = bound_uri(name.substr(0, colon));
      if (uri && !main_.empty() && *uri == main_) {
        const bool drop = drop_prefixes_ ? !spell_prefix_lost()
                                         : default_ == Default::Main || (default_ == Default::Undeclared && default_main_);
        if (drop) {
          plain_name = name.substr(colon + 1);
          plain = false;
        }
        own_prefixed = !drop;
      }
    } else if (default_ == Default::Foreign || (default_ == Default::Main && spell_prefix_lost())) {
      std::tie(generated, declare) = generated_prefix(depth);
      plain = false;
      own_prefixed = default_ == Default::Main;
    }
    // The editor reads a sheet's rows, cells and other elements by their
    // unprefixed names: one it cannot read so would be left out of its edit.
    if (own_prefixed && mend_ && sheet_ && opaque_depth_ == 0 && !under_extensions())
      return PartFault{
          lt, false, "<" + std::string(name) + "> is SpreadsheetML's where an unprefixed name would be another namespace's",
          true};

    // A row past the sheet's last row is refused at its start, as every
    // reader refuses it.
    if (kind == Kind::Row)
      for (const Attr& a : attrs_) {
        if (a.dropped || p_.substr(a.name, a.name_end - a.name) != "r") continue;
        std::string r;
        value_text(a, r);
        if (auto past = cellwalk::row_past_sheet(r)) return unreadable_at(lt, std::move(*past));
      }
    if (kind == Kind::Cell) {
      // So is a cell whose reference names a row past it, whatever row holds it.
      for (const Attr& a : attrs_) {
        // A row past the sheet's last has seven digits: a shorter value,
        // as written, names none.
        if (a.dropped || a.value_end - a.value < 7 || p_.substr(a.name, a.name_end - a.name) != "r") continue;
        std::string r;
        value_text(a, r);
        if (auto past = cellwalk::cell_past_sheet(r)) return unreadable_at(lt, std::move(*past));
      }
      number_cell_ = true;
      for (const Attr& a : attrs_) {
        if (a.dropped || p_.substr(a.name, a.name_end - a.name) != "t") continue;
        std::string t;
        value_text(a, t);
        number_cell_ = !(t == "str" || t == "e" || t == "inlineStr");
      }
    }
    const std::size_t plain_lt = plain_at(lt);
    if (!plain) {
      std::string tag = "<";
      if (generated >= 0) tag += "ns" + std::to_string(generated) + ":";
      tag += plain_name;
      for (const Attr& a : attrs_) {
        if (a.dropped || a.unwritten) continue;
        tag += ' ';
        tag.append(p_.data() + a.name, a.name_end - a.name);
        tag += "=\"";
        value_text(a, tag);
        tag += '"';
      }
      if (declare) tag += " xmlns:ns" + std::to_string(generated) + "=\"" + default_uri() + "\"";
      tag += self_closing ? "/>" : ">";
      change(lt, gt + 1, tag);
    }
    i = gt + 1;
    if (kind == Kind::Root) {
      root_seen_ = true;
      root_name_ = name;
      if (stop_at_root_) {
        done_ = true;
        reached_ = i;
        return std::nullopt;
      }
    }
    if (kind == Kind::Row) before_rows_ = false;
    if (kind == Kind::SheetData && !data_start_) {
      data_start_ = CellDataStart{lt, i, name, self_closing};
      set_row_open(name);
      plain_data_.lt = plain_lt;
      plain_data_.begin = plain_at(i);
      plain_data_.self_closing = self_closing;
      plain_data_.name = std::string(plain_name);
      if (generated >= 0) plain_data_.name = "ns" + std::to_string(generated) + ":" + plain_data_.name;
      if (self_closing) plain_data_.end = plain_data_.after = plain_data_.begin;
    }
    if (kind == Kind::SheetData) before_rows_ = !self_closing;
    // The cell data's content is another walk's: the walk goes on at its
    // end tag, what it skips left out of the plain spelling.
    if (kind == Kind::SheetData && !self_closing && skip_to_ != npos && skip_to_ >= i) {
      change(i, skip_to_, {});
      skipped_from_ = i;
      i = skip_to_;
      before_rows_ = false;
    }
    if (!self_closing) {
      stack_.push_back(Open{name, plain_name, kind, generated});
      if (kind == Kind::SheetData) data_depth_ = stack_.size();
      if (kind == Kind::Cell) cell_depth_ = stack_.size();
      if (kind == Kind::Foreign) opaque_depth_ = stack_.size();
    } else {
      unbind(depth - 1);
      if (kind == Kind::SheetData) data_closed_ = true;
    }
    if (stop_at_data_ && kind == Kind::SheetData) {
      done_ = true;
      reached_ = i;
    }
    if (kind == Kind::Root && self_closing) return root_closed(i);
    return std::nullopt;
  }

  // The part's own namespace, read at its root (at `depth`): the root's
  // when it is SpreadsheetML's; else SpreadsheetML's where the root binds
  // it (Excel writes a macro sheet's root in a namespace of its own, its
  // content in SpreadsheetML's default one), the default namespace first;
  // else the root's, whatever it is (none for a part without namespaces).
  std::string part_namespace(std::size_t depth) const {
    const std::string* root = bound_uri(root_prefix_);
    if (root && spreadsheetml(*root)) return *root;
    if (const std::string* d = bound_uri({}); d && spreadsheetml(*d)) return *d;
    for (const Binding& b : ns_)
      if (b.depth == depth && spreadsheetml(b.uri)) return b.uri;
    return root ? *root : std::string();
  }

  // Whether the walk stands inside an extension list, whose content the
  // editor copies as it stands.
  bool under_extensions() const {
    for (const Open& o : stack_)
      if (local_name(o.name) == "extLst") return true;
    return false;
  }

  // The prefix the part's own namespace is spelled under, read at the root:
  // the root's, when the root is of that namespace; else, where the default
  // namespace is not it either, the first prefix the root binds to it (a
  // root of another namespace whose content is written under that prefix).
  // None where the content is written in the default namespace.
  std::string root_spell_prefix() const {
    if (main_.empty()) return {};
    if (const std::string* r = bound_uri(root_prefix_); r && *r == main_) return root_prefix_;
    if (const std::string* d = bound_uri({}); d && *d == main_) return {};
    for (const Binding& b : ns_)
      if (!b.prefix.empty() && b.uri == main_ && *bound_uri(b.prefix) == main_) return b.prefix;
    return {};
  }

  // Whether names are held to what a parser that reads namespaces takes:
  // in a worksheet always, in any other part when reading as a parser does.
  bool strict_names() const { return sheet_ || every_ref_; }

  bool bound_or_reserved(std::string_view prefix) const {
    return prefix == "xml" || bound_uri(prefix) != nullptr;
  }

  static PartFault unbound(std::size_t at, std::string_view prefix) {
    return broken(at, "the prefix " + std::string(prefix) + " is not bound");
  }

  // The namespace `prefix` names where the walk stands; none when unbound.
  const std::string* bound_uri(std::string_view prefix) const {
    for (auto it = ns_.rbegin(); it != ns_.rend(); ++it)
      if (it->prefix == prefix) return &it->uri;
    return nullptr;
  }
  const std::string& default_uri() const { return *bound_uri({}); }

  // What the placing and the spelling read of the declarations in force,
  // read again whenever they change.
  void refresh_scope() {
    const std::string* d = bound_uri({});
    default_ = !d ? Default::Undeclared : d->empty() ? Default::None : *d == main_ ? Default::Main : Default::Foreign;
    const std::string* r = spell_prefix_.empty() ? nullptr : bound_uri(spell_prefix_);
    spell_prefix_main_ = r && !main_.empty() && *r == main_;
  }

  // Whether the prefix a save puts back on every unprefixed element (see
  // root_spell_prefix) names another namespace where the walk stands: the
  // part's own elements keep a prefix there. Only the editor saves the
  // spelling (Controls::Escaped); a reader takes every prefix of the part's
  // own namespace off.
  bool spell_prefix_lost() const { return drop_prefixes_ && mend_ && !spell_prefix_.empty() && !spell_prefix_main_; }

  // The prefix of the walk's own for an element at `depth` of the default
  // namespace, written unprefixed where no byte search may read it so: "ns"
  // and the first number whose name the text does not bind here and the
  // walk has bound to no other namespace; and whether it is declared on this
  // element.
  std::pair<int, bool> generated_prefix(std::size_t depth) {
    const std::string& uri = default_uri();
    for (int n = 0;; ++n) {
      if (bound_uri("ns" + std::to_string(n))) continue;
      const Generated* g = nullptr;
      for (auto it = generated_.rbegin(); it != generated_.rend() && !g; ++it)
        if (it->number == n) g = &*it;
      if (g && g->uri != uri) continue;
      if (g) return {n, false};
      generated_.push_back(Generated{n, uri, depth});
      return {n, true};
    }
  }

  // The declarations of elements deeper than `depth` go out of scope.
  void unbind(std::size_t depth) {
    bool changed = false;
    while (!ns_.empty() && ns_.back().depth > depth) {
      ns_.pop_back();
      changed = true;
    }
    while (!generated_.empty() && generated_.back().depth > depth) generated_.pop_back();
    if (changed) refresh_scope();
  }

  std::optional<PartFault> attr_fault(std::string_view name, std::size_t k) const {
    if (p_[k] == '<') return markup::left_open(name, k);
    return broken(k, "<" + std::string(name) + "> has a malformed attribute");
  }

  std::optional<PartFault> open_tag_end(std::string_view name, std::size_t k) const {
    if (part_ && k >= p_.size()) return unclosed(name, k, k);
    return markup::left_open(name, k);
  }

  // An attribute's value as the parser reads it, in the plain spelling.
  void value_text(const Attr& a, std::string& out) const {
    for (std::size_t k = a.value; k < a.value_end; ++k) {
      const char c = p_[k];
      switch (c) {
        case '&': {
          const Ref r = read_ref(p_, k, a.value_end);
          const std::string_view written = p_.substr(k, r.end - k);
          if (r.kind == Ref::Char) put_char(out, r.code, written);
          else out += written;
          k = r.end - 1;
          break;
        }
        case '"': out += "&quot;"; break;
        case '>': out += "&gt;"; break;
        case '\r':
          if (k + 1 < a.value_end && p_[k + 1] == '\n') ++k;
          out += ' ';
          break;
        case '\t':
        case '\n': out += ' '; break;
        default: out += c;
      }
    }
  }

  // The cell data's name as written, for a piece's faults.
  std::string_view piece_data_name() const { return data_name_.empty() ? std::string_view("sheetData") : data_name_; }

  // Rows are opened as the cell data's start tag `data_name` is prefixed.
  void set_row_open(std::string_view data_name) {
    const std::size_t colon = data_name.find(':');
    row_prefix_ = colon == npos ? std::string() : std::string(data_name.substr(0, colon + 1));
  }

  std::string_view p_;
  std::size_t from_, to_;
  std::string row_prefix_;  // "x:" where the cell data is prefixed x; empty otherwise
  std::string data_name_;  // a piece's: the cell data's name as written, when known
  bool part_;         // a whole part, not a piece of cell data
  bool sheet_;        // a worksheet: rows, cells and the cell data's rules apply
  bool drop_asides_;  // comments and instructions dropped wherever they stand
  bool emit_;
  bool every_ref_;   // refuse what a parser refuses, not only what loses a value
  bool mend_;        // text a parser refuses written so that it takes it (Controls::Escaped)
  bool drop_refs_;   // an attribute holding a reference to a forbidden character left out
  bool all_chars_;   // U+FFFE, U+FFFF and "]]>" looked for too
  bool drop_prefixes_;  // Prefixes::Dropped
  // In the cell data before its first row, where the readers pass over
  // text and elements other than rows.
  bool before_rows_;
  bool check_utf8_;      // text that is not UTF-8 refused
  bool bindings_known_;  // every prefix in force is known: one bound nowhere is refused
  std::optional<CellDataStart> data_start_;  // offsets in the text walked
  std::optional<std::size_t> data_end_;      // the cell data's end tag
  DataPlace plain_data_{0, 0, 0, npos, false, {}};  // the cell data in the plain spelling, once closed
  std::size_t reached_ = 0;                  // where a walk that is done stopped
  std::size_t skip_to_ = npos;               // the cell data's end tag, when its content is not walked
  std::size_t skipped_from_ = npos;          // where the content not walked begins, once skipped
  bool until_data_end_ = false;
  bool stop_at_root_ = false;
  std::size_t flushed_;
  bool copied_ = false;
  std::string buf_;
  std::vector<Open> stack_;
  std::vector<Attr> attrs_;
  std::vector<DroppedAttribute> dropped_;
  std::size_t data_depth_ = 0;    // the open sheetData's depth, 0 when none is open
  std::size_t cell_depth_ = 0;
  std::size_t opaque_depth_ = 0;  // the open element of another namespace's depth, 0 when none
  bool data_closed_ = false;
  bool root_seen_ = false;
  std::string_view root_name_;
  bool done_ = false;
  bool number_cell_ = false;
  bool stop_at_data_ = false;
  std::vector<Binding> ns_;
  std::vector<Generated> generated_;
  std::string main_;  // the root's namespace; empty when it has none
  std::string root_prefix_;
  // Whether an undeclared default namespace is main_: a piece walked without
  // the declarations around it is taken to be a worksheet's cell data.
  bool default_main_ = false;
  Default default_ = Default::Undeclared;
  std::string spell_prefix_;        // see root_spell_prefix
  bool spell_prefix_main_ = false;  // spell_prefix_ names main_ where the walk stands
};

}  // namespace

Walked walk(std::string_view text, std::size_t from, std::size_t to, const Options& o) {
  to = std::min(to, text.size());
  Walker w(text, std::min(from, to), to, o.mode, o.emit, o.refs, o.scope, o.controls, o.start, o.prefixes);
  if (o.stop_at_data) w.stop_at_data();
  if (o.skip_data_to != npos) w.skip_data_to(o.skip_data_to);
  if (o.drop_asides) w.drop_asides();
  if (o.until_data_end) w.until_data_end();
  Walked out;
  out.fault = w.run();
  if (o.emit && !out.fault) out.plain = w.plain();
  out.data_start = w.data_start();
  out.data_end = w.data_end();
  if (o.stop_at_data) out.namespaces = w.namespaces();
  return out;
}

std::string spelling_prefix(std::string_view part) {
  Walker w(part, 0, part.size(), Mode::Other, false);
  w.stop_at_root();
  if (w.run() || !w.spreadsheetml_part()) return {};
  return w.spell_prefix();
}

bool holds_forbidden_control(std::string_view text) {
  for (const char c : text)
    if (forbidden_control(c)) return true;
  return false;
}

bool may_hold_refused_text(std::string_view text) {
  if (holds_forbidden_control(text)) return true;
  for (const std::string_view needle : {"\xEF\xBF\xBE", "\xEF\xBF\xBF", "]]>", "&#"})
    if (text.find(needle) != npos) return true;
  return false;
}

}  // namespace movir::ooxml::xmlwalk
