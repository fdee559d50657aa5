// Construction and debug text of property conditions.

#include "datatypes/filter_condition.h"

namespace mavel::values {

// The kind is not checked against is_unary. second_ and list_ keep their defaults, a Null value
// and an empty list.
FilterCondition FilterCondition::unary(Kind kind, Value operand) {
  FilterCondition c(kind);
  c.first_ = std::move(operand);
  return c;
}

// Only list_ is set; first_ and second_ stay Null.
FilterCondition FilterCondition::in(std::vector<Value> list) {
  FilterCondition c(Kind::In);
  c.list_ = std::move(list);
  return c;
}

// The bounds are stored as given; their order and kinds are not checked, so Between(Int64(1),
// Float64(9.5)) is accepted.
FilterCondition FilterCondition::between(Value lower, Value upper) {
  FilterCondition c(Kind::Between);
  c.first_ = std::move(lower);
  c.second_ = std::move(upper);
  return c;
}

// The switch covers all 13 enumerators; the empty string is returned only for a value outside the
// enum.
const char* condition_kind_name(FilterCondition::Kind k) {
  using K = FilterCondition::Kind;
  switch (k) {
    case K::Equals:
      return "Equals";
    case K::NotEquals:
      return "NotEquals";
    case K::GreaterThan:
      return "GreaterThan";
    case K::GreaterThanEquals:
      return "GreaterThanEquals";
    case K::LessThan:
      return "LessThan";
    case K::LessThanEquals:
      return "LessThanEquals";
    case K::In:
      return "In";
    case K::Between:
      return "Between";
    case K::IsNull:
      return "IsNull";
    case K::IsNotNull:
      return "IsNotNull";
    case K::Contains:
      return "Contains";
    case K::StartsWith:
      return "StartsWith";
    case K::EndsWith:
      return "EndsWith";
  }
  return "";
}

// The shape of the text follows the kind. IsNull and IsNotNull print only their names. In prints
// its list in brackets, separated by ", ", so an empty list gives "In([])". Between prints both
// bounds. Every other kind prints the single operand, as in "Equals(Int64(5))".
std::string FilterCondition::debug_text() const {
  std::string out = condition_kind_name(kind_);
  switch (kind_) {
    case Kind::IsNull:
    case Kind::IsNotNull:
      return out;
    case Kind::In:
      out += "([";
      for (size_t i = 0; i < list_.size(); ++i) {
        if (i > 0) out += ", ";
        append_debug_text(out, list_[i]);
      }
      out += "])";
      return out;
    case Kind::Between:
      out += '(';
      append_debug_text(out, first_);
      out += ", ";
      append_debug_text(out, second_);
      out += ')';
      return out;
    default:
      out += '(';
      append_debug_text(out, first_);
      out += ')';
      return out;
  }
}

}  // namespace mavel::values
