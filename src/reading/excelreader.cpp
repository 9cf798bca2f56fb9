/*
 * Opens a workbook by handing its bytes to one of four format readers. For a path, a known
 * extension fixes the reader; without one, and for plain bytes, the readers are tried in a fixed
 * order and the first success wins. The bytes lie in one shared buffer that serves every attempt.
 * A failed result then goes through refused_as_encrypted, which may replace its error, before the
 * public functions add their context.
 */
#include "reading/excelreader.h"

#include <cstring>

#include "formats/ods/ods.h"
#include "formats/xls/xls.h"
#include "formats/xlsb/xlsb.h"
#include "formats/xlsx/xlsx.h"
#include "package/cfb.h"
#include "turbo/mod.h"

namespace movir::reading {

using namespace movir::formats;

namespace {

// The order decides the outcome if more than one reader accepts the same bytes.
constexpr FileFormat kFallbackOrder[] = {FileFormat::Xls, FileFormat::Xlsx, FileFormat::Xlsb, FileFormat::Ods};

// The format an extension names, compared byte for byte.
std::optional<FileFormat> format_of_extension(std::string_view path) {
  // Only the last path segment is searched, so a dot in a directory name does not count:
  // "v1.xls/report" has no extension.
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = last.substr(dot + 1);
  if (ext == "xls" || ext == "xla") return FileFormat::Xls;
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return FileFormat::Xlsx;
  if (ext == "xlsb") return FileFormat::Xlsb;
  if (ext == "ods") return FileFormat::Ods;
  return std::nullopt;
}

std::string_view format_name(FileFormat f) {
  switch (f) {
    case FileFormat::Xls: return "xls";
    case FileFormat::Xlsx: return "xlsx";
    case FileFormat::Xlsb: return "xlsb";
    case FileFormat::Ods: return "ods";
  }
  return "";
}

Result<OpenedWorkbook, ReaderError> try_formats(const SharedBytes& bytes) {
  // The error of each failed reader is dropped, since none of them is known to be the relevant
  // one; the caller gets a single detection error.
  for (FileFormat f : kFallbackOrder)
    if (auto opened = open_format(f, bytes)) return std::move(opened).value();
  return err(ReaderError{kCannotDetectFormat});
}

// An encrypted workbook is a compound file whatever its name, so each format
// reader would refuse it for the wrong reason ("EOCD signature not found"):
// say what it is instead.
Result<OpenedWorkbook, ReaderError> refused_as_encrypted(Result<OpenedWorkbook, ReaderError> opened,
                                                         const mem::ByteVec& bytes) {
  // The check runs only after a failure, so a workbook that a reader did open is returned
  // untouched.
  if (!opened && package::is_encrypted_package({reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
    return err(ReaderError{turbo::kEncryptedWorkbook});
  return opened;
}

}  // namespace

Result<OpenedWorkbook, ReaderError> open_format(FileFormat format, SharedBytes bytes) {
  switch (format) {
    case FileFormat::Xlsx: return formats::xlsx::open_xlsx(std::move(bytes));
    case FileFormat::Ods: return formats::ods::open_ods(std::move(bytes));
    case FileFormat::Xlsb: return formats::xlsb::open_xlsb(std::move(bytes));
    case FileFormat::Xls: return formats::xls::open_xls(std::move(bytes));
  }
  // The four formats that format_name knows all have a case above, so only a value outside them
  // gets here.
  return err(ReaderError{"reading " + std::string(format_name(format)) + " files is not supported by this build"});
}

Result<OpenedWorkbook, ModuleError> open_by_detected_format(const std::string& path) {
  auto fail = [&](ReaderError e) {
    return err(ModuleError::tabulo(std::move(e.text)).with_context("Could not open workbook at " + path));
  };
  const auto by_extension = format_of_extension(path);
  // A NUL byte would make the system open a file of another name.
  auto file = path.find('\0') == std::string::npos ? turbo::read_file_bytes(path)
                                                   : Result<mem::ByteVec, ooxml::TurboError>(
                                                         err(ooxml::TurboError::io("path contains a NUL byte")));
  if (!file) {
    // Without a known extension a file that cannot be read is reported as undetectable; with one,
    // the message carries the text of the read error.
    if (!by_extension) return fail(ReaderError{kCannotDetectFormat});
    return fail(ReaderError{file.error().text()});
  }
  auto bytes = std::make_shared<const mem::ByteVec>(std::move(file).value());
  // bytes is passed on as a copy of the shared pointer, so the buffer is still alive for the
  // encryption check after the readers are done.
  auto opened = refused_as_encrypted(by_extension ? open_format(*by_extension, bytes) : try_formats(bytes), *bytes);
  if (!opened) return fail(std::move(opened).error());
  return std::move(opened).value();
}

Result<OpenedWorkbook, ModuleError> open_bytes_by_detected_format(std::string_view bytes) {
  // The readers take shared ownership of their input, which a view on the caller's memory cannot
  // give, hence the copy.
  auto buffer = std::make_shared<mem::ByteVec>(bytes.size());
  // An empty view may hold a null pointer, which memcpy must not receive even for zero bytes.
  if (!bytes.empty()) std::memcpy(buffer->data(), bytes.data(), bytes.size());
  auto opened = refused_as_encrypted(try_formats(buffer), *buffer);
  if (!opened)
    return err(ModuleError::tabulo(std::move(opened).error().text).with_context("Could not open workbook from bytes"));
  return std::move(opened).value();
}

}  // namespace movir::reading
