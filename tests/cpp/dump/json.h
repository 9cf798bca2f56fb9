// A tiny JSON writer for the dump program's output.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace dump {

// Appends to one string and places commas by itself: each value or opening bracket passes through
// sep() first. Nesting is not checked, so callers must balance begin and end calls and follow each
// key with one value. For example begin_obj, key("a"), num(1), key("b"), num(2), end_obj gives
// {"a":1,"b":2}.
class Json {
 public:
  Json& raw(std::string_view s) {
    sep();
    out_ += s;
    return *this;
  }
  Json& str(std::string_view s) {
    sep();
    out_ += '"';
    for (unsigned char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out_ += buf;
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
    out_ += '"';
    return *this;
  }
  Json& opt(const std::optional<std::string>& s) { return s ? str(*s) : raw("null"); }
  template <class T>
  Json& opt_num(const std::optional<T>& v) {
    return v ? num(*v) : raw("null");
  }
  Json& num(double v) {
    // printf's spellings of these values vary, and strict JSON has none; Python's json module
    // accepts these three words.
    if (std::isnan(v)) return raw("NaN");
    if (std::isinf(v)) return raw(v > 0 ? "Infinity" : "-Infinity");
    char buf[40];
    // Seventeen significant digits let a finite double be read back exactly; 0.1 prints as
    // 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return raw(buf);
  }
  Json& num(std::uint64_t v) { return raw(std::to_string(v)); }
  Json& num(std::int64_t v) { return raw(std::to_string(v)); }
  Json& num(std::uint32_t v) { return raw(std::to_string(v)); }
  Json& num(int v) { return raw(std::to_string(v)); }
  Json& boolean(bool b) { return raw(b ? "true" : "false"); }
  Json& key(std::string_view k) {
    str(k);
    out_ += ':';
    // The value after the colon must not get a comma.
    fresh_ = true;
    return *this;
  }
  Json& begin_obj() { return open('{'); }
  Json& end_obj() { return close('}'); }
  Json& begin_arr() { return open('['); }
  Json& end_arr() { return close(']'); }
  const std::string& text() const { return out_; }

 private:
  void sep() {
    if (!fresh_) out_ += ',';
    fresh_ = false;
  }
  Json& open(char c) {
    sep();
    out_ += c;
    fresh_ = true;
    return *this;
  }
  Json& close(char c) {
    out_ += c;
    // What follows a closed container needs a comma, even if the container was empty.
    fresh_ = false;
    return *this;
  }
  std::string out_;
  // True when the next item needs no comma: at the start, after an opening bracket and after a
  // key.
  bool fresh_ = true;
};

}  // namespace dump
