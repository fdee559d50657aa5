// Expression evaluation against one binding row.
//
// Expressions nest as deep as the parser admits (about 1,000 levels), and evaluation must fit
// a small thread stack (1 MB) at that depth. So evaluate_expression is a thin dispatcher whose
// frame holds nothing but the call: every case with locals lives in a function of its own
// that the compiler may not fold back in (MG_NOINLINE), and trees of + - * / are evaluated
// with explicit stacks, recursing only into operands of other kinds.

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/list_text.h"
#include "graph/cypher/executor/slot_read.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "graph/value_operations/value_operations.h"

#define MG_NOINLINE __attribute__((noinline))

namespace mavel::cypher::executor {
namespace {

using Kind = Value::Kind;
using ast::Expression;
using ast::ExprKind;

// Levels of operator trees evaluated by recursion before the explicit stacks take over.
constexpr int kRecursiveArithmetic = 16;

bool is_arithmetic(ExprKind k) { return k >= ExprKind::Add && k <= ExprKind::Divide; }

const Expression* left_of(const Expression& e) {
  switch (e.kind()) {
    case ExprKind::Add:
      return e.as<ast::expr::Add>()->left.get();
    case ExprKind::Subtract:
      return e.as<ast::expr::Subtract>()->left.get();
    case ExprKind::Multiply:
      return e.as<ast::expr::Multiply>()->left.get();
    default:
      return e.as<ast::expr::Divide>()->left.get();
  }
}

const Expression* right_of(const Expression& e) {
  switch (e.kind()) {
    case ExprKind::Add:
      return e.as<ast::expr::Add>()->right.get();
    case ExprKind::Subtract:
      return e.as<ast::expr::Subtract>()->right.get();
    case ExprKind::Multiply:
      return e.as<ast::expr::Multiply>()->right.get();
    default:
      return e.as<ast::expr::Divide>()->right.get();
  }
}

Value apply_arithmetic(ExprKind k, const Value& a, const Value& b) {
  switch (k) {
    case ExprKind::Add:
      return value_operations::arithmetic_add(a, b);
    case ExprKind::Subtract:
      return value_operations::arithmetic_sub(a, b);
    case ExprKind::Multiply:
      return value_operations::arithmetic_mul(a, b);
    default:
      return arithmetic_div(a, b);
  }
}

// Truncates toward zero, saturating; NaN gives 0 (no out-of-range cast).
int64_t saturating_trunc(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

}  // namespace

Value resolve_node_property(const schema::DirGraph& graph, const schema::NodeData& node,
                            std::string_view name) {
  if (name == "id") return node.id;
  if (name == "name" || name == "title") return node.title;
  if (name == "type" || name == "label" || name == "node_type") {
    return Value::string(node.node_type.view());
  }
  const schema::PropRef v = graph.props(node).get(name);
  return v ? *v : Value::null();
}

namespace {

// A property read's cache code: kResolved once the name is classified, with the node field
// the name reads (0 for a stored property) in the low bits and flags for what it reads of a
// connection or a path.
constexpr uint8_t kNodeId = 1, kNodeTitle = 2, kNodeType = 3, kNodeField = 3;
constexpr uint8_t kEdgeType = 4, kPathHops = 8, kResolved = 0x80;

// Classifies the name of `p` once, in the order resolve_node_property tests it, and finds
// its interned text (none when no text ever held it: such a name is read by text, so that a
// write interning it later in the query is seen).
uint8_t property_code(const ast::expr::PropertyAccess& p) {
  ast::expr::EvalCache& c = p.cache;
  if (c.code != 0) return c.code;
  const std::string_view name = p.property;
  uint8_t code = kResolved;
  if (name == "id") {
    code |= kNodeId;
  } else if (name == "name" || name == "title") {
    code |= kNodeTitle;
  } else if (name == "type" || name == "label" || name == "node_type") {
    code |= kNodeType;
  }
  if (name == "connection_type" || name == "type") code |= kEdgeType;
  if (name == "hops" || name == "length") code |= kPathHops;
  if (const std::optional<interner::Symbol> symbol = interner::Symbol::find(name)) {
    c.name = *symbol;
    c.has_name = true;
  }
  c.code = code;
  return code;
}

// The stored property of `p` on the node in slot `slot`, read through the node's locator
// (its type and row) without touching the node: the column in the type's table is found once
// and kept while the nodes read are of a table that holds the name in that column.
Value stored_node_property(const schema::DirGraph& graph, uint32_t slot,
                           const ast::expr::PropertyAccess& p) {
  const schema::NodeData::Locator* at = graph.locate(slot);
  if (at == nullptr) return Value::null();
  ast::expr::EvalCache& c = p.cache;
  if (!c.has_name) {
    const schema::PropRef v = graph.props(*at).get(std::string_view(p.property));
    return v ? *v : Value::null();
  }
  const schema::NodeColumns* table = graph.node_table(at->node_type);
  if (table == nullptr) return Value::null();
  uint32_t column = c.column;
  if (column >= table->column_count() || table->name_of(column) != c.name) {
    const int32_t found = table->column_of(c.name);
    if (found < 0) return Value::null();
    column = c.column = static_cast<uint32_t>(found);
  }
  Value scratch;
  const Value* v = table->column(column).read(at->row, scratch);
  if (v == nullptr) return Value::null();
  return v == &scratch ? std::move(scratch) : *v;
}

// resolve_node_property of the node in slot `slot`, with the name classified once.
Value node_property(const schema::DirGraph& graph, uint32_t slot,
                    const ast::expr::PropertyAccess& p) {
  const uint8_t field = property_code(p) & kNodeField;
  if (field == 0) return stored_node_property(graph, slot, p);
  const schema::NodeData* node = graph.node(slot);
  if (node == nullptr) return Value::null();
  if (field == kNodeId) return node->id;
  if (field == kNodeTitle) return node->title;
  return Value::string(node->node_type.view());
}

const Value* stored_edge_property(const property_map::PropertyMap& properties,
                                  const ast::expr::PropertyAccess& p) {
  return p.cache.has_name ? properties.get(p.cache.name)
                          : properties.get(std::string_view(p.property));
}

}  // namespace

Value node_to_map_value(const schema::NodeData& node) { return node.title; }

Value arithmetic_div(const Value& left, const Value& right) {
  if (!left.is_number() || !right.is_number()) return Value::null();
  const double d = values::number_as_double(right);
  if (d == 0.0) return Value::null();
  return Value::float64(values::number_as_double(left) / d);
}

Value arithmetic_negate(const Value& value) {
  if (value.kind() == Kind::Float64) return Value::float64(-value.as_float64());
  if (value.kind() == Kind::Int64) {
    return Value::int64(static_cast<int64_t>(0u - static_cast<uint64_t>(value.as_int64())));
  }
  return Value::null();
}

const schema::NodeData* CypherExecutor::bound_node(const ResultRow& row,
                                                   std::string_view name) const {
  const uint32_t* idx = row.node(name);
  return idx == nullptr ? nullptr : graph.node(*idx);
}

namespace {

struct Evaluator {
  const CypherExecutor& ex;
  const ResultRow& row;

