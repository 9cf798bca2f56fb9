// Writes archives and escaped text with the writer's own code so that the
// Python tests can check them with independent readers.
//   movir_zip_driver OUT_DIR [big]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "turbo/write/xml.h"
#include "turbo/write/zip.h"

using namespace movir::turbo::write;

namespace {

std::vector<std::pair<std::string, std::string>> sample_parts() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<row r=\"" + std::to_string(i + 1) + "\"><c><v>1.0</v></c></row>";
  std::mt19937 rng(5);
  std::string noise(3000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  return {{"docProps/core.xml", text}, {"xl/media/image1.png", noise}, {"tiny.txt", "abc"}, {"empty", ""}};
}

bool write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool write_builder(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  ZipArchiveBuilder b;
  for (auto& [n, d] : parts) add_zip_entry(b, n, d);
  auto a = assemble_zip_archive(std::move(b));
  return write_file(path, a);
}

template <class Fill>
bool write_stream(const std::string& path, Fill fill) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  ZipStreamWriter w = zip_stream_new(fd);
  if (!fill(w)) return false;
  auto r = zip_stream_finish(std::move(w));
  if (!r.ok()) return false;
  return ::close(*r) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string dir = argv[1];
  auto parts = sample_parts();
  bool ok = write_builder(dir + "/builder.zip", parts);
  ok = ok && write_stream(dir + "/stream.zip", [&](ZipStreamWriter& w) {
         for (auto& [n, d] : parts)
           if (!zip_stream_add_entry(w, n, d, n.rfind("xl/media/", 0) == 0 ? 0 : 8).ok()) return false;
         return true;
       });
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 65535; ++i) many.emplace_back("f" + std::to_string(i), std::to_string(i));
  ok = ok && write_builder(dir + "/many.zip", many);
  ok = ok && write_stream(dir + "/many_stream.zip", [&](ZipStreamWriter& w) {
         for (auto& [n, d] : many)
           if (!zip_stream_add_entry(w, n, d, 8).ok()) return false;
         return true;
       });
  // Every character XML 1.0 forbids, inside element text and an attribute.
  std::string forbidden;
  for (int c = 0; c < 0x20; ++c)
    if (c != 0x09 && c != 0x0A && c != 0x0D) forbidden.push_back(static_cast<char>(c));
  forbidden += "\xEF\xBF\xBE\xEF\xBF\xBF & < > \" ' tab\t end";
  XmlBuf doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root a=\"";
  escape_xml(doc, forbidden, true);
  doc += "\" b=\"" + escape_xml_string(forbidden) + "\">";
  escape_xml(doc, forbidden, false);
  doc += "</root>";
  ok = ok && write_file(dir + "/escaped.xml", doc);
  if (argc > 2 && std::string(argv[2]) == "big") {
    // One stored entry above 4 GiB, written in pieces, then a small one after it.
    ok = ok && write_stream(dir + "/big.zip", [](ZipStreamWriter& w) {
           if (!zip_stream_start_entry(w, "big.bin", 0).ok()) return false;
           std::string chunk(1 << 24, 'z');
           for (int i = 0; i < 257; ++i)
             if (!zip_stream_write(w, chunk).ok()) return false;
           return zip_stream_add_entry(w, "after.txt", "after", 8).ok();
         });
  }
  return ok ? 0 : 1;
}
