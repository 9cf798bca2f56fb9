/*
 * Reads threaded comments, persons, external books and sparkline groups straight from the bytes of
 * a zip package, and writes the comment parts and the sparkline block back as text. The package
 * readers inflate parts picked by path through inflate_named, then step from start tag to start
 * tag with a position that only moves forward. Decoding goes through a scratch string that each
 * parser owns and passes down, and the results are kept as std::string. Zip failures come back as
 * errors, while a missing attribute becomes an empty string, a default or nullopt. Splicing builds
 * a new worksheet text around one generated block and leaves its input unchanged.
 */
#include "turbo/features/inventory.h"

#include <utility>

#include "turbo/decode.h"
#include "turbo/package/zipmin.h"
#include "turbo/structural/comments.h"
#include "turbo/write/xml.h"
#include "turbo/xml.h"
#include "util/utf8.h"

namespace movir::turbo::features {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// substr cuts its count to what is left, so an `s` shorter than `p` simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test has to come first: with a shorter `s` the subtraction would wrap and substr would
// throw.
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The start tag at `tag`: "<" through ">" (or the end of the text).
std::string_view tag_text(std::string_view s, const xml::StartTag& tag) {
  return tag.has_end() ? s.substr(tag.lt, tag.gt + 1 - tag.lt) : s.substr(tag.lt);
}

// Where the scan resumes after a start tag: past its ">", or past its "<".
std::size_t after_tag(const xml::StartTag& tag) { return tag.has_end() ? tag.gt + 1 : tag.lt + 1; }

// The result owns its bytes, so the caller may reuse `scratch` at once.
std::string decoded(std::string_view raw, std::string& scratch) {
  return utf8::lossy(decode_xml_entities(raw, scratch).view());
}

// The text of the element opened by `tag` up to the first close tag with the
// same local name, decoded; empty when self-closing or never closed.
std::string element_text(std::string_view s, const xml::StartTag& tag, std::string_view local, std::string& scratch) {
  if (!tag.has_end() || tag.self_closing) return std::string();
  const auto close = xml::find_close_local(s, tag.gt + 1, local);
  if (!close) return std::string();
  // Both offsets exclude the tags themselves: for "<a>xy</a>" gt is 2 and close->lt is 5, so the
  // length is 5 - 2 - 1 = 2.
  return decoded(s.substr(tag.gt + 1, close->lt - tag.gt - 1), scratch);
}

// Inflates the entry `name` of the listing; nullopt when the directory search
// does not find it.
Result<std::optional<mem::ByteVec>, TurboError> inflate_named(std::string_view zip, std::string_view name) {
  // Searches the directory again by name instead of using a listing entry, so entries sharing one
  // name all resolve to whichever one find_zip_entry picks. Not found is a value (nullopt) and not
  // an error, which lets callers skip the part.
  auto found = find_zip_entry(zip, name);
  if (!found) return err(std::move(found).error());
  if (!*found) return std::optional<mem::ByteVec>();
  auto bytes = inflate_entry((*found)->method, (*found)->payload, (*found)->uncompressed_size);
  if (!bytes) return err(std::move(bytes).error());
  return std::optional<mem::ByteVec>(std::move(*bytes));
}

}  // namespace

// ---- Threaded comments and persons --------------------------------------------

