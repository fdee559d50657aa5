#include "graph/cypher/executor/row_keys.h"

#include <bit>
#include <cmath>

#include "graph/filtering_methods/filtering_methods.h"

namespace mavel::cypher::executor {
namespace {

using Kind = values::Value::Kind;

bool is_nan(const values::Value& v) {
  return v.kind() == Kind::Float64 && std::isnan(v.as_float64());
}

double number_of(const values::Value& v) {
  switch (v.kind()) {
    case Kind::UniqueId:
      return static_cast<double>(v.as_unique_id());
    case Kind::Int64:
      return static_cast<double>(v.as_int64());
    default:
      return v.as_float64();
  }
}

}  // namespace

bool key_parts_equal(const KeyPart& a, const KeyPart& b) {
  if (a.tag != b.tag) return false;
  if (a.tag != KeyPart::Tag::Value) return a.slot == b.slot;
  if (is_nan(a.value) || is_nan(b.value)) return is_nan(a.value) && is_nan(b.value);
  return filtering_methods::values_equal(a.value, b.value);
}

size_t key_part_hash(const KeyPart& p) {
  if (p.tag != KeyPart::Tag::Value) {
    return absl::HashOf(static_cast<uint8_t>(p.tag), p.slot);
  }
  const values::Value& v = p.value;
  if (v.is_number()) {
    // Equal numbers of any kind have the same nearest double; both zeros hash alike.
    double d = number_of(v);
    if (std::isnan(d)) return absl::HashOf(uint8_t{9});
    if (d == 0.0) d = 0.0;
    return absl::HashOf(uint8_t{1}, std::bit_cast<uint64_t>(d));
  }
  return absl::HashOf(uint8_t{2}, v);
}

KeyPart column_key(const result::ResultRow& row, const std::string& column) {
  if (const uint32_t* n = row.node(column)) return KeyPart::of_node(*n);
  if (const result::EdgeBinding* e = row.edge(column)) return KeyPart::of_edge(e->edge_index);
  const values::Value* v = row.value(column);
  return KeyPart::of_value(v == nullptr ? values::Value::null() : *v);
}

}  // namespace mavel::cypher::executor
