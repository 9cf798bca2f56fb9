/*
 * Turns a package's threaded-comment and persons parts into flat records, and records back into
 * the XML of both parts. Reading lists the zip directory once, leaves out superseded names, then
 * makes two passes: one over the comment parts, one over the persons parts. The first failure ends
 * the read, so a caller gets the full result or an error. A comment names its writer by author_id,
 * meant to equal a person's id; neither direction checks that the person exists.
 */
#include "inventory/threaded_comments.h"

#include "inventory/scan.h"
#include "ooxml/xmlwrite.h"
#include "turbo/structural/comments.h"

namespace movir::inventory {

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;

using namespace scan;

Result<std::vector<ThreadedCommentRecord>, TurboError> parse_threaded_comments(std::string_view part) {
  std::vector<ThreadedCommentRecord> out;
  // Zero bytes is an accepted part with no comments; only a part with content must have the root.
  if (part.empty()) return out;
  if (!xml::find_start_local(part, 0, "ThreadedComments"))
    return err(TurboError::format("threadedComments part: missing <ThreadedComments> root"));
  std::string scratch;
  std::size_t pos = 0;
  while (auto tag = xml::find_start_local(part, pos, "threadedComment")) {
    const std::string_view st = tag_text(part, *tag);
    ThreadedCommentRecord c;
    // A missing ref, personId or id becomes an empty string, but parent_id and created stay unset,
    // so the writer can leave those attributes out again.
    c.cell = xml::read_attr_str(st, "ref", scratch).value_or(std::string());
    c.author_id = xml::read_attr_str(st, "personId", scratch).value_or(std::string());
    c.id = xml::read_attr_str(st, "id", scratch).value_or(std::string());
    c.parent_id = xml::read_attr_str(st, "parentId", scratch);
    c.created = xml::read_attr_str(st, "dT", scratch);
    if (tag->has_end() && !tag->self_closing) {
      const std::size_t begin = tag->gt + 1;
      const auto close = xml::find_close_local(part, begin, "threadedComment");
      // Without a close tag the search for the text runs to the end of the part.
      const std::string_view content = part.substr(begin, close ? close->lt - begin : npos);
      if (auto text = xml::child_text(content, "text", scratch)) c.text = std::move(*text);
    }
    out.push_back(std::move(c));
    pos = after_tag(*tag);
  }
  return out;
}

Result<ThreadedCommentParts, TurboError> read_threaded_comment_parts(std::string_view zip) {
  auto listing = list_zip_entries(zip);
  if (!listing) return err(std::move(listing).error());
  // One warning is enough to refuse the whole listing, and just the first is reported.
  if (!listing->warnings.empty())
    return err(TurboError::format("corrupt central directory: " + listing->warnings.front()));
  ThreadedCommentParts out;
  // A name listed twice is one part, read once (from its later record).
  const std::vector<bool> superseded = superseded_entries(listing->entries);
  for (std::size_t i = 0; i < listing->entries.size(); ++i) {
    const std::string_view name = listing->entries[i].name;
    // 35 is the length of the prefix, so xl/threadedComments/threadedComment1.xml, at 40, passes.
    if (superseded[i] || name.size() < 35 || !starts_with(name, "xl/threadedComments/threadedComment") ||
        !ends_with(name, ".xml"))
      continue;
    auto bytes = inflate_named(zip, name);
    if (!bytes) return err(std::move(bytes).error());
    if (!*bytes) continue;
    auto records = parse_threaded_comments(as_text(**bytes));
    if (!records) return err(std::move(records).error());
    // Records of all parts end up in one list in directory order. They carry no sheet, so comments
    // on A1 of two sheets look alike.
    for (auto& r : *records) out.comments.push_back(std::move(r));
  }
  for (std::size_t i = 0; i < listing->entries.size(); ++i) {
    const std::string_view name = listing->entries[i].name;
    if (superseded[i] || name.size() < 17 || !starts_with(name, "xl/persons/person") || !ends_with(name, ".xml"))
      continue;
    auto bytes = inflate_named(zip, name);
    if (!bytes) return err(std::move(bytes).error());
    // An empty part is skipped before the root check, as parse_threaded_comments does for its own
    // parts.
    if (!*bytes || (*bytes)->empty()) continue;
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

// The value is escaped but the name is written as given, so it must already be a valid attribute
// name.
void write_attr(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  ooxml::escape_literal_attr(out, value);
  out.push_back('"');
}

}  // namespace

WrittenCommentParts write_threaded_comment_parts(const std::vector<ThreadedCommentRecord>& comments,
                                                 const std::vector<PersonRecord>& persons) {
  WrittenCommentParts out;
  std::string& tc = out.threaded_comments_xml;
  tc.reserve(256 + 160 * comments.size());
  tc.append(ooxml::kXmlDecl).push_back('\n');
  tc.append("<ThreadedComments xmlns=\"").append(kNsThreaded).append("\">");
  for (const ThreadedCommentRecord& c : comments) {
    tc.append("<threadedComment");
    write_attr(tc, "ref", c.cell);
    // A set but empty optional is still written, as dT=""; only an unset one is left out.
    if (c.created) write_attr(tc, "dT", *c.created);
    write_attr(tc, "personId", c.author_id);
    write_attr(tc, "id", c.id);
    if (c.parent_id) write_attr(tc, "parentId", *c.parent_id);
    tc.append("><text>");
    // Same attribute-mode escaping as the values above, so characters XML
    // cannot carry become _xHHHH_ in the text too.
    ooxml::escape_literal_attr(tc, c.text);
    tc.append("</text></threadedComment>");
  }
  tc.append("</ThreadedComments>");

  std::string& pl = out.persons_xml;
  pl.reserve(256 + 96 * persons.size());
  pl.append(ooxml::kXmlDecl).push_back('\n');
  pl.append("<personList xmlns=\"").append(kNsThreaded).append("\" xmlns:x=\"").append(ooxml::kNsMain).append("\">");
  for (const PersonRecord& p : persons) {
    pl.append("<person");
    write_attr(pl, "displayName", p.display_name);
    write_attr(pl, "id", p.id);
    pl.append("/>");
  }
  pl.append("</personList>");
  return out;
}

}  // namespace movir::inventory