Result<std::vector<ThreadedCommentRecord>, TurboError> parse_threaded_comments(std::string_view part) {
  std::vector<ThreadedCommentRecord> out;
  // An empty part counts as having no comments; this test must stay ahead of the root check, which
  // would turn it into an error.
  if (part.empty()) return out;
  if (!xml::find_start_local(part, 0, "ThreadedComments"))
    return err(TurboError::format("threadedComments part: missing <ThreadedComments> root"));
  std::string scratch;
  std::size_t pos = 0;
  while (auto tag = xml::find_start_local(part, pos, "threadedComment")) {
    const std::string_view st = tag_text(part, *tag);
    ThreadedCommentRecord c;
    c.cell = xml::read_attr_str(st, "ref", scratch).value_or(std::string());
    c.author_id = xml::read_attr_str(st, "personId", scratch).value_or(std::string());
    c.id = xml::read_attr_str(st, "id", scratch).value_or(std::string());
    // The two optional fields keep "attribute absent" apart from "attribute empty", and the writer
    // leaves out an attribute only in the first case.
    c.parent_id = xml::read_attr_str(st, "parentId", scratch);
    c.created = xml::read_attr_str(st, "dT", scratch);
    if (tag->has_end() && !tag->self_closing) {
      const std::size_t begin = tag->gt + 1;
      const auto close = xml::find_close_local(part, begin, "threadedComment");
      // Without a close tag the count is npos, which substr cuts to the rest of the part, so an
      // unclosed comment can still give its text.
      const std::string_view content = part.substr(begin, close ? close->lt - begin : npos);
      if (auto text = xml::child_text(content, "text", scratch)) c.text = std::move(*text);
    }
    out.push_back(std::move(c));
    // Resumes right after the start tag, not after the close tag, so an unclosed comment does not
    // hide the ones that follow it.
    pos = after_tag(*tag);
  }
  return out;
}

// Makes two passes over one listing, comments first and persons second, and the first failing part
// discards everything gathered so far. Records keep the order of the directory and, within a part,
// of the document.
Result<ThreadedCommentParts, TurboError> read_threaded_comment_parts(std::string_view zip) {
  auto listing = list_zip_entries(zip);
  if (!listing) return err(std::move(listing).error());
  // A listing with any warning is refused here, and only the first warning reaches the message.
  // load_external_books takes the same listing without looking at its warnings.
  if (!listing->warnings.empty())
    return err(TurboError::format("corrupt central directory: " + listing->warnings.front()));
  ThreadedCommentParts out;
  for (const ArchiveEntry& e : listing->entries) {
    const std::string_view name = e.name;
    // The prefix is 35 bytes long and cannot overlap ".xml", so the shortest name accepted has 39
    // bytes.
    if (name.size() < 35 || !starts_with(name, "xl/threadedComments/threadedComment") || !ends_with(name, ".xml"))
      continue;
    auto bytes = inflate_named(zip, name);
    if (!bytes) return err(std::move(bytes).error());
    if (!*bytes) continue;
    auto records = parse_threaded_comments(as_text(**bytes));
    if (!records) return err(std::move(records).error());
    for (auto& r : *records) out.comments.push_back(std::move(r));
  }
  for (const ArchiveEntry& e : listing->entries) {
    const std::string_view name = e.name;
    if (name.size() < 17 || !starts_with(name, "xl/persons/person") || !ends_with(name, ".xml")) continue;
    auto bytes = inflate_named(zip, name);
    if (!bytes) return err(std::move(bytes).error());
    // Empty persons parts are skipped before the root check; for comments parts the parser makes
    // the same exception itself.
    if (!*bytes || (*bytes)->empty()) continue;
    // `part` views the buffer held by `bytes`, so whatever is kept must own its strings before
    // this iteration ends.
    const std::string_view part = as_text(**bytes);
    if (!xml::find_start_local(part, 0, "personList"))
      return err(TurboError::format("persons part: missing <personList> root"));
    for (Person& p : parse_persons_part(part))
      out.persons.push_back(PersonRecord{std::move(p.id), std::move(p.display_name)});
  }
  return out;
}

namespace {

constexpr std::string_view kNsThreaded = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments";

// Starts with the separating space, so calls can be chained directly after an element name. Only
// `value` is escaped; `name` goes out as given and must already be a valid attribute name.
void write_attr(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  write::escape_literal_attr(out, value);
  out.push_back('"');
}

}  // namespace

