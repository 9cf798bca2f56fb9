// A worksheet part cut into head, rows and tail, and put together again.
// The cut follows the tokenizer and the cell walk: the head ends with the
// cell data's start tag where a parser finds it, the rows are cut before
// row starts (under the cell data's prefix too), and the tail begins where
// the walk of the rows meets the cell data's end tag. A part arrives either
// whole (split_sheet_xml) or inflated piece by piece from the package
// (read_sheet_xml, through the Splitter); either way a part in another
// spelling is then written in the plain one piece by piece
// (respell_sheet_xml), and a part a parser refuses gives the readers' error.
#include "edit/sheetxml.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "edit/prefix.h"

#include "ooxml/cellwalk.h"
#include "ooxml/closure.h"
#include "ooxml/markup.h"
#include "package/entrystream.h"
#include "util/cancel.h"
#include "util/pool.h"
#include "write/deflate.h"

namespace movir::edit {

namespace {

constexpr std::size_t npos = std::string_view::npos;
// Bytes inflated per read of a streamed part.
constexpr std::size_t kReadChunk = std::size_t{4} << 20;
// Bytes gathered before the root element's prefix is read.
constexpr std::size_t kProbe = std::size_t{64} << 10;

// The prefix a start tag's name is written under, with its colon ("x:"),
// or none.
std::string prefix_of(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == npos ? std::string() : std::string(name.substr(0, colon + 1));
}

// The first row start in text[from, end), unprefixed or under the cell
// data's prefix (`prefix`, "x:"), as the walk cuts cell data between rows;
// npos when none.
std::size_t next_row_start(std::string_view text, std::size_t from, std::size_t end, std::string_view prefix) {
  std::size_t at = ooxml::markup::find_row_start(text, from, end);
  if (!prefix.empty())
    if (const std::size_t other = ooxml::markup::find_row_start(text, from, at == npos ? end : at, prefix);
        other != npos)
      at = other;
  return at;
}

// Pieces of at least `piece` bytes cut off the front of `content`, each
// holding a row and cut before the next row start, appended to `rows`; the
// length of text they took.
std::size_t cut_rows(std::string_view content, std::size_t piece, std::string_view prefix,
                     std::vector<std::string>& rows) {
  std::size_t from = 0;
  while (content.size() - from > piece) {
    const std::size_t first = next_row_start(content, from, content.size(), prefix);
    if (first == npos) break;
    const std::size_t at = next_row_start(content, std::max(from + piece, first + 1), content.size(), prefix);
    if (at == npos) break;
    rows.emplace_back(content.substr(from, at - from));
    from = at;
  }
  return from;
}

// Places a part's text, arriving in order, into a SheetXml: the head, up to
// and including the cell data's start tag, where the tokenizer reads it,
// then the cell data cut into pieces before row starts, as the walk cuts
// it. The last piece holds the rest of the part: where the cell data ends
// in it is for the walk of the pieces to say (split_sheet_xml,
// respell_sheet_xml). A part without cell data, or whose text before it a
// parser refuses, is all head.
class Splitter {
 public:
  Splitter(SheetXml& x, std::size_t piece) : x_(x), piece_(std::max<std::size_t>(piece, 1)) {}

  void feed(std::string_view text, bool last) {
    pending_.append(text);
    if (state_ == State::Head) place_head(last);
    if (state_ == State::Rows) place_rows(last);
    if (state_ == State::Tail) {
      x_.tail.append(pending_);
      pending_.clear();
    }
    if (state_ == State::Whole && last) {
      x_.head = std::move(pending_);
      pending_.clear();
    }
  }

  // The declarations a piece of the cell data is walked in.
  const ooxml::sheettext::Namespaces& scope() const { return scope_; }

 private:
  enum class State { Head, Rows, Tail, Whole };

  // The text is walked again only once it has doubled, so that a long head
  // costs a few walks of it, not one per read.
  void place_head(bool last) {
    if (!last && pending_.size() < 2 * walked_) return;
    walked_ = pending_.size();
    auto start = ooxml::sheettext::cell_data_start(pending_);
    if (start && *start) {
      const ooxml::sheettext::CellDataStart& s = **start;
      scope_ = ooxml::sheettext::cell_data_namespaces(std::string_view(pending_).substr(0, s.end));
      prefix_ = prefix_of(s.name);
      x_.head.assign(pending_, 0, s.end);
      pending_.erase(0, s.end);
      x_.data = s.self_closing ? SheetXml::Data::Empty : SheetXml::Data::Open;
      state_ = s.self_closing ? State::Tail : State::Rows;
      return;
    }
    if (!last && (start || start.error().cut)) return;  // more text may bring it
    // No cell data, or text a parser refuses before it: the whole part is
    // head, walked whole.
    x_.data = SheetXml::Data::None;
    state_ = State::Whole;
  }

