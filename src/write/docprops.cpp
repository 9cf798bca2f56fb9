/*
 * Builds the document property parts as XML text, each function filling its own string and sharing
 * no state with the others. Fixed markup is appended as literals, while free text from the model
 * is escaped on its way in. An optional field that is absent drops its whole element, except the
 * creator and the two dates, which fall back to a default and so are present in every core part.
 */
#include "write/docprops.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

// `open` and `close` go out as they are, so they must be a matching pair of ready-made tags; only
// `text` is escaped, as element content rather than as an attribute value.
void element(std::string& out, std::string_view open, const std::string& text, std::string_view close) {
  out += open;
  escape_xml(out, text, false);
  out += close;
}
}  // namespace

std::string write_core_props(const DocProps& p, std::string_view creator) {
  std::string out;
  out += kXmlDecl;
  out +=
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  element(out, "<dc:creator>", p.creator ? *p.creator : std::string(creator), "</dc:creator>");
  if (p.title) element(out, "<dc:title>", *p.title, "</dc:title>");
  if (p.description) element(out, "<dc:description>", *p.description, "</dc:description>");
  if (p.subject) element(out, "<dc:subject>", *p.subject, "</dc:subject>");
  if (p.last_modified_by) element(out, "<cp:lastModifiedBy>", *p.last_modified_by, "</cp:lastModifiedBy>");
  out += "<dcterms:created xsi:type=\"dcterms:W3CDTF\">";
  // The date is appended without escaping, so the model must hold finished W3CDTF text. The cast
  // gives both branches one type and views the model's string instead of copying it.
  out += p.created ? std::string_view(*p.created) : kDefaultDocDate;
  out += "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">";
  out += p.modified ? std::string_view(*p.modified) : kDefaultDocDate;
  out += "</dcterms:modified></cp:coreProperties>";
  return out;
}

std::string write_app_props(const DocProps& p, const std::vector<std::string>& names) {
  std::string out;
  out += kXmlDecl;
  out +=
      "\n<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<Application>movir</Application><AppVersion>0.20</AppVersion>"
      "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
      "</vt:variant><vt:variant><vt:i4>";
  // The same count is written here and as the size of TitlesOfParts, and both must equal the
  // number of lpstr elements the loop adds: three names give 3, 3 and three elements.
  write_u64(out, names.size());
  out += "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"";
  write_u64(out, names.size());
  out += "\" baseType=\"lpstr\">";
  for (const std::string& n : names) element(out, "<vt:lpstr>", n, "</vt:lpstr>");
  out += "</vt:vector></TitlesOfParts>";
  if (p.company) element(out, "<Company>", *p.company, "</Company>");
  out += "</Properties>";
  return out;
}

std::string write_custom_props(const std::vector<CustomProperty>& custom) {
  std::string out;
  out += kXmlDecl;
  out +=
      "<Properties xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\" "
      "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\">";
  for (std::size_t i = 0; i < custom.size(); ++i) {
    out += "<property name=\"";
    out += escape_xml_string(custom[i].name);
    out += "\" fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"";
    // Ids follow the position in the vector, so three properties get 2, 3 and 4, and reordering
    // them renumbers them. Ids 0 and 1 are reserved in the property set format.
    write_u64(out, i + 2);
    out += "\"><vt:lpwstr>";
    escape_xml(out, custom[i].value, false);
    out += "</vt:lpwstr></property>";
  }
  out += "</Properties>";
  return out;
}

}  // namespace movir::write
