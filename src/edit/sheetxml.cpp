#include "edit/sheetxml.h"

#include <algorithm>

#include "edit/prefix.h"

#include "ooxml/cellwalk.h"
#include "ooxml/closure.h"
#include "ooxml/xmltext.h"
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

// The name `local` under `prefix` ("x:row"), or alone when there is none.
std::string qualified(std::string_view prefix, std::string_view local) {
  return prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
}

// Places a part's text, arriving in order, into a SheetXml. The part's
// SpreadsheetML is written under `prefix` (none when empty): its rows and its
// cell data are found under it.
class Splitter {
 public:
  Splitter(SheetXml& x, std::size_t piece, std::string_view prefix)
      : x_(x), piece_(std::max<std::size_t>(piece, 1)), data_name_(qualified(prefix, "sheetData")),
        row_end_("</" + qualified(prefix, "row") + ">"), data_end_("</" + data_name_ + ">") {}

  // Whether the sheet data started but never closed.
  bool unclosed() const { return unclosed_; }

  void feed(std::string_view text, bool last) {
    pending_.append(text);
    while (true) {
      if (state_ == State::Head && !place_head(last)) return;
      if (state_ == State::Rows && !place_rows(last)) return;
      if (state_ == State::Tail) {
        x_.tail.append(pending_);
        pending_.clear();
        return;
      }
    }
  }

 private:
  enum class State { Head, Rows, Tail };

  // False while the sheet data's start tag has not arrived whole.
  bool place_head(bool last) {
    auto tag = ooxml::find_tag(pending_, data_name_, scan_);
    std::size_t gt = tag ? pending_.find('>', *tag) : npos;
    // A "<sheetData" inside a comment, a section or an instruction is none:
    // the search goes on past it.
    while (gt != npos && !starts_cell_data(gt + 1)) {
      tag = ooxml::find_tag(pending_, data_name_, *tag + 1);
      gt = tag ? pending_.find('>', *tag) : npos;
    }
    if (gt == npos) {
      if (last) {
        // No sheet data: the whole part is head.
        x_.data = SheetXml::Data::None;
        x_.head = std::move(pending_);
        pending_.clear();
        state_ = State::Tail;
        return true;
      }
      scan_ = tag ? *tag : (pending_.size() > data_name_.size() + 7 ? pending_.size() - data_name_.size() - 7 : 0);
      return false;
    }
    x_.head.assign(pending_, 0, gt + 1);
    pending_.erase(0, gt + 1);
    scan_ = 0;
    if (x_.head[gt - 1] == '/') {
      x_.data = SheetXml::Data::Empty;
      state_ = State::Tail;
    } else {
      x_.data = SheetXml::Data::Open;
      state_ = State::Rows;
    }
    return true;
  }

  // False while the end of the sheet data has not arrived.
  bool place_rows(bool last) {
    const std::size_t close = pending_.find(data_end_, scan_);
    const std::size_t rows_end = close == npos ? pending_.size() : close;
    // Whole pieces of at least `piece_` bytes, each ending with a row's end.
    std::size_t from = 0;
    while (rows_end - from > piece_) {
      const std::size_t start = std::max(from + piece_ - std::min(piece_, row_end_.size()), row_scan_);
      const std::size_t at = pending_.find(row_end_, start);
      if (at == npos || at + row_end_.size() > rows_end) {
        // No row ends in what has arrived: the next search starts where
        // this one gave up, not from the piece's start again.
        row_scan_ = std::max(start, rows_end >= row_end_.size() ? rows_end - row_end_.size() + 1 : 0);
        break;
      }
      x_.rows.emplace_back(pending_, from, at + row_end_.size() - from);
      from = at + row_end_.size();
    }
    if (close != npos) {
      if (rows_end > from) x_.rows.emplace_back(pending_, from, rows_end - from);
      pending_.erase(0, rows_end);
      scan_ = 0;
      state_ = State::Tail;
      return true;
    }
    pending_.erase(0, from);
    row_scan_ -= std::min(row_scan_, from);
    if (last) {
      // Sheet data that does not close: nothing to walk, the part as it came
      // (a reader refuses it: sheet_xml_fault).
      unclosed_ = true;
      std::string whole = std::move(x_.head);
      for (std::string& p : x_.rows) whole += p;
      whole += pending_;
      x_.rows.clear();
      x_.head = std::move(whole);
      x_.data = SheetXml::Data::None;
      pending_.clear();
      state_ = State::Tail;
      return true;
    }
    scan_ = pending_.size() >= data_end_.size() ? pending_.size() - data_end_.size() + 1 : 0;
    return false;
  }

  // Whether the start tag that ends at pending_[end] is the cell data's, as
  // a parser reads the text before it. Text the parser refuses there is
  // taken as it stands: the walk of the whole part refuses it.
  bool starts_cell_data(std::size_t end) const {
    auto start = ooxml::sheettext::cell_data_start(std::string_view(pending_).substr(0, end));
    if (!start) return !start.error().cut;
    return !*start || (*start)->end == end;
  }

  SheetXml& x_;
  std::size_t piece_;
  std::string data_name_, row_end_, data_end_;
  State state_ = State::Head;
  std::string pending_;
  std::size_t scan_ = 0;      // where the next search in `pending_` starts
  std::size_t row_scan_ = 0;  // where the next search for a row's end starts
  bool unclosed_ = false;
};

