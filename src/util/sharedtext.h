// Immutable text held once and shared by the records that name it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace movir {

// Immutable text held once and shared by copies: many records naming one
// text (the cell formats of one number format, the hyperlinks of one target)
// must not each hold a copy of it, or a small file could name one long text
// millions of times.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}
  std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  // The text as a C string (it ends at its first NUL, if it holds one).
  const char* c_str() const { return text_ ? text_->c_str() : ""; }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return view().size(); }
  // Equal for copies of one text (null for the empty default).
  const void* identity() const { return text_.get(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }

 private:
  std::shared_ptr<const std::string> text_;
};

}  // namespace movir
