#include "write/writer.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <random>

#include "util/pool.h"
#include "write/deflate.h"
#include "write/docprops.h"
#include "write/drawing.h"
#include "write/filewrite.h"
#include "write/media.h"
#include "write/rels.h"
#include "write/style_engine.h"
#include "write/workbook.h"
#include "write/worksheet.h"

namespace movir::write {

using namespace movir::model;
using namespace movir::ooxml;

namespace {

constexpr std::uint64_t kDefaultBudget = std::uint64_t{256} << 20;
constexpr std::string_view kCustomPropsType = "application/vnd.openxmlformats-officedocument.custom-properties+xml";
constexpr std::string_view kExternalLinkType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml";


// The model as the part writers see it: features completed and styles
// resolved, on a copy when the caller's model must stay untouched.
struct Prepared {
  const WorkbookModel* borrowed = nullptr;  // the caller's model, when no copy was needed
  std::optional<WorkbookModel> copy;
  std::string styles_xml;
  WorkbookModel* owned = nullptr;           // the model, when the writer may drop its cells as it goes
  const WorkbookModel& model() const { return copy ? *copy : *borrowed; }
  // The model whose rows may be released once written: a private copy or a model handed over.
  WorkbookModel* disposable() { return copy ? &*copy : owned; }
};

void run_style_pass(WorkbookModel& m, StyleEngine& engine) {
  for (const NamedStyleSpec& n : m.named_styles) register_named_style(engine, n.name, n.style, n.builtin_id);
  assign_cell_styles(engine, m.sheets);
  for (SheetModel& s : m.sheets)
    for (ConditionalFormatSpec& cf : s.conditional_formats) register_rule_dxfs(cf.rules, engine);
}

// Completes `m` in place (it is the caller's own copy).
void complete(WorkbookModel& m, bool scan, bool styles, std::string& styles_xml) {
  if (scan) compute_write_features(m);
  StyleEngine engine = new_style_engine();
  if (styles) run_style_pass(m, engine);
  styles_xml = write_styles_xml(engine);
}

Prepared prepare(const WorkbookModel& model) {
  Prepared p;
  const bool scan = model_needs_feature_scan(model);
  const bool styles = model_needs_style_pass(model);
  if (scan || styles) {
    p.copy = clone_workbook_model(model);
    complete(*p.copy, scan, styles, p.styles_xml);
  } else {
    p.styles_xml = write_styles_xml(new_style_engine());
    p.borrowed = &model;
  }
  return p;
}

Prepared prepare_owned(WorkbookModel& model) {
  Prepared p;
  complete(model, model_needs_feature_scan(model), model_needs_style_pass(model), p.styles_xml);
  p.borrowed = &model;
  p.owned = &model;
  return p;
}

std::string external_link_xml() {
  std::string out;
  out += kXmlDecl;
  out += "<externalLink xmlns=\"";
  out += kNsMain;
  out += "\" xmlns:r=\"";
  out += kNsRel;
  out += "\"><externalBook xmlns:r=\"";
  out += kNsRel;
  out += "\" r:id=\"rId1\"><sheetNames><sheetName val=\"Sheet1\"/></sheetNames><sheetDataSet><sheetData "
         "sheetId=\"0\"/></sheetDataSet></externalBook></externalLink>";
  return out;
}

// What the worksheet phase hands to the closing parts.
struct SheetPhase {
  std::vector<PivotCacheEntry> pivot_caches;
  std::vector<ContentOverride> overrides;
  bool has_vml = false;
};

void note_parts(const RenderedSheet& r, SheetPhase& phase) {
  for (const SheetPart& p : r.parts) {
    if (p.name.size() >= 4 && p.name.compare(p.name.size() - 4, 4, ".vml") == 0) phase.has_vml = true;
    if (p.content_type) phase.overrides.emplace_back("/" + p.name, std::string(*p.content_type));
  }
  phase.pivot_caches.insert(phase.pivot_caches.end(), r.pivot_caches.begin(), r.pivot_caches.end());
}

// The parts before the worksheets: properties, theme, styles. `add(name, text)`.
template <class Add>
IoResult write_opening_parts(const WorkbookModel& m, std::string&& styles_xml, SheetPhase& phase, bool& has_custom,
                             Add&& add) {
  std::vector<std::string> names;
  if (m.grid) {
    names.push_back(m.grid->name);
  } else {
    names.reserve(m.sheets.size());
    for (const SheetModel& s : m.sheets) names.push_back(s.name);
    for (const ChartsheetSpec& cs : m.chartsheets) names.push_back(cs.name);
  }
  const bool meta = (m.features & feature::kProps) != 0;
  DocProps creator_only;
  if (auto r = add("docProps/core.xml", write_core_props(meta || m.props.creator ? m.props : creator_only, m.creator)); !r)
    return r;
  if (auto r = add("docProps/app.xml", write_app_props(m.props, names)); !r) return r;
  has_custom = meta && !m.props.custom.empty();
  if (has_custom) {
    if (auto r = add("docProps/custom.xml", write_custom_props(m.props.custom)); !r) return r;
    phase.overrides.emplace_back("/docProps/custom.xml", std::string(kCustomPropsType));
  }
  if (auto r = add("xl/theme/theme1.xml", std::string(theme_xml())); !r) return r;
  return add("xl/styles.xml", std::move(styles_xml));
}

// Chartsheets are written only with the charts bit, which the feature
// completion sets whenever the model has any.
std::uint64_t chartsheet_count(const WorkbookModel& m) {
  return (m.features & feature::kCharts) ? m.chartsheets.size() : 0;
}

// The workbook's distinct images, numbered before any sheet is rendered.
ImageTable intern_images(const WorkbookModel& m) {
  ImageTable t;
  if (m.features & feature::kImages) intern_sheet_images(t, m.sheets);
  return t;
}

// Chartsheets after the worksheets, continuing the part numbers. `add(name, text)`.
template <class Add>
IoResult write_chartsheet_parts(const WorkbookModel& m, PartCounters& counters, XmlBuf& buf, SheetPhase& phase,
                                Add&& add) {
  const std::uint64_t c = chartsheet_count(m);
  for (std::uint64_t k = 1; k <= c; ++k) {
    RenderedSheet r = write_chartsheets(m.chartsheets[k - 1].charts, counters, buf);
    note_parts(r, phase);
    std::string part = numbered("xl/chartsheets/sheet", k, ".xml");
    if (auto a = add(part, std::string(buf)); !a) return a;
    buf.clear();
    if (r.relationships)
      if (auto a = add(numbered("xl/chartsheets/_rels/sheet", k, ".xml.rels"), std::move(*r.relationships)); !a)
        return a;
    for (SheetPart& p : r.parts)
      if (auto a = add(p.name, std::move(p.bytes)); !a) return a;
    phase.overrides.emplace_back("/" + part, std::string(kChartsheetContentType));
  }
  return Unit{};
}

// The parts after the worksheets, in their fixed order.
template <class Add>
IoResult write_closing_parts(const WorkbookModel& m, bool use_sst, const SharedStringTable& sst, SheetPhase& phase,
                             bool has_custom, const ImageTable& images, Add&& add) {
  const std::uint64_t n = m.grid ? 1 : std::max<std::uint64_t>(m.sheets.size(), 1);
  const std::uint64_t c = chartsheet_count(m);
  const std::uint64_t e = m.external_links.size();
  for (std::uint64_t k = 1; k <= e; ++k) {
    std::string part = numbered("xl/externalLinks/externalLink", k, ".xml");
    if (auto r = add(part, external_link_xml()); !r) return r;
    phase.overrides.emplace_back("/" + part, std::string(kExternalLinkType));
    if (auto r = add(numbered("xl/externalLinks/_rels/externalLink", k, ".xml.rels"),
                     single_relationship_part("externalLinkPath", m.external_links[k - 1].target, true));
        !r)
      return r;
  }
  const bool has_sst = use_sst && !sst.strings.empty();
  if (has_sst)
    if (auto r = add("xl/sharedStrings.xml", write_shared_strings(sst)); !r) return r;
  std::vector<SheetListEntry> list;
  if (m.grid) {
    list.push_back({m.grid->name, 0});
  } else {
    for (const SheetModel& s : m.sheets) list.push_back({s.name, s.visibility});
  }
  std::vector<std::string> chartsheet_names;
  for (std::uint64_t k = 0; k < c; ++k) chartsheet_names.push_back(m.chartsheets[k].name);
  const auto ids = pivot_cache_rel_ids(n, c, e, has_sst, phase.pivot_caches.size());
  if (auto r = add("xl/workbook.xml", write_workbook_xml(m, list, chartsheet_names, phase.pivot_caches, ids)); !r)
    return r;
  if (auto r = add("xl/_rels/workbook.xml.rels", write_workbook_rels(n, c, e, has_sst, phase.pivot_caches, ids)); !r)
    return r;
  if (auto r = add("_rels/.rels", write_package_rels(has_custom)); !r) return r;
  return add("[Content_Types].xml",
             write_content_types(n, c, has_sst, m.macro_enabled, phase.has_vml, image_content_type_defaults(images),
                                 phase.overrides));
}

// Drops a written sheet's cells when the model belongs to this write, so the
// model and the compressed package are not held at their largest together.
void release_rows(WorkbookModel* disposable, std::size_t sheet) {
  if (disposable && sheet < disposable->sheets.size()) std::vector<RowModel>().swap(disposable->sheets[sheet].rows);
}

// ---- In memory -------------------------------------------------------------------

struct SheetTaskResult {
  std::vector<ZipEntry> entries;
  RenderedSheet rendered;
};

struct ParallelContext {
  const WorkbookModel* model;
  bool use_sst;
  SharedStringTable* sst;  // pre-built; only looked up
  const std::vector<PartCounters>* snapshots;
  const std::vector<std::vector<PivotCacheEntry>>* pivots;
  const ImageTable* images;
};

// One sheet rendered and compressed on a pool worker. The worker's own
// buffers are shrunk when this sheet made them grow past the keep limit.
SheetTaskResult render_sheet_task(const ParallelContext& ctx, std::size_t i) {
  SheetTaskResult out;
  PartCounters counters = (*ctx.snapshots)[i];
  XmlBuf buf = take_xml_buffer();
  out.rendered = emit_worksheet(ctx.model->sheets[i], ctx.use_sst, ctx.model->emit_cached_values, true, *ctx.sst,
                                counters, ctx.model->features, ctx.images, (*ctx.pivots)[i], buf);
  const std::uint64_t n = i + 1;
  out.entries.push_back(make_zip_entry_copy(numbered("xl/worksheets/sheet", n, ".xml"), buf, kDeflateLevel));
  give_xml_buffer(std::move(buf));
  if (out.rendered.relationships)
    out.entries.push_back(make_zip_entry(numbered("xl/worksheets/_rels/sheet", n, ".xml.rels"),
                                         std::move(*out.rendered.relationships), kDeflateLevel));
  for (SheetPart& p : out.rendered.parts) out.entries.push_back(make_zip_entry(p.name, std::move(p.bytes), kDeflateLevel));
  shrink_deflate_scratch();
  return out;
}

PartCounters advance(PartCounters c, const SheetModel& s, WriteFeatures f) {
  const bool charts = !s.charts.empty() && (f & feature::kCharts);
  const bool images = !s.images.empty() && (f & feature::kImages);
  if (charts) c.charts += s.charts.size();
  if (charts || images) c.drawings += 1;
  if (f & feature::kTables) c.tables += s.tables.size();
  if (!s.comments.empty() && (f & feature::kComments)) c.comments += 1;
  return c;
}

// Text cells of the sheets in [first, last) numbered as shared strings, in
// sheet, row and cell order, before those sheets are rendered on the pool.
void share_sheet_texts(const WorkbookModel& m, std::size_t first, std::size_t last, SharedStringTable& sst) {
  for (std::size_t i = first; i < last; ++i) share_row_texts(m.sheets[i].rows, sst);
}

// Where the in-memory writer's entries go: kept in a builder to be assembled,
// or straight into a file in the layout assembling gives.
struct PackageOut {
  ZipArchiveBuilder builder;
  ZipFileWriter* file = nullptr;
  // The file takes its bytes once, in order (a pipe, a device): an entry goes
  // out whole once finished, as its header cannot be filled in behind it.
  bool in_order = false;

