#pragma once
// FilterCondition: one test applied to a field value of a node (comparison,
// membership, range, null test or text test), and ConditionMap, a set of such
// tests keyed by field name. Evaluation lives in the selection engine; this
// type only holds the operands and prints them.

#include <absl/container/flat_hash_map.h>

#include <string>
#include <vector>

#include "datatypes/values/values.h"
#include "util/safe_growth.h"

namespace mavel::values {

class FilterCondition {
 public:
  // The variants, in declared order.
  enum class Kind : uint8_t {
    Equals,
    NotEquals,
    GreaterThan,
    GreaterThanEquals,
    LessThan,
    LessThanEquals,
    In,
    Between,
    IsNull,
    IsNotNull,
    Contains,
    StartsWith,
    EndsWith,
  };

  // A condition with one operand; `kind` must be one of the single-operand
  // kinds (comparisons and text tests).
  static FilterCondition unary(Kind kind, Value operand);
  static FilterCondition equals(Value v) { return unary(Kind::Equals, std::move(v)); }
  static FilterCondition not_equals(Value v) { return unary(Kind::NotEquals, std::move(v)); }
  static FilterCondition greater_than(Value v) { return unary(Kind::GreaterThan, std::move(v)); }
  static FilterCondition greater_than_equals(Value v) {
    return unary(Kind::GreaterThanEquals, std::move(v));
  }
  static FilterCondition less_than(Value v) { return unary(Kind::LessThan, std::move(v)); }
  static FilterCondition less_than_equals(Value v) {
    return unary(Kind::LessThanEquals, std::move(v));
  }
  static FilterCondition contains(Value v) { return unary(Kind::Contains, std::move(v)); }
  static FilterCondition starts_with(Value v) { return unary(Kind::StartsWith, std::move(v)); }
  static FilterCondition ends_with(Value v) { return unary(Kind::EndsWith, std::move(v)); }
  // Membership in `list`, kept in the order given.
  static FilterCondition in(std::vector<Value> list);
  static FilterCondition between(Value lower, Value upper);
  static FilterCondition is_null() { return FilterCondition(Kind::IsNull); }
  static FilterCondition is_not_null() { return FilterCondition(Kind::IsNotNull); }

  Kind kind() const { return kind_; }
  static bool is_unary(Kind k) {
    return k != Kind::In && k != Kind::Between && k != Kind::IsNull && k != Kind::IsNotNull;
  }

  // The operand of a single-operand kind (Null for other kinds).
  const Value& operand() const { return first_; }
  // Between's bounds (Null for other kinds).
  const Value& lower() const { return first_; }
  const Value& upper() const { return second_; }
  // In's list (empty for other kinds).
  const std::vector<Value>& list() const { return list_; }

  // Equals(Int64(5)), In([Int64(1), Int64(2)]), Between(Int64(1), Int64(10)),
  // IsNull, ... with operands in Value's debug text.
  std::string debug_text() const;

  // Same kind and equal operands (Value equality, so a NaN operand never
  // makes two conditions equal).
  friend bool operator==(const FilterCondition& a, const FilterCondition& b) = default;

 private:
  explicit FilterCondition(Kind kind) : kind_(kind) {}

  Kind kind_;
  Value first_;
  Value second_;
  std::vector<Value> list_;
};

// The variant name of a condition kind ("Equals", "In", ...).
const char* condition_kind_name(FilterCondition::Kind k);

// A condition set: field name to condition. Its iteration order is
// unspecified; callers that print or apply conditions in order sort the keys.
using ConditionMap = util::SafeHashMap<std::string, FilterCondition>;

}  // namespace mavel::values
