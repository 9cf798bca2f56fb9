#include "turbo/structural/comments.h"

#include <string_view>
#include <unordered_map>

#include "ooxml/a1ref.h"
#include "ooxml/decode.h"
#include "ooxml/xml.h"
#include "package/parttext.h"
#include "util/utf8.h"

namespace movir::turbo {

using namespace movir::ooxml;
namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

void append_decoded(std::string& out, std::string_view raw, std::string& scratch) {
  utf8::append_lossy(out, decode_escaped_text(raw, scratch).view());
}

std::string decoded(std::string_view raw, std::string& scratch) {
  std::string out;
  append_decoded(out, raw, scratch);
  return out;
}

// The names of an author list, in order. Any `author` element counts: a
// self-closing one (or one with attributes) keeps its place, so that the
// authorId of later comments still names the right person.
void read_authors(std::string_view block, std::vector<std::string>& out, std::string& scratch) {
  constexpr std::string_view kOpen = comment_needles::author;
  constexpr std::string_view kClose = comment_needles::author_end;
  std::size_t pos = 0;
  while (pos < block.size()) {
    const std::size_t at = block.find(kOpen, pos);
    if (at == npos) return;
    const std::size_t after = at + kOpen.size();
    if (after >= block.size()) return;
    const char c = block[after];
    if (!xml::is_space(c) && c != '/' && c != '>') {  // "<authors" and longer names
      pos = after;
      continue;
    }
    const std::size_t gt = block.find('>', after);
    if (gt == npos) return;
    if (block[gt - 1] == '/') {
      out.emplace_back();
      pos = gt + 1;
      continue;
    }
    const std::size_t close = block.find(kClose, gt + 1);
    out.push_back(decoded(block.substr(gt + 1, close == npos ? npos : close - gt - 1), scratch));
    if (close == npos) return;
    pos = close + kClose.size();
  }
}

// Appends the text runs ("<t" followed by a space, '/' or '>') of a legacy
// comment's body.
void read_runs(std::string_view body, std::string& text, std::string& scratch) {
  constexpr std::string_view kClose = comment_needles::run_end;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t at = body.find(comment_needles::run, pos);
    if (at == npos) return;
    if (at + 2 >= body.size()) return;
    const char c = body[at + 2];
    if (c != ' ' && c != '/' && c != '>') {
      pos = at + 2;
      continue;
    }
    const std::size_t gt = body.find('>', at + 2);
    if (gt == npos) return;
    if (body[gt - 1] == '/') {
      pos = gt + 1;
      continue;
    }
    const std::size_t close = body.find(kClose, gt + 1);
    append_decoded(text, body.substr(gt + 1, close == npos ? npos : close - gt - 1), scratch);
    if (close == npos) return;
    pos = close + kClose.size();
  }
}

// Just past the '>' of the first start tag written "<name" (`needle`)
// followed by XML white space or '>'; npos when there is none.
std::size_t past_list_tag(std::string_view part, std::string_view needle) {
  for (std::size_t at = part.find(needle); at != npos; at = part.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    if (end >= part.size() || !(xml::is_space(part[end]) || part[end] == '>')) continue;
    const std::size_t gt = part.find('>', end);
    return gt == npos ? npos : gt + 1;
  }
  return npos;
}

// The attribute span of a start tag found by the local-name scan.
std::string_view start_tag_span(std::string_view part, const xml::StartTag& tag) {
  return part.substr(tag.lt, tag.has_end() ? tag.gt - tag.lt : npos);
}

}  // namespace

CommentsPart parse_comments_part(std::string_view written) {
  const auto plain = package::part_as_read(written);
  const std::string_view part = plain.view();
  CommentsPart out;
  std::string scratch;

  if (const std::size_t at = past_list_tag(part, comment_needles::authors); at != npos) {
    std::string_view block = part.substr(at);
    if (const std::size_t end = block.find(comment_needles::authors_end); end != npos) block = block.substr(0, end);
    read_authors(block, out.authors, scratch);
  }

  constexpr std::string_view kList = comment_needles::comment_list;
  constexpr std::string_view kOpen = comment_needles::comment;
  constexpr std::string_view kClose = comment_needles::comment_end;
  const std::size_t list = past_list_tag(part, kList);
  std::size_t pos = list == npos ? 0 : list;
  while (pos < part.size()) {
    const std::size_t at = part.find(kOpen, pos);
    if (at == npos) break;
    const std::size_t gt = part.find('>', at + kOpen.size());
    const std::string_view tag = part.substr(at, gt == npos ? npos : gt - at);

    Comment comment;
    const CellRange ref = parse_range_ref(xml::attr_span(tag, "ref").value_or("A1"));
    comment.row = ref.first_row;
    comment.col = ref.first_col;
    comment.author_id = xml::read_attr_u32(tag, "authorId").value_or(0);

    std::size_t close = npos;
    if (gt != npos) {
      close = part.find(kClose, gt + 1);
      read_runs(part.substr(gt + 1, close == npos ? npos : close - gt - 1), comment.text, scratch);
    }
    out.comments.push_back(std::move(comment));
    if (close == npos) break;
    pos = close + kClose.size();
  }
  return out;
}