// Writes both documents in the order of the input vectors, each with its root element even when
// its vector is empty. No check is made that a comment's author_id matches a person.
WrittenCommentParts write_threaded_comment_parts(const std::vector<ThreadedCommentRecord>& comments,
                                                 const std::vector<PersonRecord>& persons) {
  WrittenCommentParts out;
  std::string& tc = out.threaded_comments_xml;
  tc.reserve(256 + 160 * comments.size());
  tc.append(write::kXmlDecl).push_back('\n');
  tc.append("<ThreadedComments xmlns=\"").append(kNsThreaded).append("\">");
  for (const ThreadedCommentRecord& c : comments) {
    tc.append("<threadedComment");
    write_attr(tc, "ref", c.cell);
    if (c.created) write_attr(tc, "dT", *c.created);
    write_attr(tc, "personId", c.author_id);
    write_attr(tc, "id", c.id);
    if (c.parent_id) write_attr(tc, "parentId", *c.parent_id);
    tc.append("><text>");
    // Same attribute-mode escaping as the values above, so characters XML
    // cannot carry become _xHHHH_ in the text too.
    write::escape_literal_attr(tc, c.text);
    tc.append("</text></threadedComment>");
  }
  tc.append("</ThreadedComments>");

  std::string& pl = out.persons_xml;
  pl.reserve(256 + 96 * persons.size());
  pl.append(write::kXmlDecl).push_back('\n');
  pl.append("<personList xmlns=\"").append(kNsThreaded).append("\" xmlns:x=\"").append(write::kNsMain).append("\">");
  for (const PersonRecord& p : persons) {
    pl.append("<person");
    write_attr(pl, "displayName", p.display_name);
    write_attr(pl, "id", p.id);
    pl.append("/>");
  }
  pl.append("</personList>");
  return out;
}

// ---- External books ------------------------------------------------------------

std::uint32_t external_link_index(std::string_view rest) {
  // The prefix is optional, so "7.xml" gives 7 as well. Reading stops at the first character that
  // is not a digit. By the wrap below, "externalLink4294967297.xml" gives 1, so different file
  // names can share an index.
  if (rest.size() >= 12 && starts_with(rest, "externalLink")) rest.remove_prefix(12);
  std::uint32_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    v = v * 10u + static_cast<std::uint32_t>(c - '0');  // unsigned: wraps modulo 2^32
  }
  return v;
}

