#include "ooxml/closure.h"

#include <cstring>

#include "ooxml/bytefind.h"
#include "ooxml/xml.h"

namespace movir::ooxml {

namespace {

constexpr std::size_t npos = std::string_view::npos;

PartFault cut_at(std::uint64_t size, std::string what) { return PartFault{size, true, std::move(what)}; }

}  // namespace

PartFault unclosed(std::string_view name, std::uint64_t at, std::uint64_t size) {
  return PartFault{at, at >= size, "<" + std::string(name) + "> is not closed"};
}

TurboError fault_error(std::string_view part, const PartFault& fault, std::uint64_t origin) {
  if (fault.unsaveable)
    return TurboError::format(std::string(part) + ": at byte " + std::to_string(origin + fault.at) + ", " + fault.what +
                              ", which a save cannot keep");
  return TurboError::format(std::string(part) + (fault.cut ? " is cut at byte " : " is broken at byte ") +
                            std::to_string(origin + fault.at) + " (" + fault.what + ")");
}

bool utf16_text(std::string_view text) {
  if (text.size() < 2) return false;
  const auto a = static_cast<unsigned char>(text[0]), b = static_cast<unsigned char>(text[1]);
  return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF) || (a == '<' && b == 0) || (a == 0 && b == '<');
}

std::optional<PartFault> cut_declaration(std::string_view text, std::size_t lt) {
  const std::size_t first = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  if (lt != first || text.compare(lt, 2, "<?") != 0) return std::nullopt;
  // The instruction's name as far as it goes: a name that is "xml" or could
  // still become it, followed by neither a blank nor "?>", is a declaration
  // cut short, as a parser reads it there.
  std::size_t k = lt + 2;
  while (k < text.size() && k - lt - 2 < 3 && text[k] == "xml"[k - lt - 2]) ++k;
  if (k < text.size()) {
    const auto c = static_cast<unsigned char>(text[k]);
    const bool name_goes_on = static_cast<unsigned>((c | 0x20) - 'a') < 26u || static_cast<unsigned>(c - '0') < 10u ||
                              c == '_' || c == ':' || c == '-' || c == '.' || c >= 0x80;
    if (name_goes_on) return std::nullopt;  // another instruction ("<?xml-stylesheet ...")
  }
  if (k >= text.size()) return cut_at(text.size(), std::string(kDeclarationNotClosed));
  if (text.compare(k, 2, "?>") == 0) return std::nullopt;
  if (!xml::is_space(text[k])) return PartFault{k, false, std::string(kDeclarationNotClosed)};
  // A declaration, or what is left of one: its pseudo-attributes hold no
  // '<', so one there means it was cut short and took in the text after it.
  const std::size_t end = text.find("?>", k);
  const std::size_t inner = bytes::find_byte(text, '<', k, end == npos ? text.size() : end);
  if (inner != npos) return PartFault{inner, false, std::string(kDeclarationNotClosed)};
  if (end == npos) return cut_at(text.size(), std::string(kDeclarationNotClosed));
  return std::nullopt;
}

