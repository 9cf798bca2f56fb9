// Python entries of the pass-through inventories: feature part listings and
// signatures, Power Query and the data model, slicers and timelines.
#include <string>
#include <vector>

#include "bind/args.h"
#include "bind/registry.h"
#include "error/python/exceptions.h"
#include "inventory/listings.h"
#include "inventory/power_query.h"
#include "inventory/python/glue.h"
#include "inventory/signatures.h"
#include "inventory/slicers.h"
#include "turbo/python/pyvalues.h"

namespace movir::inventory::py {

namespace {

using turbo::py::list_of;
using turbo::py::val;

// Binds the one `path` argument of `sig`; false with the error set.
bool bind_path(const bind::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               std::string& path) {
  bind::Bound<1> a;
  // The && matters: a[0] is read only after binding has succeeded, and the Python error set by the
  // first step that fails is the one the caller sees.
  return sig.bind(args, nargs, kwnames, a.span()) && bind::arg_path(a[0], "path", path);
}

// Runs `work` on the file at the bound path and converts its result with
// `convert`, raising a failure as the module's error.
template <class Work, class Convert>
PyObject* run(const bind::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Work&& work,
              Convert&& convert) {
  std::string path;
  // A null return tells the interpreter that an exception is already set, so nothing else may be
  // raised on this path.
  if (!bind_path(sig, args, nargs, kwnames, path)) return nullptr;
  // This string lives in run because two steps use it: on_file takes it along with the path, and
  // on failure raise_file_error receives it by move together with the error.
  std::string what_it_is;
  auto result = on_file(path, what_it_is, work);
  // The test is on the Result, not on the value inside it. A successful false, as for an unsigned
  // workbook, therefore goes on to the converter and becomes Python's False instead of an
  // exception.
  if (!result) return raise_file_error(std::move(result).error(), std::move(what_it_is));
  // The converter returns an owning Ref, and release hands that reference over to the interpreter.
  // A converter that failed returns Ref(), which has to leave here as a null pointer with the
  // Python error still set.
  return convert(*result).release();
}

// Fixes one concrete type for list_of, which is also called with a second argument elsewhere in
// these converters. With a single signature the function can be passed to run by name, as the
// control and rich-data entries do.
Ref names_list(const std::vector<std::string>& names) { return list_of(names); }

// Each signature carries the Python-visible name as its own string, separate from the one
// MOVIR_LISTING_ENTRY makes from its argument. A rename therefore has to touch this table, the
// _body function and the macro line together. The objects are constant and shared by all calls.
const bind::Signature kFeatureParts{"feature_parts", nullptr, {{"path", true}}};
const bind::Signature kControlParts{"control_parts", nullptr, {{"path", true}}};
const bind::Signature kRichDataParts{"rich_data_parts", nullptr, {{"path", true}}};
const bind::Signature kIsSigned{"is_signed_workbook", nullptr, {{"path", true}}};
const bind::Signature kSignatureInfo{"signature_info", nullptr, {{"path", true}}};
const bind::Signature kPowerQuery{"power_query_inventory", nullptr, {{"path", true}}};
const bind::Signature kSlicers{"slicer_inventory", nullptr, {{"path", true}}};

// Makes one call to collect_feature_parts and turns its six name lists into one dict.
PyObject* feature_parts_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run(kFeatureParts, args, nargs, kwnames, collect_feature_parts, [](const FeatureParts& f) {
    Ref d = Ref::steal(PyDict_New());
    // The chain stops at the first failure, and d then drops the half-filled dict as it goes out
    // of scope. Lists are not tested before they are stored, so the chain relies on set reporting
    // false for an empty Ref. Python dicts keep insertion order, so the order of these calls is
    // the order a caller sees when iterating.
    if (!d || !set(d.get(), "slicers", names_list(f.slicers)) || !set(d.get(), "rich_data", names_list(f.rich_data)) ||
        !set(d.get(), "power_query", names_list(f.power_query)) ||
        !set(d.get(), "signatures", names_list(f.signatures)) || !set(d.get(), "controls", names_list(f.controls)) ||
        !set(d.get(), "external_links", names_list(f.external_links)))
      return Ref();
    return d;
  });
}

// The result is already a plain list of names, so names_list serves as the converter without a
// lambda.
PyObject* control_parts_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run(kControlParts, args, nargs, kwnames, control_part_names, names_list);
}

PyObject* rich_data_parts_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run(kRichDataParts, args, nargs, kwnames, rich_data_part_names, names_list);
}

PyObject* is_signed_workbook_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The lambda is needed because val is used here for strings, numbers and flags alike; its bare
  // name would not tell the template which form to take.
  return run(kIsSigned, args, nargs, kwnames, has_signature_parts, [](bool v) { return val(v); });
}

