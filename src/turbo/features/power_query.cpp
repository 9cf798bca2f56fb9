/*
 * Finds the parts of a zip package that relate to Power Query by walking the central directory
 * records itself. scan_power_query does that walk, collecting names and payload positions without
 * inflating anything. build_power_query_inventory then sorts the names into lists and inflates the
 * connections part and, as far as needed, the custom XML items; power_query_parts hands out the
 * names alone. A PayloadRef holds offsets into `zip`, so it is only meaningful with the same
 * buffer. One bad record or payload fails the whole call.
 */
#include "turbo/features/power_query.h"

#include <utility>

#include "turbo/features/scan.h"
#include "turbo/package/zipmin.h"
#include "turbo/xml.h"
#include "util/le.h"
#include "util/utf8.h"

namespace movir::turbo::features {

namespace {

constexpr std::size_t npos = std::string_view::npos;

namespace msg {
constexpr const char* kCorruptRecord = "Corrupt central directory record";
constexpr const char* kTruncatedName = "Truncated filename in central directory";
constexpr const char* kInvalidLocal = "Invalid local header";
constexpr const char* kOverrun = "Entry payload overruns ZIP file";
}  // namespace msg

constexpr std::uint32_t kCentralSig = 0x02014B50;
constexpr std::uint32_t kLocalSig = 0x04034B50;
constexpr std::string_view kConnections = "xl/connections.xml";

// Subtracts instead of adding, so a huge `len` cannot wrap around: for size 100, at 90 and len 20
// the test is 20 <= 10, which fails. The first comparison keeps the subtraction from going below
// zero.
inline bool fits(std::uint64_t size, std::uint64_t at, std::uint64_t len) { return at <= size && len <= size - at; }

bool concerns_power_query(std::string_view name) {
  return name.starts_with("customXml/") || name == kConnections || name.starts_with("xl/queryTables/") ||
         name.starts_with("xl/model/");
}

// A custom XML item (not its properties part): customXml/item*.xml.
bool is_custom_item(std::string_view name) {
  return name.starts_with("customXml/item") && !name.starts_with("customXml/itemProps") && name.ends_with(".xml");
}

// The payload of the record at `at`, its local header checked.
Result<PayloadRef, TurboError> locate_payload(std::string_view zip, std::uint64_t at, std::uint16_t name_len) {
  // `at` is the central record, whose 46 fixed bytes and name the caller must have checked
  // already.
  auto z = read_zip64_extra(zip, at, name_len);
  if (!z) return err(std::move(z).error());
  const std::uint64_t lho = z->local_header_offset;
  if (!fits(zip.size(), lho, 30) || le::rd32(zip, lho) != kLocalSig) return err(TurboError::format(msg::kInvalidLocal));
  // The payload follows the local header's own name and extra field, whose lengths may differ from
  // those in the central record. With the header at 1000, a name of 20 and an extra field of 8, it
  // starts at 1000 + 30 + 20 + 8 = 1058.
  const std::uint64_t start = lho + 30 + le::rd16(zip, lho + 26) + le::rd16(zip, lho + 28);
  if (!fits(zip.size(), start, z->compressed_size)) return err(TurboError::format(msg::kOverrun));
  return PayloadRef{start, z->compressed_size, z->uncompressed_size, le::rd16(zip, at + 10)};
}

Result<mem::ByteVec, TurboError> inflate_payload(std::string_view zip, const PayloadRef& p) {
  return inflate_entry(p.method, zip.substr(p.start, p.compressed_size), p.uncompressed_size);
}

// The next "<name" followed by XML white space, at or after `from`, within [0, end).
std::size_t find_open(std::string_view s, std::string_view open, std::size_t from, std::size_t end) {
  // The white space test tells "<connection " from the "<connections" that encloses it; a hit
  // followed by another character is passed by moving on one byte. A tag with no attributes, such
  // as "<connection>", is therefore not found either.
  while (from < end) {
    const std::size_t at = s.substr(0, end).find(open, from);
    if (at == npos) return npos;
    const std::size_t after = at + open.size();
    if (after < end && xml::is_space(s[after])) return at;
    from = at + 1;
  }
  return npos;
}

std::string attr_or_empty(std::string_view tag, xml::AttrName name, std::string& scratch) {
  return xml::read_attr_str(tag, name, scratch).value_or(std::string());
}

}  // namespace

std::vector<ConnectionRecord> read_connections(std::string_view text) {
  std::vector<ConnectionRecord> out;
  std::string scratch;
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = find_open(text, "<connection", pos, text.size());
    if (lt == npos) break;
    const std::size_t gt = text.find('>', lt);
    if (gt == npos) break;
    const std::string_view tag = text.substr(lt, gt - lt);
    // A self-closing connection has no body: the next connection keeps its own.
    std::size_t body_end = gt + 1;
    if (text[gt - 1] != '/') {
      const std::size_t close = text.find("</connection>", gt + 1);
      // A missing close tag makes the body run to the end of the text, so this record is the last
      // one.
      body_end = close == npos ? text.size() : close;
    }
    const std::string_view body = text.substr(gt + 1, body_end - gt - 1);
    ConnectionRecord rec;
    rec.id = attr_or_empty(tag, "id", scratch);
    rec.name = attr_or_empty(tag, "name", scratch);
    rec.kind = xml::read_attr_str(tag, "type", scratch);
    const std::size_t db = find_open(body, "<dbPr", 0, body.size());
    if (db != npos) {
      const std::size_t db_gt = body.find('>', db);
      if (db_gt != npos) {
        const std::string_view db_tag = body.substr(db, db_gt - db);
        // The provider test looks at the attribute as written.
        const auto provider = xml::attr_span(db_tag, "connection");
        rec.is_power_query = provider && provider->find("Microsoft.Mashup") != npos;
        rec.command = xml::read_attr_str(db_tag, "command", scratch);
      }
    }
    out.push_back(std::move(rec));
    // Continues behind the body, so nothing inside one connection is taken for another.
    pos = body_end;
  }
  return out;
}

