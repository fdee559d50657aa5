/*
 * Decides when two grouping keys are equal and hashes them to match that equality. Values compare
 * through filtering_methods::values_equal, except that any NaN equals only another NaN. Texts hash
 * through absl's string hash. A KeyPart compares by tag first, then by slot for a node or edge, or
 * by value. value_words packs a number or a short text into a tag and two words that are equal
 * exactly where the values are. column_key builds the part for one output column of a row.
 */
#include "graph/cypher/executor/row_keys.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string_view>

#include "absl/strings/string_view.h"
#include "datatypes/values/exact_numbers.h"
#include "graph/filtering_methods/filtering_methods.h"

namespace mavel::cypher::executor {
namespace {

using Kind = values::Value::Kind;

bool is_nan(const values::Value& v) {
  return v.kind() == Kind::Float64 && std::isnan(v.as_float64());
}

}  // namespace

bool ValueKeyEq::operator()(const values::Value& a, const values::Value& b) const {
  // NaN is settled before values_equal is consulted: two NaNs of any bits or sign are one key, and
  // a NaN never matches a value that is not NaN.
  if (is_nan(a) || is_nan(b)) return is_nan(a) && is_nan(b);
  return filtering_methods::values_equal(a, b);
}

size_t ValueKeyHash::operator()(const values::Value& v) const {
  // A text equals only a text of the same bytes: it hashes its bytes through absl's own
  // string hash (std::string_view goes through the slower std::hash here).
  if (v.is_string()) {
    const std::string_view s = v.as_string();
    return absl::HashOf(uint8_t{5}, absl::string_view(s.data(), s.size()));
  }
  return filtering_methods::values_equal_hash(v);
}

bool key_parts_equal(const KeyPart& a, const KeyPart& b) {
  if (a.tag != b.tag) return false;
  // Node and edge parts compare by slot alone; node 3 and edge 3 still differ because the tags
  // were checked first.
  if (a.tag != KeyPart::Tag::Value) return a.slot == b.slot;
  return ValueKeyEq{}(a.value, b.value);
}

size_t key_part_hash(const KeyPart& p) {
  if (p.tag != KeyPart::Tag::Value) {
    // The tag is hashed with the slot, so node 3 and edge 3 also tend to fall in different
    // buckets.
    return absl::HashOf(static_cast<uint8_t>(p.tag), p.slot);
  }
  // The hash of the equality itself: UniqueId 5, Int64 5 and Float64 5.0 alike, all NaNs alike.
  return ValueKeyHash{}(p.value);
}

std::optional<ValueWords> value_words(const values::Value& v) {
  switch (v.kind()) {
    case Kind::UniqueId:
      return ValueWords{ValueWords::Tag::Whole, v.as_unique_id(), 0};
    case Kind::Int64:
      // A negative integer keeps its two's-complement bits (-2 becomes 0xFFFFFFFFFFFFFFFE), so it
      // stays distinct from every other Int64 and UniqueId.
      return ValueWords{ValueWords::Tag::Whole, static_cast<uint64_t>(v.as_int64()), 0};
    case Kind::Float64: {
      const double d = v.as_float64();
      // A float that exact_int64 turns into an Int64 shares the Int64's words: 2.0 gives {Whole,
      // 2}, the same as Int64 2 and UniqueId 2, and -0.0 gives the same words as 0.
      if (const std::optional<int64_t> whole = values::exact_int64(d)) {
        return ValueWords{ValueWords::Tag::Whole, static_cast<uint64_t>(*whole), 0};
      }
      // Every NaN is rewritten to one quiet NaN, so NaNs whose payload or sign differ still yield
      // identical Float words.
      const double f = std::isnan(d) ? std::numeric_limits<double>::quiet_NaN() : d;
      return ValueWords{ValueWords::Tag::Float, std::bit_cast<uint64_t>(f), 0};
    }
    default:
      break;
  }
  // Only a text stored inside the cell gets words; the Text tag keeps its words apart from a
  // number whose bits happen to match.
  if (const std::optional<ShortText> t = short_text(v)) {
    return ValueWords{ValueWords::Tag::Text, t->lo, t->hi};
  }
  return std::nullopt;
}

KeyPart column_key(const result::ResultRow& row, const std::string& column) {
  // A node binding wins over an edge binding, and an edge binding wins over a projected value; a
  // column the row lacks keys as Null.
  if (const uint32_t* n = row.node(column)) return KeyPart::of_node(*n);
  if (const result::EdgeBinding* e = row.edge(column)) return KeyPart::of_edge(e->edge_index);
  const values::Value* v = row.value(column);
  return KeyPart::of_value(v == nullptr ? values::Value::null() : *v);
}

}  // namespace mavel::cypher::executor
