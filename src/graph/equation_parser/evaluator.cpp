#include "graph/equation_parser/evaluator.h"

#include <cmath>
#include <limits>

namespace mavel::equation_parser {

namespace {

using values::Value;

// Looks variables up by name in one object.
struct ObjectLookup {
  const Expr& expr;
  const Object& object;
  const Value* operator()(uint32_t index) const {
    auto it = object.find(expr.variable_names()[index]);
    return it == object.end() ? nullptr : &it->second;
  }
};

std::string warning_text(const std::vector<std::string>& errors) {
  std::string out = "Warning: All evaluations failed. Sample errors: [";
  const size_t shown = errors.size() < 3 ? errors.size() : 3;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += values::escape_debug_text(errors[i]);
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace

void Evaluator::Fold::add(util::Result<Value>&& result) {
  ++attempts;
  if (!result.ok()) {
    errors.push_back(std::move(result).error().message);
    return;
  }
  const Value& v = result.value();
  switch (v.kind()) {
    case Value::Kind::UniqueId:
      values.push_back(static_cast<double>(v.as_unique_id()));
      break;
    case Value::Kind::Int64:
      values.push_back(static_cast<double>(v.as_int64()));
      break;
    case Value::Kind::Float64:
      values.push_back(v.as_float64());
      break;
    default:
      break;  // Null is counted and passed over; texts, booleans and dates are passed over
  }
}

Value Evaluator::finish(AggregateType type, Fold& fold) {
  if (fold.attempts > 0 && fold.values.empty() && !fold.errors.empty()) {
    warnings_.push_back(warning_text(fold.errors));
  }
  const std::vector<double>& v = fold.values;
  if (v.empty()) {
    return type == AggregateType::Sum || type == AggregateType::Count ? Value::float64(0.0)
                                                                      : Value::null();
  }
  const double n = static_cast<double>(v.size());
  double sum = 0;
  for (double x : v) sum += x;
  switch (type) {
    case AggregateType::Sum:
      return Value::float64(sum);
    case AggregateType::Avg:
      return Value::float64(sum / n);
    case AggregateType::Std: {
      const double mean = sum / n;
      double squares = 0;
      for (double x : v) squares += (x - mean) * (x - mean);
      return Value::float64(std::sqrt(squares / n));
    }
    case AggregateType::Min: {
      double m = std::numeric_limits<double>::infinity();
      for (double x : v) {
        if (x < m) m = x;  // a NaN never compares less: passed over
      }
      return Value::float64(m);
    }
    case AggregateType::Max: {
      double m = -std::numeric_limits<double>::infinity();
      for (double x : v) {
        if (x > m) m = x;
      }
      return Value::float64(m);
    }
    case AggregateType::Count:
      return Value::float64(n);
  }
  return Value::null();
}

util::Result<Value> Evaluator::evaluate_single(const Expr& expr, const Object& object) {
  if (expr.nodes().empty()) return Value::null();
  if (expr.is_aggregate()) return util::value_error(kNestedAggregate);
  return evaluate_nodes(expr, expr.nodes().size(), ObjectLookup{expr, object});
}

util::Result<Value> Evaluator::evaluate(const Expr& expr, std::span<const Object* const> objects) {
  if (!expr.is_aggregate()) {
    if (objects.size() != 1) {
      return util::value_error("Expected single object for non-aggregate expression");
    }
    return evaluate_single(expr, *objects[0]);
  }
  return aggregate(expr, [&](auto&& visit) {
    for (const Object* object : objects) visit(ObjectLookup{expr, *object});
  });
}

}  // namespace mavel::equation_parser
