/*
 * Evaluates a post-order Expr node list with a value stack, applying arithmetic rules chosen by
 * the classes of the two operand values. apply decides every binary result. evaluate_resolved
 * walks the nodes, reading variables from a slot vector indexed by name index, and evaluate_single
 * fills those slots from one Object. evaluate either handles a single object, or strips the
 * aggregate root with operand_of, runs the operand over every object and folds the results in
 * aggregate. aggregate prints a warning to stdout when every attempt failed.
 */
#include <cmath>
#include <cstdio>
#include <limits>

#include "fmt/format.h"
#include "graph/equation_parser/equation_parser.h"

namespace mavel::equation_parser {
namespace {

using VK = Value::Kind;

// class_of maps UniqueId to U, Int64 to I, Float64 to F and Null to N; every other kind, such as
// texts and booleans, becomes O.
enum class Class : uint8_t { U, I, F, N, O };

Class class_of(const Value& v) {
  switch (v.kind()) {
    case VK::UniqueId:
      return Class::U;
    case VK::Int64:
      return Class::I;
    case VK::Float64:
      return Class::F;
    case VK::Null:
      return Class::N;
    default:
      return Class::O;
  }
}

// Only the three numeric kinds can be zero. -0.0 compares equal to 0.0 and counts as zero; NaN
// never does.
bool is_zero(const Value& v) {
  switch (v.kind()) {
    case VK::UniqueId:
      return v.as_unique_id() == 0;
    case VK::Int64:
      return v.as_int64() == 0;
    case VK::Float64:
      return v.as_float64() == 0.0;
    default:
      return false;
  }
}

util::Error op_error(Expr::Kind op, const Value& l, const Value& r) {
  // The table is indexed by the operator kind's numeric value, and slots 0 and 1 are blank, so
  // only kinds at positions 2 to 5 get a verb.
  static constexpr const char* kVerbs[] = {"", "", "add", "subtract", "multiply", "divide"};
  return util::value_error(fmt::format("Cannot {} values: {} and {}", kVerbs[static_cast<int>(op)],
                                       l.debug_text(), r.debug_text()));
}

}  // namespace

util::Result<Value> apply(Expr::Kind op, const Value& left, const Value& right) {
  const Class l = class_of(left), r = class_of(right);
  const bool l_num = l == Class::U || l == Class::I || l == Class::F;
  const bool r_num = r == Class::U || r == Class::I || r == Class::F;
  // Division is checked first, so a zero divisor yields Null whatever the left value is ("t / 0"
  // is Null, not an error).
  if (op == Expr::Kind::Divide) {
    if (is_zero(right)) return Value::null();
    if (l == Class::N || r == Class::N) return Value::null();
    // A quotient is always Float64. A UniqueId divides only by a UniqueId: 5 / 3 gives
    // 1.6666666666666667.
    const bool both_u = l == Class::U && r == Class::U;
    const bool i_or_f = (l == Class::I || l == Class::F) && (r == Class::I || r == Class::F);
    if (both_u || i_or_f)
      return Value::float64(values::number_as_double(left) / values::number_as_double(right));
    return op_error(op, left, right);
  }
  // Operands of the same integer class use wrapping_step, so overflow wraps instead of widening.
  // An Int64 mixed with a Float64 falls through to the float rule below.
  if (l == Class::U && r == Class::U) {
    return Value::unique_id(wrapping_step<uint32_t>(op, left.as_unique_id(), right.as_unique_id()));
  }
  if (l == Class::I && r == Class::I) {
    return Value::int64(wrapping_step<int64_t>(op, left.as_int64(), right.as_int64()));
  }
  if ((l == Class::I || l == Class::F) && (r == Class::I || r == Class::F)) {
    return Value::float64(
        float_step(op, values::number_as_double(left), values::number_as_double(right)));
  }
  // When only the right side is Null, it leaves the number unchanged for + and -, as 1 - m gives
  // 1, and makes a product Null.
  if (l_num && r == Class::N) {
    return op == Expr::Kind::Multiply ? Value::null() : left;
  }
  // When only the left side is Null, only addition passes the right value through; m - 1 and m * 2
  // are Null.
  if (l == Class::N && r_num) {
    return op == Expr::Kind::Add ? right : Value::null();
  }
  if (l == Class::N && r == Class::N) return Value::null();
  // Null with a text or boolean: adding is an error, and any other operator gives Null ("m - t").
  if (l == Class::N && r == Class::O) {
    if (op == Expr::Kind::Add) return op_error(op, left, right);
    return Value::null();
  }
  // A text or boolean with Null: a product is Null, while adding or subtracting reports the pair.
  if (l == Class::O && r == Class::N) {
    if (op == Expr::Kind::Multiply) return Value::null();
    return op_error(op, left, right);
  }
  // U mixed with I or F, and texts, booleans or dates with anything but Null.
  return op_error(op, left, right);
}

util::Result<Value> Evaluator::evaluate_resolved(const Expr& expr,
                                                 std::span<const Value* const> slots,
                                                 std::vector<Value>& stack) {
  // Clearing keeps the caller's capacity, so a reused stack stops allocating once it has grown.
  stack.clear();
  for (const Expr::Node& n : expr.nodes()) {
    switch (n.kind) {
      case Expr::Kind::Number:
        stack.push_back(Value::float64(n.number));
        break;
      case Expr::Kind::Variable: {
        // slots holds one entry per distinct name, indexed by the node's name index. A nullptr
        // entry pushes Null.
        const Value* v = slots[n.name];
        stack.push_back(v != nullptr ? *v : Value::null());
        break;
      }
      // An aggregate anywhere in the walked nodes is refused. evaluate removes the root aggregate
      // before walking, so it never hits this case.
      case Expr::Kind::Aggregate:
        return util::value_error("Nested aggregates not supported");
      // The right operand is on top and the left one just below it. The result overwrites the left
      // slot, so each operator shrinks the stack by one, and post-order guarantees both operands
      // are present.
      default: {
        Value right = std::move(stack.back());
        stack.pop_back();
        auto r = apply(n.kind, stack.back(), right);
        // The first failing operator ends the walk, so the earliest error in node order is the one
        // reported.
        if (!r.ok()) return std::move(r).error();
        stack.back() = std::move(r).value();
      }
    }
  }
  // Only an empty node list leaves the stack empty, and it evaluates to Null.
  if (stack.empty()) return Value::null();
  return std::move(stack.back());
}

util::Result<Value> Evaluator::evaluate_single(const Expr& expr, const Object& object) {
  // Each distinct name is looked up once, however often it appears in the tree.
  std::vector<const Value*> slots(expr.names().size());
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = object.get(expr.names()[i]);
  std::vector<Value> stack;
  return evaluate_resolved(expr, slots, stack);
}

Value Evaluator::aggregate(AggregateType type, std::span<const util::Result<Value>> results) {
  std::vector<double> values;
  // These pointers refer into results, which must outlive this call.
  std::vector<const std::string*> errors;
  bool attempted = false;
  for (const util::Result<Value>& r : results) {
    attempted = true;
    if (!r.ok()) {
      errors.push_back(&r.error().message);
      continue;
    }
    const Class c = class_of(*r);
    if (c == Class::U || c == Class::I || c == Class::F)
      values.push_back(values::number_as_double(*r));
  }
  // A warning needs at least one attempt, no numeric result and at least one error. All-Null
  // results therefore stay silent. At most three messages are quoted, escaped.
  if (attempted && values.empty() && !errors.empty()) {
    std::string line = "Warning: All evaluations failed. Sample errors: [";
    for (size_t i = 0; i < errors.size() && i < 3; ++i) {
      if (i > 0) line += ", ";
      line += '"';
      line += values::escape_debug_text(*errors[i]);
      line += '"';
    }
    line += "]\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  // With no numbers, sum and count give 0.0 and the other aggregates give Null.
  if (values.empty()) {
    return type == AggregateType::Sum || type == AggregateType::Count ? Value::float64(0.0)
                                                                      : Value::null();
  }
  const double n = static_cast<double>(values.size());
  double sum = 0;
  for (double v : values) sum += v;
  switch (type) {
    case AggregateType::Sum:
      return Value::float64(sum);
    case AggregateType::Avg:
      return Value::float64(sum / n);
    // Population form: the divisor is n, not n - 1.
    case AggregateType::Std: {
      const double mean = sum / n;
      double sq = 0;
      for (double v : values) sq += (v - mean) * (v - mean);
      return Value::float64(std::sqrt(sq / n));
    }
    case AggregateType::Min: {
      // Min starts at +infinity and max at -infinity. A NaN fails every comparison and is skipped,
      // so a list of only NaNs returns the starting value.
      double m = std::numeric_limits<double>::infinity();
      for (double v : values) {
        if (v < m) m = v;
      }
      return Value::float64(m);
    }
    case AggregateType::Max: {
      double m = -std::numeric_limits<double>::infinity();
      for (double v : values) {
        if (v > m) m = v;
      }
      return Value::float64(m);
    }
    case AggregateType::Count:
      return Value::float64(n);
  }
  return Value::null();
}

// In post-order, the aggregate's operand subtree is every node before the root, so dropping the
// last node leaves a complete tree. The name list is copied whole, so the name indices stay valid.
Expr Evaluator::operand_of(const Expr& expr) {
  Expr operand;
  for (size_t i = 0; i + 1 < expr.nodes().size(); ++i) operand.add_node(expr.nodes()[i]);
  for (const std::string& name : expr.names()) operand.add_name(name);
  return operand;
}

util::Result<Value> Evaluator::evaluate(const Expr& expr, std::span<const Object* const> objects) {
  // A plain expression needs exactly one object. An aggregate evaluates its operand once per
  // object, and failed results are kept for the fold's warning instead of stopping it.
  if (!expr.is_aggregate()) {
    if (objects.size() != 1) {
      return util::value_error("Expected single object for non-aggregate expression");
    }
    return evaluate_single(expr, *objects[0]);
  }
  const Expr operand = operand_of(expr);
  std::vector<util::Result<Value>> results;
  results.reserve(objects.size());
  for (const Object* o : objects) results.push_back(evaluate_single(operand, *o));
  return aggregate(expr.root().aggregate, results);
}

}  // namespace mavel::equation_parser
