#include "graph/io_operations/safe_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "util/cancel.h"

namespace mavel::io_operations {
namespace {

using util::Status;

// Symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinkHops = 40;

// A sink writing straight to a file descriptor.
class FdSink final : public util::ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Status write(const void* data, size_t len) override {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
      ssize_t n = ::write(fd_, p, len);
      if (n < 0) {
        if (errno == EINTR && !util::cancel_requested()) continue;
        return errno == EINTR ? util::cancelled_error() : os_error(errno);
      }
      if (n == 0) return os_error(EIO);
      p += n;
      len -= static_cast<size_t>(n);
    }
    return Status::Ok();
  }

 private:
  int fd_;
};

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The kernel's names of open descriptors: a regular file reached through one
// is somebody's open stream (a shell redirection), which a rename would
// detach from the name the caller gave.
bool is_descriptor_name(std::string_view path) {
  for (std::string_view prefix : {"/proc/", "/dev/fd/", "/dev/stdout", "/dev/stderr"}) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

// Follows symbolic links from `path` to the file a write would reach; a
// dangling link resolves to the (missing) file it names. `st`/`exists`
// describe that file; `via_descriptor` tells whether the chain passed a
// descriptor name.
util::Result<std::string> resolve_target(std::string path, struct stat* st, bool* exists,
                                         bool* via_descriptor) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    if (is_descriptor_name(path)) *via_descriptor = true;
    if (::lstat(path.c_str(), st) != 0) {
      if (errno != ENOENT) return os_error(errno);
      *exists = false;
      return path;
    }
    if (!S_ISLNK(st->st_mode)) {
      *exists = true;
      return path;
    }
    std::string target(static_cast<size_t>(st->st_size > 0 ? st->st_size : 0) + 256, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return os_error(errno);
    target.resize(static_cast<size_t>(n));
    path = (!target.empty() && target[0] == '/') ? target : dir_of(path) + "/" + target;
  }
  return os_error(ELOOP);
}

// The name every temporary file beside `target` starts with (without the
// directory). A shortened base keeps the name within the 255-byte limit of a
// file name.
std::string temp_prefix(const std::string& target) {
  constexpr size_t kMaxBase = 200;
  return "." + base_of(target).substr(0, kMaxBase) + ".tmp-";
}

// A fresh temporary name beside `target`: the writer's process id, so that a
// later writer can tell a leftover of a killed process, then a random part.
std::string temp_name(const std::string& target) {
  static std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}/{}{}-{:016x}", dir_of(target), temp_prefix(target), ::getpid(), rng());
}

// Removes the temporary files beside `target` left by writers that no longer
// run (a process killed between naming its finished file and renaming it).
// Only names that carry a process id are touched, and only when no process
// has that id; errors are ignored, since the write itself does not need this.
void remove_stale_temps(const std::string& target) {
  const std::string dir = dir_of(target);
  const std::string prefix = temp_prefix(target);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    int pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != '-') continue;
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Opens `path`, retrying when a signal interrupts the wait (opening a FIFO
// waits for the other end) unless the user asked to stop.
util::Result<int> open_waiting(const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path, flags, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return os_error(errno);
    if (util::cancel_requested()) return util::cancelled_error();
  }
}

// Opens a new, uniquely named file beside `target`. The kernel applies the
// umask to 0666, as for any newly created file.
util::Result<std::string> create_temp(const std::string& target, Fd& fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name(target);
    int f = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f >= 0) {
      fd.adopt(f);
      return name;
    }
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

// Writes a target that must not be replaced (FIFO, device) in place.
Status write_direct(const std::string& path, const Producer& produce) {
  auto opened = open_waiting(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!opened.ok()) return std::move(opened).error();
  Fd fd(*opened);
  FdSink sink(fd.get());
  MG_RETURN_IF_ERROR(produce(sink));
  return fd.close();
}

bool g_unnamed_temp_enabled = true;

// Gives the new file the replaced file's owner where allowed (an unprivileged
// writer owns the new file), then its permission bits: a change of owner would
// clear set-id bits set before it.
Status copy_owner_and_mode(int fd, const struct stat* old) {
  if (old == nullptr) return Status::Ok();
  if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
    // Not permitted: nothing to undo.
  }
  if (::fchmod(fd, old->st_mode & 07777) != 0) return os_error(errno);
  return Status::Ok();
}

// Renames the complete temporary file `temp` (open as `fd`) over `target`;
// on failure the temporary name is removed. The name is this call's own, so
// no other process is writing through it.
Status put_in_place(Fd& fd, const std::string& temp, const std::string& target) {
  Status s = fd.close();
  if (s.ok() && ::rename(temp.c_str(), target.c_str()) != 0) s = os_error(errno);
  if (!s.ok()) ::unlink(temp.c_str());
  // The directory is not synced: after a crash the name points at either the
  // old or the new complete file, never at a partial one.
  return s;
}

