#pragma once
// Byte plumbing of the graph file: the gzip framing (one RFC 1952 member
// around a raw deflate stream from ISA-L, a fixed 10-byte header on output, a
// verified CRC-32 and length on input) and the buffered record reader and
// writer on top of it. Every stage streams: memory stays bounded by the
// buffers, whatever the size of the data.

#include <isa-l/igzip_lib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "util/bytes.h"
#include "util/result.h"

namespace mavel::io_operations {

// The header every saved file starts with: deflate, no flags, time 0, OS 255.
inline constexpr unsigned char kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00,
                                                  0x00, 0x00, 0x00, 0x00, 0xFF};

inline constexpr const char* kInvalidGzipHeader = "io error: invalid gzip header";
inline constexpr const char* kCorruptDeflate = "io error: corrupt deflate stream";
inline constexpr const char* kChecksumMismatch =
    "io error: corrupt gzip stream does not have a matching checksum";

// Compresses everything written to it into one gzip member on `out`. The
// sink's errors come back unchanged; finish() must be called once at the end
// to flush the deflate stream and write the trailer.
//
// Deflate is Intel's ISA-L at its level 2: a standard deflate stream (zlib,
// Python's gzip and every other reader take it) about as small as zlib's
// level 3 and several times faster to write and to read.
class GzipWriter final : public util::ByteSink {
 public:
  static constexpr int kDefaultLevel = 2;
  explicit GzipWriter(util::ByteSink& out, int level = kDefaultLevel);
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  util::Status write(const void* data, size_t len) override;
  // Ends the deflate stream and writes the 8-byte trailer; no write after it.
  util::Status finish();

 private:
  util::Status pump(bool last);

  util::ByteSink& out_;
  isal_zstream zs_{};
  std::vector<uint8_t> level_buf_;
  bool ready_ = false;
  bool header_written_ = false;
  uint32_t crc_ = 0;
  uint32_t size_ = 0;  // length modulo 2^32, as the trailer holds it
  std::vector<unsigned char> buf_;
};

// Supplies the decoded bytes of the record stream one chunk at a time.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // Points `data`/`len` at the next chunk; len 0 means the stream has ended.
  // The chunk stays valid until the next call.
  virtual util::Status next(const unsigned char** data, size_t* len) = 0;
};

// A chunk source over bytes held in memory (an uncompressed record stream).
class PlainChunks final : public ChunkSource {
 public:
  explicit PlainChunks(std::string_view bytes) : bytes_(bytes) {}
  util::Status next(const unsigned char** data, size_t* len) override;

 private:
  std::string_view bytes_;
  bool done_ = false;
};

// Inflates the first gzip member of an in-memory file chunk by chunk, never
// holding more than one output buffer of decoded bytes.
class GzipReader final : public ChunkSource {
 public:
  explicit GzipReader(std::string_view file);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Parses the member header (extra field, name, comment and header CRC are
  // accepted and skipped).
  util::Status open();
  util::Status next(const unsigned char** data, size_t* len) override;
  // Inflates whatever is left of the member (bytes past the records are
  // ignored but still checked) and verifies the trailer's CRC-32 and length.
  util::Status finish();

 private:
  util::Status inflate_some();

  std::string_view file_;
  size_t pos_ = 0;  // read position in file_: the next byte to hand to inflate
  inflate_state zs_{};
  bool ready_ = false;
  bool ended_ = false;
  uint32_t crc_ = 0;
  uint32_t size_ = 0;
  std::vector<unsigned char> out_;
};

// Reads the record stream from a chunk source with inline fast paths for the
// fixed-width integers; the slow path crosses chunk borders.
class RecordReader final : public util::ByteSource {
 public:
  explicit RecordReader(ChunkSource& chunks) : chunks_(chunks) {}

  util::Status read(void* data, size_t len) override {
    if (static_cast<size_t>(end_ - p_) >= len) {
      if (len != 0) std::memcpy(data, p_, len);
      p_ += len;
      return util::Status::Ok();
    }
    return read_slow(static_cast<unsigned char*>(data), len);
  }

  // The next `len` bytes when the current chunk holds all of them (they are
  // consumed), else nullptr and nothing is consumed. Valid until the next read.
  const char* take_if_buffered(uint64_t len) {
    if (static_cast<uint64_t>(end_ - p_) < len) return nullptr;
    const char* out = reinterpret_cast<const char*>(p_);
    p_ += len;
    return out;
  }

  // The decoded bytes at hand: a decoder may parse [cursor(), limit()) in
  // place and then consume what it used with advance_to (a pointer inside
  // that range); nothing past limit() is read.
  const unsigned char* cursor() const { return p_; }
  const unsigned char* limit() const { return end_; }
  void advance_to(const unsigned char* p) { p_ = p; }

  util::Result<uint8_t> u8() {
    if (p_ != end_) return *p_++;
    return get_u8();
  }
  util::Result<uint32_t> u32() {
    if (end_ - p_ >= 4) {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[i]) << (8 * i);
      p_ += 4;
      return v;
    }
    return get_u32();
  }
  util::Result<uint64_t> u64() {
    if (end_ - p_ >= 8) {
      uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
      p_ += 8;
      return v;
    }
    return get_u64();
  }

 private:
  util::Status read_slow(unsigned char* data, size_t len);

  ChunkSource& chunks_;
  const unsigned char* p_ = nullptr;
  const unsigned char* end_ = nullptr;
};

// Collects small writes into a buffer and hands them on in large blocks.
class RecordWriter final : public util::ByteSink {
 public:
  explicit RecordWriter(util::ByteSink& out, size_t capacity = 1 << 16);

  util::Status write(const void* data, size_t len) override {
    if (buf_.size() - used_ >= len) {
      if (len != 0) std::memcpy(buf_.data() + used_, data, len);
      used_ += len;
      return util::Status::Ok();
    }
    return write_slow(static_cast<const unsigned char*>(data), len);
  }
  util::Status u8(uint8_t v) { return write(&v, 1); }
  util::Status u32(uint32_t v) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    return write(b, 4);
  }
  util::Status u64(uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    return write(b, 8);
  }
  util::Status text(std::string_view s) {
    MG_RETURN_IF_ERROR(u64(s.size()));
    return write(s.data(), s.size());
  }
  // Hands the buffered bytes on.
  util::Status flush();

 private:
  util::Status write_slow(const unsigned char* data, size_t len);

  util::ByteSink& out_;
  std::vector<unsigned char> buf_;
  size_t used_ = 0;
};

}  // namespace mavel::io_operations
