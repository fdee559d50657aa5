// Value cell management (texts inline or on the heap), hashing, and the
// calendar-date helpers shared by the text forms and the saved form.

#include "datatypes/values/values.h"

#include <absl/hash/hash.h>

#include <new>

namespace mavel::values {

Value Value::string(std::string_view text) {
  Value x;
  if (text.size() <= kInlineCap) {
    // The inline bytes start at the cell's first byte and run into extra_.
    x.kind_ = kInlineString;
    x.inline_len_ = static_cast<uint8_t>(text.size());
    if (!text.empty()) std::memcpy(reinterpret_cast<char*>(&x), text.data(), text.size());
    return x;
  }
  void* block = ::operator new(sizeof(HeapText) + text.size());
  auto* heap = static_cast<HeapText*>(block);
  heap->size = text.size();
  std::memcpy(heap->chars(), text.data(), text.size());
  x.u_.heap = heap;
  x.kind_ = Kind::String;
  return x;
}

void Value::copy_from(const Value& other) {
  // Only heap texts come here, into a cell that is already a whole Null; the
  // fields change only once the block is had.
  const HeapText* src = other.u_.heap;
  void* block = ::operator new(sizeof(HeapText) + src->size);
  auto* heap = static_cast<HeapText*>(block);
  heap->size = src->size;
  std::memcpy(heap->chars(), const_cast<HeapText*>(src)->chars(), src->size);
  u_.heap = heap;
  std::memset(extra_, 0, sizeof extra_);
  inline_len_ = 0;
  kind_ = Kind::String;
}

uint64_t Value::hash_code() const { return absl::Hash<Value>{}(*this); }

const char* kind_name(Value::Kind k) {
  switch (k) {
    case Value::Kind::UniqueId:
      return "UniqueId";
    case Value::Kind::Int64:
      return "Int64";
    case Value::Kind::Float64:
      return "Float64";
    case Value::Kind::String:
      return "String";
    case Value::Kind::Boolean:
      return "Boolean";
    case Value::Kind::DateTime:
      return "DateTime";
    case Value::Kind::Null:
      return "Null";
  }
  return "String";  // the internal inline-text tag
}

}  // namespace mavel::values
