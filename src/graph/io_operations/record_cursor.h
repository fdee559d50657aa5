#pragma once
// The loader's fast path: parses fields of the record stream in place, from
// bytes already decoded and at hand, without building an error per field.
//
// A cursor only ever says yes or no. It says no for anything it does not
// settle itself: too few bytes at hand, a text that is not UTF-8, a value
// kind or tag it does not decode. The caller then leaves the cursor's
// position unused and decodes the same record with the full decoder, which
// reads across chunk borders and gives every error its exact text; so the
// checks on untrusted input live in one place.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "datatypes/values/values.h"

namespace mavel::io_operations {

class RecordCursor {
 public:
  RecordCursor(const unsigned char* p, const unsigned char* end) : p_(p), end_(end) {}

  const unsigned char* position() const { return p_; }

  bool u8(uint8_t& out) {
    if (p_ == end_) return false;
    out = *p_++;
    return true;
  }
  bool u32(uint32_t& out) {
    if (end_ - p_ < 4) return false;
    std::memcpy(&out, p_, 4);
    if constexpr (std::endian::native == std::endian::big) out = __builtin_bswap32(out);
    p_ += 4;
    return true;
  }
  bool u64(uint64_t& out) {
    if (end_ - p_ < 8) return false;
    // One load, not eight: the stream is little-endian.
    std::memcpy(&out, p_, 8);
    if constexpr (std::endian::native == std::endian::big) out = __builtin_bswap64(out);
    p_ += 8;
    return true;
  }
  // A length-prefixed text, its bytes unjudged.
  bool text_bytes(std::string_view& out) {
    uint64_t len;
    if (!u64(len) || static_cast<uint64_t>(end_ - p_) < len) return false;
    out = std::string_view(reinterpret_cast<const char*>(p_), len);
    p_ += len;
    return true;
  }

  // A saved value of every kind but a date (its text is parsed by the full
  // decoder). Returned by value, so that it is built in place; `ok` says
  // whether it was decoded (a Null otherwise).
  values::Value value(bool& ok) {
    using values::Value;
    ok = true;
    uint32_t kind;
    if (u32(kind)) {
      switch (kind) {
        case 0: {
          uint32_t v;
          if (u32(v)) return Value::unique_id(v);
          break;
        }
        case 1: {
          uint64_t v;
          if (u64(v)) return Value::int64(static_cast<int64_t>(v));
          break;
        }
        case 2: {
          uint64_t bits;
          if (!u64(bits)) break;
          double x;
          std::memcpy(&x, &bits, sizeof x);
          return Value::float64(x);
        }
        case 3: {
          std::string_view text;
          if (text_bytes(text) && values::is_valid_utf8(text)) return Value::string(text);
          break;
        }
        case 4: {
          uint8_t byte;
          if (u8(byte) && byte <= 1) return Value::boolean(byte == 1);
          break;
        }
        case 6:
          return Value::null();
        default:
          break;
      }
    }
    ok = false;
    return Value::null();
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace mavel::io_operations
