// Commands for the package container: zip listing and reads, compound
// files, shared strings, the workbook archive and the sheet list.
#include <cstring>
#include <memory>
#include <string>

#include "dump/commands.h"
#include "dump/json.h"
#include "package/archive.h"
#include "package/cfb.h"
#include "turbo/mod.h"
#include "package/sst.h"
#include "package/zipmin.h"

namespace dump {
namespace {

using namespace movir::turbo;
using namespace movir::package;
using namespace movir::ooxml;

// Common shape for failures in this group: an object whose only key is error. A command's normal
// output never starts with that key.
std::string error_json(const TurboError& e) {
  Json j;
  j.begin_obj().key("error").str(e.text()).end_obj();
  return j.text();
}

// Prints the metadata of each entry without inflating it.
Register ziplist_cmd("ziplist", [](const std::vector<std::string>& a) {
  const std::string zip = read_file(a.at(0));
  auto r = list_zip_entries(zip);
  if (!r) return error_json(r.error());
  Json j;
  j.begin_obj().key("entries").begin_arr();
  for (const auto& e : r->entries) {
    j.begin_obj().key("name").str(e.name).key("compressed_size").num(e.compressed_size);
    j.key("uncompressed_size").num(e.uncompressed_size).key("local_header_offset").num(e.local_header_offset);
    j.key("data_offset").num(e.data_offset).key("crc32").num(e.crc32).key("method").num(int(e.method)).end_obj();
  }
  j.end_arr().key("warnings").begin_arr();
  // Warnings accompany a listing that succeeded, so they are separate from the error path above.
  for (const auto& w : r->warnings) j.str(w);
  j.end_arr().end_obj();
  return j.text();
});

// Raw bytes of one entry; "<absent>" or the error text behind "!" otherwise.
Register zipread_cmd("zipread", [](const std::vector<std::string>& a) {
  const std::string zip = read_file(a.at(0));
  // The result wraps an optional: a failed read and an entry that does not exist are different
  // outcomes, and each gets its own marker.
  auto r = read_zip_entry(zip, a.at(1));
  if (!r) return "!" + r.error().text();
  // The explicit string is needed because the lambda's return type is deduced and must be the same
  // in every return.
  if (!r->has_value()) return std::string("<absent>");
  return std::string(as_text(**r));
});

// Every listed entry inflated: {name: size or error}.
Register zipinflate_cmd("zipinflate", [](const std::vector<std::string>& a) {
  const std::string zip = read_file(a.at(0));
  auto r = list_zip_entries(zip);
  if (!r) return error_json(r.error());
  Json j;
  // The output is an array of pairs, not an object, so entries with the same name would all remain
  // visible.
  j.begin_arr();
  for (const auto& e : r->entries) {
    auto bytes = inflate_listed_entry(zip, e);
    j.begin_arr().str(e.name);
    // A number is the inflated size and a string is an error. A bad entry does not stop the loop,
    // so the rest are still tried.
    if (bytes) j.num(static_cast<std::uint64_t>(bytes->size()));
    else j.str(bytes.error().text());
    j.end_arr();
  }
  j.end_arr();
  return j.text();
});

// Opening gives one of three outcomes: not a compound file, an error, or the opened file. The
// outcome key tells them apart, and the other keys depend on it.
Register cfb_cmd("cfb", [](const std::vector<std::string>& a) {
  const std::string file = read_file(a.at(0));
  const CfbOpen r = cfb_open(file);
  Json j;
  j.begin_obj();
  if (std::holds_alternative<NotCfb>(r)) {
    j.key("outcome").str("not_cfb");
  } else if (const auto* e = std::get_if<CfbError>(&r)) {
    // Indexed by the enumerator's value, so the order here must match CfbError. The classes array
    // below depends on its own enumeration in the same way.
    static const char* names[] = {"Truncated", "BadHeader", "BadSector", "Cycle", "StreamTooLarge"};
    j.key("outcome").str("error").key("error").str(names[static_cast<int>(*e)]);
  } else {
    const auto& cf = std::get<CompoundFile>(r);
    static const char* classes[] = {"EncryptedPackage", "LegacyWorkbook", "Other"};
    j.key("outcome").str("ok").key("class").str(classes[static_cast<int>(classify_cfb(cf))]);
    j.key("mini_stream").num(static_cast<std::uint64_t>(cf.mini_stream.size()));
    j.key("entries").begin_arr();
    for (const auto& e : cf.entries)
      j.begin_obj().key("name").str(e.name).key("kind").num(int(e.kind)).key("size").num(e.size).end_obj();
    j.end_arr();
  }
  j.end_obj();
  return j.text();
});

// Expects the shared strings XML itself, not a workbook, as the file is scanned directly.
Register sst_cmd("sst", [](const std::vector<std::string>& a) {
  const auto scanned = scan_shared_strings(read_file(a.at(0)));
  Json j;
  if (!scanned) {
    j.begin_obj().key("error").str(scanned.error().text()).end_obj();
    return j.text();
  }
  const SharedStrings& t = *scanned;
  j.begin_arr();
  // Printed by index, so a position in the output is the index a cell would use.
  for (std::size_t i = 0; i < t.size(); ++i) j.str(t.get(i));
  j.end_arr();
  return j.text();
});

Register archive_cmd("archive", [](const std::vector<std::string>& a) {
  const std::string file = read_file(a.at(0));
  // The archive is opened from shared bytes, so the file is copied into a vector of the required
  // type.
  auto bytes = std::make_shared<movir::mem::ByteVec>(file.begin(), file.end());
  auto r = open_workbook_archive(bytes);
  if (!r) return error_json(r.error());
  Json j;
  j.begin_obj().key("names").begin_arr();
  for (const auto& n : r->names) j.str(n);
  j.end_arr().key("sheets").begin_obj();
  for (const auto& [name, path] : r->sheets) j.key(name).str(path);
  j.end_obj().key("entries").begin_obj();
  for (const auto& [name, e] : r->entries) j.key(name).num(e.local_header_offset);
  j.end_obj().key("strings").begin_arr();
  // The strings are requested separately from opening the archive. If that fails, the array stays
  // empty and the rest of the output is unaffected.
  if (auto strings = r->shared_strings(); strings)
    for (std::size_t i = 0; i < (*strings)->size(); ++i) j.str((*strings)->get(i));
  j.end_arr().end_obj();
  return j.text();
});

// Takes a path and prints only the names, in the order returned.
Register sheetnames_cmd("sheetnames", [](const std::vector<std::string>& a) {
  auto r = open_sheet_names(a.at(0));
  if (!r) return error_json(r.error());
  Json j;
  j.begin_arr();
  for (const auto& n : *r) j.str(n);
  j.end_arr();
  return j.text();
});

Register package_cmd("package", [](const std::vector<std::string>& a) {
  auto r = read_package_image(a.at(0));
  if (!r) return error_json(r.error());
  Json j;
  // Only the size is printed, which is enough to show that the whole image was read.
  j.begin_obj().key("size").num(static_cast<std::uint64_t>(r->text().size())).end_obj();
  return j.text();
});

// Truncations and byte flips of a file through every container reader; a
// sweep for the sanitizer build. Prints how many variants were read.
Register zipsweep_cmd("zipsweep", [](const std::vector<std::string>& a) {
  const std::string file = read_file(a.at(0));
  // Both loops below advance by this value, so it must be greater than zero. Without the argument
  // every length and every byte is tried.
  const std::size_t step = a.size() > 1 ? std::stoul(a[1]) : 1;
  std::size_t n = 0;
  auto run = [&](std::string_view v) {
    // Each variant gets a heap block of its exact size, so a read past the end leaves the
    // allocation and a sanitizer can see it. A view into the longer file would hide that. An empty
    // variant gets one byte but a view of length zero.
    std::unique_ptr<char[]> copy(new char[v.size() ? v.size() : 1]);
    std::memcpy(copy.get(), v.data(), v.size());
    const std::string_view z(copy.get(), v.size());
    if (auto l = list_zip_entries(z)) {
      for (const auto& e : l->entries) (void)inflate_listed_entry(z, e);
    }
    (void)read_zip_entry(z, "xl/workbook.xml");
    (void)cfb_open(z);
    auto bytes = std::make_shared<movir::mem::ByteVec>(z.begin(), z.end());
    (void)open_workbook_archive(bytes);
    (void)scan_shared_strings(z);
    ++n;
  };
  // The upper bound is included, so the unchanged file is also read. With step 1, a file of 100
  // bytes gives 101 truncations and 100 flips, so 201 is printed.
  for (std::size_t len = 0; len <= file.size(); len += step) run(std::string_view(file).substr(0, len));
  std::string flipped = file;
  for (std::size_t i = 0; i < file.size(); i += step) {
    // Inverts all eight bits, for example 0x50 becomes 0xAF. The byte is restored after the run,
    // so each variant differs from the file in one place only.
    flipped[i] = static_cast<char>(flipped[i] ^ 0xFF);
    run(flipped);
    flipped[i] = file[i];
  }
  return std::to_string(n);
});

}  // namespace
}  // namespace dump
