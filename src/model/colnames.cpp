/*
 * Turns a header cell's value into the text that names a table column, choosing by the value's
 * kind and, for a formula, by the kind of its cached result.
 */
#include "model/colnames.h"

#include "ooxml/xmlwrite.h"

namespace movir::model {

namespace {

std::string compact(double v) {
  std::string n;
  ooxml::write_compact_number(n, v);
  return n;
}

}  // namespace

std::string header_text(const CellValue& v, bool cached) {
  switch (v.kind) {
    case CellValue::Kind::Text: return v.text;
    case CellValue::Kind::RichText: {
      std::string joined;
      for (const RichRun& r : v.runs()) joined += r.text;
      return joined;
    }
    case CellValue::Kind::Number: return compact(v.number);
    case CellValue::Kind::Bool: return v.boolean ? "TRUE" : "FALSE";
    case CellValue::Kind::Formula: {
      const auto& value = v.cached();
      // `cached` is tested before the value, so with it false a formula names no column even when
      // a result is stored.
      if (!cached || !value) return {};
      switch (value->kind) {
        case CachedValue::Kind::Str: return value->text;
        case CachedValue::Kind::Number: return compact(value->number);
        case CachedValue::Kind::Bool: return value->boolean ? "TRUE" : "FALSE";
        default: return {};
      }
    }
    default: return {};
  }
}

}  // namespace movir::model
