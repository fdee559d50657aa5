#include "graph/calculations/calculations.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>

#include "absl/container/flat_hash_map.h"
#include "fmt/format.h"
#include "graph/calculations/columns.h"
#include "graph/data_retrieval/data_retrieval.h"
#include "graph/maintain_graph/maintain_graph.h"
#include "graph/statistics_methods.h"
#include "util/cancel.h"

namespace mavel::calculations {
namespace {

using equation_parser::Evaluator;
using equation_parser::Expr;
using equation_parser::Object;

constexpr const char* kSupported = "sum, mean, avg, std, min, max, count";

bool is_word(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !(c == '_' || u_isalpha(c) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER ||
                   u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER)) {
      return false;
    }
  }
  return true;
}

bool is_supported(std::string_view name) {
  return equation_parser::AggregateType::from_string(name).has_value();
}

// The node a per-group result is stored on: its parent when that is still the group's
// parent and live.
const schema::NodeData* parent_of(const schema::DirGraph& graph, const StatResult& r) {
  return schema::group_parent(graph, r.parent_idx, r.parent_removed);
}

std::optional<std::string> string_title(const schema::NodeData* node) {
  if (node != nullptr && node->title.is_string()) return std::string(node->title.as_string());
  return std::nullopt;
}

// "{Node '..': }Evaluation error: {}"
std::string error_line(const std::optional<std::string>& label, std::string_view error) {
  return fmt::format("{}Evaluation error: {}", label ? fmt::format("Node '{}': ", *label) : "",
                     error);
}

// The node's properties as the evaluator sees them: texts that read as numbers are numbers.
// Every value handed out stays valid as long as the object: the reads are held here.
class NodeObject final : public Object {
 public:
  explicit NodeObject(schema::NodeProps props) : props_(props) {}
  const Value* get(std::string_view name) const override {
    const schema::PropRef v = props_.get(name);
    if (!v) return nullptr;
    Held& held = held_.emplace_back(Held{v, Value()});
    double x = 0;
    if (!v->is_string() || !values::parse_float(v->as_string(), &x)) return held.ref.get();
    held.converted = Value::float64(x);
    return &held.converted;
  }

 private:
  struct Held {
    schema::PropRef ref;
    Value converted;
  };
  schema::NodeProps props_;
  mutable std::deque<Held> held_;
};

// A connection's properties plus its type under "connection_type".
class ConnectionObject final : public Object {
 public:
  explicit ConnectionObject(const schema::EdgeData& edge)
      : edge_(edge), type_(Value::string(edge.connection_type.view())) {}
  const Value* get(std::string_view name) const override {
    if (name == "connection_type") return &type_;
    return edge_.properties.get(name);
  }

 private:
  const schema::EdgeData& edge_;
  Value type_;
};

util::Status check_function_name(std::string_view expression) {
  const std::string low = values::unicode_lower(expression);
  const size_t open = low.find('(');
  if (open == std::string::npos) return util::Status::Ok();
  const std::string_view name = values::trim_ascii_space(std::string_view(low).substr(0, open));
  if (name.empty() || is_supported(name) || !is_word(name)) return util::Status::Ok();
  return util::value_error(fmt::format(
      "Unknown aggregate function '{}'. Supported functions are: {}", name, kSupported));
}

util::Error parse_failure(std::string_view expression, const std::string& parser_message) {
  const bool open = expression.find('(') != std::string_view::npos;
  const bool close = expression.find(')') != std::string_view::npos;
  if (expression.empty()) return util::value_error("Expression cannot be empty.");
  if (open && !close) return util::value_error("Missing closing parenthesis in expression.");
  if (close && !open) return util::value_error("Unexpected closing parenthesis in expression.");
  if (!open && !close && is_supported(values::trim_ascii_space(expression))) {
    return util::value_error(fmt::format(
        "Function '{}' requires parentheses. Try '{}(property)' instead.", expression, expression));
  }
  return util::value_error(fmt::format(
      "Failed to parse expression: {}. Check for syntax errors or case sensitivity in function "
      "names (use 'sum', not 'SUM').",
      parser_message));
}