Result<PowerQueryScan, TurboError> scan_power_query(std::string_view zip) {
  auto cd = locate_central_directory(zip);
  if (!cd) return err(std::move(cd).error());
  PowerQueryScan out;
  std::uint64_t at = cd->offset;
  // Every record takes at least 46 bytes, so a forged count ends at the
  // first record past the end of the file.
  for (std::uint64_t i = 0; i < cd->entry_count; ++i) {
    // The bounds are tested before the signature is read, and again for each record, because `at`
    // comes from lengths stored in the file.
    if (!fits(zip.size(), at, 46) || le::rd32(zip, at) != kCentralSig) return err(TurboError::format(msg::kCorruptRecord));
    const std::uint16_t name_len = le::rd16(zip, at + 28);
    const std::uint16_t extra_len = le::rd16(zip, at + 30);
    const std::uint16_t comment_len = le::rd16(zip, at + 32);
    if (!fits(zip.size(), at + 46, name_len)) return err(TurboError::format(msg::kTruncatedName));
    const std::string_view name = zip.substr(at + 46, name_len);
    if (concerns_power_query(name)) {
      // The stored name is converted for output, while the tests around it compare the raw bytes.
      out.names.push_back(utf8::lossy(name));
      const bool connections = name == kConnections;
      if (connections || is_custom_item(name)) {
        // Only parts that may be inflated later have their local header checked; damage to another
        // entry's header does not fail the scan.
        auto payload = locate_payload(zip, at, name_len);
        if (!payload) return err(std::move(payload).error());
        // If the directory lists the connections part more than once, the last record wins.
        if (connections)
          out.connections_part = *payload;
        else
          out.items.push_back(*payload);
      }
    }
    // A record with an 18-byte name and no extra field or comment takes 46 + 18 = 64 bytes.
    at += 46 + static_cast<std::uint64_t>(name_len) + extra_len + comment_len;
  }
  return out;
}

Result<PowerQueryInventory, TurboError> build_power_query_inventory(std::string_view zip) {
  auto scan = scan_power_query(zip);
  if (!scan) return err(std::move(scan).error());
  PowerQueryInventory out;
  // The connections part is among the names but goes into none of the three lists; its content is
  // read below instead.
  for (std::string& name : scan->names) {
    if (name.starts_with("customXml/"))
      out.custom_xml_parts.push_back(std::move(name));
    else if (name.starts_with("xl/queryTables/"))
      out.query_table_parts.push_back(std::move(name));
    else if (name.starts_with("xl/model/"))
      out.model_parts.push_back(std::move(name));
  }
  if (scan->connections_part) {
    auto bytes = inflate_payload(zip, *scan->connections_part);
    if (!bytes) return err(std::move(bytes).error());
    out.connections = read_connections(as_text(*bytes));
  }
  // Items are inflated only until the first DataMashup.
  for (const PayloadRef& item : scan->items) {
    // An item that cannot be inflated fails the call, but only if it comes before the first match.
    auto bytes = inflate_payload(zip, item);
    if (!bytes) return err(std::move(bytes).error());
    if (as_text(*bytes).find("DataMashup") != npos) {
      out.has_data_mashup = true;
      break;
    }
  }
  return out;
}

// Names come in directory order, the connections part included. The scan still checks payload
// positions, so this can fail although only names are returned.
Result<std::vector<std::string>, TurboError> power_query_parts(std::string_view zip) {
  auto scan = scan_power_query(zip);
  if (!scan) return err(std::move(scan).error());
  return std::move(scan->names);
}

}  // namespace movir::turbo::features
