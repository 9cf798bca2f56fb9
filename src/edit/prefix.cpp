#include "edit/prefix.h"

#include <algorithm>

#include "ooxml/xml.h"

namespace movir::edit {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
using ooxml::xml::is_name_end;

// What ends the construct that begins at `lt` ("<!--", "<![CDATA[", "<?",
// "<!DOCTYPE"), or empty for an element tag.
std::string_view terminator(std::string_view text, std::size_t lt) {
  const std::string_view rest = text.substr(lt);
  if (rest.starts_with("<!--")) return "-->";
  if (rest.starts_with("<![CDATA[")) return "]]>";
  if (rest.starts_with("<?")) return "?>";
  if (rest.starts_with("<!")) return ">";
  return {};
}

// Longest lookahead a decision at a "<" needs.
constexpr std::size_t kLookahead = 64;  // "<![CDATA[", and a prefix with its ":"

}  // namespace

std::string spreadsheetml_prefix(std::string_view part) { return ooxml::xml::detail::spreadsheetml_prefix(part); }

void Unprefixer::feed(std::string_view piece, bool last, std::string& out) {
  std::string joined;
  std::string_view text = piece;
  if (!held_.empty()) {
    joined = std::move(held_);
    held_.clear();
    joined.append(piece);
    text = joined;
  }
  const std::size_t need = prefix_.size() + 2 > kLookahead ? prefix_.size() + 2 : kLookahead;
  // Constructs beginning at or after `limit` wait for the next piece, where
  // the bytes they need are known.
  const std::size_t limit = last || text.size() < need ? (last ? text.size() : 0) : text.size() - need;
  std::size_t pos = 0, copied = 0;
  while (pos < text.size()) {
    if (!skip_until_.empty()) {
      const std::size_t end = text.find(skip_until_, pos);
      if (end == npos) {
        pos = last ? text.size() : std::max(limit, pos);
        break;
      }
      pos = end + skip_until_.size();
      skip_until_ = {};
      continue;
    }
    const std::size_t lt = text.find('<', pos);
    if (lt == npos || lt >= limit) {
      pos = lt == npos ? text.size() : lt;
      if (lt != npos && last) pos = text.size();
      break;
    }
    if (const std::string_view t = terminator(text, lt); !t.empty()) {
      skip_until_ = t;
      pos = lt + 1;
      continue;
    }
    std::size_t name = lt + 1;
    if (name < text.size() && text[name] == '/') ++name;
    if (text.compare(name, prefix_.size(), prefix_) == 0 && name + prefix_.size() < text.size() &&
        text[name + prefix_.size()] == ':') {
      out.append(text.substr(copied, name - copied));
      copied = pos = name + prefix_.size() + 1;
      continue;
    }
    if (name < text.size() && is_name_start(text[name])) {
      std::size_t end = name;
      while (end < text.size() && !is_name_end(text[end]) && text[end] != ':') ++end;
      if (end >= text.size() || text[end] != ':') mixed_ = true;
    }
    pos = lt + 1;
  }
  out.append(text.substr(copied, pos - copied));
  if (pos < text.size()) held_.assign(text.substr(pos));
}

bool unprefix_text(std::string_view text, std::string_view prefix, std::string& out) {
  Unprefixer u{std::string(prefix)};
  std::string result;
  result.reserve(text.size());
  u.feed(text, true, result);
  if (u.mixed()) return false;
  out = std::move(result);
  return true;
}

void append_prefixed(std::string_view text, std::string_view prefix, std::string& out) {
  std::size_t pos = 0, copied = 0;
  while (true) {
    const std::size_t lt = text.find('<', pos);
    if (lt == npos) break;
    if (const std::string_view t = terminator(text, lt); !t.empty()) {
      const std::size_t end = text.find(t, lt + 2);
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
    out.append(text.substr(copied, name - copied));
    out.append(prefix);
    out += ':';
    copied = name;
  }
  out.append(text.substr(copied));
}

}  // namespace movir::edit
