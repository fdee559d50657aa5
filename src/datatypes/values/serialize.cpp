// Saved form of a Value inside the graph file's record stream:
// a little-endian u32 variant index, then the payload
//   UniqueId u32 | Int64 i64 | Float64 the 8 bits unchanged |
//   String u64 length + UTF-8 bytes | Boolean one byte 0/1 |
//   DateTime the year-month-day text, written like a String | Null nothing.
// Reading never trusts a length: texts are read in bounded chunks, so a
// forged length fails at the end of the input without a large allocation.

#include <fmt/format.h>

#include <cstring>

#include "datatypes/values/values.h"

namespace mavel::values {
namespace {

// The record decoder's invalid-boolean text.
constexpr const char* kInvalidBool = "invalid u8 while decoding bool";

util::Status write_payload(const Value& v, util::ByteSink& sink) {
  switch (v.kind()) {
    case Value::Kind::UniqueId:
      return sink.put_u32(v.as_unique_id());
    case Value::Kind::Int64:
      return sink.put_u64(static_cast<uint64_t>(v.as_int64()));
    case Value::Kind::Float64: {
      uint64_t bits;
      const double x = v.as_float64();
      std::memcpy(&bits, &x, sizeof bits);
      return sink.put_u64(bits);
    }
    case Value::Kind::String:
      return sink.put_text(v.as_string());
    case Value::Kind::Boolean:
      return sink.put_u8(v.as_bool() ? 1 : 0);
    case Value::Kind::DateTime:
      return sink.put_text(format_date(v.as_date()));
    case Value::Kind::Null:
      break;
  }
  return util::Status::Ok();
}

util::Result<Value> read_float(util::ByteSource& source) {
  auto bits = source.get_u64();
  if (!bits.ok()) return std::move(bits).error();
  double x;
  std::memcpy(&x, &bits.value(), sizeof x);
  return Value::float64(x);
}

util::Result<Value> read_bool(util::ByteSource& source) {
  auto byte = source.get_u8();
  if (!byte.ok()) return std::move(byte).error();
  if (*byte > 1) {
    return util::make_error(fmt::format("{}, expected 0 or 1, found {}", kInvalidBool, *byte));
  }
  return Value::boolean(*byte == 1);
}

util::Result<Value> read_string(util::ByteSource& source) {
  std::string text;
  MG_RETURN_IF_ERROR(read_text(source, text));
  return Value::string(text);
}

util::Result<Value> read_date(util::ByteSource& source) {
  std::string text;
  MG_RETURN_IF_ERROR(read_text(source, text));
  auto date = parse_date(text);
  if (!date.ok()) return std::move(date).error();
  return Value::date(*date);
}

}  // namespace

util::Status read_text(util::ByteSource& source, std::string& out) {
  auto len = source.get_u64();
  if (!len.ok()) return std::move(len).error();
  MG_RETURN_IF_ERROR(source.get_bytes(*len, out));
  std::string fault = utf8_error(out);
  if (!fault.empty()) return util::make_error("string is not valid utf8: " + fault);
  return util::Status::Ok();
}

util::Status Value::serialize(util::ByteSink& sink) const {
  MG_RETURN_IF_ERROR(sink.put_u32(static_cast<uint32_t>(kind())));
  return write_payload(*this, sink);
}

util::Result<Value> Value::deserialize(util::ByteSource& source) {
  auto index = source.get_u32();
  if (!index.ok()) return std::move(index).error();
  switch (*index) {
    case 0: {
      auto v = source.get_u32();
      if (!v.ok()) return std::move(v).error();
      return Value::unique_id(*v);
    }
    case 1: {
      auto v = source.get_u64();
      if (!v.ok()) return std::move(v).error();
      return Value::int64(static_cast<int64_t>(*v));
    }
    case 2:
      return read_float(source);
    case 3:
      return read_string(source);
    case 4:
      return read_bool(source);
    case 5:
      return read_date(source);
    case 6:
      return Value::null();
    default:
      return util::make_error(
          fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 7", *index));
  }
}

}  // namespace mavel::values