  IoResult push(ZipEntry&& e) {
    if (file) return zip_file_push(*file, std::move(e));
    push_zip_entry(builder, std::move(e));
    return Unit{};
  }
  IoResult add(std::string_view name, std::string&& text) {
    return push(make_zip_entry(name, std::move(text), builder.level));
  }
};

// Writes the package's entries in order into `out`; with a file, each entry
// goes out as it is finished, so the package is never held whole.
IoResult build_prepared(const WorkbookModel& m, std::string&& styles_xml, WorkbookModel* disposable,
                        PackageOut& out) {
  SheetPhase phase;
  bool has_custom = false;
  auto add = [&](std::string_view name, std::string&& text) { return out.add(name, std::move(text)); };
  if (auto r = write_opening_parts(m, std::move(styles_xml), phase, has_custom, add); !r) return r;
  const bool use_sst = choose_shared_strings(m) == StringMode::Sst;
  const ImageTable images = intern_images(m);
  SharedStringTable sst;
  PartCounters counters;
  const auto pivots = number_pivot_caches(m.sheets);
  XmlBuf buf = take_xml_buffer();
  struct GiveBack {
    XmlBuf& buf;
    ~GiveBack() { give_xml_buffer(std::move(buf)); }
  } give_back{buf};
  // One sheet rendered on this thread (ranges of it on the pool), compressed
  // while it is rendered: its whole text is never held, nor, written into a
  // file, its compressed bytes.
  auto render_alone = [&](std::size_t i, PartCounters& c) -> IoResult {
    const std::string name = numbered("xl/worksheets/sheet", i + 1, ".xml");
    TextDeflater text(out.builder.level);
    PieceDrain drain;
    if (out.file) {
      zip_file_begin(*out.file, name);
      if (!out.in_order) drain = [&](std::string& pieces) { return zip_file_write_pieces(*out.file, pieces); };
    }
    auto r = deflate_worksheet(m.sheets[i], use_sst, m.emit_cached_values, false, sst, c, m.features, &images,
                               pivots[i], text, buf, kRenderRangeCells, drain);
    if (!r) return err(std::move(r.error()));
    release_rows(disposable, i);
    note_parts(*r, phase);
    if (out.file) {
      if (auto e = zip_file_end(*out.file, std::move(text)); !e) return e;
    } else if (auto e = out.push(make_zip_entry_deflated(name, std::move(text))); !e) {
      return e;
    }
    if (r->relationships)
      if (auto e = out.add(numbered("xl/worksheets/_rels/sheet", i + 1, ".xml.rels"), std::move(*r->relationships)); !e)
        return e;
    for (SheetPart& p : r->parts)
      if (auto e = out.add(p.name, std::move(p.bytes)); !e) return e;
    return Unit{};
  };
  if (m.grid) {
    const std::uint64_t cells = std::uint64_t{m.grid->rows} * m.grid->cols;
    if (cells < (std::uint64_t{1} << 32)) buf.reserve(static_cast<std::size_t>(cells * 40 + 512));
    write_grid_sheet(buf, *m.grid);
    auto r = out.push(make_zip_entry_copy("xl/worksheets/sheet1.xml", buf, out.builder.level));
    buf.clear();
    if (!r) return r;
  } else if (m.sheets.size() < 2) {
    for (std::size_t i = 0; i < m.sheets.size(); ++i)
      if (auto r = render_alone(i, counters); !r) return r;
  } else {
    std::vector<PartCounters> snapshots;
    snapshots.reserve(m.sheets.size());
    std::vector<std::uint64_t> estimates;
    for (const SheetModel& s : m.sheets) {
      snapshots.push_back(counters);
      counters = advance(counters, s, m.features);
      estimates.push_back(sheet_estimate(s));
    }
    ParallelContext ctx{&m, use_sst, &sst, &snapshots, &pivots, &images};
    const std::uint64_t budget = write_budget_from_env();
    // A fed sheet is rendered alone, its rows converted on this thread; the
    // sheets between fed ones go to the pool in batches within the budget.
    // Shared texts are numbered sheet by sheet just before each is rendered,
    // which gives the numbers a pass over all sheets first would.
    for (std::size_t i = 0; i < m.sheets.size();) {
      if (m.sheets[i].fed) {
        PartCounters c = snapshots[i];
        if (auto r = render_alone(i, c); !r) return r;
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < m.sheets.size() && !m.sheets[end].fed) ++end;
      const std::vector<std::uint64_t> span(estimates.begin() + i, estimates.begin() + end);
      for (auto [first, last] : plan_batches(span, budget)) {
        first += i;
        last += i;
        if (use_sst) share_sheet_texts(m, first, last, sst);
        auto results = pool::map_ordered<SheetTaskResult>(last - first, [&](std::size_t k) {
          return render_sheet_task(ctx, first + k);
        });
        for (std::size_t k = first; k < last; ++k) release_rows(disposable, k);
        for (SheetTaskResult& r : results) {
          note_parts(r.rendered, phase);
          for (ZipEntry& e : r.entries)
            if (auto p = out.push(std::move(e)); !p) return p;
        }
      }
      i = end;
    }
  }
  if (auto r = write_chartsheet_parts(m, counters, buf, phase, add); !r) return r;
  for (std::size_t i = 0; i < images.entries.size(); ++i)
    if (auto r = out.push(media_zip_entry(images, i)); !r) return r;
  if (auto r = write_closing_parts(m, use_sst, sst, phase, has_custom, images, add); !r) return r;
  shrink_deflate_scratch();
  return Unit{};
}

}  // namespace

std::uint64_t parse_write_budget(std::optional<std::string_view> text) {
  if (!text) return kDefaultBudget;
  std::string_view t = *text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return kDefaultBudget;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return kDefaultBudget;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return kDefaultBudget;
    v = v * 10 + d;
  }
  if (v == 0) return kDefaultBudget;
  if (v >= (std::uint64_t{1} << 44)) return std::numeric_limits<std::uint64_t>::max();
  return v << 20;
}