// The schema check: a "SchemaNode" titled with the first node's type lists the properties
// that node type may carry.
util::Status check_schema_properties(const schema::DirGraph& graph,
                                     const schema::SelectionLevel& level,
                                     const std::vector<std::string>& variables) {
  const schema::NodeData* first = nullptr;
  for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(level)) {
    if (!g.nodes.empty()) {
      first = graph.node(g.nodes.front());
      break;
    }
  }
  if (first == nullptr) return util::Status::Ok();
  // Among nodes sharing the title the highest index wins, as in a type lookup.
  const schema::NodeData* schema_node = nullptr;
  uint32_t best = 0;
  graph.for_each_live_node("SchemaNode", [&](uint32_t i) {
    const schema::NodeData* n = graph.node(i);
    if (n->title.is_string() && n->title.as_string() == first->node_type.view() &&
        (schema_node == nullptr || i > best)) {
      schema_node = n;
      best = i;
    }
  });
  if (schema_node == nullptr) return util::Status::Ok();
  const schema::NodeProps listed = graph.props(*schema_node);
  for (const std::string& v : variables) {
    if (v == "title" || v == "type" || v == "id") continue;
    if (listed.contains(v)) continue;
    std::string available;
    for (auto [key, value] : listed) {
      if (!available.empty()) available += ", ";
      available.append(key);
    }
    return util::value_error(
        fmt::format("Property '{}' does not exist on '{}' nodes. Available properties: {}", v,
                    first->node_type.view(), available));
  }
  return util::Status::Ok();
}

StatResult evaluated(util::Result<Value> r) {
  StatResult out;
  if (r.ok()) {
    out.value = std::move(r).value();
  } else {
    out.error = std::move(r).error().message;
  }
  return out;
}

// The level's entries in its own order: the node of each result.
std::vector<uint32_t> level_entries(const schema::SelectionLevel& level) {
  std::vector<uint32_t> out;
  out.reserve(level.node_count());
  for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(level)) {
    out.insert(out.end(), g.nodes.begin(), g.nodes.end());
  }
  return out;
}

// The node-by-node evaluator over `nodes`, the level's entries from position `first` on:
// every expression and every kind of value. Appends one value per entry to `values` and
// the failures, with their positions in the level, to `failures`.
void per_node(const schema::DirGraph& graph, const Expr& expr, std::span<const uint32_t> nodes,
              size_t first, std::vector<Value>& values,
              std::vector<NodeResults::Failure>& failures) {
  // `refs` keeps each node's reads alive while `slots` points into them.
  std::vector<schema::PropRef> refs(expr.names().size());
  std::vector<const Value*> slots(expr.names().size());
  std::vector<Value> converted(expr.names().size());
  std::vector<Value> stack;
  // Each name is looked up in the interner once: a name never interned is on
  // no node.
  std::vector<std::optional<interner::Symbol>> symbols;
  symbols.reserve(expr.names().size());
  for (const std::string& name : expr.names()) symbols.push_back(interner::Symbol::find(name));
  util::CancelPoll poll;
  for (size_t j = 0; j < nodes.size(); ++j) {
    if (poll.tick()) return;  // the caller reports the cancellation
    const schema::NodeData* node = graph.node(nodes[j]);
    if (node == nullptr) {
      values.emplace_back();
      failures.push_back({first + j, "Node not found"});
      continue;
    }
    // Resolve each name once per node; number texts read as numbers.
    const schema::NodeProps props = graph.props(*node);
    for (size_t k = 0; k < slots.size(); ++k) {
      refs[k] = symbols[k] ? props.get(*symbols[k]) : schema::PropRef();
      const Value* v = refs[k].get();
      double x = 0;
      if (v != nullptr && v->is_string() && values::parse_float(v->as_string(), &x)) {
        converted[k] = Value::float64(x);
        v = &converted[k];
      }
      slots[k] = v;
    }
    util::Result<Value> r = Evaluator::evaluate_resolved(expr, slots, stack);
    if (r.ok()) {
      values.push_back(std::move(r).value());
    } else {
      values.emplace_back();
      failures.push_back({first + j, std::move(r).error().message});
    }
  }
}

