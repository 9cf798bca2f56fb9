// Writing a whole file without ever leaving a partial one: the content goes
// to a temporary file beside the target, is synced, and is renamed over the
// target. A failed write leaves an existing file as it was. A symbolic link
// is followed (the file it names is replaced), and an existing file must be
// writable, as writing into it in place would require. A target that exists
// and is not a regular file (a pipe, a device such as /dev/null) is written
// into directly, front to back: there is no file to replace.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "write/zip.h"

namespace movir::write {

// Checks the target and creates the temporary file first, so that a path
// that cannot be written fails before `fill` runs; `fill` writes the content
// into the open descriptor and leaves it open.
IoResult write_file_replacing(const std::string& path, const std::function<IoResult(int fd)>& fill);

// Whether the bytes written to `fd` can be read back and written again (a
// regular file); a pipe or a device takes them once, in order.
bool rewritable(int fd);

// Asks the system to start writing the file's bytes [offset, offset + length)
// to disk now, so that the sync at the end has less left to wait for. Only a
// hint: it reports nothing, and where the system has no such call it does nothing.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// The same for content already in memory. It goes out a slice at a time,
// looking at the call's stop between slices, so that Ctrl-C does not wait
// for the whole of a large file to reach the disk.
IoResult write_bytes_replacing(const std::string& path, std::string_view bytes);

// "{path}: the file could not be written", the context line of a write that
// failed (an empty path shown as "" (an empty path)), as a read names the
// file it could not read.
std::string describe_unwritable_file(const std::string& path);

}  // namespace movir::write