// Builds a list with one dict per record from read_signature_parts. That function passes over
// parts it cannot inflate, so the list can be shorter than the number of signature entries, and an
// unsigned workbook gives an empty list instead of an error.
PyObject* signature_info_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run(kSignatureInfo, args, nargs, kwnames, read_signature_parts, [](const std::vector<SignatureInfo>& v) {
    return list_of(v, [](const SignatureInfo& s) {
      Ref d = Ref::steal(PyDict_New());
      // Both optional fields are stored even when absent, so each dict has the same three keys. A
      // SignatureTime whose Value holds only white space is trimmed to nothing by the reader, and
      // signed_at is then None.
      if (!d || !set(d.get(), "part_name", val(s.part_name)) || !set(d.get(), "signed_at", opt_text(s.signed_at)) ||
          !set(d.get(), "signer_hint", opt_text(s.signer_hint)))
        return Ref();
      return d;
    });
  });
}

// Builds the dict for one connection; list_of calls it for each record while
// power_query_inventory_body fills its "connections" entry. kind and command may be absent and go
// through opt_text, which keeps their keys in the dict.
Ref connection_dict(const ConnectionRecord& c) {
  Ref d = Ref::steal(PyDict_New());
  if (!d || !set(d.get(), "id", val(c.id)) || !set(d.get(), "name", val(c.name)) ||
      !set(d.get(), "kind", opt_text(c.kind)) || !set(d.get(), "command", opt_text(c.command)) ||
      !set(d.get(), "is_power_query", val(c.is_power_query)))
    return Ref();
  return d;
}

PyObject* power_query_inventory_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run(kPowerQuery, args, nargs, kwnames, build_power_query_inventory, [](const PowerQueryInventory& p) {
    Ref d = Ref::steal(PyDict_New());
    // The nested list comes first: list_of runs connection_dict over all connections before
    // has_data_mashup is looked at. A failure in any one connection makes the whole call fail, and
    // no partial inventory is returned.
    if (!d || !set(d.get(), "connections", list_of(p.connections, connection_dict)) ||
        !set(d.get(), "has_data_mashup", val(p.has_data_mashup)) ||
        !set(d.get(), "custom_xml_parts", names_list(p.custom_xml_parts)) ||
        !set(d.get(), "query_table_parts", names_list(p.query_table_parts)) ||
        !set(d.get(), "model_parts", names_list(p.model_parts)))
      return Ref();
    return d;
  });
}

Ref slicer_dict(const SlicerRecord& s) {
  Ref d = Ref::steal(PyDict_New());
  // column_count is an optional number, so it goes through val and not through opt_text, which is
  // used for text. A missing columnCount and an unusable one such as "2x" both arrive as nullopt,
  // and a Python caller cannot tell them apart.
  if (!d || !set(d.get(), "name", val(s.name)) || !set(d.get(), "cache", val(s.cache)) ||
      !set(d.get(), "caption", opt_text(s.caption)) || !set(d.get(), "column_count", val(s.column_count)))
    return Ref();
  return d;
}

// Same shape as slicer_dict but without column_count, a field the timeline reader does not
// collect.
Ref timeline_dict(const TimelineRecord& t) {
  Ref d = Ref::steal(PyDict_New());
  if (!d || !set(d.get(), "name", val(t.name)) || !set(d.get(), "cache", val(t.cache)) ||
      !set(d.get(), "caption", opt_text(t.caption)))
    return Ref();
  return d;
}

Ref slicer_cache_dict(const SlicerCacheRecord& c) {
  Ref d = Ref::steal(PyDict_New());
  // pivot_tables is a list even when the cache names no pivot table; only source_name can be None.
  if (!d || !set(d.get(), "name", val(c.name)) || !set(d.get(), "source_name", opt_text(c.source_name)) ||
      !set(d.get(), "pivot_tables", names_list(c.pivot_tables)))
    return Ref();
  return d;
}

// Converts the result of scan_slicer_caches with one helper per record type. The five lists are
// independent: nothing here joins a slicer to its cache, so a caller matches a slicer's "cache"
// value against the cache names itself.
PyObject* slicer_inventory_body(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run(kSlicers, args, nargs, kwnames, scan_slicer_caches, [](const SlicerInventory& s) {
    Ref d = Ref::steal(PyDict_New());
    if (!d || !set(d.get(), "slicers", list_of(s.slicers, slicer_dict)) ||
        !set(d.get(), "timelines", list_of(s.timelines, timeline_dict)) ||
        !set(d.get(), "slicer_caches", list_of(s.slicer_caches, slicer_cache_dict)) ||
        !set(d.get(), "timeline_cache_names", names_list(s.timeline_cache_names)) ||
        !set(d.get(), "sheet_slicer_refs", names_list(s.sheet_slicer_refs)))
      return Ref();
    return d;
  });
}

}  // namespace

}  // namespace movir::inventory::py

