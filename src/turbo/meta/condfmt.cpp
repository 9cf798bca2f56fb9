/*
 * Pulls conditional formatting rules out of a worksheet's text by searching for literal tag
 * strings, without building an XML tree. parse_conditional_formats finds the groups, read_group
 * the rules in a group, and read_rule_attrs and read_rule_children fill a rule from its start tag
 * and its content. parse_cfvos and parse_colors read the repeated child elements that colour
 * scales and data bars have in common. Text that breaks off is no error: the scan takes what is
 * left, keeps what it found and stops.
 */
#include "turbo/meta/condfmt.h"

#include "ooxml/decode.h"
#include "ooxml/xml.h"
#include "util/numparse.h"
#include "util/utf8.h"

namespace movir::turbo {

using namespace movir::ooxml;

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Start tag of an element whose "<" is at `lt`: up to the first ">" inside
// the span, or to the end of the span when there is none.
struct Tag {
  // Begins with the "<", leaves out the ">" and, in a self-closing tag, ends with the "/".
  std::string_view text;
  // npos when the tag never ends; callers must test it before adding 1 to it.
  std::size_t gt = npos;
  bool self_closing = false;
};

Tag start_tag(std::string_view span, std::size_t lt) {
  Tag t;
  t.gt = span.find('>', lt);
  t.text = span.substr(lt, (t.gt == npos ? span.size() : t.gt) - lt);
  // The npos test has to come first, since the index `gt - 1` is only meaningful for a ">" that
  // was found.
  t.self_closing = t.gt != npos && t.gt > lt && span[t.gt - 1] == '/';
  return t;
}

// An absent attribute gives none, which keeps it distinct from one that is present and false.
std::optional<bool> flag(std::string_view tag, xml::AttrName name) {
  const auto raw = xml::attr_span(tag, name);
  if (!raw) return std::nullopt;
  return num::flag_any_case(*raw);
}

// A missing attribute and one that is not a number both give none.
std::optional<std::int32_t> signed_attr(std::string_view tag, xml::AttrName name) {
  const auto raw = xml::attr_span(tag, name);
  return raw ? num::parse_i32(*raw) : std::nullopt;
}

// Appends the text of each formula in document order. For "<formula>A1&gt;5</formula>" the text
// starts at 9 and the closing tag is found at 16, so the raw text "A1&gt;5" is decoded to "A1>5"
// and the scan goes on at 26.
void read_formulas(std::string_view content, std::vector<std::string>& out, std::string& scratch) {
  constexpr std::string_view open = "<formula";
  constexpr std::string_view close = "</formula>";
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lt = content.find(open, pos);
    if (lt == npos) return;
    const std::size_t after = lt + open.size();
    if (after < content.size()) {
      const char b = content[after];
      if (b != ' ' && b != '/' && b != '>') {  // formula1, formula2, ...
        pos = after;
        continue;
      }
    }
    const Tag tag = start_tag(content, lt);
    if (tag.self_closing) {
      // A self-closing formula adds no entry, whereas an opened and closed one without text adds
      // an empty string.
      pos = tag.gt + 1;
      continue;
    }
    const std::size_t text_start = tag.gt == npos ? content.size() : tag.gt + 1;
    const std::size_t end = content.find(close, text_start);
    const std::string_view raw = content.substr(text_start, (end == npos ? content.size() : end) - text_start);
    // Entities are decoded only after the text is cut out, so a decoded "<" cannot be taken for a
    // tag.
    out.push_back(utf8::lossy(decode_xml_entities(raw, scratch).view()));
    if (end == npos) return;
    pos = end + close.size();
  }
}

// Span of the first element found by `open` up to its `close` needle (or the
// end of the content).
std::optional<std::string_view> child_span(std::string_view content, std::string_view open, std::string_view close) {
  // The span includes the opening tag and leaves out the closing one.
  const std::size_t p = content.find(open);
  if (p == npos) return std::nullopt;
  const std::size_t end = content.find(close, p);
  return content.substr(p, (end == npos ? content.size() : end) - p);
}

// Span from `p` through the first ">" after it, or the byte at `p` alone.
std::string_view through_first_gt(std::string_view content, std::size_t p) {
  const std::size_t gt = content.find('>', p);
  return content.substr(p, gt == npos ? 1 : gt + 1 - p);
}

