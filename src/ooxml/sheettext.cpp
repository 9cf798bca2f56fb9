// Worksheet text walked by the tokenizer with the worksheet's rules.
#include "ooxml/sheettext.h"

namespace movir::ooxml::sheettext {

namespace {

using xmlwalk::Mode;

Result<PlainText, PartFault> plain(xmlwalk::Walked&& w) {
  if (w.fault) return err(std::move(*w.fault));
  return std::move(w.plain);
}

}  // namespace

std::optional<PartFault> part_fault(std::string_view part) {
  return xmlwalk::walk(part, 0, part.size(), {.mode = Mode::Sheet}).fault;
}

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
  if (w.fault) return err(std::move(*w.fault));
  return std::move(w.data_start);
}

}  // namespace movir::ooxml::sheettext
