// MERGE: find a node (or a connection between two bound nodes) or create it, then ON MATCH /
// ON CREATE SET.
//
// A node pattern's keys are compared the way CREATE stores them: `name` with the title,
// `title` with the title unless a `name` key gave the title (then with the property), every
// other key (`id` included) with the property of that name, so a second run of
// the same MERGE finds the node the first one created. A node without an `id` property is
// compared by its own id instead, so loaded nodes are found by id too. Values compare
// strictly (same kind, equal payload; NaN never matches).
//
// Candidates come from a property index when the pattern has one key and the type has an
// index on it; otherwise from the store's lookup of the type's nodes by those keys, built on
// first use and kept current by the store's writes (the MERGE's own creations included), so
// a loop of one-row MERGE queries costs a probe per row, not a pass over the type.

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "graph/cypher/executor/mutation.h"

namespace mavel::cypher::executor {
namespace {

using ast::CreateEdge;
using ast::CreateNode;
using Key = std::vector<Value>;

// Where a MERGE key is read on a node: what CREATE stored for it. CREATE takes the title from
// `name` when the pattern gives one, else from `title`; so `name` is compared with the title,
// and `title` with the title only when no `name` supplied it (else with the property).
std::vector<schema::KeyField> key_fields(std::span<const std::string> names) {
  using Kind = schema::KeyField::Kind;
  const bool has_name = std::find(names.begin(), names.end(), "name") != names.end();
  std::vector<schema::KeyField> out;
  for (const std::string& name : names) {
    Kind kind = Kind::Property;
    if (name == "name" || (name == "title" && !has_name)) kind = Kind::Title;
    if (name == "id") kind = Kind::Id;
    out.push_back(schema::KeyField{kind, interner::Symbol(name)});
  }
  return out;
}

bool is_nan(const Value& v) {
  return v.kind() == Value::Kind::Float64 && v.as_float64() != v.as_float64();
}

// Finding the node of one node pattern, across the rows of one clause.
class NodeFinder {
 public:
  NodeFinder(const CreateNode& element) : type_name_(element.label.value_or("Node")) {
    for (const auto& [key, expression] : element.properties) names_.push_back(key);
    fields_ = key_fields(names_);
  }

  std::optional<uint32_t> find(schema::DirGraph& graph, const Key& key) {
    for (const Value& v : key) {
      if (is_nan(v)) return std::nullopt;
    }
    std::optional<interner::Symbol> type = interner::Symbol::find(type_name_);
    if (!type) return std::nullopt;
    if (names_.empty()) return first_live(graph, *type);
    if (names_.size() == 1 && names_[0] != "name" && names_[0] != "title" && names_[0] != "id") {
      if (auto list = graph.lookup_by_index_view(type_name_, names_[0], key[0])) {
        for (uint32_t i : *list) {
          if (graph.is_live_node_of_type(i, *type)) return i;
        }
        return std::nullopt;
      }
    }
    // The store keeps this lookup across rows and queries, its own creations included.
    return graph.find_first_by_key(*type, fields_, key);
  }

 private:
  static std::optional<uint32_t> first_live(const schema::DirGraph& graph, interner::Symbol type) {
    std::optional<uint32_t> first;
    graph.for_each_live_node(type, [&](uint32_t i) {
      first = i;
      return false;
    });
    return first;
  }

