#include "turbo/meta/props.h"

#include "ooxml/decode.h"
#include "ooxml/xml.h"
#include "util/numparse.h"
#include "util/utf8.h"

namespace movir::turbo {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The start tag beginning at the first occurrence of `needle`: up to its
// first ">", empty when it has none; nullopt when the needle is absent.
std::optional<std::string_view> first_start_tag(std::string_view part, std::string_view needle) {
  const std::size_t at = part.find(needle);
  if (at == npos) return std::nullopt;
  const std::size_t gt = part.find('>', at);
  if (gt == npos) return std::string_view();
  return part.substr(at, gt - at);
}

std::string decoded(std::string_view raw, std::string& scratch) {
  return utf8::lossy(decode_xml_entities(raw, scratch).view());
}

}  // namespace

WorkbookProps parse_workbook_props(std::string_view part) {
  WorkbookProps out;
  std::string scratch;
  if (const auto tag = first_start_tag(part, "<workbookPr")) {
    const auto flag = xml::attr_span(*tag, "date1904");
    out.date1904 = flag && num::flag_any_case(*flag);
    out.code_name = xml::read_attr_str(*tag, "codeName", scratch);
  }
  if (const auto tag = first_start_tag(part, "<calcPr")) {
    if (const auto flag = xml::attr_span(*tag, "fullCalcOnLoad")) out.full_calc_on_load = num::flag_any_case(*flag);
    out.calc_id = xml::read_attr_u32(*tag, "calcId");
  }
  return out;
}

namespace {

// The next occurrence of a needle at or after a position that never moves
// back between calls: a cached hit is searched again only once passed.
class ForwardFind {
 public:
  ForwardFind(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
  std::size_t at_or_after(std::size_t from) {
    if (!searched_ || (at_ != npos && at_ < from)) {
      at_ = text_.find(needle_, from);
      searched_ = true;
    }
    return at_;
  }

 private:
  std::string_view text_, needle_;
  std::size_t at_ = npos;
  bool searched_ = false;
};

}  // namespace

std::optional<std::string> prop_text(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name);
  const std::string colon = ":" + std::string(name);
  const std::string close = "</" + std::string(name);
  std::string scratch;
  // Every search moves forward only, so a part of many near-miss tags is
  // read in one pass rather than once per tag.
  ForwardFind next_open(text, open), next_colon_needle(text, colon), next_colon(text, ":"), next_gt(text, ">"),
      next_close(text, close), next_prefixed(text, colon), next_lt(text, "<");
  std::size_t prefixed_from = 0;  // colon needles before this are known not to close a tag
  std::size_t prev_lt = npos;      // the last "<" before the colon needle being looked at
  std::size_t lt_from = 0;         // where the search for the next "<" resumes
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lt = next_open.at_or_after(pos);
    if (lt == npos) {
      const std::size_t c = next_colon_needle.at_or_after(pos);
      if (c == npos) return std::nullopt;
      const std::size_t back = text.rfind('<', c);
      if (back == npos || back < pos) return std::nullopt;
      lt = back;
    }
    std::size_t name_end;
    if (text.compare(lt + 1, name.size(), name) == 0) {
      name_end = lt + 1 + name.size();
    } else {
      const std::size_t c = next_colon.at_or_after(lt);
      if (c == npos) return std::nullopt;
      if (text.compare(c + 1, name.size(), name) != 0) {
        pos = lt + 1;
        continue;
      }
      name_end = c + 1 + name.size();
    }
    if (name_end < text.size() && text[name_end] != ' ' && text[name_end] != '/' && text[name_end] != '>') {
      pos = lt + 1;
      continue;
    }
    const std::size_t gt = next_gt.at_or_after(lt + 1);
    if (gt == npos) return std::nullopt;
    if (text[gt - 1] == '/') return std::string();
    const std::size_t end = next_close.at_or_after(gt);
    if (end != npos) return decoded(text.substr(gt + 1, end - gt - 1), scratch);
    // A closing tag with another prefix: "</x:name". A needle that did not
    // close an earlier start tag cannot close a later one either (what kept
    // it from doing so still holds), so the search resumes where it stopped.
    std::size_t c = next_prefixed.at_or_after(std::max(prefixed_from, gt));
    while (c != npos) {
      prefixed_from = c + 1;
      for (std::size_t l = next_lt.at_or_after(lt_from); l != npos && l < c; l = next_lt.at_or_after(lt_from)) {
        prev_lt = l;
        lt_from = l + 1;
      }
      const bool after_slash = text[c - 1] == '/' && !(c >= 2 && text[c - 2] == '<');
      if (!after_slash) {
        const std::size_t back = prev_lt;
        if (back != npos && back > gt && back + 1 < text.size() && text[back + 1] == '/')
          return decoded(text.substr(gt + 1, back - gt - 1), scratch);
      }
      c = next_prefixed.at_or_after(c + 1);
    }
    prefixed_from = text.size();
    pos = lt + 1;
  }
  return std::nullopt;
}

CoreProps parse_core_props(std::string_view p) {
  CoreProps c;
  c.title = prop_text(p, "title");
  c.creator = prop_text(p, "creator");
  c.description = prop_text(p, "description");
  c.subject = prop_text(p, "subject");
  c.last_modified_by = prop_text(p, "lastModifiedBy");
  c.created = prop_text(p, "created");
  c.modified = prop_text(p, "modified");
  c.category = prop_text(p, "category");
  c.keywords = prop_text(p, "keywords");
  c.revision = prop_text(p, "revision");
  c.version = prop_text(p, "version");
  c.content_status = prop_text(p, "contentStatus");
  c.language = prop_text(p, "language");
  c.identifier = prop_text(p, "identifier");
  return c;
}

AppProps parse_app_props(std::string_view p) {
  return AppProps{prop_text(p, "Application"), prop_text(p, "AppVersion")};
}

}  // namespace movir::turbo