  // Pieces of at least piece_ bytes, each holding a row and cut before the
  // next row start. What was searched is not searched again when more text
  // arrives.
  void place_rows(bool last) {
    // A row start that the end of what has arrived may cut is left for later.
    const std::size_t keep = last ? 0 : 5 + prefix_.size();
    const std::size_t avail = pending_.size() > keep ? pending_.size() - keep : 0;
    std::size_t from = 0;
    while (true) {
      if (first_ == npos) {
        first_ = next_row_start(pending_, std::max(from, scanned_), avail, prefix_);
        if (first_ == npos) {
          scanned_ = std::max(scanned_, avail);
          break;
        }
        scanned_ = first_ + 1;
      }
      if (avail - from <= piece_) break;
      const std::size_t at =
          next_row_start(pending_, std::max({from + piece_, first_ + 1, scanned_}), avail, prefix_);
      if (at == npos) {
        scanned_ = std::max(scanned_, avail);
        break;
      }
      x_.rows.emplace_back(pending_, from, at - from);
      from = first_ = at;
      scanned_ = at + 1;
    }
    pending_.erase(0, from);
    if (first_ != npos) first_ -= from;
    scanned_ -= std::min(scanned_, from);
    if (last) {
      x_.rows.push_back(std::move(pending_));
      pending_.clear();
    }
  }

