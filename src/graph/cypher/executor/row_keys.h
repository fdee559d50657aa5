#pragma once
// Keys for grouping, DISTINCT and UNION: a vector of parts compared with the engine's
// equality (filtering_methods::values_equal: UniqueId 5, Int64 5 and Float64 5.0 are one
// key, the text "5" another) and hashed consistently with it. A node or relationship
// variable keys by identity (its slot), never by its title. All NaNs form one key, so a
// column of NaNs groups together instead of filling a hash chain.

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "absl/hash/hash.h"
#include "datatypes/values/values.h"
#include "graph/cypher/result/result.h"

namespace mavel::cypher::ast::expr {
struct FunctionCall;
}

namespace mavel::cypher::executor {

// Keys computed from one value: whether `call` is a scalar function of its one argument's
// value alone (deterministic, reading nothing else and never failing), and its value for the
// argument's value `v` (what the evaluator gives for the call).
bool is_value_function(const ast::expr::FunctionCall& call);
values::Value apply_value_function(const ast::expr::FunctionCall& call, const values::Value& v);

struct KeyPart {
  enum class Tag : uint8_t { Value, Node, Edge };
  Tag tag = Tag::Value;
  uint32_t slot = 0;
  values::Value value;

  static KeyPart of_value(values::Value v) { return {Tag::Value, 0, std::move(v)}; }
  static KeyPart of_node(uint32_t n) { return {Tag::Node, n, {}}; }
  static KeyPart of_edge(uint32_t e) { return {Tag::Edge, e, {}}; }
};

bool key_parts_equal(const KeyPart& a, const KeyPart& b);
size_t key_part_hash(const KeyPart& p);

// One value as a key of its own (a key of one column), under the same equality and hash as a
// KeyPart holding it: for a set or map of values with no RowKey made per lookup.
struct ValueKeyHash {
  size_t operator()(const values::Value& v) const;
};
struct ValueKeyEq {
  bool operator()(const values::Value& a, const values::Value& b) const;
};

// A short text as two words: a Value keeps a text of a few bytes in its cell itself, the
// cell's bytes past the text zero, so the cell's 16 bytes stand for the text and its length.
// Two such keys are equal exactly when their texts are, so a text key is compared and hashed
// in two words instead of by its bytes.
struct ShortText {
  uint64_t lo = 0;
  uint64_t hi = 0;
  friend bool operator==(const ShortText& a, const ShortText& b) {
    return a.lo == b.lo && a.hi == b.hi;
  }
  // A hash of the two words, for small tables indexed by its top bits.
  uint64_t mix() const { return (lo * 0x9E3779B97F4A7C15ull) ^ (hi * 0xC2B2AE3D27D4EB4Full); }
  template <typename H>
  friend H AbslHashValue(H h, const ShortText& t) {
    return H::combine(std::move(h), t.lo, t.hi);
  }
};
static_assert(sizeof(values::Value) == sizeof(ShortText));

// The words of a text held in the cell itself (the bytes of a longer one live elsewhere):
// nothing for a longer text or any other value.
inline std::optional<ShortText> short_text(const values::Value& v) {
  if (!v.is_string() || v.as_string().data() != reinterpret_cast<const char*>(&v)) {
    return std::nullopt;
  }
  ShortText t;
  std::memcpy(&t, static_cast<const void*>(&v), sizeof t);
  return t;
}

// A number or a short text as a tag and two words, equal exactly where the values are equal
// (filtering_methods::values_equal, all NaNs one): a whole number as its Int64 (UniqueId 5,
// Int64 5 and Float64 5.0 alike, both zeros alike), another float by its bits (one NaN for
// all), a short text by its cell. Nothing for any other value (a longer text never equals a
// short one).
struct ValueWords {
  enum class Tag : uint8_t { Whole, Float, Text };
  Tag tag = Tag::Whole;
  uint64_t a = 0;
  uint64_t b = 0;
  friend bool operator==(const ValueWords& x, const ValueWords& y) {
    return x.tag == y.tag && x.a == y.a && x.b == y.b;
  }
  template <typename H>
  friend H AbslHashValue(H h, const ValueWords& w) {
    return H::combine(std::move(h), static_cast<uint8_t>(w.tag), w.a, w.b);
  }
};
std::optional<ValueWords> value_words(const values::Value& v);

struct RowKey {
  std::vector<KeyPart> parts;
  friend bool operator==(const RowKey& a, const RowKey& b) {
    if (a.parts.size() != b.parts.size()) return false;
    for (size_t i = 0; i < a.parts.size(); ++i) {
      if (!key_parts_equal(a.parts[i], b.parts[i])) return false;
    }
    return true;
  }
  template <typename H>
  friend H AbslHashValue(H h, const RowKey& k) {
    for (const KeyPart& p : k.parts) h = H::combine(std::move(h), key_part_hash(p));
    return H::combine(std::move(h), k.parts.size());
  }
};

// The key part of the output column `column` of `row`: the node or relationship bound under
// that name, else the projected value (Null when absent).
KeyPart column_key(const result::ResultRow& row, const std::string& column);

}  // namespace mavel::cypher::executor
