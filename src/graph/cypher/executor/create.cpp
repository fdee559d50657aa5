// CREATE: new nodes and connections per row, with the store's index and metadata upkeep.

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/cypher/executor/mutation.h"
#include "graph/cypher/executor/strategy_report.h"

namespace mavel::cypher::executor {
namespace {

using ast::CreateEdge;
using ast::CreateNode;

// The interned names of a node element, resolved on its first node in the run.
const MutationRun::NodeElementNames& names_of(MutationRun& run, const CreateNode& element) {
  auto it = run.node_element_names.find(&element);
  if (it != run.node_element_names.end()) return it->second;
  MutationRun::NodeElementNames names{interner::Symbol(element.label.value_or("Node")),
                                      {},
                                      interner::Symbol("name"),
                                      interner::Symbol("title")};
  names.keys.reserve(element.properties.size());
  for (const auto& [key, expression] : element.properties) names.keys.emplace_back(key);
  return run.node_element_names.emplace(&element, std::move(names)).first->second;
}

// The evaluated property pairs of an element; a key given twice keeps the later value.
// `keys`, when given, holds the pairs' names interned.
util::Result<schema::PropertyMap> evaluate_properties(MutationRun& run,
                                                      const ast::CreateProperties& props,
                                                      const ResultRow& row,
                                                      std::span<const interner::Symbol> keys = {}) {
  schema::PropertyMap out;
  for (size_t k = 0; k < props.size(); ++k) {
    const auto& [key, expression] = props[k];
    MG_ASSIGN_OR_RETURN(Value v, run.reader.evaluate_expression(expression, row));
    if (keys.empty()) {
      out.set(key, std::move(v));
    } else {
      out.set(keys[k], std::move(v));
    }
  }
  return out;
}

// The property types a new node records in its type's metadata (nothing to record when the
// run's last metadata write was the same: the same type, names and kinds of values), and
// what the run then notes as its last write.
struct MetadataUpsert {
  std::optional<schema::TypeNameMap> types;
  MutationRun::MetadataWrite write;
};

MetadataUpsert metadata_for(const MutationRun& run, interner::Symbol type,
                            const schema::PropertyMap& props) {
  MetadataUpsert out{std::nullopt, {type, {}}};
  out.write.kinds.reserve(props.size());
  for (size_t k = 0; k < props.size(); ++k) {
    out.write.kinds.emplace_back(props.symbol_at(k), props.value_at(k).kind());
  }
  const MutationRun::MetadataWrite* last = run.last_metadata ? &*run.last_metadata : nullptr;
  if (!row_path_only() && last != nullptr && last->type == type && last->kinds == out.write.kinds) {
    return out;
  }
  schema::TypeNameMap& types = out.types.emplace();
  for (size_t k = 0; k < props.size(); ++k) {
    types.insert_or_assign(std::string(props.symbol_at(k).view()),
                           metadata_type_name(props.value_at(k)));
  }
  return out;
}

util::Result<uint32_t> create_node(MutationRun& run, const CreateNode& element,
                                   const ResultRow& row) {
  const MutationRun::NodeElementNames& names = names_of(run, element);
  MG_ASSIGN_OR_RETURN(schema::PropertyMap props,
                      evaluate_properties(run, element.properties, row, names.keys));
  const interner::Symbol type = names.type;
  MG_ASSIGN_OR_RETURN(Value id, run.next_node_id(type));
  Value title;
  if (const Value* name = props.get(names.name)) {
    title = *name;
  } else if (const Value* given = props.get(names.title)) {
    title = *given;
  } else {
    title = Value::string(fmt::format("{}_{}", type.view(), id.as_unique_id()));
  }
  MetadataUpsert metadata = metadata_for(run, type, props);
  MG_ASSIGN_OR_RETURN(uint32_t i, run.add_node(schema::NewNode(std::move(id), std::move(title),
                                                               type, std::move(props))));
  try {
    if (run.graph.has_indexes_for_type(type)) {
      run.graph.update_property_indices_for_add(type.view(), i);
    }
    if (metadata.types) {
      run.last_metadata.reset();
      run.graph.upsert_node_type_metadata(type.view(), *metadata.types);
      run.last_metadata = std::move(metadata.write);
    }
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

// Below this many rows CREATE adds its nodes one at a time.
constexpr size_t kBulkCreateRows = 64;

bool is_pure_function(std::string_view name) {
  for (std::string_view f : {"tostring", "tointeger", "toint", "tofloat", "toupper", "tolower",
                             "touppercase", "tolowercase", "coalesce", "size"}) {
    if (name.size() == f.size() &&
        std::equal(name.begin(), name.end(), f.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      return true;
    }
  }
  return false;
}

// True when the expression reads nothing that adding nodes can change: only the row's
// values and bindings, the parameters, properties of bound nodes and plain functions of
// them (no pattern, no lookup, no condition).
bool unaffected_by_creations(const ast::Expression& e) {
  const auto all = [](const std::vector<ast::Expression>& list) {
    return std::all_of(list.begin(), list.end(),
                       [](const ast::Expression& x) { return unaffected_by_creations(x); });
  };
  return std::visit(
      [&](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::expr::Literal> ||
                      std::is_same_v<T, ast::expr::Parameter> ||
                      std::is_same_v<T, ast::expr::Variable> ||
                      std::is_same_v<T, ast::expr::PropertyAccess>) {
          return true;
        } else if constexpr (std::is_same_v<T, ast::expr::Add> ||
                             std::is_same_v<T, ast::expr::Subtract> ||
                             std::is_same_v<T, ast::expr::Multiply> ||
                             std::is_same_v<T, ast::expr::Divide>) {
          return unaffected_by_creations(*node.left) && unaffected_by_creations(*node.right);
        } else if constexpr (std::is_same_v<T, ast::expr::Negate>) {
          return unaffected_by_creations(*node.operand);
        } else if constexpr (std::is_same_v<T, ast::expr::IndexAccess>) {
          return unaffected_by_creations(*node.expr) && unaffected_by_creations(*node.index);
        } else if constexpr (std::is_same_v<T, ast::expr::ListLiteral>) {
          return all(node.items);
        } else if constexpr (std::is_same_v<T, ast::expr::FunctionCall>) {
          return !node.distinct && is_pure_function(node.name) && all(node.args);
        } else {
          return false;
        }
      },
      e.node);
}

// The node element of a CREATE that may add its nodes together: one pattern of one node
// element whose variable no row binds, over many rows, with property values that adding
// nodes cannot change, in a query that has not freed a node slot (new nodes then take the
// vacant slots, as one by one). Nothing otherwise.
const CreateNode* bulk_node_element(const MutationRun& run,
                                    std::span<const ast::CreatePattern> patterns,
                                    const ResultSet& rs) {
  if (row_path_only() || rs.rows.size() < kBulkCreateRows || patterns.size() != 1 ||
      patterns[0].elements.size() != 1 || run.freed_nodes) {
    return nullptr;
  }
  const auto* node = std::get_if<CreateNode>(&patterns[0].elements[0]);
  if (node == nullptr) return nullptr;
  for (const auto& [key, expression] : node->properties) {
    if (!unaffected_by_creations(expression)) return nullptr;
  }
  // Every id the nodes can get must be an id: the next one is at most one more than the
  // larger of the highest slot and the type's mark.
  const interner::Symbol type(node->label.value_or("Node"));
  const uint64_t top = std::max<uint64_t>(
      {run.id_floor.value_or(0), run.graph.node_bound(), run.graph.id_mark(type)});
  if (top + rs.rows.size() > UINT32_MAX) return nullptr;
  if (node->variable) {
    for (const ResultRow& row : rs.rows) {
      if (row.node(*node->variable) != nullptr) return nullptr;
    }
  }
  return node;
}

// CREATE of one new node per row, added together: the rows' properties are evaluated first,
// in row order, and go into the type's table in one fill; then the nodes are added in row
// order, each with its id, title, index filings and metadata as one at a time. An
// evaluation error or a request to stop at a row ends the clause with the rows before it
// created, as row by row.
util::Status create_nodes_together(MutationRun& run, const CreateNode& element, ResultSet& rs) {
  const MutationRun::NodeElementNames& names = names_of(run, element);
  const interner::Symbol type = names.type;
  std::vector<schema::PropertyMap> maps;
  maps.reserve(rs.rows.size());
  util::Status ended;
  for (const ResultRow& row : rs.rows) {
    RowWrites writes(run);
    if (writes.stopped()) {
      ended = util::cancelled_error();
      break;
    }
    util::Result<schema::PropertyMap> props =
        evaluate_properties(run, element.properties, row, names.keys);
    if (!props.ok()) {
      ended = std::move(props).error();
      break;
    }
    maps.push_back(std::move(props).value());
  }
  const size_t count = maps.size();
  if (count == 0) return ended;
  if (!run.id_floor) run.id_floor = run.graph.node_bound();
  // Title and metadata per node, from its properties before they move into the table.
  std::vector<std::optional<Value>> titles;
  std::vector<MetadataUpsert> metadata;
  titles.reserve(count);
  metadata.reserve(count);
  for (const schema::PropertyMap& props : maps) {
    if (const Value* name = props.get(names.name)) {
      titles.push_back(*name);
    } else if (const Value* given = props.get(names.title)) {
      titles.push_back(*given);
    } else {
      titles.emplace_back();  // made from the id
    }
    metadata.push_back(metadata_for(run, type, props));
    // Each node's metadata is compared with the node's before it.
    run.last_metadata = metadata.back().write;
  }
  std::vector<uint32_t> rows = run.graph.place_properties(
      type, count, [&](size_t k) -> schema::PropertyMap& { return maps[k]; });
  const bool upkeep = run.graph.has_indexes_for_type(type);
  size_t k = 0;  // the first row whose node is not in yet
  util::Status status;
  try {
    status = run.graph.add_placed_nodes(
        type, count,
        [&](size_t j) {
          // The slot rule as MutationRun::next_node_id has it; checked above to fit.
          const auto id = static_cast<uint32_t>(std::max(*run.id_floor, run.graph.id_mark(type)));
          Value title = titles[j] ? std::move(*titles[j])
                                  : Value::string(fmt::format("{}_{}", type.view(), id));
          return schema::NodeData{Value::unique_id(id), std::move(title), type, rows[j]};
        },
        [&](uint32_t added) {
          ++k;
          run.id_floor = std::max<uint64_t>(*run.id_floor, uint64_t{added} + 1);
          try {
            if (upkeep) run.graph.update_property_indices_for_add(type.view(), added);
            if (metadata[k - 1].types) {
              run.graph.upsert_node_type_metadata(type.view(), *metadata[k - 1].types);
            }
          } catch (const std::bad_alloc&) {
            run.graph.remove_node(added);
            throw;
          }
          ++run.stats.nodes_created;
          if (element.variable) {
            ResultRow& row = rs.rows[k - 1];
            if (row.holds_null(*element.variable)) row.projected.erase(*element.variable);
            row.node_bindings.insert_or_assign(*element.variable, added);
          }
        });
  } catch (...) {
    run.graph.unplace(type, std::span(rows).subspan(k));
    run.last_metadata.reset();
    throw;
  }
  if (!status.ok()) {
    run.graph.unplace(type, std::span(rows).subspan(k));
    run.last_metadata.reset();
    return status;
  }
  return ended;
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
  if (const CreateNode* node = bulk_node_element(run, patterns, rs)) {
    MG_RETURN_IF_ERROR(create_nodes_together(run, *node, rs));
    return rs;
  }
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