// Evaluates the level's entries `nodes` from position `first` on into `out`: as numbers
// over columns where they qualify, else node by node as values; false when a requested
// cancellation stopped it. `typed` is the evaluator's scratch, kept from call to call.
bool evaluate_stretch(const schema::DirGraph& graph, const Expr& expr,
                      std::span<const uint32_t> nodes, size_t first, TypedResults& typed,
                      maintain_graph::UpdateEntries::Stretch& out,
                      std::vector<NodeResults::Failure>& failures) {
  using Form = maintain_graph::UpdateEntries::Stretch::Form;
  if (evaluate_columns_typed(graph, nodes, expr, typed)) {
    out.form = typed.is_int ? Form::Ints : Form::Floats;
    std::swap(out.floats, typed.floats);
    std::swap(out.ints, typed.ints);
    return true;
  }
  if (util::cancel_seen()) return false;
  out.form = Form::Values;
  out.values.clear();
  per_node(graph, expr, nodes, first, out.values, failures);
  return !util::cancel_seen();
}

// The connection between a parent and each child, best first: one of the level's
// traversed type from the parent to the child, one of that type from the child to the
// parent, then (no such connection, or no traversed type) one of any type from the parent
// to the child, else from the child to the parent; the newest of the kind found. The
// parent's outgoing list is walked once, its incoming list only when some child may still
// find a better connection there, and only the children are filed.
std::vector<const schema::EdgeData*> parent_connections(const schema::DirGraph& graph,
                                                        uint32_t parent,
                                                        std::span<const uint32_t> children,
                                                        std::optional<interner::Symbol> traversed) {
  // Per child, the newest connection of each rank: traversed type out, traversed type in,
  // any type out, any type in.
  using Picks = std::array<const schema::EdgeData*, 4>;
  absl::flat_hash_map<uint32_t, Picks> picks;
  picks.reserve(children.size());
  for (uint32_t c : children) picks.try_emplace(c, Picks{});
  // `direction` is 0 for the parent's outgoing list, 1 for its incoming one.
  auto file = [&](auto range, size_t direction) {
    for (const auto& adj : range) {
      auto it = picks.find(adj.other);
      if (it == picks.end()) continue;
      const bool typed = traversed && adj.data.connection_type == *traversed;
      const schema::EdgeData*& slot = it->second[typed ? direction : direction + 2];
      if (slot == nullptr) slot = &adj.data;
    }
  };
  file(graph.out_edges(parent), 0);
  const bool look_in = std::ranges::any_of(picks, [&](const auto& entry) {
    const Picks& p = entry.second;
    return p[0] == nullptr && (traversed || p[2] == nullptr);
  });
  if (look_in) file(graph.in_edges(parent), 1);
  std::vector<const schema::EdgeData*> out;
  out.reserve(children.size());
  for (uint32_t c : children) {
    const Picks& p = picks[c];
    const auto best = std::ranges::find_if(p, [](const schema::EdgeData* e) { return e; });
    out.push_back(best == p.end() ? nullptr : *best);
  }
  return out;
}

std::optional<interner::Symbol> traversed_type(const schema::SelectionLevel& level) {
  for (auto it = level.operations.rbegin(); it != level.operations.rend(); ++it) {
    if (const auto* t = std::get_if<schema::TraverseOperation>(&*it)) {
      return interner::Symbol::find(t->connection_type);
    }
  }
  return std::nullopt;
}

