// Aggregate functions over a group of rows, and the column name of an unaliased item.

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/list_text.h"
#include "graph/cypher/executor/row_keys.h"
#include "graph/cypher/executor/running_aggregate.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "graph/value_operations/value_operations.h"

namespace mavel::cypher::executor {
namespace {

using ast::Expression;
using ast::ExprKind;

// Unknown covers every name that is not one of the recognised aggregates.
enum class Agg { Count, Sum, Avg, Min, Max, Std, Collect, Unknown };

// Expects an already lowercased name; avg, mean and average all map to Avg.
Agg classify(std::string_view lower) {
  if (lower == "count") return Agg::Count;
  if (lower == "sum") return Agg::Sum;
  if (lower == "avg" || lower == "mean" || lower == "average") return Agg::Avg;
  if (lower == "min") return Agg::Min;
  if (lower == "max") return Agg::Max;
  if (lower == "std") return Agg::Std;
  if (lower == "collect") return Agg::Collect;
  return Agg::Unknown;
}

}  // namespace

// Whether the argument counts for count(): a variable counts where it is bound at all (a
// relationship or path variable, or a node without a title, evaluates to Null but is bound;
// a WITH that passes such a variable on projects that Null beside the binding, which must not
// hide it); any other value where it is not Null.
bool is_bound_variable(const ResultRow& row, const Expression& arg) {
  const auto* v = arg.as<ast::expr::Variable>();
  if (v == nullptr) return false;
  if (row.node(v->name) != nullptr || row.edge(v->name) != nullptr ||
      row.path(v->name) != nullptr) {
    return true;
  }
  const Value* p = row.value(v->name);
  return p != nullptr && !p->is_null();
}

// A node or connection variable is keyed by its index, so that count(DISTINCT n) over two nodes
// with equal titles still counts 2. Every other argument is keyed by its value.
KeyPart distinct_part(const ResultRow& row, const Expression& arg, Value v) {
  if (const auto* var = arg.as<ast::expr::Variable>()) {
    if (const uint32_t* n = row.node(var->name)) return KeyPart::of_node(*n);
    if (const EdgeBinding* e = row.edge(var->name)) return KeyPart::of_edge(e->edge_index);
  }
  return KeyPart::of_value(std::move(v));
}

// Non-numeric values (Null, texts, booleans) are skipped, and ids and integers become doubles.
// DISTINCT compares the doubles' bit patterns: an Int64 1 and a Float64 1.0 give the same bits and
// are kept once, while 0.0 and -0.0 differ in bits and are both kept.
util::Result<std::vector<double>> CypherExecutor::collect_numeric_values(
    const ast::Expression& expression, std::span<const ResultRow* const> rows,
    bool distinct) const {
  std::vector<double> out;
  absl::flat_hash_set<uint64_t> seen;
  for (const ResultRow* row : rows) {
    // An evaluation error for any row ends the whole aggregate with that error.
    MG_ASSIGN_OR_RETURN(Value v, evaluate_expression(expression, *row));
    double d = 0;
    switch (v.kind()) {
      case Value::Kind::UniqueId:
        d = static_cast<double>(v.as_unique_id());
        break;
      case Value::Kind::Int64:
        d = static_cast<double>(v.as_int64());
        break;
      case Value::Kind::Float64:
        d = v.as_float64();
        break;
      default:
        continue;
    }
    if (distinct && !seen.insert(std::bit_cast<uint64_t>(d)).second) continue;
    out.push_back(d);
  }
  return out;
}

// A call is dispatched on its lowercased name. Any other expression takes its value from the
// group's first row, and is Null when the group has no rows.
util::Result<Value> CypherExecutor::evaluate_aggregate_with_rows(
    const ast::Expression& expression, std::span<const ResultRow* const> rows) const {
  const auto* call = expression.as<ast::expr::FunctionCall>();
  if (call == nullptr) {
    if (rows.empty()) return Value::null();
    return evaluate_expression(expression, *rows.front());
  }
  const Agg agg = classify(unicode_lower(call->name));
  if (agg == Agg::Unknown) {
    return util::value_error(fmt::format("Unknown aggregate function: {}", call->name));
  }
  // A count of rows Int64 cannot hold is an error, as on the chains that count without rows.
  auto row_count = [&]() -> util::Result<Value> {
    if (rows.size() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return count_overflow_error(expression_to_string(expression));
    }
    return Value::int64(static_cast<int64_t>(rows.size()));
  };
  // With no argument, count() gives the row count, collect() gives the text "[]", and the rest
  // give Null.
  if (call->args.empty()) {
    if (agg == Agg::Count) return row_count();
    if (agg == Agg::Collect) return Value::string("[]");
    return Value::null();
  }
  const Expression& arg = call->args[0];
  switch (agg) {
    case Agg::Count: {
      // Only a lone * counts every row; any other argument counts the rows where it is non-Null or
      // a bound variable.
      if (call->args.size() == 1 && arg.kind() == ExprKind::Star) return row_count();
      int64_t n = 0;
      util::SafeHashSet<RowKey> seen;
      for (const ResultRow* row : rows) {
        MG_ASSIGN_OR_RETURN(Value v, evaluate_expression(arg, *row));
        // A Null is skipped unless the argument is a variable bound in this row, as
        // is_bound_variable decides.
        if (v.is_null() && !is_bound_variable(*row, arg)) continue;
        if (call->distinct) {
          RowKey key;
          key.parts.push_back(distinct_part(*row, arg, std::move(v)));
          if (!seen.insert(std::move(key)).second) continue;
        }
        ++n;
      }
      return Value::int64(n);
    }
    case Agg::Sum:
    case Agg::Avg:
    case Agg::Std: {
      MG_ASSIGN_OR_RETURN(std::vector<double> xs,
                          collect_numeric_values(arg, rows, call->distinct));
      // Sum, Avg and Std share the numeric collection and differ only in the NumbersFn passed.
      return aggregate_of_numbers(agg == Agg::Sum   ? NumbersFn::Sum
                                  : agg == Agg::Avg ? NumbersFn::Avg
                                                    : NumbersFn::Std,
                                  xs);
    }
    case Agg::Min:
    case Agg::Max: {
      // The best is replaced only on a strictly less (for min) or strictly greater (for max)
      // comparison, so equal or unordered values keep the first one met.
      const auto wanted =
          agg == Agg::Min ? std::partial_ordering::less : std::partial_ordering::greater;
      std::optional<Value> best;
      for (const ResultRow* row : rows) {
        MG_ASSIGN_OR_RETURN(Value v, evaluate_expression(arg, *row));
        if (v.is_null()) continue;
        if (!best || filtering_methods::compare_values(v, *best) == wanted) best = std::move(v);
      }
      // A group with no non-Null values gives Null.
      return best ? std::move(*best) : Value::null();
    }
    case Agg::Collect: {
      std::vector<Value> items;
      util::SafeHashSet<RowKey> seen;
      // size tracks the size of the list text as items are added; an error from add ends the
      // aggregate before the item is kept.
      ListTextSize size;
      for (const ResultRow* row : rows) {
        MG_ASSIGN_OR_RETURN(Value v, evaluate_expression(arg, *row));
        if (v.is_null()) continue;
        if (call->distinct) {
          RowKey key;
          // DISTINCT keys collected items by value alone, unlike count, which keys variables by
          // node or connection.
          key.parts.push_back(KeyPart::of_value(v));
          if (!seen.insert(std::move(key)).second) continue;
        }
        MG_RETURN_IF_ERROR(size.add(v));
        items.push_back(std::move(v));
      }
      // The collected items are returned as list text, not as a list value.
      return make_list_text(items);
    }
    default:
      return Value::null();
  }
}

// The column name of an unaliased item. Some parts are abbreviated: a CASE prints as CASE, and a
// comprehension's filter as WHERE ....
std::string expression_to_string(const ast::Expression& expression) {
  using namespace ast::expr;  // NOLINT
  switch (expression.kind()) {
    case ExprKind::PropertyAccess: {
      const auto* p = expression.as<PropertyAccess>();
      return p->variable + "." + p->property;
    }
    case ExprKind::Variable:
      return expression.as<Variable>()->name;
    case ExprKind::Literal:
      return value_operations::format_value_compact(expression.as<Literal>()->value);
    case ExprKind::FunctionCall: {
      const auto* f = expression.as<FunctionCall>();
      std::string out = f->name + "(";
      if (f->distinct) out += "DISTINCT ";
      for (size_t i = 0; i < f->args.size(); ++i) {
        if (i > 0) out += ", ";
        out += expression_to_string(f->args[i]);
      }
      return out + ")";
    }
    case ExprKind::Add:
    case ExprKind::Subtract:
    case ExprKind::Multiply:
    case ExprKind::Divide: {
      // Left-deep chains are written without recursing down the left spine.
      std::vector<const Expression*> spine;
      const Expression* e = &expression;
      auto parts = [](const Expression& x) -> std::pair<const Expression*, const Expression*> {
        if (const auto* a = x.as<Add>()) return {a->left.get(), a->right.get()};
        if (const auto* s = x.as<Subtract>()) return {s->left.get(), s->right.get()};
        if (const auto* m = x.as<Multiply>()) return {m->left.get(), m->right.get()};
        const auto* d = x.as<Divide>();
        return {d->left.get(), d->right.get()};
      };
      // Relies on Add, Subtract, Multiply and Divide being consecutive in ExprKind, in that order;
      // kOps is indexed the same way.
      while (e->kind() >= ExprKind::Add && e->kind() <= ExprKind::Divide) {
        spine.push_back(e);
        e = parts(*e).first;
      }
      std::string out = expression_to_string(*e);
      for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
        static constexpr const char* kOps[] = {" + ", " - ", " * ", " / "};
        out += kOps[static_cast<int>((*it)->kind()) - static_cast<int>(ExprKind::Add)];
        out += expression_to_string(*parts(**it).second);
      }
      return out;
    }
    case ExprKind::Negate:
      return "-" + expression_to_string(*expression.as<Negate>()->operand);
    case ExprKind::Star:
      return "*";
    case ExprKind::ListLiteral: {
      const auto* l = expression.as<ListLiteral>();
      std::string out = "[";
      for (size_t i = 0; i < l->items.size(); ++i) {
        if (i > 0) out += ", ";
        out += expression_to_string(l->items[i]);
      }
      return out + "]";
    }
    case ExprKind::Case:
      return "CASE";
    case ExprKind::Parameter:
      return "$" + expression.as<Parameter>()->name;
    case ExprKind::ListComprehension: {
      const auto* lc = expression.as<ListComprehension>();
      std::string out = "[" + lc->variable + " IN " + expression_to_string(*lc->list_expr);
      if (lc->filter != nullptr) out += " WHERE ...";
      if (lc->map_expr != nullptr) out += " | " + expression_to_string(*lc->map_expr);
      return out + "]";
    }
    case ExprKind::IndexAccess: {
      const auto* ia = expression.as<IndexAccess>();
      return expression_to_string(*ia->expr) + "[" + expression_to_string(*ia->index) + "]";
    }
  }
  // Reached only if the kind matches none of the cases.
  return {};
}

}  // namespace mavel::cypher::executor
