#include "edit/storedtext.h"

#include <cstring>

#include "ooxml/decode.h"
#include "ooxml/xmlwrite.h"

namespace movir::edit {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Whether content needs reading at all: most texts hold no reference, no
// markup and no line end.
bool is_plain(std::string_view content) {
  for (const char c : content)
    if (c == '&' || c == '<' || c == '\r') return false;
  return true;
}

// Appends a section's text with its line ends normalised (CR LF and a lone
// CR read LF), as a parser reads every text.
void append_section(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
}

}  // namespace

std::optional<StoredText> StoredText::read(std::string_view content) {
  StoredText f;
  if (is_plain(content)) {
    f.plain_ = content;
    return f;
  }
  f.decoded_ = true;
  std::string scratch;
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t lt = content.find('<', pos);
    const std::size_t stop = lt == npos ? content.size() : lt;
    if (stop > pos) f.text_.append(ooxml::decode_element_text(content.substr(pos, stop - pos), scratch).view());
    if (lt == npos) break;
    const std::string_view rest = content.substr(lt);
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t close = content.find("]]>", lt + 9);
      if (close == npos) return std::nullopt;
      append_section(f.text_, content.substr(lt + 9, close - lt - 9));
      pos = close + 3;
    } else if (rest.starts_with("<!--") || rest.starts_with("<?")) {
      const std::string_view end = rest[1] == '!' ? "-->" : "?>";
      const std::size_t close = content.find(end, lt + 2);
      if (close == npos) return std::nullopt;
      pos = close + end.size();
      f.asides_.append(content.substr(lt, pos - lt));
    } else {
      return std::nullopt;  // an element: no formula text
    }
  }
  return f;
}

std::string StoredText::write(std::string_view text) const {
  std::string out;
  out.reserve(text.size() + asides_.size() + 8);
  ooxml::escape_formula_text(out, text);
  out += asides_;
  return out;
}

}  // namespace movir::edit
