/*
 * Puts a namespace prefix on XML text in one forward pass, inserting it after the "<" or "</" of
 * unprefixed element names and copying the stretches between unchanged.
 */
#include "edit/prefix.h"

#include "ooxml/xml.h"

namespace movir::edit {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_name_start(char c) {
  // Bytes from 0x80 belong to UTF-8 names; the cast matters where char is signed.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
using ooxml::xml::is_name_end;

// What ends the construct that begins at `lt` ("<!--", "<![CDATA[", "<?",
// "<!DOCTYPE"), or empty for an element tag.
std::string_view terminator(std::string_view text, std::size_t lt) {
  const std::string_view rest = text.substr(lt);
  // Tested before "<!", which also matches comments and CDATA, whose text may hold ">".
  if (rest.starts_with("<!--")) return "-->";
  if (rest.starts_with("<![CDATA[")) return "]]>";
  if (rest.starts_with("<?")) return "?>";
  if (rest.starts_with("<!")) return ">";
  return {};
}

}  // namespace

void append_prefixed(std::string_view text, std::string_view prefix, std::string& out) {
  std::size_t pos = 0, copied = 0;
  while (true) {
    const std::size_t lt = text.find('<', pos);
    if (lt == npos) break;
    if (const std::string_view t = terminator(text, lt); !t.empty()) {
      const std::size_t end = text.find(t, lt + 2);
      // An unclosed construct runs to the end; `copied` stays put, so the skipped text goes out
      // with the next append.
      pos = end == npos ? text.size() : end + t.size();
      continue;
    }
    std::size_t name = lt + 1;
    if (name < text.size() && text[name] == '/') ++name;
    pos = lt + 1;
    if (name >= text.size() || !is_name_start(text[name])) continue;
    std::size_t end = name;
    while (end < text.size() && !is_name_end(text[end]) && text[end] != ':') ++end;
    if (end < text.size() && text[end] == ':') continue;  // a prefix of its own
    // With prefix x, "<a></a>" goes out as "<" x: "a></" x: "a>".
    out.append(text.substr(copied, name - copied));
    out.append(prefix);
    out += ':';
    copied = name;
  }
  out.append(text.substr(copied));
}

}  // namespace movir::edit