// Start tag from `p` to the first ">" (excluded); empty when there is none.
std::string_view tag_to_gt(std::string_view content, std::size_t p) {
  const std::size_t gt = content.find('>', p);
  return gt == npos ? std::string_view{} : content.substr(p, gt - p);
}

// Settles first how far the element reaches, then reads cfvos and colours from that span, but the
// attributes from the start tag alone, so that attributes of the children are not mixed in.
std::optional<CfDataBar> read_data_bar(std::string_view content) {
  constexpr std::string_view close = "</dataBar>";
  const std::size_t p = content.find("<dataBar");
  if (p == npos) return std::nullopt;
  const std::size_t close_at = content.find(close, p);
  // A "/>" within the first 20 bytes may belong to a child, so it marks the bar as self-closing
  // only if no closing tag follows.
  const bool self_closing = content.substr(p, 9) == "<dataBar/" ||
                            (content.substr(p, 20).find("/>") != npos && close_at == npos);
  const std::string_view span =
      self_closing ? through_first_gt(content, p)
                   : content.substr(p, (close_at == npos ? content.size() : close_at) - p);
  CfDataBar bar;
  bar.cfvos = parse_cfvos(span);
  const auto colors = parse_colors(span);
  // A bar has one colour, so further ones are ignored; with none the field keeps its initial
  // value.
  if (!colors.empty()) bar.color = colors.front();
  const std::string_view tag = tag_to_gt(content, p);
  bar.min_length = xml::read_attr_u32(tag, "minLength");
  bar.max_length = xml::read_attr_u32(tag, "maxLength");
  bar.show_value = flag(tag, "showValue");
  return bar;
}

std::optional<CfIconSet> read_icon_set(std::string_view content, std::string& scratch) {
  const std::size_t p = content.find("<iconSet");
  if (p == npos) return std::nullopt;
  const std::size_t close_at = content.find("</iconSet>", p);
  // Without a closing tag the span ends with the start tag, so the name and flags are read but no
  // cfvos that come after it.
  const std::string_view span = close_at == npos ? through_first_gt(content, p) : content.substr(p, close_at - p);
  const std::string_view tag = tag_to_gt(content, p);
  CfIconSet set;
  set.name = xml::read_attr_str(tag, "iconSet", scratch);
  set.cfvos = parse_cfvos(span);
  set.show_value = flag(tag, "showValue");
  set.percent = flag(tag, "percent");
  set.reverse = flag(tag, "reverse");
  return set;
}

// Most fields stay none when their attribute is missing. The exceptions are the type, which keeps
// its initial value, and the priority, which becomes 0 when missing or not a number.
CfRule read_rule_attrs(std::string_view tag, std::string& scratch) {
  CfRule r;
  if (auto t = xml::read_attr_str(tag, "type", scratch)) r.type = std::move(*t);
  r.priority = signed_attr(tag, "priority").value_or(0);
  r.operator_ = xml::read_attr_str(tag, "operator", scratch);
  r.stop_if_true = flag(tag, "stopIfTrue");
  r.dxf_id = xml::read_attr_u32(tag, "dxfId");
  r.text = xml::read_attr_str(tag, "text", scratch);
  r.rank = signed_attr(tag, "rank");
  r.percent = flag(tag, "percent");
  r.bottom = flag(tag, "bottom");
  r.above_average = flag(tag, "aboveAverage");
  r.equal_average = flag(tag, "equalAverage");
  r.std_dev = signed_attr(tag, "stdDev");
  r.time_period = xml::read_attr_str(tag, "timePeriod", scratch);
  return r;
}

// Each reader searches the whole content by itself, so the order of the children does not matter,
// and a kind that is missing leaves its field absent.
void read_rule_children(std::string_view content, CfRule& r, std::string& scratch) {
  read_formulas(content, r.formulas, scratch);
  if (auto span = child_span(content, "<colorScale", "</colorScale>")) {
    r.color_scale.emplace();
    r.color_scale->cfvos = parse_cfvos(*span);
    r.color_scale->colors = parse_colors(*span);
  }
  r.data_bar = read_data_bar(content);
  r.icon_set = read_icon_set(content, scratch);
}