  MG_NOINLINE util::Result<Value> variable(const ast::expr::Variable& v) const {
    if (const Value* p = row.value(v.name)) return *p;
    if (const uint32_t* idx = row.node(v.name)) {
      const schema::NodeData* n = ex.graph.node(*idx);
      return n == nullptr ? Value::null() : node_to_map_value(*n);
    }
    return Value::null();
  }

  MG_NOINLINE util::Result<Value> property(const ast::expr::PropertyAccess& p) const {
    if (ex.match_reads != nullptr) {
      if (std::optional<Value> v = ex.match_reads->read(p, ex.graph)) return std::move(*v);
    }
    if (const uint32_t* idx = row.node(p.variable)) return node_property(ex.graph, *idx, p);
    if (const EdgeBinding* e = row.edge(p.variable)) {
      if (property_code(p) & kEdgeType) return Value::string(e->connection_type.view());
      if (e->copied) {
        const Value* v = stored_edge_property(e->properties, p);
        return v == nullptr ? Value::null() : *v;
      }
      const schema::EdgeData* data = ex.graph.edge(e->edge_index);
      const Value* v = data == nullptr ? nullptr : stored_edge_property(data->properties, p);
      return v == nullptr ? Value::null() : *v;
    }
    if (const PathBinding* path = row.path(p.variable)) {
      if (property_code(p) & kPathHops) {
        return Value::int64(static_cast<int64_t>(path->hops));
      }
      return Value::null();
    }
    if (const Value* v = row.value(p.variable)) return *v;
    return Value::null();
  }