  std::string type_name_;
  std::vector<std::string> names_;
  std::vector<schema::KeyField> fields_;
};

util::Error stale_error(const std::string& name) {
  return util::runtime_error(fmt::format("Variable '{}' refers to a deleted node in MERGE", name));
}

// The single-node form: the matched node, or nothing.
util::Result<std::optional<uint32_t>> match_node(MutationRun& run, const CreateNode& element,
                                                 NodeFinder& finder, ResultRow& row) {
  if (element.variable) {
    if (const uint32_t* bound = row.node(*element.variable)) {
      if (!run.graph.is_live_node(*bound)) return stale_error(*element.variable);
      return std::optional<uint32_t>(*bound);
    }
  }
  Key key;
  for (const auto& [name, expression] : element.properties) {
    MG_ASSIGN_OR_RETURN(Value v, run.reader.evaluate_expression(expression, row));
    key.push_back(std::move(v));
  }
  std::optional<uint32_t> found = finder.find(run.graph, key);
  if (found && element.variable) {
    if (row.holds_null(*element.variable)) row.projected.erase(*element.variable);
    row.node_bindings.insert_or_assign(*element.variable, *found);
  }
  return found;
}

util::Result<uint32_t> bound_end(const MutationRun& run, const ast::CreateElement& element,
                                 const ResultRow& row, const char* missing) {
  const auto* node = std::get_if<CreateNode>(&element);
  const uint32_t* bound = node != nullptr && node->variable ? row.node(*node->variable) : nullptr;
  if (bound == nullptr) return util::runtime_error(missing);
  if (!run.graph.is_live_node(*bound)) return stale_error(*node->variable);
  return *bound;
}

// The connection form: true when a connection of the type already joins the two ends.
util::Result<bool> match_edge(MutationRun& run, const ast::CreatePattern& pattern, ResultRow& row) {
  const auto& el = pattern.elements;
  MG_ASSIGN_OR_RETURN(
      uint32_t start,
      bound_end(run, el[0], row, "MERGE path: source node must be bound by prior MATCH"));
  MG_ASSIGN_OR_RETURN(
      uint32_t end,
      bound_end(run, el[2], row, "MERGE path: target node must be bound by prior MATCH"));
  const auto* edge = std::get_if<CreateEdge>(&el[1]);
  if (edge == nullptr) return util::runtime_error("Expected edge in MERGE path pattern");
  if (edge->direction == ast::CreateDirection::Incoming) std::swap(start, end);
  std::optional<interner::Symbol> type = interner::Symbol::find(edge->connection_type);
  if (!type) return false;
  for (const auto& adj : run.graph.out_edges(start)) {
    if (adj.other != end || adj.data.connection_type != *type) continue;
    if (edge->variable) {
      row.edge_bindings.insert_or_assign(
          *edge->variable,
          result::EdgeBinding{adj.edge, start, end, *type, adj.data.properties, true});
    }
    return true;
  }
  return false;
}

util::Status check_shape(const ast::CreatePattern& pattern) {
  const size_t n = pattern.elements.size();
  if (n != 1 && n != 3) {
    return util::runtime_error("MERGE supports single-node or single-edge patterns only");
  }
  if (n == 1 && !std::holds_alternative<CreateNode>(pattern.elements[0])) {
    return util::runtime_error("MERGE pattern must start with a node");
  }
  return {};
}

}  // namespace

util::Status execute_merge(MutationRun& run, const ast::clause::Merge& clause, ResultSet& rs) {
  // No rows in, no writes (a query that starts with MERGE holds its one start row).
  const ast::CreatePattern& pattern = clause.pattern;
  const auto* single =
      pattern.elements.size() == 1 ? std::get_if<CreateNode>(&pattern.elements[0]) : nullptr;
  std::optional<NodeFinder> finder;
  if (single != nullptr) finder.emplace(*single);
  for (ResultRow& row : rs.rows) {
    RowWrites writes(run);
    if (writes.stopped()) return util::cancelled_error();
    MG_RETURN_IF_ERROR(check_shape(pattern));
    bool matched = false;
    if (single != nullptr) {
      MG_ASSIGN_OR_RETURN(std::optional<uint32_t> found, match_node(run, *single, *finder, row));
      matched = found.has_value();
    } else {
      MG_ASSIGN_OR_RETURN(matched, match_edge(run, pattern, row));
    }
    if (matched) {
      if (clause.on_match) {
        MG_RETURN_IF_ERROR(execute_set(run, *clause.on_match, std::span<const ResultRow>(&row, 1)));
      }
      continue;
    }
    ResultSet one;
    one.rows.push_back(row);
    one.columns = rs.columns;
    MG_ASSIGN_OR_RETURN(one, execute_create(run, std::span(&pattern, 1), std::move(one)));
    row = std::move(one.rows.front());
    if (clause.on_create) {
      MG_RETURN_IF_ERROR(execute_set(run, *clause.on_create, std::span<const ResultRow>(&row, 1)));
    }
  }
  return {};
}

}  // namespace mavel::cypher::executor