std::vector<ThreadedComment> extract_threaded_comments(std::string_view part) {
  std::vector<ThreadedComment> out;
  std::string scratch;
  std::size_t pos = 0;
  while (auto tag = xml::find_start_local(part, pos, "threadedComment")) {
    const std::string_view span = start_tag_span(part, *tag);
    ThreadedComment c;
    if (auto ref = xml::read_attr_str(span, "ref", scratch)) c.ref = std::move(*ref);
    c.id = xml::read_attr_str(span, "id", scratch).value_or(std::string());
    c.person_id = xml::read_attr_str(span, "personId", scratch).value_or(std::string());
    c.parent_id = xml::read_attr_str(span, "parentId", scratch);
    c.datetime = xml::read_attr_str(span, "dT", scratch);
    c.done = xml::read_flag_exact(span, "done");
    const CellRange r = parse_range_ref(c.ref);
    c.row = r.first_row;
    c.col = r.first_col;

    // The next comment's start tag bounds this one's body as well: comments
    // do not nest, and a start tag left unclosed must not take (and copy)
    // the text of every comment after it.
    std::size_t next_lt = npos;
    if (tag->has_end()) {
      if (const auto next = xml::find_start_local(part, tag->gt + 1, "threadedComment")) next_lt = next->lt;
    }
    if (tag->has_end() && !tag->self_closing) {
      const std::size_t begin = tag->gt + 1;
      const std::string_view rest = part.substr(begin, next_lt == npos ? npos : next_lt - begin);
      const auto close = xml::find_close_local(rest, 0, "threadedComment");
      const std::string_view body = rest.substr(0, close ? close->lt : npos);
      if (auto text = xml::child_escaped_text(body, "text", scratch)) {
        c.text = std::move(*text);
      } else {
        c.text = xml::concat_text_runs(body, scratch);
      }
    }
    out.push_back(std::move(c));
    if (next_lt == npos) break;
    pos = next_lt;
  }
  return out;
}

std::vector<Person> parse_persons_part(std::string_view part) {
  std::vector<Person> out;
  std::string scratch;
  std::size_t pos = 0;
  while (auto tag = xml::find_start_local(part, pos, "person")) {
    const std::string_view span = start_tag_span(part, *tag);
    Person p;
    p.id = xml::read_attr_str(span, "id", scratch).value_or(std::string());
    p.display_name = xml::read_attr_str(span, "displayName", scratch).value_or(std::string());
    p.user_id = xml::read_attr_str(span, "userId", scratch);
    p.provider_id = xml::read_attr_str(span, "providerId", scratch);
    out.push_back(std::move(p));
    if (!tag->has_end()) break;
    pos = tag->gt + 1;
  }
  return out;
}

void attach_person_names(std::vector<ThreadedComment>& comments, const std::vector<Person>& persons) {
  if (comments.empty() || persons.empty()) return;
  // The first person of each id, with the name made once and shared by all
  // their comments: a long name repeated per comment, or a search through
  // every person per comment, would let a small file cost without bound.
  std::unordered_map<std::string_view, const Person*> by_id;
  by_id.reserve(persons.size());
  for (const Person& p : persons) by_id.try_emplace(p.id, &p);
  std::unordered_map<const Person*, SharedText> names;
  for (ThreadedComment& c : comments) {
    const auto found = by_id.find(c.person_id);
    if (found == by_id.end()) continue;
    auto [at, fresh] = names.try_emplace(found->second);
    if (fresh) at->second = SharedText(found->second->display_name);
    c.person_display_name = at->second;
  }
}

}  // namespace movir::turbo
