// Worksheet text walked by the tokenizer with the worksheet's rules.
#include "ooxml/sheettext.h"

#include "ooxml/cellwalk.h"

namespace movir::ooxml::sheettext {

namespace {

using xmlwalk::Mode;

// A fault wins over whatever was spelled before it: the text is handed on only when the walk met
// none. Taking the walk by rvalue lets the fault or the text be moved out instead of copied.
Result<PlainText, PartFault> plain(xmlwalk::Walked&& w) {
  if (w.fault) return err(std::move(*w.fault));
  return std::move(w.plain);
}

// Both callers go through this one set of options, so the fault reported is the same whether or
// not the text is spelled; only `emit` differs.
xmlwalk::Walked walk_around(std::string_view part, std::size_t data_end, bool emit) {
  return xmlwalk::walk(part, 0, part.size(),
                       {.mode = Mode::Sheet,
                        .emit = emit,
                        .prefixes = Prefixes::Dropped,
                        .skip_data_to = data_end,
                        .drop_asides = true});
}

}  // namespace

Result<Around, PartFault> plain_around(std::string_view part, std::size_t data_end) {
  auto w = walk_around(part, data_end, true);
  if (w.fault) return err(std::move(*w.fault));
  // Size and place are read before `w.plain` is moved from below. They are offsets in the plain
  // spelling, not in `part`, because Around cuts its views from the former.
  const std::size_t size = w.plain.view().size();
  const auto& place = w.plain.cell_data();
  // Without cell data both ends are the full size, so head() is the whole text and tail() is
  // empty.
  const std::size_t head_end = place ? place->lt : size;
  const std::size_t tail_begin = place ? place->end : size;
  return Around(std::move(w.plain), head_end, tail_begin);
}

std::optional<PartFault> around_fault(std::string_view part, std::size_t data_end) {
  return walk_around(part, data_end, false).fault;
}

Result<Around, PartFault> plain_around(std::string_view part) {
  auto data = cellwalk::locate(part);
  if (!data) return err(std::move(data).error());
  if (!*data || (*data)->self_closing) return plain_around(part, std::string_view::npos);
  // The end found by bytes may not be the sheet's own, so a fault met with it is not reported. The
  // walk below, which skips nothing, decides both the text and the fault.
  if (auto around = plain_around(part, (*data)->end)) return around;
  return plain_around(part, std::string_view::npos);
}

std::optional<PartFault> part_fault(std::string_view part) {
  return xmlwalk::walk(part, 0, part.size(), {.mode = Mode::Sheet}).fault;
}

// `from` and `to` bound the walk inside `text` rather than cutting a substring, which keeps fault
// offsets in the caller's text.
std::optional<PartFault> cell_data_fault(std::string_view text, std::size_t from, std::size_t to,
                                         const Namespaces* scope, Start start) {
  return xmlwalk::walk(text, from, to, {.mode = Mode::Piece, .scope = scope, .start = start}).fault;
}

Result<PlainText, PartFault> plain_part(std::string_view part, References refs, Controls controls,
                                       Prefixes prefixes) {
  return plain(xmlwalk::walk(
      part, 0, part.size(),
      {.mode = Mode::Sheet, .emit = true, .refs = refs, .controls = controls, .prefixes = prefixes}));
}

Result<PlainText, PartFault> plain_cell_data(std::string_view text, std::size_t from, std::size_t to,
                                             const Namespaces* scope, Controls controls, Start start,
                                             Prefixes prefixes) {
  return plain(xmlwalk::walk(text, from, to,
                             {.mode = Mode::Piece,
                              .emit = true,
                              .scope = scope,
                              .controls = controls,
                              .start = start,
                              .prefixes = prefixes}));
}

Namespaces cell_data_namespaces(std::string_view head) {
  // A head cut or damaged gives what was read of it.
  return xmlwalk::walk(head, 0, head.size(), {.mode = Mode::Sheet, .stop_at_data = true}).namespaces;
}

Result<std::optional<CellDataStart>, PartFault> cell_data_start(std::string_view text) {
  auto w = xmlwalk::walk(text, 0, text.size(), {.mode = Mode::Sheet, .stop_at_data = true});
  // The fault is tested first, so an empty optional in a successful result means the text was read
  // and holds no cell data.
  if (w.fault) return err(std::move(*w.fault));
  return std::move(w.data_start);
}

}  // namespace movir::ooxml::sheettext
