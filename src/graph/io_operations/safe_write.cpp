#include "graph/io_operations/safe_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>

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
        if (errno == EINTR) continue;
        return os_error(errno);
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

// Opens a new, uniquely named file beside `target`. The kernel applies the
// umask to 0666, as for any newly created file.
util::Result<std::string> create_temp(const std::string& target, Fd& fd) {
  static std::mt19937_64 rng{std::random_device{}()};
  // A shortened base keeps the name within the 255-byte limit of a file name.
  constexpr size_t kMaxBase = 200;
  const std::string prefix = dir_of(target) + "/." + base_of(target).substr(0, kMaxBase) + ".tmp-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = fmt::format("{}{:016x}", prefix, rng());
    int f = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f >= 0) {
      fd.adopt(f);
      return name;
    }
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

// Writes a target that must not be replaced (FIFO, device, descriptor name) in place.
Status write_direct(const std::string& path, const Producer& produce) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_error(errno);
  FdSink sink(fd.get());
  MG_RETURN_IF_ERROR(produce(sink));
  return fd.close();
}

// Writes a temporary file beside `target` and renames it over the target.
Status write_replacing(const std::string& target, const struct stat* old, const Producer& produce) {
  Fd fd;
  auto temp = create_temp(target, fd);
  if (!temp.ok()) return std::move(temp).error();
  Status s;
  if (old != nullptr) {
    // Keep the replaced file's owner where allowed (an unprivileged writer
    // owns the new file), then its permission bits: a change of owner would
    // clear set-id bits set before it.
    if (::fchown(fd.get(), old->st_uid, old->st_gid) != 0) {
      // Not permitted: nothing to undo.
    }
    if (::fchmod(fd.get(), old->st_mode & 07777) != 0) s = os_error(errno);
  }
  if (s.ok()) {
    FdSink sink(fd.get());
    s = produce(sink);
  }
  if (s.ok() && ::fsync(fd.get()) != 0) s = os_error(errno);
  if (s.ok()) s = fd.close();
  if (s.ok() && ::rename(temp->c_str(), target.c_str()) != 0) s = os_error(errno);
  if (!s.ok()) {
    fd.reset();
    ::unlink(temp->c_str());
  }
  // The directory is not synced: after a crash the name points at either the
  // old or the new complete file, never at a partial one.
  return s;
}

}  // namespace

util::Error os_error(int err) {
  return util::io_error(fmt::format("{} (os error {})", std::strerror(err), err));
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

Status write_file_safely(const std::string& path, const Producer& produce) {
  MG_RETURN_IF_ERROR(check_path(path));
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