// Pastes the argument into both the Python name and the name of the _body function, so
// feature_parts needs a feature_parts_body above. The definition is static because CPython keeps
// the pointer to it for as long as the function object lives. The macro is used outside the
// namespace, hence the full qualification, and it must stay in this source file because the bodies
// have internal linkage. The METH flags match the args, nargs, kwnames form of those bodies.
#define MOVIR_LISTING_ENTRY(name, doc)                                                           \
  MOVIR_FUNCTION_PROVIDER(name) {                                                                \
    static PyMethodDef def{#name, MOVIR_FASTCALL_ENTRY(movir::inventory::py::name##_body),  \
                           METH_FASTCALL | METH_KEYWORDS, doc};                                  \
    return &def;                                                                                 \
  }

// Joined to the preceding docstring by literal concatenation, so it must follow a string literal
// with no comma between them. The leading blank line makes it a paragraph of its own.
#define MOVIR_RAISES "\n\nRaises ArrowError on a missing file or a corrupt archive; never crashes."

// The opening "name(path)", newline, "--" and blank line are a CPython convention: the interpreter
// cuts that part off the docstring and offers it as __text_signature__. It is recognised only when
// the name there equals the function's name, so both must change together.
MOVIR_LISTING_ENTRY(feature_parts,
                    "feature_parts(path)\n--\n\n"
                    "Inventory the pass-through parts of all six feature areas in one call.\n\n"
                    "Returns {slicers, rich_data, power_query, signatures, controls, external_links}, each a list\n"
                    "of entry names decided by exact, case-sensitive name prefixes. slicers, power_query and\n"
                    "signatures keep central-directory order; rich_data, controls and external_links are sorted\n"
                    "by name bytes. Every list but signatures names parts an edit must copy as they are; the\n"
                    "signature parts are to be dropped once the content changes. Nothing is inflated, and a\n"
                    "damaged central-directory record fails the call." MOVIR_RAISES)
MOVIR_LISTING_ENTRY(control_parts,
                    "control_parts(path)\n--\n\n"
                    "List the form-control, ActiveX and embedded-OLE parts of a workbook file.\n\n"
                    "The entries under xl/ctrlProps/, xl/activeX/ and xl/embeddings/, sorted by name bytes\n"
                    "(oleObject10.bin before oleObject2.bin). Nothing is inflated." MOVIR_RAISES)
MOVIR_LISTING_ENTRY(rich_data_parts,
                    "rich_data_parts(path)\n--\n\n"
                    "List the rich-data pass-through parts of a workbook file.\n\n"
                    "The entries under xl/richData/ and xl/metadata.xml (once, when present), sorted by name\n"
                    "bytes. Nothing is inflated." MOVIR_RAISES)
MOVIR_LISTING_ENTRY(is_signed_workbook,
                    "is_signed_workbook(path)\n--\n\n"
                    "Is the workbook digitally signed?\n\n"
                    "True when any entry lies under _xmlsignatures/. Nothing is verified: True says that\n"
                    "signature parts are present, not who signed nor that the content is intact." MOVIR_RAISES)
MOVIR_LISTING_ENTRY(signature_info,
                    "signature_info(path)\n--\n\n"
                    "Detect every digital-signature part and report best-effort metadata.\n\n"
                    "A list of {part_name, signed_at, signer_hint}, one per part under _xmlsignatures/ other\n"
                    "than the .sigs origin, in central-directory order. signed_at is the SignatureTime value and\n"
                    "signer_hint the X509SubjectName, trimmed and as written (entities kept), or None. Nothing is\n"
                    "verified: both come from the file unchecked and prove neither who signed nor that the\n"
                    "content is intact. A part that cannot be inflated is skipped." MOVIR_RAISES)
MOVIR_LISTING_ENTRY(power_query_inventory,
                    "power_query_inventory(path)\n--\n\n"
                    "Inventory the Power Query and data-model parts of a workbook file.\n\n"
                    "Returns {connections, has_data_mashup, custom_xml_parts, query_table_parts, model_parts}.\n"
                    "Each connection is {id, name, kind, command, is_power_query}, is_power_query being True when\n"
                    "its dbPr connection string contains \"Microsoft.Mashup\". has_data_mashup is True when a\n"
                    "custom XML item holds \"DataMashup\". Only xl/connections.xml and the customXml/item*.xml\n"
                    "parts are inflated, the items only until the first DataMashup." MOVIR_RAISES)
MOVIR_LISTING_ENTRY(slicer_inventory,
                    "slicer_inventory(path)\n--\n\n"
                    "Inventory the slicer and timeline parts of a workbook file.\n\n"
                    "Returns {slicers, timelines, slicer_caches, timeline_cache_names, sheet_slicer_refs}:\n"
                    "slicers {name, cache, caption, column_count}, timelines {name, cache, caption}, slicer caches\n"
                    "{name, source_name, pivot_tables}, and the r:id of every worksheet slicer in one flat list.\n"
                    "Detection costs one pass over the entry names; only parts that exist are inflated."
                    MOVIR_RAISES)
