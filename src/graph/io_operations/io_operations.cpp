#include "graph/io_operations/io_operations.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "graph/io_operations/memory.h"
#include "graph/io_operations/records.h"
#include "graph/io_operations/stream.h"

namespace mavel::io_operations {
namespace {

using util::Status;

constexpr int kLevel = 3;
// Symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinkHops = 40;

util::Error os_error(int err) {
  return util::io_error(fmt::format("{} (os error {})", std::strerror(err), err));
}

// Every failure to read or write a graph file is an IOError, whichever layer found it (the value
// decoder reports its faults as plain value errors).
util::Error as_io(util::Error err) {
  // Except a file too large for the memory at hand: that is a MemoryError.
  if (err.kind != util::ErrorKind::Memory) err.kind = util::ErrorKind::IO;
  return err;
}

util::Error with_io_prefix(util::Error err) {
  err.message.insert(0, "io error: ");
  return err;
}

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
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes and reports the close's own error (a delayed write error on some
  // file systems).
  Status close() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return Status::Ok();
  }

 private:
  int fd_;
};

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

// Streams the gzip member of `store` into `out`. Errors met while encoding
// carry the "io error: " prefix; errors while finishing the member do not.
Status write_member(const schema::DirGraph& store, util::ByteSink& out) {
  GzipWriter gzip(out, kLevel);
  RecordWriter records(gzip);
  Status s = write_records(store, records);
  if (s.ok()) s = records.flush();
  if (!s.ok()) return with_io_prefix(s.error());
  return gzip.finish();
}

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

// Follows symbolic links from `path` to the file a write would reach; a
// dangling link resolves to the (missing) file it names. `st`/`exists`
// describe that file.
util::Result<std::string> resolve_target(std::string path, struct stat* st, bool* exists) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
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

// Writes a non-regular target (FIFO, device) in place.
Status write_direct(const schema::DirGraph& store, const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_error(errno);
  FdSink sink(fd.get());
  MG_RETURN_IF_ERROR(write_member(store, sink));
  return fd.close();
}

bool g_unnamed_temp_enabled = true;

// Gives the new file the replaced file's owner where allowed (an
// unprivileged saver owns the new file), then its permission bits: a change
// of owner would clear set-id bits set before it.
Status copy_owner_and_mode(int fd, const struct stat* old) {
  if (old == nullptr) return Status::Ok();
  if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
    // Not permitted: nothing to undo.
  }
  if (::fchmod(fd, old->st_mode & 07777) != 0) return os_error(errno);
  return Status::Ok();
}

// Fills the open file with the graph and flushes it to disk.
Status fill_file(const schema::DirGraph& store, int fd, const struct stat* old) {
  MG_RETURN_IF_ERROR(copy_owner_and_mode(fd, old));
  FdSink sink(fd);
  MG_RETURN_IF_ERROR(write_member(store, sink));
  if (::fsync(fd) != 0) return os_error(errno);
  return Status::Ok();
}

