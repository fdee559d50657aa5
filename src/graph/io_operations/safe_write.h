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
// its target, which is the file replaced. FIFOs and devices are written in
// place: renaming over them would cut the reader off or lose the output. The
// names of this process's open descriptors (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N) are written through a duplicate of descriptor N,
// at the stream's current position and without truncating it, so a
// redirected standard output keeps what the program printed before and after.
//
// Temporary names carry the writer's process id; a write removes the leftovers
// of writers that no longer run (killed between naming and renaming).
//
// A wait that a signal interrupts (a FIFO without its other end) is resumed
// unless the cancel hook (util/cancel.h) reports a request to stop; the call
// then ends with util::cancelled_error().
//
// Every error is an IOError with the text "{strerror} (os error {errno})",
// except the texts that the producer itself returns.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The descriptor N that /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N names, or nothing for any other path.
std::optional<int> descriptor_of_name(std::string_view path);

// Writes what `produce` streams to the open descriptor `fd` at its current
// position, through a duplicate (fd itself stays open).
util::Status write_to_descriptor(int fd, const Producer& produce);

// Opens `path` for reading; a signal that interrupts the wait is retried
// unless the cancel hook reports a request to stop.
util::Result<int> open_for_reading(const std::string& path);

// After a read that a signal interrupted: true when the call must end with
// util::cancelled_error() rather than retry.
bool read_interrupted_for_good();

// Test hook: false makes writes take the named temporary file even where
// unnamed files are available.
void set_unnamed_temp_files_for_testing(bool enabled);

}  // namespace mavel::io_operations
