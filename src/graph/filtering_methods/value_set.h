#pragma once
// A list of values held as a set under values_equal, so that a membership test (`in` of a
// filter, IN of a WHERE, a pattern's membership lent by a WHERE) costs one probe instead of
// a pass over the list. Because values_equal is an equivalence (NaN aside), membership in
// the set is exactly "values_equal with some element of the list": the list's order and its
// duplicates change nothing. NaN equals nothing, so it joins no set and is found in none.

#include <cmath>
#include <cstddef>
#include <span>

#include "graph/filtering_methods/filtering_methods.h"
#include "util/safe_growth.h"

namespace mavel::filtering_methods {

struct ValuesEqualHash {
  size_t operator()(const Value& v) const { return values_equal_hash(v); }
};
struct ValuesEqual {
  bool operator()(const Value& a, const Value& b) const { return values_equal(a, b); }
};

class ValueSet {
 public:
  ValueSet() = default;
  // May throw std::bad_alloc; a throw leaves nothing half made.
  explicit ValueSet(std::span<const Value> values) {
    set_.reserve(values.size());
    for (const Value& v : values) {
      if (v.kind() == Value::Kind::Float64 && std::isnan(v.as_float64())) continue;
      set_.insert(v);
    }
  }

  bool contains(const Value& v) const { return set_.contains(v); }
  // The distinct members (under values_equal) in no particular order.
  const auto& members() const { return set_; }
  size_t size() const { return set_.size(); }

 private:
  util::SafeHashSet<Value, ValuesEqualHash, ValuesEqual> set_;
};

}  // namespace mavel::filtering_methods