  SheetXml& x_;
  std::size_t piece_;
  State state_ = State::Head;
  std::string pending_;
  std::size_t walked_ = 0;
  std::string prefix_;  // the cell data's, under which its rows are cut too
  ooxml::sheettext::Namespaces scope_;
  // In pending_: the first row start (npos until one is found), and where
  // the search for the next cut goes on.
  std::size_t first_ = npos, scanned_ = 0;
};

// Where the cell data ends in `piece` (from its content or a row start), as
// the tokenizer reads it: the '<' of its end tag; none when the piece does
// not hold it, or text in it before that is refused.
std::optional<std::size_t> data_end_in(std::string_view piece, const ooxml::sheettext::Namespaces& scope,
                                       bool first) {
  using namespace ooxml::xmlwalk;
  const Walked w = walk(piece, 0, piece.size(),
                        {.mode = Mode::Piece,
                         .scope = &scope,
                         .start = first ? Start::CellData : Start::Row,
                         .until_data_end = true});
  if (w.fault) return std::nullopt;
  return w.data_end;
}

// The cell data ends at byte `d` of piece `k`: the text from there on, the
// later pieces' included, becomes the tail.
void cut_tail(SheetXml& x, std::size_t k, std::size_t d) {
  std::string tail = x.rows[k].substr(d);
  x.rows[k].resize(d);
  for (std::size_t i = k + 1; i < x.rows.size(); ++i) tail += x.rows[i];
  x.rows.resize(k + 1);
  tail += x.tail;
  x.tail = std::move(tail);
}

void drop_empty_last_pieces(SheetXml& x) {
  while (!x.rows.empty() && x.rows.back().empty()) x.rows.pop_back();
}

// A part in the plain spelling, placed where the walk that wrote it found
// the cell data.
SheetXml split_plain(std::string text, const std::optional<ooxml::xmlwalk::DataPlace>& place, std::size_t piece) {
  SheetXml x;
  if (!place) {
    x.head = std::move(text);
    return x;
  }
  const std::string_view t = text;
  x.head.assign(t.substr(0, place->begin));
  if (place->self_closing) {
    x.data = SheetXml::Data::Empty;
    x.tail.assign(t.substr(place->begin));
    return x;
  }
  x.data = SheetXml::Data::Open;
  const std::string_view content = t.substr(place->begin, place->end - place->begin);
  const std::size_t cut = cut_rows(content, std::max<std::size_t>(piece, 1), prefix_of(place->name), x.rows);
  if (cut < content.size()) x.rows.emplace_back(content.substr(cut));
  x.tail.assign(t.substr(place->end));
  return x;
}

// The format error of a part read into pieces whose root element does not
// close, as the whole-text readers give it: rows past a cut would otherwise
// be missing from the saved part without a word.
std::optional<ooxml::TurboError> sheet_xml_fault(const SheetXml& x, std::string_view name) {
  if (x.data == SheetXml::Data::None) {
    // The whole part is the head, walked whole already.
    if (auto span = ooxml::cellwalk::cell_data_at(x.head); !span) return ooxml::fault_error(name, span.error());
    return std::nullopt;
  }
  auto root = ooxml::read_root_tag(x.head);
  if (!root) return ooxml::fault_error(name, root.error());
  if (root->self_closing) return std::nullopt;
  auto end = ooxml::root_end_tag(x.tail, 0, root->name);
  if (!end) return ooxml::fault_error(name, end.error(), x.size() - x.tail.size());
  return std::nullopt;
}

// The place in the whole part of a fault found in head + tail.
ooxml::PartFault frame_fault_in_part(const SheetXml& x, ooxml::PartFault f) {
  if (f.at >= x.head.size()) f.at += x.size() - x.head.size() - x.tail.size();
  return f;
}

// Past the element whose start tag begins at text[lt], in well-formed text
// in the plain spelling (a '>' in a value is written "&gt;"), comments and
// instructions inside it stepped over; npos when it runs to the end.
std::size_t element_end(std::string_view text, std::size_t lt) {
  std::size_t depth = 0;
  for (std::size_t i = lt; i < text.size();) {
    const std::size_t at = text.find('<', i);
    if (at == npos) return npos;
    const std::string_view rest = text.substr(at);
    std::string_view close;
    if (rest.starts_with("<!--")) close = "-->";
    else if (rest.starts_with("<?")) close = "?>";
    if (!close.empty()) {
      const std::size_t end = text.find(close, at);
      if (end == npos) return npos;
      i = end + close.size();
      continue;
    }
    const std::size_t gt = text.find('>', at);
    if (gt == npos) return npos;
    if (rest.starts_with("</")) --depth;
    else if (text[gt - 1] != '/') ++depth;
    i = gt + 1;
    if (depth == 0) return i;
  }
  return npos;
}

}  // namespace

void place_cell_data(SheetXml& x) {
  if (x.data != SheetXml::Data::None) return;
  const std::string_view t = x.head;
  auto root = ooxml::read_root_tag(t);
  if (!root) return;
  // The elements that go before the cell data in a worksheet, whichever of
  // them the part holds; it goes before every other element.
  static constexpr std::string_view kBefore[] = {"sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols"};
  if (root->self_closing) {
    // <worksheet/>: opened to hold it.
    std::string tail = "</" + std::string(root->name) + ">";
    tail.append(t.substr(root->end));
    x.head.resize(root->end - 2);
    x.head += "><sheetData/>";
    x.tail = std::move(tail);
    x.data = SheetXml::Data::Empty;
    return;
  }
  std::size_t at = root->end;
  std::vector<std::pair<std::size_t, std::size_t>> elements;  // the root's children, [lt, end)
  for (std::size_t i = root->end;;) {
    const std::size_t lt = t.find('<', i);
    if (lt == npos || t.compare(lt, 2, "</") == 0) break;
    const std::size_t end = element_end(t, lt);
    if (end == npos) break;
    i = end;
    if (t.compare(lt, 2, "<!") == 0 || t.compare(lt, 2, "<?") == 0) continue;
    elements.emplace_back(lt, end);
    std::size_t name_end = lt + 1;
    while (name_end < t.size() && !ooxml::xml::is_name_end(t[name_end])) ++name_end;
    const std::string_view name = t.substr(lt + 1, name_end - lt - 1);
    if (std::find(std::begin(kBefore), std::end(kBefore), name) != std::end(kBefore)) at = end;
  }
  // Every reader refuses a row start after the cell data (rows an element of
  // another namespace holds, say, which before it are passed over): the
  // cell data goes after the last element holding one, so that the part
  // saved reads as it did.
  for (const auto& [lt, end] : elements)
    if (end > at && ooxml::markup::find_row_start(t, lt, end) != npos) at = end;
  x.tail.assign(t.substr(at));
  x.head.resize(at);
  x.head += "<sheetData/>";
  x.data = SheetXml::Data::Empty;
}

Result<ooxml::sheettext::PlainText, ooxml::TurboError> plain_sheet_text(std::string_view part, std::string_view name,
                                                                        ooxml::sheettext::Prefixes prefixes) {
  using namespace ooxml::sheettext;
  using namespace ooxml::xmlwalk;
  // The whole part walked: a cut, which would lose the cells past it, or a
  // cell data left open is refused there.
  auto plain = plain_part(part, References::AsRead, Controls::Escaped, prefixes);
  if (!plain) return err(ooxml::fault_error(name, plain.error()));
  return std::move(*plain);
}

Result<Unit, ooxml::TurboError> respell_sheet_xml(SheetXml& x, std::string_view name, std::size_t piece) {
  using namespace ooxml::sheettext;
  using namespace ooxml::xmlwalk;
  const Prefixes prefixes = x.prefix.empty() ? Prefixes::Sound : Prefixes::Dropped;
  // The whole text walked at once, and placed where that walk found the
  // cell data: for a part whose cell data the pieces did not place, and for
  // a fault in a piece, which may come from a cut that a comment or a
  // section hid (a row start inside one), or stand behind an earlier fault.
  const auto whole = [&](const std::string& text) -> Result<Unit, ooxml::TurboError> {
    auto plain = plain_part(text, References::AsRead, Controls::Escaped, prefixes);
    if (!plain) return err(ooxml::fault_error(name, plain.error()));
    std::string prefix = std::move(x.prefix);
    std::vector<DroppedAttribute> dropped = plain->dropped();
    const std::optional<DataPlace> place = plain->cell_data();
    x = split_plain(std::move(*plain).take(), place, piece);
    x.prefix = std::move(prefix);
    x.dropped = std::move(dropped);
    return Unit{};
  };
  if (x.data == SheetXml::Data::None) return whole(x.head);

  // A piece cannot see the prefixes declared around the cell data.
  const Namespaces scope = cell_data_namespaces(x.head);
  // The first piece begins where the cell data does.
  const auto start = [](std::size_t i) { return i == 0 ? Start::CellData : Start::Row; };
  // Where the cell data ends, when the pieces run on past it, is where
  // their walk meets its end tag: what follows it there is the tail.
  const bool placed = x.data == SheetXml::Data::Empty || !x.tail.empty();
  struct Piece {
    bool fault = false;
    std::optional<std::size_t> data_end;
    std::optional<std::string> respelled;
    std::vector<DroppedAttribute> dropped;
  };
  const auto walk_piece = [&](std::size_t i, bool emit) {
    cancel::checkpoint();
    const std::string& p = x.rows[i];
    Walked got = walk(p, 0, p.size(),
                      {.mode = Mode::Piece,
                       .emit = emit,
                       .scope = &scope,
                       .controls = Controls::Escaped,
                       .start = start(i),
                       .prefixes = prefixes,
                       .until_data_end = !placed});
    Piece w;
    w.fault = got.fault.has_value();
    w.data_end = got.data_end;
    if (emit && !w.fault) {
      w.dropped = got.plain.dropped();
      if (got.plain.changed()) w.respelled = std::move(got.plain).take();
    }
    return w;
  };
  // The text after the cell data's end tag cut off into the tail; false when
  // a piece before it is refused, or none holds it (the walk of the whole
  // text then says why).
  const auto place_end = [&](const std::vector<Piece>& walked) {
    for (std::size_t i = 0; i < walked.size(); ++i) {
      if (walked[i].fault) return false;
      if (!placed && walked[i].data_end) {
        cut_tail(x, i, *walked[i].data_end);
        return true;
      }
    }
    return placed;
  };
  std::vector<Piece> walked;
  if (x.prefix.empty()) {
    // The pieces are walked on the pool. Respelled ones are held aside until
    // every piece has passed, so that a later fault is found in the text as
    // written; most pieces are plain and hold nothing aside. A piece that
    // holds the cell data's end is respelled up to it.
    walked = pool::map_ordered<Piece>(x.rows.size(), [&](std::size_t i) { return walk_piece(i, true); });
    if (!place_end(walked)) return whole(join_sheet_xml(x));
    walked.resize(x.rows.size());
  } else {
    // Under a prefix every piece is respelled: the text is checked first
    // (its faults are those of the respelling), then each piece is replaced
    // by its respelling as it is made, so that no second copy of the cell
    // data is held.
    const auto checked = pool::map_ordered<Piece>(x.rows.size(), [&](std::size_t i) { return walk_piece(i, false); });
    if (!place_end(checked)) return whole(join_sheet_xml(x));
    walked = pool::map_ordered<Piece>(x.rows.size(), [&](std::size_t i) {
      Piece w = walk_piece(i, true);
      if (w.respelled) replace_piece(x.rows[i], *w.respelled);
      w.respelled.reset();
      return w;
    });
  }

  // The text around the cell data is walked as a part with no rows.
  std::string frame;
  frame.reserve(x.head.size() + x.tail.size());
  frame += x.head;
  frame += x.tail;
  auto plain_frame = plain_part(frame, References::AsRead, Controls::Escaped, prefixes);
  if (!plain_frame) {
    const ooxml::PartFault f = frame_fault_in_part(x, plain_frame.error());
    // A fault in the head comes before any piece's.
    if (f.at < x.head.size()) return err(ooxml::fault_error(name, f));
    return whole(join_sheet_xml(x));
  }
  if (plain_frame->changed()) {
    const std::string_view f = plain_frame->view();
    const auto data = cell_data_start(f);
    if (!data || !*data) return whole(join_sheet_xml(x));  // not reached: the head held the tag
    x.head.assign(f.substr(0, (*data)->end));
    x.tail.assign(f.substr((*data)->end));
  }
  x.dropped = plain_frame->dropped();
  for (std::size_t i = 0; i < walked.size(); ++i) {
    if (walked[i].respelled) x.rows[i] = std::move(*walked[i].respelled);
    x.dropped.insert(x.dropped.end(), walked[i].dropped.begin(), walked[i].dropped.end());
  }
  drop_empty_last_pieces(x);
  return Unit{};
}

std::size_t SheetXml::size() const {
  std::size_t n = head.size() + tail.size();
  for (const std::string& p : rows) n += p.size();
  return n;
}

bool SheetXml::rows_empty() const {
  return std::all_of(rows.begin(), rows.end(), [](const std::string& p) { return p.empty(); });
}

SheetXml split_sheet_xml(std::string_view part, std::size_t piece) {
  SheetXml x;
  Splitter split(x, piece);
  split.feed(part, true);
  if (x.data != SheetXml::Data::Open) return x;
  // The cell data ends where the walk of its pieces meets its end tag.
  for (std::size_t i = 0; i < x.rows.size(); ++i)
    if (const auto d = data_end_in(x.rows[i], split.scope(), i == 0)) {
      cut_tail(x, i, *d);
      drop_empty_last_pieces(x);
      return x;
    }
  // Cell data that does not close, or text a parser refuses: the whole part
  // is head, for the walk of the whole text to read.
  x.head = join_sheet_xml(x);
  x.rows.clear();
  x.tail.clear();
  x.data = SheetXml::Data::None;
  return x;
}

std::string join_sheet_xml(const SheetXml& x) {
  std::string out;
  out.reserve(x.size());
  out += x.head;
  for (const std::string& p : x.rows) out += p;
  out += x.tail;
  return out;
}

Result<std::optional<SheetXml>, ooxml::TurboError> read_sheet_xml(const package::WorkbookArchive& archive,
                                                                 std::string_view name, std::size_t piece) {
  const auto it = archive.entries.find(std::string(name));
  if (it == archive.entries.end()) return std::optional<SheetXml>();
  auto entry = package::located(archive.data(), it->second);
  if (!entry) return err(std::move(entry).error());
  auto opened = package::EntryStream::open(name, *entry);
  if (!opened) return err(std::move(opened).error());
  package::EntryStream stream = std::move(opened).value();
  SheetXml x;
  std::optional<Splitter> split;
  std::string chunk;
  while (true) {
    cancel::checkpoint();
    auto more = stream.read(chunk, kReadChunk);
    if (!more) return err(std::move(more).error());
    // The prefix the part's namespace is spelled under is read off the
    // prolog and the root's start tag, which lie in the part's first bytes.
    if (!split) {
      if (*more && chunk.size() < kProbe) continue;  // gathering the first bytes
      x.prefix = ooxml::xmlwalk::spelling_prefix(chunk);
      split.emplace(x, piece);
    }
    split->feed(chunk, !*more);
    chunk.clear();
    if (!*more) break;
  }
  if (auto plain = respell_sheet_xml(x, name, piece); !plain) return err(std::move(plain).error());
  if (auto fault = sheet_xml_fault(x, name)) return err(std::move(*fault));
  return std::optional<SheetXml>(std::move(x));
}

write::ZipEntry deflate_sheet_xml(std::string_view name, SheetXml&& x, int level) {
  write::TextDeflater d(level);
  std::string scratch;
  const auto put = [&](std::string& text) {
    cancel::checkpoint();
    if (x.prefix.empty()) {
      write::text_deflater_write(d, text);
    } else {
      scratch.clear();
      append_prefixed(text, x.prefix, scratch);
      write::text_deflater_write(d, scratch);
    }
    std::string().swap(text);  // each piece is freed once it is compressed
  };
  put(x.head);
  for (std::string& p : x.rows) put(p);
  put(x.tail);
  return write::make_zip_entry_deflated(name, std::move(d));
}

}  // namespace movir::edit
