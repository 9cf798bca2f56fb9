/*
 * Compares each central directory record of a zip with the local header it points to, and builds
 * entry lists for reading the file by one side or the other. check_directory reports the
 * disagreements and returns their indices, which entries_by_directory needs together with the
 * same, unreordered entry list. entries_from_local_headers ignores the directory and takes the
 * entries from a walk over the local headers.
 */
#include "validate/directory.h"

#include <optional>
#include <unordered_set>

#include "package/localheaders.h"

namespace movir::validate {

using package::ArchiveEntry;

namespace {

// The directory's value comes first and the other side's second; both are plain strings, so a swap
// would compile and reverse the message.
std::string differs(std::string_view field, const std::string& directory, const std::string& local,
                    std::string_view where) {
  return std::string(field) + " " + directory + " in the directory, " + local + " in the " + std::string(where);
}

// How one record disagrees with its local header, or nothing when it agrees.
std::optional<std::string> disagreement(std::string_view file, const ArchiveEntry& e) {
  const auto local = package::read_local_header(file, e.local_header_offset);
  if (!local) return "no local header at offset " + std::to_string(e.local_header_offset);
  // Tests run in a fixed order and the first difference is the one reported, so a record gives at
  // most one finding.
  if (local->name != e.name) return differs("name", e.name, local->name, "local header");
  if (local->method != e.method)
    return differs("method", std::to_string(e.method), std::to_string(local->method), "local header");
  std::uint32_t crc = local->crc32;
  std::uint64_t csize = local->compressed_size;
  std::uint64_t usize = local->uncompressed_size;
  std::string_view where = "local header";
  // 0xFFFFFFFF in a size field is the zip64 placeholder. Without the zip64 values there is no real
  // size to compare, and only the CRC-32 is checked.
  bool sizes_known = local->zip64 || (csize != 0xFFFFFFFF && usize != 0xFFFFFFFF);
  if (local->deferred()) {
    // A header written as a stream leaves its values to the descriptor that
    // must follow the data where the directory says the data ends.
    const bool inside = e.data_offset <= file.size() && e.compressed_size <= file.size() - e.data_offset;
    const auto d = inside ? package::data_descriptor_at(file, e.data_offset + e.compressed_size, e.compressed_size)
                          : std::nullopt;
    if (d) {
      crc = d->crc32;
      csize = d->compressed_size;
      usize = d->uncompressed_size;
      where = "data descriptor";
      sizes_known = true;
    } else if (crc == 0 && csize == 0 && usize == 0) {
      // Reached only when the header's own values are all zero; a deferred header that does carry
      // values is compared by those instead.
      return "no data descriptor after the " + std::to_string(e.compressed_size) +
             " bytes of data the directory gives";
    }
  }
  if (crc != e.crc32) return differs("CRC-32", crc_text(e.crc32), crc_text(crc), where);
  if (!sizes_known) return std::nullopt;
  if (csize != e.compressed_size)
    return differs("compressed size", std::to_string(e.compressed_size), std::to_string(csize), where);
  if (usize != e.uncompressed_size)
    return differs("uncompressed size", std::to_string(e.uncompressed_size), std::to_string(usize), where);
  return std::nullopt;
}

}  // namespace

std::vector<std::size_t> check_directory(std::string_view file, const std::vector<ArchiveEntry>& entries,
                                         ValidationReport& report) {
  std::vector<std::size_t> disagreeing;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    const auto why = disagreement(file, e);
    if (!why) continue;
    disagreeing.push_back(i);
    push_finding(report, new_finding(FindingCode::CorruptZip, Severity::Error, "package", e.name,
                                     "central directory record for " + e.name + " disagrees with its local header: " +
                                         *why,
                                     false));
  }
  return disagreeing;
}

std::vector<ArchiveEntry> entries_by_directory(std::string_view file, const std::vector<ArchiveEntry>& entries,
                                               const std::vector<std::size_t>& disagreeing) {
  // A full copy in the same order, so that the indices in `disagreeing` fit it and agreeing
  // entries pass through unchanged.
  std::vector<ArchiveEntry> out = entries;
  for (const std::size_t i : disagreeing) {
    ArchiveEntry& e = out[i];
    const auto local = package::read_local_header(file, e.local_header_offset);
    // Only a name of another length moves the start of the data; otherwise the offset is kept.
    if (!local || local->name_length == e.name.size()) continue;
    const std::uint64_t name_at = e.local_header_offset + 30;
    // The name starts after the 30 fixed bytes of the header. The directory's name must really
    // stand there, and the first test keeps the subtraction from wrapping.
    if (name_at > file.size() || e.name.size() > file.size() - name_at || file.substr(name_at, e.name.size()) != e.name)
      continue;
    // With the header at 100, an 8-byte directory name and 4 extra bytes, the data starts at 100 +
    // 30 + 8 + 4 = 142.
    e.data_offset = name_at + e.name.size() + local->extra_length;
  }
  return out;
}

Result<std::vector<ArchiveEntry>, std::string> entries_from_local_headers(std::string_view file) {
  auto walk = package::walk_local_headers(file);
  if (!walk) return err(walk.error().detail);
  std::vector<ArchiveEntry> out;
  out.reserve(walk->size());
  // Holds views into the names owned by `walk`, which must stay alive and unchanged during the
  // loop.
  std::unordered_set<std::string_view> names;
  for (const package::LocalEntry& l : *walk) {
    // A repeated name fails the whole list, since nothing here could tell which of the two entries
    // is meant.
    if (!names.insert(l.name).second) return err("the local headers hold " + l.name + " more than once");
    out.push_back(ArchiveEntry{l.name, l.compressed_size, l.uncompressed_size, l.header_offset, l.data_offset,
                               l.crc32, l.method});
  }
  return out;
}

}  // namespace movir::validate