// Gives the unnamed file `fd` a fresh temporary name beside `target`. The
// descriptor itself names the file only while it is open, through /proc
// (linking by descriptor with AT_EMPTY_PATH needs a privilege).
util::Result<std::string> link_unnamed(int fd, const std::string& target) {
  static std::mt19937_64 rng{std::random_device{}()};
  constexpr size_t kMaxBase = 200;
  const std::string prefix = dir_of(target) + "/." + base_of(target).substr(0, kMaxBase) + ".tmp-";
  const std::string proc_path = fmt::format("/proc/self/fd/{}", fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = fmt::format("{}{:016x}", prefix, rng());
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return name;
    if (errno == EEXIST) continue;
    if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return name;
    }
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

// The unnamed road (Linux O_TMPFILE): the file has no name until it is
// complete, so a process killed while writing leaves nothing behind. Then it
// is linked under a temporary name and renamed over the target. nullopt when
// the file system (or the kernel) offers no unnamed files, or the finished
// file cannot be linked: the caller takes the named road instead.
std::optional<Status> write_unnamed(const schema::DirGraph& store, const std::string& target,
                                    const struct stat* old) {
#ifdef O_TMPFILE
  if (!g_unnamed_temp_enabled) return std::nullopt;
  Fd fd(::open(dir_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::nullopt;
  MG_RETURN_IF_ERROR(fill_file(store, fd.get(), old));
  auto temp = link_unnamed(fd.get(), target);
  if (!temp.ok()) return std::nullopt;
  Status s = fd.close();
  if (s.ok() && ::rename(temp->c_str(), target.c_str()) != 0) s = os_error(errno);
  // The name is this call's own: no other process writes through it.
  if (!s.ok()) ::unlink(temp->c_str());
  return s;
#else
  (void)store;
  (void)target;
  (void)old;
  return std::nullopt;
#endif
}

// Writes a temporary file beside `target` and renames it over the target.
Status write_replacing(const schema::DirGraph& store, const std::string& target,
                       const struct stat* old) {
  if (std::optional<Status> s = write_unnamed(store, target, old)) return *s;
  Fd fd;
  auto temp = create_temp(target, fd);
  if (!temp.ok()) return std::move(temp).error();
  Status s = fill_file(store, fd.get(), old);
  if (s.ok()) s = fd.close();
  if (s.ok() && ::rename(temp->c_str(), target.c_str()) != 0) s = os_error(errno);
  if (!s.ok()) {
    fd.reset();
    // Created by this call (O_EXCL), so no other process is writing it.
    ::unlink(temp->c_str());
  }
  // The directory is not synced: after a crash the name points at either the
  // old or the new complete file, never at a partial one.
  return s;
}

util::Result<std::string> read_whole_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  std::string bytes;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<size_t>(st.st_size));
  }
  constexpr size_t kStep = 1 << 16;
  for (;;) {
    size_t old = bytes.size();
    size_t room = bytes.capacity() > old ? bytes.capacity() - old : kStep;
    bytes.resize(old + room);
    ssize_t n = ::read(fd.get(), bytes.data() + old, room);
    if (n < 0) {
      bytes.resize(old);
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.resize(old + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return bytes;
}

// The most bytes a deflate stream of `compressed` bytes can inflate to
// (about 1032 to 1 at best), saturating.
uint64_t inflated_bound(uint64_t compressed) {
  constexpr uint64_t kMaxRatio = 1032;
  return compressed > UINT64_MAX / kMaxRatio ? UINT64_MAX : compressed * kMaxRatio;
}

Status check_path(const std::string& path) {
  if (path.empty()) return os_error(ENOENT);
  if (path.find('\0') != std::string::npos) {
    return util::io_error("file name contained an unexpected NUL byte");
  }
  return Status::Ok();
}

util::Status write_file_at(const schema::DirGraph& store, const std::string& path);
util::Result<schema::DirGraph> decode_records(std::string_view bytes);

}  // namespace

void set_unnamed_temp_files_for_testing(bool enabled) { g_unnamed_temp_enabled = enabled; }

bool save_changes_store(const schema::DirGraph& store) {
  return store.save_metadata.format_version != schema::kFormatVersion ||
         store.save_metadata.library_version != schema::kLibraryVersion ||
         store.property_index_keys != store.list_property_indexes() ||
         store.composite_index_keys != store.list_composite_indexes();
}

util::Status save_to_file(schema::DirGraph& store, const std::string& path) {
  store.save_metadata = schema::SaveMetadata{};
  store.populate_index_keys();
  return write_file(store, path);
}

util::Status write_file(const schema::DirGraph& store, const std::string& path) {
  util::Status status = write_file_at(store, path);
  if (!status.ok()) return as_io(status.error());
  return status;
}

util::Result<schema::DirGraph> load_file(const std::string& path) {
  MG_RETURN_IF_ERROR(check_path(path));
  auto bytes = read_whole_file(path);
  if (!bytes.ok()) return std::move(bytes).error();
  return decode_file(*bytes);
}

namespace {

util::Status write_file_at(const schema::DirGraph& store, const std::string& path) {
  MG_RETURN_IF_ERROR(check_path(path));
  struct stat st;
  bool exists = false;
  auto target = resolve_target(path, &st, &exists);
  if (!target.ok()) return std::move(target).error();
  if (!exists) return write_replacing(store, *target, nullptr);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return write_direct(store, *target);
  return write_replacing(store, *target, &st);
}

util::Result<schema::DirGraph> decode_records(std::string_view bytes) {
  const bool gzip = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
                    static_cast<unsigned char>(bytes[1]) == 0x8B;
  util::Result<schema::DirGraph> store = util::io_error("");
  if (gzip) {
    GzipReader member(bytes);
    MG_RETURN_IF_ERROR(member.open());
    RecordReader reader(member);
    store = read_records(reader, inflated_bound(bytes.size()), memory_available());
    if (!store.ok()) return store;
    MG_RETURN_IF_ERROR(member.finish());
  } else {
    PlainChunks plain(bytes);
    RecordReader reader(plain);
    store = read_records(reader, bytes.size(), memory_available());
    if (!store.ok()) return store;
  }
  MG_RETURN_IF_ERROR(finish_loaded_store(*store));
  return store;
}

}  // namespace

util::Result<schema::DirGraph> decode_file(std::string_view bytes) {
  auto store = decode_records(bytes);
  if (!store.ok()) return as_io(std::move(store).error());
  return store;
}

util::Result<std::string> encode_file(const schema::DirGraph& store) {
  util::StringSink sink;
  MG_RETURN_IF_ERROR(write_member(store, sink));
  return std::move(sink.out);
}

}  // namespace mavel::io_operations