  // A chain of + - * / is walked down its left spine; a right operand that is an operator
  // itself recurses, for the first kRecursiveArithmetic levels (cheap, and all that ordinary
  // expressions need), and past them the rest of the tree goes to arithmetic_tree, which takes
  // no stack per level.
  MG_NOINLINE util::Result<Value> arithmetic(const Expression& top) const {
    if (ex.arithmetic_depth >= kRecursiveArithmetic) return arithmetic_tree(top);
    struct Hold {
      int& depth;
      explicit Hold(int& d) : depth(++d) {}
      ~Hold() { --depth; }
    } hold(ex.arithmetic_depth);
    absl::InlinedVector<const Expression*, 8> spine;  // no allocation for short chains
    const Expression* e = &top;
    while (is_arithmetic(e->kind())) {
      spine.push_back(e);
      e = left_of(*e);
    }
    MG_ASSIGN_OR_RETURN(Value acc, ex.evaluate_expression(*e, row));
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      MG_ASSIGN_OR_RETURN(Value rhs, ex.evaluate_expression(*right_of(**it), row));
      MG_RETURN_IF_ERROR(apply((*it)->kind(), acc, rhs));
    }
    return acc;
  }

  // A tree of + - * / in post order with explicit stacks, left operand first: an operator is
  // met twice, first to lay out its operands and then to apply it to their values.
  MG_NOINLINE util::Result<Value> arithmetic_tree(const Expression& top) const {
    struct Step {
      const Expression* e;
      bool apply;
    };
    std::vector<Step> todo{{&top, false}};
    std::vector<Value> values;
    while (!todo.empty()) {
      const Step step = todo.back();
      todo.pop_back();
      if (step.apply) {
        Value rhs = std::move(values.back());
        values.pop_back();
        MG_RETURN_IF_ERROR(apply(step.e->kind(), values.back(), rhs));
      } else if (is_arithmetic(step.e->kind())) {
        todo.push_back({step.e, true});
        todo.push_back({right_of(*step.e), false});
        todo.push_back({left_of(*step.e), false});
      } else {
        MG_ASSIGN_OR_RETURN(Value v, ex.evaluate_expression(*step.e, row));
        values.push_back(std::move(v));
      }
    }
    return std::move(values.back());
  }

  // acc = acc k rhs; two texts joined must fit the text size limit.
  static util::Status apply(ExprKind k, Value& acc, const Value& rhs) {
    if (k == ExprKind::Add && acc.is_string() && rhs.is_string()) {
      MG_RETURN_IF_ERROR(check_text_size(acc.as_string().size() + rhs.as_string().size()));
    }
    acc = apply_arithmetic(k, acc, rhs);
    return {};
  }

  MG_NOINLINE util::Result<Value> negate(const ast::expr::Negate& n) const {
    MG_ASSIGN_OR_RETURN(Value v, ex.evaluate_expression(*n.operand, row));
    return arithmetic_negate(v);
  }