// Gives the unnamed file `fd` a fresh temporary name beside `target`. Linking
// the descriptor itself (AT_EMPTY_PATH) needs a privilege; its /proc name
// does not.
util::Result<std::string> link_unnamed(int fd, const std::string& target) {
  const std::string proc_name = fmt::format("/proc/self/fd/{}", fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name(target);
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return name;
    if (errno == EEXIST) continue;
    if (::linkat(AT_FDCWD, proc_name.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return name;
    }
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

// Copies the whole content of `from` into `to` (both open descriptors).
Status copy_content(int from, int to) {
  if (::lseek(from, 0, SEEK_SET) != 0) return os_error(errno);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR && !util::cancel_requested()) continue;
      return errno == EINTR ? util::cancelled_error() : os_error(errno);
    }
    if (n == 0) return Status::Ok();
    FdSink sink(to);
    MG_RETURN_IF_ERROR(sink.write(buf, static_cast<size_t>(n)));
  }
}

// The named road: a temporary file with a name from the start, filled by
// `fill`, flushed and renamed over the target.
template <typename Fill>
Status write_named(const std::string& target, const struct stat* old, Fill fill) {
  Fd fd;
  auto temp = create_temp(target, fd);
  if (!temp.ok()) return std::move(temp).error();
  Status s = copy_owner_and_mode(fd.get(), old);
  if (s.ok()) s = fill(fd.get());
  if (s.ok() && ::fsync(fd.get()) != 0) s = os_error(errno);
  if (!s.ok()) {
    fd.reset();
    // Created by this call (O_EXCL), so no other process is writing it.
    ::unlink(temp->c_str());
    return s;
  }
  return put_in_place(fd, *temp, target);
}

// Writes a temporary file beside `target` and renames it over the target.
// Where the file system has unnamed files (Linux O_TMPFILE) the temporary file
// gets a name only once it is complete, so a process killed while writing
// leaves nothing behind; elsewhere it is named from the start.
Status write_replacing(const std::string& target, const struct stat* old, const Producer& produce) {
  remove_stale_temps(target);
  auto fill = [&](int fd) {
    FdSink sink(fd);
    return produce(sink);
  };
#ifdef O_TMPFILE
  Fd fd(g_unnamed_temp_enabled
            ? ::open(dir_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666)
            : -1);
  if (fd.get() < 0) return write_named(target, old, fill);
  MG_RETURN_IF_ERROR(copy_owner_and_mode(fd.get(), old));
  MG_RETURN_IF_ERROR(fill(fd.get()));
  if (::fsync(fd.get()) != 0) return os_error(errno);
  auto temp = link_unnamed(fd.get(), target);
  if (temp.ok()) return put_in_place(fd, *temp, target);
  // No way to name it (no /proc, no privilege): the producer has run
  // already, so its bytes are copied into a named temporary file.
  return write_named(target, old, [&](int to) { return copy_content(fd.get(), to); });
#else
  return write_named(target, old, fill);
#endif
}

}  // namespace

util::Error os_error(int err) {
  util::Error e = util::io_error(fmt::format("{} (os error {})", std::strerror(err), err));
  e.os_errno = err;
  return e;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status Fd::close() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return os_error(errno);
  return Status::Ok();
}

Status check_path(const std::string& path) {
  if (path.empty()) return os_error(ENOENT);
  if (path.find('\0') != std::string::npos) {
    return util::io_error("file name contained an unexpected NUL byte");
  }
  return Status::Ok();
}

void set_unnamed_temp_files_for_testing(bool enabled) { g_unnamed_temp_enabled = enabled; }

std::optional<int> descriptor_of_name(std::string_view path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view digits = path.substr(prefix.size());
    int fd = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
        digits[0] != '-' && digits[0] != '+') {
      return fd;
    }
  }
  return std::nullopt;
}

Status write_to_descriptor(int fd, const Producer& produce) {
  // A duplicate shares the stream's position: the bytes land where the
  // stream stands (after what the program wrote before), nothing is cut off,
  // and the stream stays open for the program's later output.
  Fd dup(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (dup.get() < 0) return os_error(errno);
  FdSink sink(dup.get());
  MG_RETURN_IF_ERROR(produce(sink));
  return dup.close();
}

util::Result<int> open_for_reading(const std::string& path) {
  return open_waiting(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
}

bool read_interrupted_for_good() { return util::cancel_requested(); }

Status write_file_safely(const std::string& path, const Producer& produce) {
  MG_RETURN_IF_ERROR(check_path(path));
  if (std::optional<int> fd = descriptor_of_name(path)) return write_to_descriptor(*fd, produce);
  // What the path finally names, links followed by the kernel: a pipe behind
  // /dev/stdout has no name a link chain could reach.
  struct stat final_st;
  if (::stat(path.c_str(), &final_st) == 0) {
    if (S_ISDIR(final_st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(final_st.st_mode)) return write_direct(path, produce);
  }
  struct stat st;
  bool exists = false;
  bool via_descriptor = false;
  auto target = resolve_target(path, &st, &exists, &via_descriptor);
  if (!target.ok()) return std::move(target).error();
  if (via_descriptor) return write_direct(path, produce);
  if (!exists) return write_replacing(*target, nullptr, produce);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return write_direct(*target, produce);
  return write_replacing(*target, &st, produce);
}

}  // namespace mavel::io_operations