std::uint64_t write_budget_from_env() {
  const char* env = std::getenv("MOVIR_WRITE_BUDGET_MB");
  return parse_write_budget(env ? std::optional<std::string_view>(env) : std::nullopt);
}

std::vector<std::pair<std::size_t, std::size_t>> plan_batches(const std::vector<std::uint64_t>& estimates,
                                                              std::uint64_t budget) {
  std::vector<std::pair<std::size_t, std::size_t>> batches;
  std::size_t i = 0;
  while (i < estimates.size()) {
    std::size_t j = i + 1;
    std::uint64_t sum = estimates[i];
    while (j < estimates.size()) {
      const std::uint64_t next = sum > std::numeric_limits<std::uint64_t>::max() - estimates[j]
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : sum + estimates[j];
      if (next > budget) break;
      sum = next;
      ++j;
    }
    batches.emplace_back(i, j);
    i = j;
  }
  return batches;
}

std::uint64_t sheet_estimate(const SheetModel& s) {
  std::uint64_t cells = s.fed ? s.fed->feed->facts().cells : 0;
  for (const RowModel& r : s.rows) cells += r.cells.size();
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (cells > (max - 4096) / 24) return max;
  return cells * 24 + 4096;
}

static Result<std::string, IoError> built_in_memory(Prepared&& p) {
  PackageOut out;
  if (auto r = build_prepared(p.model(), std::move(p.styles_xml), p.disposable(), out); !r)
    return err(std::move(r.error()));
  return assemble_zip_archive(std::move(out.builder));
}

