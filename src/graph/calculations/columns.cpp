#include "graph/calculations/columns.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "util/cancel.h"

namespace mavel::calculations {
namespace {

using equation_parser::Expr;
using values::Value;

// An operand or a step's result over the level: all Int64, all Float64, or one Float64
// constant (a number of the text, or a step over constants only).
struct Column {
  enum class Kind : uint8_t { Int, Float, Constant };
  Kind kind = Kind::Constant;
  double constant = 0;
  std::vector<int64_t> ints;
  std::vector<double> floats;
};

bool column_tree(const Expr& expr) {
  if (expr.nodes().empty()) return false;
  for (const Expr::Node& n : expr.nodes()) {
    if (n.kind == Expr::Kind::Aggregate) return false;
  }
  return true;
}

// One name read on every node: straight from the name's column in the node's type.
struct NameReader {
  interner::Symbol symbol;

  [[gnu::always_inline]] schema::PropRef read(schema::NodeProps props) const {
    return props.get(symbol);
  }
};

// Stores a node's value of a name in its column: false unless it keeps the column all
// Int64, or all Float64 (number texts read as numbers, as the per-node evaluator reads them).
bool take(schema::PropRef v, Column& c, size_t j) {
  if (!v) return false;
  if (c.kind == Column::Kind::Int) {
    if (v->kind() != Value::Kind::Int64) return false;
    c.ints[j] = v->as_int64();
    return true;
  }
  if (v->kind() == Value::Kind::Float64) {
    c.floats[j] = v->as_float64();
    return true;
  }
  return v->is_string() && values::parse_float(v->as_string(), &c.floats[j]);
}

// The pass over the nodes waits on memory, not on work: each node's slot is asked for a
// few nodes ahead of its turn. Their properties lie in their type's columns in row order,
// which the hardware streams. Always inlined: the compiler drops a call to a function that
// only prefetches, as one without effect.
constexpr size_t kSlotsAhead = 64;

[[gnu::always_inline]] inline void prefetch_ahead(const schema::DirGraph& graph,
                                                  std::span<const uint32_t> nodes, size_t j) {
  if (j + kSlotsAhead < nodes.size()) {
    // Only the slot's address: the liveness test does not read the slot.
    const schema::NodeData* slot = graph.node(nodes[j + kSlotsAhead]);
    if (slot != nullptr) __builtin_prefetch(slot);
  }
}

// Reads every name on every node in one pass over the nodes, through each node's read view
// (any layout of column); the first node's value of a name decides whether its column is
// Int64 or Float64. False as well when a node is not there ("Node not found" is reported
// node by node).
bool gather(const schema::DirGraph& graph, std::span<const uint32_t> nodes,
            std::span<NameReader> readers, std::span<Column> columns) {
  const size_t n = nodes.size();
  const schema::NodeData* first_node = graph.node(nodes[0]);
  if (first_node == nullptr) return false;
  for (size_t k = 0; k < readers.size(); ++k) {
    const schema::PropRef first = readers[k].read(graph.props(*first_node));
    if (first && first->kind() == Value::Kind::Int64) {
      columns[k].kind = Column::Kind::Int;
      columns[k].ints.resize(n);
    } else {
      columns[k].kind = Column::Kind::Float;
      columns[k].floats.resize(n);
    }
  }
  util::CancelPoll poll;
  for (size_t j = 0; j < n; ++j) {
    if (poll.tick()) return false;
    prefetch_ahead(graph, nodes, j);
    const schema::NodeData* node = graph.node(nodes[j]);
    if (node == nullptr) return false;
    const schema::NodeProps props = graph.props(*node);
    for (size_t k = 0; k < readers.size(); ++k) {
      if (!take(readers[k].read(props), columns[k], j)) return false;
    }
  }
  return true;
}

// How the pass over the node type's own arrays ended.
enum class Typed : uint8_t { Gathered, Fails, Unsupported };

// One name's array of numbers in the type of the nodes being read.
using TypedSource = schema::Column::NumberView;

// Points each name at its array in `table`, the table of the type met at entry `j`. The
// first entry's type fixes each name's kind for the level (as the first node's value does);
// a later type whose array holds the other kind fails, as its first node's value would.
// Unsupported where a name's column holds no array of numbers: those are read node by node.
Typed resolve(const schema::NodeColumns* table, std::span<const NameReader> readers, size_t j,
              std::span<Column> columns, std::span<TypedSource> sources) {
  for (size_t k = 0; k < readers.size(); ++k) {
    const int32_t c = table == nullptr ? -1 : table->column_of(readers[k].symbol);
    // No node of the type has the name, entry j's node included.
    if (c < 0) return Typed::Fails;
    const TypedSource numbers = table->column(static_cast<uint32_t>(c)).numbers();
    if (numbers.floats == nullptr && numbers.ints == nullptr) return Typed::Unsupported;
    const Column::Kind kind = numbers.ints != nullptr ? Column::Kind::Int : Column::Kind::Float;
    if (j == 0) {
      columns[k].kind = kind;
    } else if (columns[k].kind != kind) {
      return Typed::Fails;
    }
    sources[k] = numbers;
  }
  return Typed::Gathered;
}

// The gather for nodes whose names sit in typed arrays: each name's array is found once per
// run of nodes of one type, then each node's value is copied by its row. Gives what gather()
// would (Fails where it gives false), or Unsupported where gather() must run.
Typed gather_typed(const schema::DirGraph& graph, std::span<const uint32_t> nodes,
                   std::span<const NameReader> readers, std::span<Column> columns) {
  std::vector<TypedSource> sources(readers.size());
  std::optional<interner::Symbol> run_type;
  util::CancelPoll poll;
  for (size_t j = 0; j < nodes.size(); ++j) {
    if (poll.tick()) return Typed::Fails;
    prefetch_ahead(graph, nodes, j);
    const schema::NodeData* node = graph.node(nodes[j]);
    if (node == nullptr) return Typed::Fails;
    if (run_type != node->node_type) {
      run_type = node->node_type;
      const Typed t = resolve(graph.node_table(*run_type), readers, j, columns, sources);
      if (t != Typed::Gathered) return t;
      if (j == 0) {
        for (Column& c : columns) {
          if (c.kind == Column::Kind::Int) {
            c.ints.resize(nodes.size());
          } else {
            c.floats.resize(nodes.size());
          }
        }
      }
    }
    const uint32_t row = node->row;
    for (size_t k = 0; k < sources.size(); ++k) {
      const TypedSource& s = sources[k];
      // An absent value is read node by node (Null there), as in gather().
      if (!s.has(row)) return Typed::Fails;
      if (s.floats != nullptr) {
        columns[k].floats[j] = s.floats[row];
      } else {
        columns[k].ints[j] = s.ints[row];
      }
    }
  }
  return Typed::Gathered;
}

// A column's values as doubles, the way the evaluator widens an Int64 for a Float64 step;
// `scratch` holds widened Int64s.
const double* as_doubles(const Column& c, std::vector<double>& scratch) {
  if (c.kind == Column::Kind::Float) return c.floats.data();
  scratch.resize(c.ints.size());
  for (size_t j = 0; j < scratch.size(); ++j) scratch[j] = static_cast<double>(c.ints[j]);
  return scratch.data();
}

// out[j] = a[j] op b[j], a constant operand given as a null pointer; one loop per shape so
// each stays a plain loop over arrays.
template <typename Op>
void float_steps(Op op, const double* a, double ac, const double* b, double bc, size_t n,
                 double* out) {
  if (a != nullptr && b != nullptr) {
    for (size_t j = 0; j < n; ++j) out[j] = op(a[j], b[j]);
  } else if (a != nullptr) {
    for (size_t j = 0; j < n; ++j) out[j] = op(a[j], bc);
  } else {
    for (size_t j = 0; j < n; ++j) out[j] = op(ac, b[j]);
  }
}

bool has_zero(const Column& c) {
  switch (c.kind) {
    case Column::Kind::Constant:
      return c.constant == 0.0;
    case Column::Kind::Int:
      for (int64_t v : c.ints) {
        if (v == 0) return true;
      }
      return false;
    default:
      for (double v : c.floats) {
        if (v == 0.0) return true;
      }
      return false;
  }
}

template <typename Get>
void int_steps(Expr::Kind op, size_t n, Get get, std::vector<int64_t>& out) {
  out.resize(n);
  for (size_t j = 0; j < n; ++j) {
    const auto [a, b] = get(j);
    out[j] = equation_parser::wrapping_step<int64_t>(op, a, b);
  }
}

// One operator over two columns, into `out`, which may be `l` or `r` when that is a Float64
// column no longer needed (each entry is read before it is written); false where the per-node
// evaluator must decide (a zero divisor gives Null there).
bool step(Expr::Kind op, const Column& l, const Column& r, size_t n, Column& out) {
  if (op == Expr::Kind::Divide && has_zero(r)) return false;
  if (l.kind == Column::Kind::Constant && r.kind == Column::Kind::Constant) {
    out.kind = Column::Kind::Constant;
    out.constant = equation_parser::float_step(op, l.constant, r.constant);
    return true;
  }
  if (l.kind == Column::Kind::Int && r.kind == Column::Kind::Int && op != Expr::Kind::Divide) {
    out.kind = Column::Kind::Int;
    int_steps(op, n, [&](size_t j) { return std::pair(l.ints[j], r.ints[j]); }, out.ints);
    return true;
  }
  // The operands are read before `out` is set up: it may be `l` itself.
  std::vector<double> lw, rw;
  const double* a = l.kind == Column::Kind::Constant ? nullptr : as_doubles(l, lw);
  const double* b = r.kind == Column::Kind::Constant ? nullptr : as_doubles(r, rw);
  out.kind = Column::Kind::Float;
  out.floats.resize(n);
  double* o = out.floats.data();
  switch (op) {
    case Expr::Kind::Add:
      float_steps(std::plus<double>(), a, l.constant, b, r.constant, n, o);
      break;
    case Expr::Kind::Subtract:
      float_steps(std::minus<double>(), a, l.constant, b, r.constant, n, o);
      break;
    case Expr::Kind::Multiply:
      float_steps(std::multiplies<double>(), a, l.constant, b, r.constant, n, o);
      break;
    default:
      float_steps(std::divides<double>(), a, l.constant, b, r.constant, n, o);
  }
  return true;
}

// The result column as one value per entry: one plain loop per kind, writing in place (a
// push per value costs a capacity check and a call on every entry).
void emit(const Column& result, size_t n, std::vector<Value>& out) {
  out.clear();
  out.resize(n);
  Value* o = out.data();
  switch (result.kind) {
    case Column::Kind::Constant:
      for (size_t j = 0; j < n; ++j) o[j] = Value::float64(result.constant);
      break;
    case Column::Kind::Int:
      for (size_t j = 0; j < n; ++j) o[j] = Value::int64(result.ints[j]);
      break;
    default:
      for (size_t j = 0; j < n; ++j) o[j] = Value::float64(result.floats[j]);
  }
}

}  // namespace

namespace {

// Evaluates the expression over the level's columns into `steps`; the result column, or
// nullptr where the per-node evaluator must run. `names` and `steps` hold the columns the
// result may point into.
Column* evaluate_to_column(const schema::DirGraph& graph, std::span<const uint32_t> nodes,
                           const Expr& expr, std::vector<Column>& names,
                           std::deque<Column>& steps) {
  if (nodes.empty() || !column_tree(expr)) return nullptr;
  // One column per name, read once however often the name occurs.
  std::vector<NameReader> readers;
  for (const std::string& name : expr.names()) {
    // A name never interned is on no node: Null everywhere.
    const std::optional<interner::Symbol> symbol = interner::Symbol::find(name);
    if (!symbol) return nullptr;
    readers.push_back(NameReader{*symbol});
  }
  names.assign(readers.size(), Column{});
  const Typed typed = gather_typed(graph, nodes, readers, names);
  if (typed == Typed::Fails) return nullptr;
  if (typed == Typed::Unsupported) {
    std::ranges::fill(names, Column{});
    if (!gather(graph, nodes, readers, names)) return nullptr;
  }
  // Post-order: each step's operands are the two columns on top of the stack. A column
  // read once (a step result, or a name that occurs once) may take the step's result in
  // its place, which saves an array per step.
  std::vector<uint32_t> reads(names.size(), 0);
  for (const Expr::Node& node : expr.nodes()) {
    if (node.kind == Expr::Kind::Variable) ++reads[node.name];
  }
  struct Operand {
    Column* column;
    bool read_once;
  };
  const auto writable = [](const Operand& o) {
    return o.read_once && o.column->kind == Column::Kind::Float;
  };
  std::vector<Operand> stack;
  for (const Expr::Node& node : expr.nodes()) {
    if (node.kind == Expr::Kind::Number) {
      Column& c = steps.emplace_back();
      c.constant = node.number;
      stack.push_back({&c, false});
    } else if (node.kind == Expr::Kind::Variable) {
      stack.push_back({&names[node.name], reads[node.name] == 1});
    } else {
      const Operand r = stack.back();
      stack.pop_back();
      Operand& l = stack.back();
      Column& c = writable(l) ? *l.column : writable(r) ? *r.column : steps.emplace_back();
      if (!step(node.kind, *l.column, *r.column, nodes.size(), c)) return nullptr;
      l = {&c, true};
    }
  }
  return stack.back().column;
}

}  // namespace

bool evaluate_columns(const schema::DirGraph& graph, std::span<const uint32_t> nodes,
                      const Expr& expr, NodeResults& out) {
  std::vector<Column> names;
  std::deque<Column> steps;
  const Column* result = evaluate_to_column(graph, nodes, expr, names, steps);
  if (result == nullptr) return false;
  emit(*result, nodes.size(), out.values);
  return true;
}

bool evaluate_columns_typed(const schema::DirGraph& graph, std::span<const uint32_t> nodes,
                            const Expr& expr, TypedResults& out) {
  std::vector<Column> names;
  std::deque<Column> steps;
  Column* result = evaluate_to_column(graph, nodes, expr, names, steps);
  if (result == nullptr) return false;
  const size_t n = nodes.size();
  out.is_int = result->kind == Column::Kind::Int;
  out.floats.clear();
  out.ints.clear();
  switch (result->kind) {
    case Column::Kind::Constant:
      out.floats.assign(n, result->constant);
      break;
    // Every column holds exactly one number per entry: it is handed over whole.
    case Column::Kind::Int:
      out.ints = std::move(result->ints);
      break;
    default:
      out.floats = std::move(result->floats);
  }
  return true;
}

}  // namespace mavel::calculations