std::vector<StatResult> per_group(const schema::DirGraph& graph,
                                  const schema::CurrentSelection& selection, size_t level_index,
                                  const Expr& expr, bool over_connections) {
  std::vector<StatResult> out;
  const std::optional<interner::Symbol> traversed = traversed_type(selection.levels[level_index]);
  std::optional<Expr> operand;
  if (expr.is_aggregate()) operand = Evaluator::operand_of(expr);
  util::CancelPoll poll;
  for (const statistics_methods::ParentChildPair& pair :
       statistics_methods::get_parent_child_pairs(selection, level_index)) {
    if (poll.tick(pair.children.size() + 1)) break;  // the caller reports the cancellation
    const schema::NodeData* parent = pair.parent_node(graph);
    std::optional<std::string> label;
    if (pair.parent) label = string_title(parent);
    std::vector<std::unique_ptr<Object>> objects;
    objects.reserve(pair.children.size());
    if (over_connections) {
      if (!pair.parent) {
        StatResult r;
        r.error = "No parent node for connection aggregation";
        out.push_back(std::move(r));
        continue;
      }
      if (parent != nullptr) {
        const std::vector<const schema::EdgeData*> edges =
            parent_connections(graph, *pair.parent, pair.children, traversed);
        for (size_t k = 0; k < pair.children.size(); ++k) {
          if (graph.node(pair.children[k]) == nullptr || edges[k] == nullptr) continue;
          objects.push_back(std::make_unique<ConnectionObject>(*edges[k]));
        }
      }
    } else {
      for (uint32_t child : pair.children) {
        if (const schema::NodeData* n = graph.node(child)) {
          objects.push_back(std::make_unique<NodeObject>(graph.props(*n)));
        }
      }
    }
    StatResult r;
    if (objects.empty()) {
      r.error = over_connections ? "No connections found between parent and children"
                                 : "No valid nodes found";
    } else {
      std::vector<const Object*> ptrs;
      ptrs.reserve(objects.size());
      for (const auto& o : objects) ptrs.push_back(o.get());
      if (operand) {
        // The aggregate's operand is compiled once per call, not once per group.
        std::vector<util::Result<Value>> results;
        results.reserve(ptrs.size());
        for (const Object* o : ptrs) results.push_back(Evaluator::evaluate_single(*operand, *o));
        r = evaluated(Evaluator::aggregate(expr.root().aggregate, results));
      } else {
        r = evaluated(Evaluator::evaluate(expr, ptrs));
      }
    }
    r.label = std::move(label);
    r.parent_idx = pair.parent;
    r.parent_removed = pair.parent_removed;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

bool has_aggregation(const Expr& expr) {
  for (const Expr::Node& n : expr.nodes()) {
    if (n.kind == Expr::Kind::Aggregate) return true;
  }
  return false;
}

namespace {

// A checked and parsed calculation, before anything is evaluated.
struct Prepared {
  Expr expr;
  // The level's index and size and the way of evaluating; per node, the level's entries.
  Computed computed;
};

util::Result<Prepared> prepare_equation(const schema::DirGraph& graph,
                                        const schema::CurrentSelection& selection,
                                        std::string_view expression,
                                        std::optional<size_t> level_index,
                                        bool aggregate_connections) {
  MG_RETURN_IF_ERROR(check_function_name(expression));
  auto parsed = equation_parser::Parser::parse_expression(expression);
  if (!parsed.ok()) return parse_failure(expression, parsed.error().message);
  const std::vector<std::string> variables = parsed->extract_variables();

  if (selection.levels.empty()) {
    return util::value_error(
        "No nodes selected. Please apply filters or traversals before calculating.");
  }
  Prepared p{std::move(parsed).value(), Computed{}};
  Computed& c = p.computed;
  c.level_index = level_index.value_or(selection.levels.size() - 1);
  if (c.level_index >= selection.levels.size()) {
    return util::value_error(fmt::format("Invalid level index: {}. Selection only has {} levels.",
                                         c.level_index, selection.levels.size()));
  }
  const schema::SelectionLevel& level = selection.levels[c.level_index];
  c.level_size = level.node_count();
  if (c.level_size == 0) {
    return util::value_error(fmt::format(
        "No nodes found at level {}. Make sure your filters and traversals return data.",
        c.level_index));
  }
  if (!aggregate_connections) MG_RETURN_IF_ERROR(check_schema_properties(graph, level, variables));

  c.is_aggregation = has_aggregation(p.expr);
  if (!aggregate_connections && !c.is_aggregation) {
    c.by_node = true;
    c.node_results.nodes = level_entries(level);
  }
  return p;
}

// The error texts of the failed results, in result order.
void add_error_lines(const schema::DirGraph& graph, Computed& c) {
  if (c.by_node) {
    for (const NodeResults::Failure& f : c.node_results.failures) {
      c.errors.push_back(
          error_line(string_title(graph.node(c.node_results.nodes[f.position])), f.error));
    }
    return;
  }
  for (const StatResult& r : c.results) {
    if (r.error) c.errors.push_back(error_line(r.label, *r.error));
  }
}

util::Status evaluate_prepared(const schema::DirGraph& graph,
                               const schema::CurrentSelection& selection, const Expr& expr,
                               bool aggregate_connections, Computed& c) {
  if (aggregate_connections) {
    if (selection.levels.size() == 1) {
      StatResult r;
      r.error = "Connection aggregation requires a traversal (at least 2 selection levels)";
      c.results.push_back(std::move(r));
    } else {
      c.results = per_group(graph, selection, c.level_index, expr, true);
    }
  } else if (c.is_aggregation) {
    c.results = per_group(graph, selection, c.level_index, expr, false);
  } else {
    NodeResults& r = c.node_results;
    if (evaluate_columns_typed(graph, r.nodes, expr, r.numbers)) {
      r.typed = true;
    } else if (!util::cancel_seen()) {
      // One value per entry: sized once, so a million values are never moved.
      r.values.reserve(r.nodes.size());
      per_node(graph, expr, r.nodes, 0, r.values, r.failures);
    }
  }
  if (util::cancel_seen()) return util::cancelled_error();
  add_error_lines(graph, c);
  return util::Status::Ok();
}

}  // namespace

util::Result<Computed> compute_equation(const schema::DirGraph& graph,
                                        const schema::CurrentSelection& selection,
                                        std::string_view expression,
                                        std::optional<size_t> level_index,
                                        bool aggregate_connections) {
  auto prepared =
      prepare_equation(graph, selection, expression, level_index, aggregate_connections);
  if (!prepared.ok()) return std::move(prepared).error();
  MG_RETURN_IF_ERROR(evaluate_prepared(graph, selection, prepared->expr, aggregate_connections,
                                       prepared->computed));
  return std::move(prepared->computed);
}

std::vector<StatResult> count_nodes_by_parent(const schema::DirGraph& graph,
                                              const schema::CurrentSelection& selection,
                                              std::optional<size_t> level_index) {
  // Only the groups' sizes count: they are read in place.
  const std::vector<schema::GroupView> groups =
      statistics_methods::parent_child_groups(selection, level_index);
  std::vector<StatResult> out;
  out.reserve(groups.size());
  for (const schema::GroupView& g : groups) {
    StatResult& r = out.emplace_back();
    if (g.parent) r.label = string_title(schema::group_parent(graph, g));
    r.value = Value::int64(static_cast<int64_t>(g.nodes.size()));
    r.parent_idx = g.parent;
    r.parent_removed = g.parent_removed;
  }
  return out;
}

namespace {

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::milli>(d).count();
}

std::string node_index_text(uint32_t i) { return fmt::format("NodeIndex({})", i); }

using UpdateOutcome = util::Result<reporting::NodeOperationReport>;

// Stores per-node results on their nodes, failed ones as Null; nothing when no node is live.
// A node listed twice gets its value twice: both results are equal, as evaluation depends
// only on the node.
std::optional<UpdateOutcome> store_node_results(schema::DirGraph& graph, const NodeResults& r,
                                                std::string_view store_as) {
  // Every entry whose node is not live failed, so without failures all are written in place.
  if (r.failures.empty()) {
    if (r.nodes.empty()) return std::nullopt;
    return maintain_graph::update_node_properties(
        graph, maintain_graph::UpdateEntries::columns(r.nodes, r.values), store_as);
  }
  std::vector<uint32_t> nodes;
  std::vector<Value> values;
  for (size_t j = 0; j < r.nodes.size(); ++j) {
    if (!graph.is_live_node(r.nodes[j])) continue;
    nodes.push_back(r.nodes[j]);
    values.push_back(r.values[j]);
  }
  if (nodes.empty()) return std::nullopt;
  return maintain_graph::update_node_properties(
      graph, maintain_graph::UpdateEntries::columns(nodes, values), store_as);
}

// True when per-node results may be written while they are evaluated: no entry reads the
// stored name (a node listed twice would read its first result), and some entry is a live
// node (else nothing is stored and the call fails, as it does after evaluating all).
bool store_while_evaluating(const schema::DirGraph& graph, const Expr& expr, const NodeResults& r,
                            std::string_view store_as) {
  if (std::ranges::find(expr.names(), store_as) != expr.names().end()) return false;
  return std::ranges::any_of(r.nodes, [&](uint32_t i) { return graph.is_live_node(i); });
}

// Evaluates the level's entries a stretch at a time and writes each stretch while its
// nodes are still in the cache: each node is read once, and no value per entry is kept.
// Failed entries are written as Null, and entries that are not live nodes are skipped, as
// store_node_results does.
UpdateOutcome evaluate_and_store(schema::DirGraph& graph, const Expr& expr, NodeResults& r,
                                 std::string_view store_as) {
  TypedResults typed;
  auto evaluate = [&](size_t first, size_t count, maintain_graph::UpdateEntries::Stretch& out) {
    return evaluate_stretch(graph, expr, std::span(r.nodes).subspan(first, count), first, typed,
                            out, r.failures);
  };
  const maintain_graph::UpdateEntries::ValueSource source(evaluate);
  return maintain_graph::update_node_properties(
      graph, maintain_graph::UpdateEntries::produced(r.nodes, source), store_as);
}

// Stores numbers evaluated for the whole level before any is written (the expression reads
// the stored name): handed to the write a stretch at a time, as evaluate_and_store does.
UpdateOutcome store_typed_results(schema::DirGraph& graph, std::span<const uint32_t> nodes,
                                  const TypedResults& typed, std::string_view store_as) {
  using Stretch = maintain_graph::UpdateEntries::Stretch;
  auto hand_out = [&](size_t first, size_t count, Stretch& out) {
    const auto from = static_cast<ptrdiff_t>(first);
    const auto to = static_cast<ptrdiff_t>(first + count);
    out.form = typed.is_int ? Stretch::Form::Ints : Stretch::Form::Floats;
    if (typed.is_int) {
      out.ints.assign(typed.ints.begin() + from, typed.ints.begin() + to);
    } else {
      out.floats.assign(typed.floats.begin() + from, typed.floats.begin() + to);
    }
    return true;
  };
  const maintain_graph::UpdateEntries::ValueSource source(hand_out);
  return maintain_graph::update_node_properties(
      graph, maintain_graph::UpdateEntries::produced(nodes, source), store_as);
}

// Stores each aggregate on its group's parent where that is still live.
std::optional<UpdateOutcome> store_group_results(schema::DirGraph& graph,
                                                 const std::vector<StatResult>& results,
                                                 std::string_view store_as) {
  std::vector<maintain_graph::UpdateEntry> entries;
  for (const StatResult& r : results) {
    if (r.parent_idx && parent_of(graph, r) != nullptr) {
      entries.push_back(maintain_graph::UpdateEntry{*r.parent_idx, r.value});
    }
  }
  if (entries.empty()) return std::nullopt;
  return maintain_graph::update_node_properties(
      graph, maintain_graph::UpdateEntries::pairs(entries), store_as);
}

}  // namespace

util::Result<reporting::CalculationOperationReport> store_equation(
    schema::DirGraph& graph, const schema::CurrentSelection& selection, std::string_view expression,
    std::optional<size_t> level_index, std::string_view store_as, bool aggregate_connections) {
  const auto start = std::chrono::steady_clock::now();
  auto prepared =
      prepare_equation(graph, selection, expression, level_index, aggregate_connections);
  if (!prepared.ok()) return std::move(prepared).error();
  Computed& c = prepared->computed;
  // Results per group are stored only for an aggregate: on its group's parent.
  std::optional<UpdateOutcome> updated;
  if (c.by_node && store_while_evaluating(graph, prepared->expr, c.node_results, store_as)) {
    updated = evaluate_and_store(graph, prepared->expr, c.node_results, store_as);
    if (updated->ok()) add_error_lines(graph, c);
  } else if (TypedResults typed; c.by_node && evaluate_columns_typed(graph, c.node_results.nodes,
                                                                     prepared->expr, typed)) {
    // Every entry is a live node with a number: no failures, no error lines.
    updated = store_typed_results(graph, c.node_results.nodes, typed, store_as);
  } else {
    if (util::cancel_seen()) return util::cancelled_error();
    MG_RETURN_IF_ERROR(
        evaluate_prepared(graph, selection, prepared->expr, aggregate_connections, c));
    if (c.by_node) {
      updated = store_node_results(graph, c.node_results, store_as);
    } else if (c.is_aggregation) {
      updated = store_group_results(graph, c.results, store_as);
    }
  }
  if (!updated) {
    return util::value_error(
        fmt::format("No valid nodes found to store '{}'. Selection level: {}, Aggregation: {}",
                    store_as, c.level_index, c.is_aggregation ? "true" : "false"));
  }
  if (!updated->ok()) return std::move(*updated).error();
  size_t with_errors = c.node_results.failures.size();
  for (const StatResult& r : c.results) with_errors += r.error.has_value();
  auto report = reporting::CalculationOperationReport::new_report(
      "process_equation", std::string(expression), c.level_size, (*updated)->nodes_updated,
      with_errors, elapsed_ms(start), c.is_aggregation);
  if (!c.errors.empty()) return std::move(report).with_errors(std::move(c.errors));
  return report;
}

util::Result<reporting::CalculationOperationReport> store_count_results(
    schema::DirGraph& graph, const schema::CurrentSelection& selection,
    std::optional<size_t> level_index, bool group_by_parent, std::string_view store_as) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> errors;
  std::vector<maintain_graph::UpdateEntry> entries;
  size_t processed = 0;
  if (!group_by_parent) {
    const size_t n = selection.levels.size();
    const size_t index = level_index.value_or(n == 0 ? 0 : n - 1);
    if (index >= n)
      return util::value_error(fmt::format("No valid level found at index {}", index));
    const schema::SelectionLevel& level = selection.levels[index];
    processed = level.node_count();
    const Value total = Value::int64(static_cast<int64_t>(processed));
    for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(level)) {
      for (uint32_t i : g.nodes) {
        if (graph.is_live_node(i)) {
          entries.push_back(maintain_graph::UpdateEntry{i, total});
        } else {
          errors.push_back(fmt::format("Node index {} not found in graph", node_index_text(i)));
        }
      }
    }
  } else {
    const std::vector<StatResult> results = count_nodes_by_parent(graph, selection, level_index);
    processed = results.size();
    for (const StatResult& r : results) {
      if (!r.parent_idx) continue;
      if (parent_of(graph, r) != nullptr) {
        entries.push_back(maintain_graph::UpdateEntry{*r.parent_idx, r.value});
      } else {
        errors.push_back(
            fmt::format("Parent node index {} not found in graph", node_index_text(*r.parent_idx)));
      }
    }
  }
  if (entries.empty()) {
    return util::value_error(
        fmt::format("No valid nodes found to store '{}' count values.", store_as));
  }
  auto updated = maintain_graph::update_node_properties(
      graph, maintain_graph::UpdateEntries::pairs(entries), store_as);
  if (!updated.ok()) {
    return util::value_error(
        fmt::format("Failed to update node properties: {}", updated.error().message));
  }
  for (const std::string& e : updated->errors) errors.push_back(e);
  const std::string expression = fmt::format(
      "count({})", level_index ? fmt::format("level {}", *level_index) : "current level");
  return reporting::CalculationOperationReport::new_report(
             "count", expression, processed, updated->nodes_updated, updated->nodes_skipped,
             elapsed_ms(start), group_by_parent)
      .with_errors(std::move(errors));
}

}  // namespace mavel::calculations