namespace {

// Stricter than external_link_index: one character that is not a digit voids the whole value, so
// "12a" gives 0 and not 12. An empty value also gives 0.
std::uint32_t sheet_id_value(std::string_view raw) {
  std::uint32_t v = 0;
  for (char c : raw) {
    if (c < '0' || c > '9') return 0;
    v = v * 10u + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

// A single pass over the start tags in document order. `sheet_id` carries state from the latest
// sheetData tag to the cells after it; cells ahead of any sheetData get 0.
void scan_external_part(std::string_view part, ExternalBook& book) {
  std::string scratch;
  std::uint32_t sheet_id = 0;
  std::size_t pos = 0;
  while (auto cand = xml::next_candidate(part, pos)) {
    xml::StartTag tag;
    tag.lt = cand->lt;
    tag.gt = part.find('>', cand->lt + 1);
    // The search for ">" began one past "<", so tag.gt - 1 is at least tag.lt and the index stays
    // inside the part.
    tag.self_closing = tag.has_end() && part[tag.gt - 1] == '/';
    const std::string_view st = tag_text(part, tag);
    const std::string_view local = cand->local;
    if (local == "sheetName") {
      if (auto v = xml::read_attr_str(st, "val", scratch)) book.sheet_names.push_back(std::move(*v));
    } else if (local == "definedName") {
      ExternalDefinedName d;
      d.name = xml::read_attr_str(st, "name", scratch).value_or(std::string());
      auto refers = xml::read_attr_str(st, "refersTo", scratch);
      // A non-empty refersTo attribute wins; otherwise the element's own text is taken, which is
      // empty for a self-closing tag.
      if (refers && !refers->empty())
        d.refers_to = std::move(*refers);
      else
        d.refers_to = element_text(part, tag, "definedName", scratch);
      book.defined_names.push_back(std::move(d));
    } else if (local == "sheetData") {
      // A sheetData without the attribute leaves the previous id in force; one with an unreadable
      // id sets it to 0.
      if (auto raw = xml::attr_span(st, "sheetId")) sheet_id = sheet_id_value(*raw);
    } else if (local == "cell") {
      ExternalCachedCell c;
      c.sheet_id = sheet_id;
      c.cell = xml::read_attr_str(st, "r", scratch).value_or(std::string());
      c.kind = xml::read_attr_str(st, "t", scratch);
      if (tag.has_end() && !tag.self_closing) {
        const auto close = xml::find_close_local(part, tag.gt + 1, "cell");
        // A cell that is never closed is still recorded, with an empty value.
        if (close) {
          const std::string_view content = part.substr(tag.gt + 1, close->lt - tag.gt - 1);
          if (auto v = xml::child_text(content, "v", scratch)) c.value = std::move(*v);
        }
      }
      book.cached.push_back(std::move(c));
    }
    // Moves past the start tag only, so the children of the element are visited next. The cells
    // inside sheetData are reached this way.
    pos = after_tag(tag);
  }
}

// Returns the Target of the first relationship whose Type has the wanted ending; if that one lacks
// a Target the result is nullopt and later ones are not tried.
std::optional<std::string> link_target(std::string_view rels) {
  std::string scratch;
  std::size_t pos = 0;
  // This also hits the "<Relationships" root, which is passed over unless it carries a matching
  // Type. Stepping on by one byte is enough, since find then moves to the next "<Relationship".
  while ((pos = rels.find("<Relationship", pos)) != npos) {
    const std::size_t gt = rels.find('>', pos);
    const std::string_view st = rels.substr(pos, gt == npos ? npos : gt + 1 - pos);
    const auto type = xml::attr_span(st, "Type");
    if (type && type->size() > 16 && ends_with(*type, "/externalLinkPath"))
      return xml::read_attr_str(st, "Target", scratch);
    pos += 1;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<ExternalBook>, TurboError> load_external_books(std::string_view zip) {
  constexpr std::string_view kFolder = "xl/externalLinks/";
  auto listing = list_zip_entries(zip);
  if (!listing) return err(std::move(listing).error());
  std::vector<ExternalBook> out;
  for (const ArchiveEntry& e : listing->entries) {
    const std::string_view name = e.name;
    // The relationship parts live under the same folder but end in ".rels", so this filter keeps
    // them from being read as books.
    if (name.size() <= 16 || !starts_with(name, kFolder) || !ends_with(name, ".xml")) continue;
    const std::string_view rest = name.substr(kFolder.size());
    auto bytes = inflate_named(zip, name);
    if (!bytes) return err(std::move(bytes).error());
    if (!*bytes) continue;
    const std::string_view part = as_text(**bytes);
    // An empty part has no "<" either, so it fails the whole load here, unlike an empty comments
    // part, which is accepted.
    if (part.find('<') == npos) return err(TurboError::format("external link part is not XML"));
    ExternalBook book;
    book.index = external_link_index(rest);
    scan_external_part(part, book);
    // For "externalLink1.xml" this builds "xl/externalLinks/_rels/externalLink1.xml.rels". When
    // the package has no such entry, the book is kept with no target.
    std::string rels_name(kFolder);
    rels_name.append("_rels/").append(rest).append(".rels");
    auto rels = inflate_named(zip, rels_name);
    if (!rels) return err(std::move(rels).error());
    if (*rels) book.target = link_target(as_text(**rels));
    out.push_back(std::move(book));
  }
  return out;
}

// ---- Sparkline groups ----------------------------------------------------------

std::string_view sparkline_kind_text(SparklineKind kind) {
  // Line, and any value outside the enumerators, leaves the switch and gets the final return.
  switch (kind) {
    case SparklineKind::Column: return "column";
    case SparklineKind::Stacked: return "stacked";
    case SparklineKind::Line: break;
  }
  return "line";
}

namespace {

// Compares the attribute as written and case-sensitively: "1" and "true" count, while "TRUE" or an
// absent attribute gives false.
bool flag(std::string_view st, xml::AttrName name) {
  const auto v = xml::attr_span(st, name);
  return v && (*v == "true" || *v == "1");
}

// Looks only at the first element with that local name; if it has no rgb attribute, the result is
// nullopt even when a later one has.
std::optional<std::string> first_rgb(std::string_view inner, std::string_view local, std::string& scratch) {
  const auto tag = xml::find_start_local(inner, 0, local);
  if (!tag) return std::nullopt;
  return xml::read_attr_str(tag_text(inner, *tag), "rgb", scratch);
}

}  // namespace

std::vector<SparklineGroup> read_sparkline_groups(std::string_view part) {
  std::vector<SparklineGroup> out;
  // A plain substring test lets worksheets without sparklines return before any tag is parsed.
  if (part.find("sparklineGroup") == npos) return out;
  std::string scratch;
  std::size_t pos = 0;
  while (auto tag = xml::find_start_local(part, pos, "sparklineGroup")) {
    const std::string_view st = tag_text(part, *tag);
    SparklineGroup g;
    // An absent or unknown type keeps the default kind, Line.
    if (const auto type = xml::attr_span(st, "type")) {
      if (*type == "column") g.kind = SparklineKind::Column;
      if (*type == "stacked") g.kind = SparklineKind::Stacked;
    }
    if (auto d = xml::read_attr_str(st, "displayEmptyCellsAs", scratch)) g.display_empty_as = std::move(*d);
    g.markers = flag(st, "markers");
    g.high = flag(st, "high");
    g.low = flag(st, "low");
    const std::size_t end = xml::element_end(part, tag->lt, "sparklineGroup");
    // The last condition keeps `end - tag->gt - 1` from wrapping when the element's end does not
    // lie past its start tag.
    if (tag->has_end() && !tag->self_closing && tag->gt + 1 <= end) {
      const std::string_view inner = part.substr(tag->gt + 1, end - tag->gt - 1);
      g.color_series = first_rgb(inner, "colorSeries", scratch);
      g.color_negative = first_rgb(inner, "colorNegative", scratch);
      // Only the first sparklines list of a group is read.
      if (const auto list = xml::find_start_local(inner, 0, "sparklines")) {
        std::size_t at = after_tag(*list);
        while (auto sp = xml::find_start_local(inner, at, "sparkline")) {
          if (!sp->has_end()) break;
          const std::size_t begin = sp->gt + 1;
          const auto close = xml::find_close_local(inner, begin, "sparkline");
          const std::string_view content = inner.substr(begin, close ? close->lt - begin : npos);
          Sparkline s;
          if (!sp->self_closing) {
            s.source = xml::child_text(content, "f", scratch).value_or(std::string());
            s.location = xml::child_text(content, "sqref", scratch).value_or(std::string());
          }
          g.sparklines.push_back(std::move(s));
          if (!close) break;
          at = close->lt + 1;
        }
      }
    }
    out.push_back(std::move(g));
    // Jumps over the whole group, and always at least one byte past its "<", so the loop cannot
    // stay on the same tag.
    pos = std::max(tag->lt + 1, end);
  }
  return out;
}

// Goes by the number in the part's file name, not by the workbook's sheet order: index 0 reads
// sheet1.xml. The largest index is used as it is, because adding one would wrap to 0.
Result<std::vector<SparklineGroup>, TurboError> read_sheet_sparklines(std::string_view zip, std::uint64_t sheet_index) {
  const std::uint64_t number = sheet_index == UINT64_MAX ? sheet_index : sheet_index + 1;
  const std::string name = "xl/worksheets/sheet" + std::to_string(number) + ".xml";
  auto bytes = inflate_named(zip, name);
  if (!bytes) return err(std::move(bytes).error());
  if (!*bytes) return std::vector<SparklineGroup>();
  return read_sparkline_groups(as_text(**bytes));
}

namespace {

// The same identifier is written out inside kBlockOpening. The two must stay equal, or a later
// splice would not recognise the block that an earlier one wrote.
constexpr std::string_view kSparklineExtUri = "{05C60535-1F16-4fd2-B633-F4F36F0B64E0}";
constexpr std::string_view kBlockOpening =
    "<ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\" "
    "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">"
    "<x14:sparklineGroups xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\">";
// Pins the length of the opening, so an edit that changes its length fails to compile until this
// number is changed too.
static_assert(kBlockOpening.size() == 208);

// A half-open byte range of the part: `begin` is included, `end` is not.
struct Range {
  std::size_t begin;
  std::size_t end;
};

// Every sparkline extension, in document order. One nested inside another
// is part of the outer one, which then ends at the close tag after the
// nested one's.
std::vector<Range> sparkline_extensions(std::string_view part) {
  // The ranges come out ascending and without overlap, which splice_sparkline_groups relies on
  // when it subtracts neighbouring offsets.
  std::vector<Range> out;
  std::size_t pos = 0;
  while (auto tag = xml::find_start_local(part, pos, "ext")) {
    const auto uri = xml::attr_span(tag_text(part, *tag), "uri");
    if (uri && *uri == kSparklineExtUri) {
      // Say the outer element starts at 10 and its end was taken as 60, the nested one's close
      // tag. A match at 30 lies below 60, so the next close tag after 60 becomes the outer end.
      // Without one, the range runs to the end of the part.
      if (!out.empty() && tag->lt < out.back().end) {
        const auto close = xml::find_close_local(part, out.back().end, "ext");
        out.back().end = close ? close->end : part.size();
      } else {
        out.push_back(Range{tag->lt, xml::element_end(part, tag->lt, "ext")});
      }
    }
    pos = after_tag(*tag);
  }
  return out;
}

// The worksheet's own extension list: the element just before the root's
// close tag (white space between). An extension list of a nested element (a
// conditional-format rule, a data validation) is never one that readers
// search for sparklines.
struct SheetExtList {
  std::size_t at;  // "<" of its close tag, or of the self-closing element
  std::size_t end;  // past the self-closing element's ">"; equals `at` otherwise
  bool self_closing;
};

// Works backwards from the end of the part: the root's close tag, then white space, then the one
// tag that ends there. Anything else in between, such as text or a comment, gives nullopt, and the
// splice then adds a list of its own.
std::optional<SheetExtList> sheet_ext_list(std::string_view part) {
  // The root's close tag: the last close tag whose local name is worksheet.
  std::size_t root = npos;
  // The test for 0 is what ends the loop: at - 1 would wrap to npos there, and rfind would start
  // over from the end.
  for (std::size_t at = part.rfind("</"); at != npos; at = at == 0 ? npos : part.rfind("</", at - 1)) {
    std::size_t e = at + 2;
    while (e < part.size() && !xml::is_space(part[e]) && part[e] != '>') ++e;
    std::string_view name = part.substr(at + 2, e - at - 2);
    // Drops a namespace prefix, so "x:worksheet" is recognised too.
    if (const std::size_t colon = name.find(':'); colon != npos) name.remove_prefix(colon + 1);
    if (name == "worksheet") {
      root = at;
      break;
    }
  }
  if (root == npos) return std::nullopt;
  std::size_t gt = root;
  while (gt > 0 && xml::is_space(part[gt - 1])) --gt;
  if (gt == 0 || part[gt - 1] != '>') return std::nullopt;
  // From here `gt` is the index of the ">" itself, no longer one past it.
  --gt;
  const std::size_t lt = part.rfind('<', gt);
  if (lt == npos) return std::nullopt;
  const std::string_view tag = part.substr(lt, gt + 1 - lt);
  const bool closing = tag.size() > 1 && tag[1] == '/';
  std::size_t e = closing ? 2 : 1;
  while (e < tag.size() && !xml::is_name_end(tag[e])) ++e;
  std::string_view name = tag.substr(closing ? 2 : 1, e - (closing ? 2 : 1));
  if (const std::size_t colon = name.find(':'); colon != npos) name.remove_prefix(colon + 1);
  if (name != "extLst") return std::nullopt;
  // Both offsets point at the close tag, so the block lands behind the list's existing entries and
  // the tag itself is kept.
  if (closing) return SheetExtList{lt, lt, false};
  if (tag.size() >= 2 && tag[tag.size() - 2] == '/') return SheetExtList{lt, gt + 1, true};
  return std::nullopt;
}

}  // namespace

// Declares the x14 and xm prefixes in its own opening, so the worksheet root need not have them.
// An empty `groups` still gives a complete extension with no groups in it.
std::string sparkline_block(const std::vector<SparklineGroup>& groups) {
  std::string b;
  b.reserve(256 + 128 * groups.size());
  b.append(kBlockOpening);
  for (const SparklineGroup& g : groups) {
    b.append("<x14:sparklineGroup type=\"").append(sparkline_kind_text(g.kind)).append("\" displayEmptyCellsAs=\"");
    write::escape_literal_attr(b, g.display_empty_as);
    b.push_back('"');
    // Flags are written only when set; on reading, an absent flag gives false, so the value
    // survives a round trip.
    if (g.markers) b.append(" markers=\"1\"");
    if (g.high) b.append(" high=\"1\"");
    if (g.low) b.append(" low=\"1\"");
    b.push_back('>');
    if (g.color_series) {
      b.append("<x14:colorSeries rgb=\"");
      write::escape_literal_attr(b, *g.color_series);
      b.append("\"/>");
    }
    if (g.color_negative) {
      b.append("<x14:colorNegative rgb=\"");
      write::escape_literal_attr(b, *g.color_negative);
      b.append("\"/>");
    }
    b.append("<x14:sparklines>");
    for (const Sparkline& s : g.sparklines) {
      b.append("<x14:sparkline><xm:f>");
      write::escape_formula_text(b, s.source);
      b.append("</xm:f><xm:sqref>");
      write::escape_formula_text(b, s.location);
      b.append("</xm:sqref></x14:sparkline>");
    }
    b.append("</x14:sparklines></x14:sparklineGroup>");
  }
  b.append("</x14:sparklineGroups></ext>");
  return b;
}

// Tries three places in order: an existing sparkline extension, the sheet's own extension list,
// and last a new list in front of the root's close tag. The order matters, because an existing
// extension must be replaced and not joined by a second one.
Result<std::string, TurboError> splice_sparkline_groups(std::string_view part,
                                                        const std::vector<SparklineGroup>& groups) {
  const std::string block = sparkline_block(groups);
  std::string out;
  out.reserve(part.size() + block.size() + 16);
  const std::vector<Range> exts = sparkline_extensions(part);
  if (!exts.empty()) {
    out.append(part.substr(0, exts.front().begin));
    out.append(block);
    // The block takes the place of the first range and the others are dropped, with the text
    // between them kept. For ranges 100 to 200 and 300 to 350 the output is bytes 0 to 100, the
    // block, 200 to 300, then 350 onward.
    for (std::size_t i = 1; i < exts.size(); ++i)
      out.append(part.substr(exts[i - 1].end, exts[i].begin - exts[i - 1].end));
    out.append(part.substr(exts.back().end));
    return out;
  }
  if (const auto list = sheet_ext_list(part)) {
    out.append(part.substr(0, list->at));
    // A self-closing list is opened up into a start and a close tag so that it can hold the block.
    if (list->self_closing) out.append("<extLst>");
    out.append(block);
    if (list->self_closing) out.append("</extLst>");
    out.append(part.substr(list->end));
    return out;
  }
  // Looks for the literal tag, so a prefixed root is an error here, though sheet_ext_list does
  // accept prefixes.
  const std::size_t close = part.find("</worksheet>");
  if (close == npos) return err(TurboError::format("worksheet part has no </worksheet>"));
  out.append(part.substr(0, close));
  out.append("<extLst>").append(block).append("</extLst>");
  out.append(part.substr(close));
  return out;
}

}  // namespace movir::turbo::features
