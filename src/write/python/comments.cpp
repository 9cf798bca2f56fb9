// A sheet's "comments" list to comment records.
#include <string>
#include <vector>

#include "ooxml/a1ref.h"
#include "write/python/input.h"
#include "write/python/where.h"
#include "write/python/keys.h"

namespace movir::write::pyin {

using namespace movir::model;

using bind::Ref;

namespace {

bool comment_from_dict(PyObject* d, CommentSpec& out) {
  if (!warn_unknown_keys(d, Keys::Comment)) return false;
  Ref v;
  const char* key = nullptr;
  if (!dict_first(d, {"ref", "ref_"}, v, &key)) return false;
  if (!v) return value_error("comment requires ref");
  if (!conv_str(v.get(), key, out.ref)) return false;
  // The note box is placed by the cell's row and column, so the ref must name
  // one cell inside the sheet; the case of its letters is kept as given.
  if (!ooxml::parse_cell_ref_strict(out.ref) || out.ref.find('$') != std::string::npos)
    return value_error("comment ref must be one A1 cell such as C5; got " + bind::quoted(out.ref));
  std::optional<std::string> author;
  if (!dict_get_str(d, "author", author)) return false;
  out.author = author.value_or("Author");
  if (!dict_item(d, "text", v)) return false;
  if (!v) return value_error("comment requires text");
  if (!conv_str(v.get(), "text", out.text)) return false;
  std::optional<std::uint32_t> height, width;
  if (!dict_get_u32(d, "height", height) || !dict_get_u32(d, "width", width)) return false;
  out.height = height.value_or(79);
  out.width = width.value_or(144);
  return true;
}

}  // namespace

bool comments_from_py(PyObject* v, std::vector<CommentSpec>& out) {
  if (!PyList_Check(v)) return value_error("comments must be a list");
  std::vector<CommentSpec> read;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
    Ref item = list_item(v, i);
    if (!item) break;
    Step in_item("comments", i);
    if (!PyDict_Check(item.get())) return value_error("comment must be a dict");
    CommentSpec c;
    if (!comment_from_dict(item.get(), c)) return false;
    read.push_back(std::move(c));
  }
  out = std::move(read);
  return true;
}

}  // namespace movir::write::pyin
