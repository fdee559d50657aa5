#pragma once
// Writing a file so that a failure never destroys what was there before.
//
// A regular file (or a path that does not exist yet) is written to a new
// temporary file in the same directory, flushed to disk and renamed over the
// target only once every byte is written. Where the file system offers unnamed
// files (Linux O_TMPFILE) the temporary file gets its name only once it is
// complete, so a process killed while writing leaves no file behind; elsewhere
// it is named from the start. Either way, the replaced file's permission bits
// (and owner, where allowed) carry over, and a symbolic link keeps pointing at
// its target, which is the file replaced. FIFOs, devices and the kernel's names
// for open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) are written in
// place: renaming over them would cut the reader off or lose the output.
//
// Every error is an IOError with the text "{strerror} (os error {errno})",
// except the texts that the producer itself returns.

#include <functional>
#include <string>

#include "util/bytes.h"
#include "util/result.h"

namespace mavel::io_operations {

// The IOError of an operating-system error number.
util::Error os_error(int err);

// Closes the descriptor on every path out of a scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Takes ownership of `fd`, closing the one held before.
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  void reset();
  // Closes and reports the close's own error (a delayed write error on some
  // file systems).
  util::Status close();

 private:
  int fd_;
};

// Refuses an empty path (ENOENT) and one holding a NUL byte.
util::Status check_path(const std::string& path);

// Streams the whole content of a file into the sink it is given; its error
// ends the write.
using Producer = std::function<util::Status(util::ByteSink&)>;

// Writes what `produce` streams to `path` as the file comment describes. The
// producer runs once. An empty path, a path holding a NUL byte and a directory
// are refused before anything is created.
util::Status write_file_safely(const std::string& path, const Producer& produce);

// Test hook: false makes writes take the named temporary file even where
// unnamed files are available.
void set_unnamed_temp_files_for_testing(bool enabled);

}  // namespace mavel::io_operations
