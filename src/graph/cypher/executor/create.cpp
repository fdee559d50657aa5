// CREATE: new nodes and connections per row, with the store's index and metadata upkeep.

#include <fmt/format.h>

#include <new>
#include <utility>

#include "graph/cypher/executor/mutation.h"

namespace mavel::cypher::executor {
namespace {

using ast::CreateEdge;
using ast::CreateNode;

// The evaluated property pairs of an element; a key given twice keeps the later value.
util::Result<schema::PropertyMap> evaluate_properties(MutationRun& run,
                                                      const ast::CreateProperties& props,
                                                      const ResultRow& row) {
  schema::PropertyMap out;
  for (const auto& [key, expression] : props) {
    MG_ASSIGN_OR_RETURN(Value v, run.reader.evaluate_expression(expression, row));
    out.set(key, std::move(v));
  }
  return out;
}

util::Result<uint32_t> create_node(MutationRun& run, const CreateNode& element,
                                   const ResultRow& row) {
  MG_ASSIGN_OR_RETURN(schema::PropertyMap props, evaluate_properties(run, element.properties, row));
  const std::string type_name = element.label.value_or("Node");
  const interner::Symbol type(type_name);
  MG_ASSIGN_OR_RETURN(Value id, run.next_node_id(type));
  Value title;
  if (const Value* name = props.get("name")) {
    title = *name;
  } else if (const Value* given = props.get("title")) {
    title = *given;
  } else {
    title = Value::string(fmt::format("{}_{}", type_name, id.as_unique_id()));
  }
  schema::TypeNameMap types;
  for (size_t k = 0; k < props.size(); ++k) {
    types.insert_or_assign(std::string(props.symbol_at(k).view()),
                           metadata_type_name(props.value_at(k)));
  }
  MG_ASSIGN_OR_RETURN(uint32_t i, run.add_node(schema::NewNode(std::move(id), std::move(title),
                                                               type, std::move(props))));
  try {
    if (run.graph.has_indexes_for_type(type_name))
      run.graph.update_property_indices_for_add(type_name, i);
    run.graph.upsert_node_type_metadata(type_name, types);
  } catch (const std::bad_alloc&) {
    // A node the indexes do not list would be missed by every indexed
    // lookup, and one without its property types recorded would be missed
    // by the schema: it goes again, and the query ends in the memory error.
    run.graph.remove_node(i);
    throw;
  }
  ++run.stats.nodes_created;
  return i;
}

// A stale binding would otherwise become a connection to a vacant slot.
util::Status check_live(const MutationRun& run, const std::string& name, uint32_t i) {
  if (run.graph.is_live_node(i)) return {};
  return util::runtime_error(fmt::format("Variable '{}' refers to a deleted node in CREATE", name));
}

util::Status create_edge(MutationRun& run, const CreateEdge& element,
                         const std::optional<std::string>& left,
                         const std::optional<std::string>& right, ResultRow& row) {
  MG_ASSIGN_OR_RETURN(uint32_t source, resolve_create_node_idx(left, row.node_bindings));
  MG_ASSIGN_OR_RETURN(uint32_t target, resolve_create_node_idx(right, row.node_bindings));
  MG_RETURN_IF_ERROR(check_live(run, *left, source));
  MG_RETURN_IF_ERROR(check_live(run, *right, target));
  if (element.direction == ast::CreateDirection::Incoming) std::swap(source, target);
  MG_ASSIGN_OR_RETURN(schema::PropertyMap props, evaluate_properties(run, element.properties, row));
  const interner::Symbol type(element.connection_type);
  MG_ASSIGN_OR_RETURN(uint32_t e, run.add_edge(source, target, schema::EdgeData(type, props)));
  ++run.stats.relationships_created;
  if (element.variable) {
    row.edge_bindings.insert_or_assign(
        *element.variable, result::EdgeBinding{e, source, target, type, std::move(props), true});
  }
  return {};
}

util::Status create_pattern(MutationRun& run, const ast::CreatePattern& pattern, ResultRow& row) {
  const auto& elements = pattern.elements;
  for (const ast::CreateElement& el : elements) {
    const auto* node = std::get_if<CreateNode>(&el);
    if (node == nullptr) continue;
    if (node->variable) {
      if (const uint32_t* bound = row.node(*node->variable)) {
        MG_RETURN_IF_ERROR(check_live(run, *node->variable, *bound));
        continue;
      }
    }
    MG_ASSIGN_OR_RETURN(uint32_t i, create_node(run, *node, row));
    if (node->variable) {
      // A variable an OPTIONAL MATCH left null now names the new node, as an unbound one does.
      if (row.holds_null(*node->variable)) row.projected.erase(*node->variable);
      row.node_bindings.insert_or_assign(*node->variable, i);
    }
  }
  for (size_t k = 1; k + 1 < elements.size(); k += 2) {
    const auto* edge = std::get_if<CreateEdge>(&elements[k]);
    const auto* left = std::get_if<CreateNode>(&elements[k - 1]);
    const auto* right = std::get_if<CreateNode>(&elements[k + 1]);
    if (edge == nullptr || left == nullptr || right == nullptr) continue;
    MG_RETURN_IF_ERROR(create_edge(run, *edge, left->variable, right->variable, row));
  }
  return {};
}

}  // namespace

util::Result<uint32_t> resolve_create_node_idx(const std::optional<std::string>& name,
                                               const result::NameMap<uint32_t>& variables) {
  if (!name) return util::runtime_error("CREATE edge requires named source and target nodes");
  auto it = variables.find(*name);
  if (it == variables.end()) {
    return util::runtime_error(fmt::format("Unbound variable '{}' in CREATE edge", *name));
  }
  return it->second;
}

util::Result<ResultSet> execute_create(MutationRun& run,
                                       std::span<const ast::CreatePattern> patterns, ResultSet rs) {
  // No rows in, no writes: a query that starts with CREATE already holds its one start row.
  // The rows are worked on in place: each is its own working copy.
  for (ResultRow& row : rs.rows) {
    RowWrites writes(run);
    if (writes.stopped()) return util::cancelled_error();
    for (const ast::CreatePattern& pattern : patterns) {
      MG_RETURN_IF_ERROR(create_pattern(run, pattern, row));
    }
  }
  return rs;
}

}  // namespace mavel::cypher::executor