  MG_NOINLINE util::Result<Value> parameter(const ast::expr::Parameter& p) const {
    auto it = ex.params.find(p.name);
    if (it == ex.params.end())
      return util::value_error(fmt::format("Missing parameter: ${}", p.name));
    return it->second;
  }

  MG_NOINLINE util::Result<Value> list_literal(const ast::expr::ListLiteral& l) const {
    std::vector<Value> items;
    items.reserve(l.items.size());
    ListTextSize size;
    for (const Expression& item : l.items) {
      util::Result<Value> v = ex.evaluate_expression(item, row);
      if (!v.ok()) return std::move(v).error();
      MG_RETURN_IF_ERROR(add_item(items, size, std::move(v).value()));
    }
    return list_text(items);
  }

  MG_NOINLINE static util::Status add_item(std::vector<Value>& items, ListTextSize& size, Value v) {
    MG_RETURN_IF_ERROR(size.add(v));
    items.push_back(std::move(v));
    return {};
  }

  MG_NOINLINE static util::Result<Value> list_text(const std::vector<Value>& items) {
    return make_list_text(items);
  }

  MG_NOINLINE util::Result<Value> case_expr(const ast::expr::Case& c) const {
    if (c.operand != nullptr) {
      MG_ASSIGN_OR_RETURN(Value operand, ex.evaluate_expression(*c.operand, row));
      for (const ast::expr::WhenClause& w : c.when_clauses) {
        if (w.condition.is_predicate()) continue;
        MG_ASSIGN_OR_RETURN(Value when, ex.evaluate_expression(*w.condition.expression, row));
        if (filtering_methods::values_equal(operand, when)) {
          return ex.evaluate_expression(*w.result, row);
        }
      }
    } else {
      for (const ast::expr::WhenClause& w : c.when_clauses) {
        if (!w.condition.is_predicate()) continue;
        MG_ASSIGN_OR_RETURN(bool holds, ex.evaluate_predicate(*w.condition.predicate, row));
        if (holds) return ex.evaluate_expression(*w.result, row);
      }
    }
    if (c.else_expr != nullptr) return ex.evaluate_expression(*c.else_expr, row);
    return Value::null();
  }

  MG_NOINLINE util::Result<Value> comprehension(const ast::expr::ListComprehension& lc) const {
    MG_ASSIGN_OR_RETURN(Value list, ex.evaluate_expression(*lc.list_expr, row));
    return comprehension_items(lc, parse_list_value(list));
  }

  MG_NOINLINE util::Result<Value> comprehension_items(const ast::expr::ListComprehension& lc,
                                                      std::vector<Value> items) const {
    std::vector<Value> out;
    out.reserve(items.size());
    ListTextSize size;
    // One copy of the row serves every item (only the variable changes), on the heap so that
    // a filter or map nested in it does not stack a row per level.
    std::unique_ptr<ResultRow> scope = copy_row(row);
    for (Value& item : items) {
      bind(*scope, lc.variable, item);
      if (lc.filter != nullptr) {
        util::Result<bool> keep = ex.evaluate_predicate(*lc.filter, *scope);
        if (!keep.ok()) return std::move(keep).error();
        if (!*keep) continue;
      }
      if (lc.map_expr != nullptr) {
        util::Result<Value> mapped = ex.evaluate_expression(*lc.map_expr, *scope);
        if (!mapped.ok()) return mapped;
        MG_RETURN_IF_ERROR(add_item(out, size, std::move(mapped).value()));
      } else {
        MG_RETURN_IF_ERROR(add_item(out, size, std::move(item)));
      }
    }
    return list_text(out);
  }

  MG_NOINLINE static std::unique_ptr<ResultRow> copy_row(const ResultRow& row) {
    return std::make_unique<ResultRow>(row);
  }

  MG_NOINLINE static void bind(ResultRow& scope, const std::string& name, const Value& item) {
    scope.projected.insert_or_assign(name, item);
  }