// The rules of one group's content, appended to `out`.
void read_group(std::string_view group, const SharedText& sqref, std::vector<CfRule>& out, std::string& scratch) {
  // The trailing space keeps longer element names that start the same way from matching.
  constexpr std::string_view open = "<cfRule ";
  constexpr std::string_view close = "</cfRule>";
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lt = group.find(open, pos);
    if (lt == npos) return;
    const Tag tag = start_tag(group, lt);
    CfRule rule = read_rule_attrs(tag.text, scratch);
    // The range belongs to the group, so each of its rules is given the same one.
    rule.sqref = sqref;
    if (tag.self_closing) {
      out.push_back(std::move(rule));
      pos = tag.gt + 1;
      continue;
    }
    // A start tag that never ends leaves empty content; the rule is still kept with the attributes
    // read from it.
    const std::size_t start = tag.gt == npos ? group.size() : tag.gt + 1;
    const std::size_t end = group.find(close, start);
    read_rule_children(group.substr(start, (end == npos ? group.size() : end) - start), rule, scratch);
    out.push_back(std::move(rule));
    // A rule without a closing tag has taken the rest of the group as its content, so nothing is
    // left to scan.
    if (end == npos) return;
    // One byte past the "<" is enough, as the rest of the closing tag cannot match `open`.
    pos = end + 1;
  }
}

}  // namespace

// Works from start tags alone and never looks for a closing one, so self-closing and opened
// elements are read alike. For example <cfvo type="num" val="5"/> gives type "num", val "5" and no
// gte.
std::vector<Cfvo> parse_cfvos(std::string_view span) {
  std::vector<Cfvo> out;
  std::string scratch;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lt = span.find("<cfvo ", pos);
    if (lt == npos) break;
    const Tag tag = start_tag(span, lt);
    Cfvo v;
    if (auto t = xml::read_attr_str(tag.text, "type", scratch)) v.type = std::move(*t);
    v.val = xml::read_attr_str(tag.text, "val", scratch);
    v.gte = flag(tag.text, "gte");
    out.push_back(std::move(v));
    if (tag.gt == npos) break;
    pos = tag.gt + 1;
  }
  return out;
}

std::vector<Color> parse_colors(std::string_view span) {
  std::vector<Color> out;
  std::size_t pos = 0;
  for (;;) {
    // The space matters: the span of a colour scale itself begins with "<colorScale", which must
    // not count as a colour.
    const std::size_t lt = span.find("<color ", pos);
    if (lt == npos) break;
    const std::size_t gt = span.find('>', lt);
    const std::size_t end = gt == npos ? span.size() : gt;
    // Skips the "<" and stops before the ">", so the parser gets the element name followed by the
    // attributes.
    out.push_back(parse_color_attrs(span.substr(lt + 1, end - (lt + 1))));
    if (gt == npos) break;
    pos = gt + 1;
  }
  return out;
}

// Returns one flat list, in document order, in which each rule carries its group's range. Elements
// with a namespace prefix, such as those in extension lists, do not match `open` and are passed
// over.
std::vector<CfRule> parse_conditional_formats(std::string_view text) {
  constexpr std::string_view open = "<conditionalFormatting ";
  constexpr std::string_view close = "</conditionalFormatting>";
  std::vector<CfRule> out;
  std::string scratch;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lt = text.find(open, pos);
    if (lt == npos) break;
    const Tag tag = start_tag(text, lt);
    // A group without the attribute gets an empty range, and its rules are still returned.
    const SharedText sqref = xml::read_attr_str(tag.text, "sqref", scratch).value_or(std::string());
    if (tag.self_closing) {
      // A self-closing group has no rules and so leaves no trace in the result.
      pos = tag.gt + 1;
      continue;
    }
    const std::size_t start = tag.gt == npos ? text.size() : tag.gt + 1;
    const std::size_t end = text.find(close, start);
    read_group(text.substr(start, (end == npos ? text.size() : end) - start), sqref, out, scratch);
    // The unclosed group was read to the end of the text, rules included, so the scan is complete.
    if (end == npos) break;
    pos = end + 1;
  }
  return out;
}

}  // namespace movir::turbo