Result<std::string, IoError> build_workbook_in_memory(const WorkbookModel& model) {
  return built_in_memory(prepare(model));
}

// The entries go into the file as they are finished.
template <class PrepareModel>
static IoResult build_into_fd(int fd, PrepareModel& prepare_model) {
  ZipFileWriter w;
  w.fd = fd;
  PackageOut out;
  out.file = &w;
  out.in_order = !rewritable(fd);
  Prepared p = prepare_model();
  if (auto r = build_prepared(p.model(), std::move(p.styles_xml), p.disposable(), out); !r) return r;
  return zip_file_finish(w);
}

// The target is checked and the temporary file created before the model is
// prepared, so a path that cannot be written fails at once, not after the
// whole build.
template <class PrepareModel>
static IoResult build_into_path(const std::string& path, PrepareModel&& prepare_model) {
  return write_file_replacing(path, [&](int fd) { return build_into_fd(fd, prepare_model); });
}

static Result<int, IoError> stream_prepared(Prepared& p, int fd) {
  // The calling thread gives up an oversized scratch however the write ends:
  // a failed write (a full disk) is as likely as any to follow a huge sheet.
  struct ShrinkAtEnd {
    ~ShrinkAtEnd() { shrink_deflate_scratch(); }
  } shrink_at_end;
  const WorkbookModel& m = p.model();
  ZipStreamWriter w = zip_stream_new(fd);
  auto fail = [&](IoError e) -> Result<int, IoError> {
    if (w.fd >= 0) ::close(w.fd);
    w.fd = -1;
    return err(std::move(e));
  };
  SheetPhase phase;
  bool has_custom = false;
  auto add = [&](std::string_view name, std::string&& text) { return zip_stream_add_entry(w, name, text, 8); };
  if (auto r = write_opening_parts(m, std::move(p.styles_xml), phase, has_custom, add); !r)
    return fail(std::move(r.error()));
  const bool use_sst = choose_shared_strings(m) == StringMode::Sst;
  const ImageTable images = intern_images(m);
  SharedStringTable sst;
  PartCounters counters;
  const auto pivots = number_pivot_caches(m.sheets);
  XmlBuf scratch = take_xml_buffer();
  if (m.grid) {
    if (auto r = zip_stream_start_entry(w, "xl/worksheets/sheet1.xml", 8); !r) return fail(std::move(r.error()));
    if (auto r = stream_grid_sheet(w, *m.grid, scratch); !r) return fail(std::move(r.error()));
    if (auto r = zip_stream_finish_entry(w); !r) return fail(std::move(r.error()));
  } else {
    for (std::size_t i = 0; i < m.sheets.size(); ++i) {
      auto r = stream_worksheet(w, numbered("xl/worksheets/sheet", i + 1, ".xml"), m.sheets[i], use_sst,
                                m.emit_cached_values, sst, counters, m.features, &images, pivots[i], scratch);
      if (!r) return fail(std::move(r.error()));
      release_rows(p.disposable(), i);
      note_parts(*r, phase);
      if (r->relationships)
        if (auto a = add(numbered("xl/worksheets/_rels/sheet", i + 1, ".xml.rels"), std::move(*r->relationships)); !a)
          return fail(std::move(a.error()));
      for (SheetPart& part : r->parts)
        if (auto a = add(part.name, std::move(part.bytes)); !a) return fail(std::move(a.error()));
    }
  }
  if (auto r = write_chartsheet_parts(m, counters, scratch, phase, add); !r) return fail(std::move(r.error()));
  give_xml_buffer(std::move(scratch));
  for (std::size_t i = 0; i < images.entries.size(); ++i)
    if (auto r = zip_stream_add_entry(w, media_part_name(images, i), *images.entries[i].bytes, 0); !r)
      return fail(std::move(r.error()));
  if (auto r = write_closing_parts(m, use_sst, sst, phase, has_custom, images, add); !r)
    return fail(std::move(r.error()));
  return zip_stream_finish(std::move(w));
}