// The format error of a part read into pieces whose root element or sheet
// data does not close, as the whole-text readers give it: rows past a cut
// would otherwise be missing from the saved part without a word.
std::optional<ooxml::TurboError> sheet_xml_fault(const SheetXml& x, bool unclosed, std::string_view name) {
  if (unclosed || x.data == SheetXml::Data::None) {
    // The whole part is the head, walked whole already: what is left is a
    // cell data start tag without an end tag.
    if (auto span = ooxml::cellwalk::locate(x.head); !span) return ooxml::fault_error(name, span.error());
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

}  // namespace

Result<ooxml::sheettext::PlainText, ooxml::TurboError> plain_sheet_text(std::string_view part, std::string_view name,
                                                                        ooxml::sheettext::Prefixes prefixes) {
  using namespace ooxml::sheettext;
  using namespace ooxml::xmlwalk;
  auto plain = plain_part(part, References::AsRead, Controls::Escaped, prefixes);
  if (!plain) return err(ooxml::fault_error(name, plain.error()));
  // Cells past a cut would be lost.
  if (auto span = ooxml::cellwalk::locate(plain->view()); !span)
    return err(ooxml::fault_error(name, span.error()));
  return std::move(*plain);
}

Result<Unit, ooxml::TurboError> respell_sheet_xml(SheetXml& x, std::string_view name, std::size_t piece) {
  using namespace ooxml::sheettext;
  using namespace ooxml::xmlwalk;
  const Prefixes prefixes = x.prefix.empty() ? Prefixes::Sound : Prefixes::Dropped;
  // The whole text walked at once, and split again when respelled: for a
  // part whose sheet data could not be delimited in its own spelling, and
  // for a fault in a piece, which may come from a cut that a comment or a
  // section hid ("</row>" inside one), or stand behind an earlier fault.
  const auto whole = [&](const std::string& text) -> Result<Unit, ooxml::TurboError> {
    auto plain = plain_part(text, References::AsRead, Controls::Escaped, prefixes);
    if (!plain) return err(ooxml::fault_error(name, plain.error()));
    if (!plain->changed()) return Unit{};
    std::string prefix = std::move(x.prefix);
    std::vector<DroppedAttribute> dropped = plain->dropped();
    x = split_sheet_xml(std::move(*plain).take(), piece);
    x.prefix = std::move(prefix);
    x.dropped = std::move(dropped);
    return Unit{};
  };
  if (x.data == SheetXml::Data::None) return whole(x.head);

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
  // A piece cannot see the prefixes declared around the cell data.
  const Namespaces scope = cell_data_namespaces(x.head);
  // The first piece begins where the cell data does.
  const auto start = [](std::size_t i) { return i == 0 ? Start::CellData : Start::Row; };
  struct Walked {
    bool fault = false;
    std::optional<std::string> respelled;
    std::vector<DroppedAttribute> dropped;
  };
  const auto walk = [&](std::size_t i) {
    cancel::checkpoint();
    const std::string& p = x.rows[i];
    auto plain = plain_cell_data(p, 0, p.size(), &scope, Controls::Escaped, start(i), prefixes);
    Walked w;
    if (!plain) {
      w.fault = true;
    } else {
      w.dropped = plain->dropped();
      if (plain->changed()) w.respelled = std::move(*plain).take();
    }
    return w;
  };
  std::vector<Walked> walked;
  if (x.prefix.empty()) {
    // The pieces are walked on the pool. Respelled ones are held aside until
    // every piece has passed, so that a later fault is found in the text as
    // written; most pieces are plain and hold nothing aside.
    walked = pool::map_ordered<Walked>(x.rows.size(), walk);
    for (const Walked& w : walked)
      if (w.fault) return whole(join_sheet_xml(x));
  } else {
    // Under a prefix every piece is respelled: the text is checked first
    // (its faults are those of the respelling), then each piece is replaced
    // by its respelling as it is made, so that no second copy of the cell
    // data is held.
    const auto faults = pool::map_ordered<bool>(x.rows.size(), [&](std::size_t i) {
      cancel::checkpoint();
      const std::string& p = x.rows[i];
      return cell_data_fault(p, 0, p.size(), &scope, start(i)).has_value();
    });
    for (const bool f : faults)
      if (f) return whole(join_sheet_xml(x));
    walked = pool::map_ordered<Walked>(x.rows.size(), [&](std::size_t i) {
      Walked w = walk(i);
      if (w.respelled) replace_piece(x.rows[i], *w.respelled);
      w.respelled.reset();
      return w;
    });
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

SheetXml split_sheet_xml(std::string_view part, std::size_t piece, std::string_view prefix) {
  SheetXml x;
  Splitter(x, piece, prefix).feed(part, true);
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
    // The prefix is read off the root element, whose start tag lies in the
    // part's first bytes; the rows are cut at their end tags under it.
    if (!split) {
      if (*more && chunk.size() < kProbe) continue;  // gathering the first bytes
      x.prefix = ooxml::xmlwalk::spelling_prefix(chunk);
      split.emplace(x, piece, x.prefix);
    }
    split->feed(chunk, !*more);
    chunk.clear();
    if (!*more) break;
  }
  if (auto plain = respell_sheet_xml(x, name, piece); !plain) return err(std::move(plain).error());
  if (auto fault = sheet_xml_fault(x, split->unclosed() && x.data == SheetXml::Data::None, name))
    return err(std::move(*fault));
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
