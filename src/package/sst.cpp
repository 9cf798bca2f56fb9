#include "package/sst.h"

#include <cstring>

#include "ooxml/bytefind.h"
#include "ooxml/closure.h"
#include "ooxml/decode.h"
#include "ooxml/xml.h"

namespace movir::package {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

inline std::size_t find_in(std::string_view s, std::string_view needle, std::size_t from, std::size_t end) {
  return bytes::find(s, needle, from, end);
}

inline std::size_t find_byte_in(std::string_view s, char c, std::size_t from, std::size_t end) {
  return bytes::find_byte(s, c, from, end);
}

// After an element-name prefix: the name ends here (space, "/", ">" or the end).
inline bool name_ends(std::string_view s, std::size_t at) {
  return at >= s.size() || xml::is_name_end(s[at]);
}

// The next element named exactly `name` ("<t", "<rPh") in [from, end).
std::size_t find_element(std::string_view s, std::string_view open, std::size_t from, std::size_t end) {
  while (true) {
    const std::size_t at = find_in(s, open, from, end);
    if (at == npos || name_ends(s, at + open.size())) return at;
    from = at + open.size();
  }
}

void append_text(std::string& out, std::string_view raw, std::string& scratch) {
  out.append(decode_escaped_text(raw, scratch).view());
}

}  // namespace

void append_item_text(std::string_view s, std::size_t pos, std::size_t end, std::string& out, std::string& scratch) {
  std::size_t phonetic = find_element(s, "<rPh", pos, end);
  while (true) {
    const std::size_t t = find_element(s, "<t", pos, end);
    if (t == npos) return;
    if (phonetic != npos && phonetic < t) {
      // Skip the reading: everything up to the phonetic run's close tag.
      const std::size_t gt = find_byte_in(s, '>', phonetic, end);
      if (gt == npos) return;
      if (s[gt - 1] != '/') {
        const std::size_t close = find_in(s, "</rPh>", gt, end);
        if (close == npos) return;
        pos = close + 6;
      } else {
        pos = gt + 1;
      }
      phonetic = find_element(s, "<rPh", pos, end);
      continue;
    }
    const std::size_t gt = find_byte_in(s, '>', t + 2, end);
    if (gt == npos) return;
    if (s[gt - 1] == '/') {
      pos = gt + 1;
      continue;
    }
    const std::size_t close = find_in(s, "</t>", gt + 1, end);
    if (close == npos) {
      append_text(out, s.substr(gt + 1, end - gt - 1), scratch);
      return;
    }
    append_text(out, s.substr(gt + 1, close - gt - 1), scratch);
    pos = close + 4;
  }
}

Result<SharedStrings, ooxml::TurboError> scan_shared_strings(std::string_view s, std::string_view part_name) {
  auto root = ooxml::read_root_tag(s);
  if (!root) return err(ooxml::fault_error(part_name, root.error()));
  SharedStrings out;
  // Decoded texts never outgrow the markup they come from: reserving the
  // part's size means no regrowth, so a part of one huge text is never held
  // three times over while it is copied to a larger buffer. Pages that stay
  // unwritten cost address space, not memory.
  out.text.reserve(s.size());
  std::string scratch;
  std::size_t pos = s.find("<sst");
  if (pos == npos) pos = 0;
  while (true) {
    const std::size_t si = find_element(s, "<si", pos, s.size());
    if (si == npos) break;
    const std::size_t gt = find_byte_in(s, '>', si + 3, s.size());
    if (gt == npos) return err(ooxml::fault_error(part_name, ooxml::unclosed("si", s.size(), s.size())));
    if (s[gt - 1] == '/') {
      out.offsets.push_back(out.text.size());
      pos = gt + 1;
      continue;
    }
    const std::size_t close = find_in(s, "</si>", gt + 1, s.size());
    if (close == npos) {
      // Broken where the root's end tag stands, else cut.
      auto end = ooxml::root_end_tag(s, gt + 1, root->name);
      return err(ooxml::fault_error(part_name, ooxml::unclosed("si", end ? *end : s.size(), s.size())));
    }
    append_item_text(s, gt + 1, close, out.text, scratch);
    out.offsets.push_back(out.text.size());
    pos = close + 5;
  }
  if (auto fault = ooxml::root_fault(s)) return err(ooxml::fault_error(part_name, *fault));
  return out;
}

}  // namespace movir::package
