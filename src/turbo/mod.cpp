#include "turbo/mod.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "turbo/crypto/cfb.h"
#include "turbo/workbook.h"
#include "turbo/zipmin.h"

namespace movir::turbo {

namespace {

// The operating system's text for an error number, as "{text} (os error {n})".
std::string os_error_text(int e) {
  char buf[256];
  const char* text = strerror_r(e, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(e) + ")";
}

}  // namespace

Result<mem::ByteVec, TurboError> read_file_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(TurboError::io(os_error_text(errno)));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(TurboError::io(os_error_text(errno)));
  if (S_ISDIR(st.st_mode)) return err(TurboError::io(os_error_text(EISDIR)));
  mem::ByteVec out;
  // The size is a hint only: the file may change while it is read.
  out.reserve(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  std::size_t used = 0;
  while (true) {
    if (out.size() - used < 65536) out.resize(std::max<std::size_t>(out.size() * 2, used + 65536));
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(TurboError::io(os_error_text(errno)));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

Result<mem::ByteVec, TurboError> read_package_bytes(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  // An ordinary zip package fails the signature test at once.
  if (!has_cfb_signature(as_text(*bytes))) return bytes;
  const CfbOpen opened = cfb_open(as_text(*bytes));
  if (const auto* cf = std::get_if<CompoundFile>(&opened); cf && classify_cfb(*cf) == CfbContent::EncryptedPackage)
    return err(TurboError::format(kEncryptedWorkbook));
  return bytes;
}

Result<std::vector<std::string>, TurboError> open_sheet_names(const std::string& path) {
  auto bytes = read_package_bytes(path);
  if (!bytes) return err(std::move(bytes).error());
  auto part = read_zip_entry(as_text(*bytes), "xl/workbook.xml");
  if (!part) return err(std::move(part).error());
  if (!part->has_value()) return err(TurboError::missing_part("xl/workbook.xml"));
  const WorkbookXml wb = parse_workbook_xml(as_text(**part));
  std::vector<std::string> names;
  names.reserve(wb.sheets.size());
  for (const auto& s : wb.sheets) names.push_back(s.name);
  return names;
}

}  // namespace movir::turbo