Result<RootTag, PartFault> read_root_tag(std::string_view text) {
  if (utf16_text(text)) return err(PartFault{0, false, std::string(kUtf16)});
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = bytes::find_byte(text, '<', pos, text.size());
    if (lt == npos || lt + 1 >= text.size()) return err(cut_at(text.size(), "no root element"));
    const char c = text[lt + 1];
    if (c == '?') {
      if (auto cut = cut_declaration(text, lt)) return err(std::move(*cut));
      // An instruction ends at "?>". The declaration's pseudo-attributes
      // hold no '<': one there means it was cut short and took in the
      // root's start tag.
      const std::size_t end = text.find("?>", lt + 2);
      const bool declaration = text.compare(lt, 5, "<?xml") == 0 && lt + 5 < text.size() && xml::is_space(text[lt + 5]);
      if (declaration) {
        const std::size_t inner = bytes::find_byte(text, '<', lt + 1, end == npos ? text.size() : end);
        if (inner != npos) return err(PartFault{inner, false, std::string(kDeclarationNotClosed)});
      }
      if (end == npos) return err(cut_at(text.size(), "no root element"));
      pos = end + 2;
      continue;
    }
    if (c == '!') {
      const bool comment = text.compare(lt, 4, "<!--") == 0;
      const std::size_t end = comment ? text.find("-->", lt + 4) : bytes::find_byte(text, '>', lt, text.size());
      if (end == npos) return err(cut_at(text.size(), "no root element"));
      pos = end + (comment ? 3 : 1);
      continue;
    }
    RootTag tag;
    tag.lt = lt;
    std::size_t i = lt + 1;
    while (i < text.size() && !xml::is_name_end(text[i])) ++i;
    tag.name = text.substr(lt + 1, i - lt - 1);
    if (tag.name.empty() || tag.name.front() == '/') {
      if (i >= text.size()) return err(cut_at(text.size(), "no root element"));
      return err(PartFault{lt, false, "no root element"});
    }
    // The start tag ends at the first '>' outside a quoted value.
    char quote = 0;
    for (; i < text.size(); ++i) {
      const char b = text[i];
      if (quote) {
        if (b == quote) quote = 0;
      } else if (b == '"' || b == '\'') {
        quote = b;
      } else if (b == '>') {
        tag.end = i + 1;
        tag.self_closing = text[i - 1] == '/';
        return tag;
      }
    }
    return err(unclosed(tag.name, text.size(), text.size()));
  }
}

Result<std::size_t, PartFault> root_end_tag(std::string_view text, std::size_t from, std::string_view name) {
  // The end tag is searched from the end. What follows it is not read by
  // any reader, so bytes there (padding some writers leave) lose nothing and
  // are not refused.
  std::size_t lt = npos;
  for (std::size_t end = text.size(); end > from;) {
    const void* hit = memrchr(text.data() + from, '<', end - from);
    if (!hit) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const std::size_t after = at + 2 + name.size();
    if (text.compare(at, 2, "</") == 0 && text.compare(at + 2, name.size(), name) == 0 &&
        (after >= text.size() || xml::is_name_end(text[after]))) {
      lt = at;
      break;
    }
    end = at;
  }
  if (lt == npos) return err(unclosed(name, text.size(), text.size()));
  std::size_t gt = lt + 2 + name.size();
  while (gt < text.size() && xml::is_space(text[gt])) ++gt;
  if (gt >= text.size()) return err(unclosed(name, text.size(), text.size()));
  if (text[gt] != '>') return err(unclosed(name, lt, text.size()));
  return lt;
}

std::optional<PartFault> root_fault(std::string_view text) {
  auto root = read_root_tag(text);
  if (!root) return std::move(root).error();
  if (root->self_closing) return std::nullopt;
  auto end = root_end_tag(text, root->end, root->name);
  if (!end) return std::move(end).error();
  return std::nullopt;
}

std::optional<TurboError> check_part_closed(std::string_view part, std::string_view text) {
  if (auto fault = root_fault(text)) return fault_error(part, *fault);
  return std::nullopt;
}

std::size_t end_tag_at(std::string_view text, std::size_t at, std::string_view head) {
  if (text.compare(at, head.size(), head) != 0) return 0;
  std::size_t i = at + head.size();
  while (i < text.size() && xml::is_space(text[i])) ++i;
  return i < text.size() && text[i] == '>' ? i + 1 - at : 0;
}

std::size_t find_end_tag(std::string_view text, std::string_view head, std::size_t from) {
  // memmem, not a search that stops at every '<' of the cell data.
  while (from < text.size()) {
    const void* hit = memmem(text.data() + from, text.size() - from, head.data(), head.size());
    if (!hit) return npos;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (end_tag_at(text, at, head) != 0) return at;
    from = at + 1;
  }
  return npos;
}

std::size_t sheet_data_end_tag(std::string_view text, std::size_t at) {
  return end_tag_at(text, at, kSheetDataEndName);
}


}  // namespace movir::ooxml