// As build_into_path: the model is prepared only once the file exists.
template <class PrepareModel>
static IoResult stream_prepared_to_path(const std::string& path, PrepareModel&& prepare_model) {
  return write_file_replacing(path, [&](int fd) -> IoResult {
    // A pipe or a device cannot take the headers the stream writer fills in
    // behind each entry: it gets the package each entry whole, in order.
    if (!rewritable(fd)) return build_into_fd(fd, prepare_model);
    // The stream writer owns (and closes) the descriptor it is given; the
    // replacing write keeps its own for the final sync.
    const int own = ::dup(fd);
    if (own < 0) return err(errno_error(errno));
    Prepared p = prepare_model();
    auto r = stream_prepared(p, own);
    if (!r) return err(std::move(r.error()));
    ::close(*r);
    return Unit{};
  });
}

IoResult write_workbook_to_path(const WorkbookModel& model, const std::string& path) {
  return build_into_path(path, [&] { return prepare(model); });
}

IoResult write_workbook_to_path(WorkbookModel&& model, const std::string& path) {
  return build_into_path(path, [&] { return prepare_owned(model); });
}

Result<std::string, IoError> build_workbook_in_memory(WorkbookModel&& model) {
  return built_in_memory(prepare_owned(model));
}

Result<int, IoError> stream_workbook(const WorkbookModel& model, int fd) {
  Prepared p = prepare(model);
  return stream_prepared(p, fd);
}

IoResult stream_workbook_to_path(const WorkbookModel& model, const std::string& path) {
  return stream_prepared_to_path(path, [&] { return prepare(model); });
}

IoResult stream_workbook_to_path(WorkbookModel&& model, const std::string& path) {
  return stream_prepared_to_path(path, [&] { return prepare_owned(model); });
}

std::string emit_sheet_for_overlay(const SheetModel& sheet, bool use_shared_strings, bool emit_cached_values,
                                   SharedStringTable& shared_strings) {
  PartCounters counters;
  XmlBuf out;
  ImageTable images;
  for (const ImageSpec& img : sheet.images) intern_image(images, img.data, img.kind);
  emit_worksheet(sheet, use_shared_strings, emit_cached_values, false, shared_strings, counters, feature::kAll,
                 &images, {}, out);
  return out;
}

}  // namespace movir::write
