#include "graph/io_operations/io_operations.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "graph/io_operations/memory.h"
#include "graph/io_operations/records.h"
#include "graph/io_operations/safe_write.h"
#include "graph/io_operations/stream.h"
#include "util/cancel.h"

namespace mavel::io_operations {
namespace {

using util::Status;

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

// Streams the gzip member of `store` into `out`. Errors met while encoding
// carry the "io error: " prefix; errors while finishing the member do not,
// and the last flush of the record buffer is part of finishing (a graph
// smaller than the buffer reaches the file only then).
Status write_member(const schema::DirGraph& store, util::ByteSink& out) {
  GzipWriter gzip(out);
  RecordWriter records(gzip);
  Status s = write_records(store, records);
  if (!s.ok()) return with_io_prefix(s.error());
  MG_RETURN_IF_ERROR(records.flush());
  return gzip.finish();
}

// A file's bytes, in a buffer that is never zeroed first (the read fills it).
struct FileBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  size_t capacity = 0;

  std::string_view view() const { return {data.get(), size}; }
  // Moves the bytes into a buffer of `cap` bytes (at least `size`).
  void grow(size_t cap) {
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (size != 0) std::memcpy(bigger.get(), data.get(), size);
    data = std::move(bigger);
    capacity = cap;
  }
};

// The most bytes a stream (a FIFO, a device, a file that grows while it is
// read) may bring beyond its size at opening: the bytes and the store decoded
// from them must both fit, so half of what the process can still get. The
// figure is rough (under an address-space limit it counts only fresh mappings),
// so a small stream is always read: its allocations decide, and one that
// fails is a MemoryError as well.
uint64_t stream_byte_limit() {
  constexpr uint64_t kAlwaysRead = uint64_t{16} << 20;
  return std::max(memory_available() / 2, kAlwaysRead);
}

util::Error stream_too_large(const std::string& path, uint64_t limit) {
  return util::memory_error(fmt::format(
      "Graph file stream '{}' grew past {} bytes, more than half the memory this process can get",
      path, limit));
}

util::Result<FileBytes> read_whole_file(const std::string& path) {
  auto opened = open_for_reading(path);
  if (!opened.ok()) return std::move(opened).error();
  Fd fd(*opened);
  FileBytes bytes;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.grow(static_cast<size_t>(st.st_size));
  }
  constexpr size_t kStep = 1 << 16;
  // Asked for only once the content outgrows its fstat size.
  std::optional<uint64_t> limit;
  char probe[4096];
  // A stream that never blocks (/dev/zero, a FIFO fed without pause) is never interrupted
  // by a signal: the cancel hook is asked as the bytes come, once per 16 MB or so.
  util::CancelPoll poll;
  for (;;) {
    // A full buffer reads into the small probe: a file that has not grown
    // since fstat ends there without growing (and copying) the buffer.
    const bool full = bytes.size == bytes.capacity;
    char* dst = full ? probe : bytes.data.get() + bytes.size;
    const size_t room = full ? sizeof probe : bytes.capacity - bytes.size;
    ssize_t n = ::read(fd.get(), dst, room);
    if (n < 0) {
      if (errno == EINTR && !read_interrupted_for_good()) continue;
      return errno == EINTR ? util::cancelled_error() : os_error(errno);
    }
    if (n == 0) break;
    if (poll.tick(1 + static_cast<uint64_t>(n) / 4096)) return util::cancelled_error();
    if (full) {
      if (!limit) limit = stream_byte_limit();
      const uint64_t want = std::max<uint64_t>(bytes.size + kStep, uint64_t{bytes.capacity} * 2);
      if (bytes.size + static_cast<size_t>(n) > *limit) return stream_too_large(path, *limit);
      bytes.grow(static_cast<size_t>(std::min<uint64_t>(want, *limit)));
      std::memcpy(bytes.data.get() + bytes.size, probe, static_cast<size_t>(n));
    }
    bytes.size += static_cast<size_t>(n);
  }
  return bytes;
}

// The most bytes a deflate stream of `compressed` bytes can inflate to
// (about 1032 to 1 at best), saturating.
uint64_t inflated_bound(uint64_t compressed) {
  constexpr uint64_t kMaxRatio = 1032;
  return compressed > UINT64_MAX / kMaxRatio ? UINT64_MAX : compressed * kMaxRatio;
}

util::Status write_file_at(const schema::DirGraph& store, const std::string& path);
util::Result<schema::DirGraph> decode_records(std::string_view bytes);

}  // namespace

bool save_changes_store(const schema::DirGraph& store) {
  return store.save_metadata().format_version != schema::kFormatVersion ||
         store.save_metadata().library_version != schema::kLibraryVersion ||
         store.property_index_keys() != store.list_property_indexes() ||
         store.composite_index_keys() != store.list_composite_indexes();
}

util::Status save_to_file(schema::DirGraph& store, const std::string& path) {
  store.stamp_save_metadata();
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
  return decode_file(bytes->view());
}

namespace {

util::Status write_file_at(const schema::DirGraph& store, const std::string& path) {
  return write_file_safely(path,
                           [&store](util::ByteSink& sink) { return write_member(store, sink); });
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
