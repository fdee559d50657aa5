#pragma once
// Byte sinks and sources for the graph file's record stream. All integers are
// little-endian. A source never trusts a length it reads: callers read texts
// and lists in bounded steps, so memory grows only with bytes actually there.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "util/result.h"

namespace mavel::util {

// The decoder's end-of-input error text.
inline constexpr const char* kEndOfInput = "io error: failed to fill whole buffer";

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all bytes or fails with the sink's own error text.
  virtual Status write(const void* data, size_t len) = 0;

  Status put_u8(uint8_t v) { return write(&v, 1); }
  Status put_u32(uint32_t v) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    return write(b, 4);
  }
  Status put_u64(uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    return write(b, 8);
  }
  // A text: 8-byte length, then the bytes.
  Status put_text(std::string_view s) {
    MG_RETURN_IF_ERROR(put_u64(s.size()));
    return write(s.data(), s.size());
  }
};

// A sink that appends to a string (tests and small buffers).
class StringSink final : public ByteSink {
 public:
  Status write(const void* data, size_t len) override {
    out.append(static_cast<const char*>(data), len);
    return Status::Ok();
  }
  std::string out;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads exactly `len` bytes, or fails (kEndOfInput at the end of the data).
  virtual Status read(void* data, size_t len) = 0;

  Result<uint8_t> get_u8() {
    uint8_t v;
    MG_RETURN_IF_ERROR(read(&v, 1));
    return v;
  }
  Result<uint32_t> get_u32() {
    unsigned char b[4];
    MG_RETURN_IF_ERROR(read(b, 4));
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[i]) << (8 * i);
    return v;
  }
  Result<uint64_t> get_u64() {
    unsigned char b[8];
    MG_RETURN_IF_ERROR(read(b, 8));
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
    return v;
  }
  // Reads `len` bytes into `out` in bounded chunks, so a forged huge length
  // fails with kEndOfInput before much memory is taken.
  Status get_bytes(uint64_t len, std::string& out) {
    out.clear();
    constexpr uint64_t kChunk = 1 << 16;
    while (len > 0) {
      uint64_t n = len < kChunk ? len : kChunk;
      size_t old = out.size();
      out.resize(old + n);
      MG_RETURN_IF_ERROR(read(out.data() + old, n));
      len -= n;
    }
    return Status::Ok();
  }
};

// A source over a byte range held elsewhere.
class SpanSource final : public ByteSource {
 public:
  SpanSource(const void* data, size_t len)
      : p_(static_cast<const unsigned char*>(data)), end_(p_ + len) {}
  explicit SpanSource(std::string_view s) : SpanSource(s.data(), s.size()) {}
  Status read(void* data, size_t len) override {
    if (static_cast<size_t>(end_ - p_) < len) {
      p_ = end_;
      return make_error(kEndOfInput);
    }
    std::memcpy(data, p_, len);
    p_ += len;
    return Status::Ok();
  }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace mavel::util