  MG_NOINLINE util::Result<Value> index_access(const ast::expr::IndexAccess& ia) const {
    if (const std::optional<Value> label = label_shortcut(ia)) return *label;
    util::Result<Value> list = ex.evaluate_expression(*ia.expr, row);
    if (!list.ok()) return list;
    util::Result<Value> index = ex.evaluate_expression(*ia.index, row);
    if (!index.ok()) return index;
    return item_at(*list, *index);
  }

  // labels(n)[0] reads the node type without building the list; nothing for other shapes.
  MG_NOINLINE std::optional<Value> label_shortcut(const ast::expr::IndexAccess& ia) const {
    const auto* call = ia.expr->as<ast::expr::FunctionCall>();
    const auto* literal = ia.index->as<ast::expr::Literal>();
    if (call == nullptr || literal == nullptr || literal->value.kind() != Kind::Int64 ||
        !ascii_iequals(call->name, "labels") || call->args.empty() ||
        call->args[0].kind() != ExprKind::Variable) {
      return std::nullopt;
    }
    if (literal->value.as_int64() != 0) return Value::null();
    const schema::NodeData* n = ex.bound_node(row, call->args[0].as<ast::expr::Variable>()->name);
    return n == nullptr ? Value::null() : Value::string(n->node_type.view());
  }

  MG_NOINLINE static util::Result<Value> item_at(const Value& list, const Value& index) {
    int64_t i = 0;
    if (index.kind() == Kind::Int64) {
      i = index.as_int64();
    } else if (index.kind() == Kind::Float64) {
      i = saturating_trunc(index.as_float64());
    } else {
      return util::value_error(fmt::format("Index must be an integer, got {}", index.debug_text()));
    }
    std::vector<Value> items = parse_list_value(list);
    const auto n = static_cast<int64_t>(items.size());
    if (i < 0) i += n;  // i >= INT64_MIN + 0 and n >= 0: no overflow
    if (i < 0 || i >= n) return Value::null();
    return std::move(items[static_cast<size_t>(i)]);
  }
};

}  // namespace

namespace {

MG_NOINLINE util::Error cancelled() { return util::cancelled_error(); }

}  // namespace

util::Result<Value> CypherExecutor::evaluate_expression(const ast::Expression& expression,
                                                        const ResultRow& row) const {
  if (cancel.tick() && !writing_row) return cancelled();
  const Evaluator ev{*this, row};
  switch (expression.kind()) {
    case ExprKind::PropertyAccess:
      return ev.property(*expression.as<ast::expr::PropertyAccess>());
    case ExprKind::Variable:
      return ev.variable(*expression.as<ast::expr::Variable>());
    case ExprKind::Literal:
      return expression.as<ast::expr::Literal>()->value;
    case ExprKind::FunctionCall:
      return evaluate_scalar_function(*expression.as<ast::expr::FunctionCall>(), row);
    case ExprKind::Add:
    case ExprKind::Subtract:
    case ExprKind::Multiply:
    case ExprKind::Divide:
      return ev.arithmetic(expression);
    case ExprKind::Negate:
      return ev.negate(*expression.as<ast::expr::Negate>());
    case ExprKind::Star:
      return Value::int64(1);
    case ExprKind::ListLiteral:
      return ev.list_literal(*expression.as<ast::expr::ListLiteral>());
    case ExprKind::Case:
      return ev.case_expr(*expression.as<ast::expr::Case>());
    case ExprKind::Parameter:
      return ev.parameter(*expression.as<ast::expr::Parameter>());
    case ExprKind::ListComprehension:
      return ev.comprehension(*expression.as<ast::expr::ListComprehension>());
    case ExprKind::IndexAccess:
      return ev.index_access(*expression.as<ast::expr::IndexAccess>());
  }
  return Value::null();
}

}  // namespace mavel::cypher::executor
