// ENCODEURL: a value's text percent-encoded for a URL's path or query.
#include <string>

#include "calc/coerce.h"
#include "calc/registry.h"

namespace movir::calc {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

CalcResult fn_encodeurl(const EvalContext& ctx, std::span<const Arg> args) {
  CalcResult r = arg_value(args[0], ctx);
  if (!r) return r.error();
  auto text = value_to_text(r.value());
  if (!text) return text.error();
  // Measure first: the output is ASCII, one character per byte, and must
  // fit the text limit before anything is built.
  std::uint64_t length = 0;
  for (unsigned char c : *text) length += unreserved(c) ? 1 : 3;
  if (!text_fits(length)) return ErrorCode::Value;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(length);
  for (unsigned char c : *text) {
    if (unreserved(c)) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return Value::text(out);
}

const FunctionSpec kEncodeUrl = {.name = "ENCODEURL", .handler = fn_encodeurl, .min_args = 1, .max_args = 1};

}  // namespace

void register_web_function(FunctionMap& map) { insert_function(map, kEncodeUrl); }

}  // namespace movir::calc
