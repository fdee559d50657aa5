// SET and REMOVE of node properties (and SET of the title), through the store's guarded writes.

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "graph/cypher/executor/mutation.h"

namespace mavel::cypher::executor {
namespace {

bool names_node_type(std::string_view p) { return p == "type" || p == "label" || p == "node_type"; }

// `name` holds the property's interned name once a row has written it: a long SET interns
// it once, not once per row.
util::Status set_one(MutationRun& run, const ast::set_item::Property& item, const ResultRow& row,
                     std::optional<interner::Symbol>& name) {
  if (item.property == "id") return util::runtime_error("Cannot SET node id — it is immutable");
  if (names_node_type(item.property)) {
    return util::runtime_error("Cannot SET node type via property assignment");
  }
  const uint32_t* bound = row.node(item.variable);
  if (bound == nullptr) {
    return util::runtime_error(
        fmt::format("Variable '{}' not bound to a node in SET", item.variable));
  }
  MG_ASSIGN_OR_RETURN(Value v, run.reader.evaluate_expression(item.expression, row));
  // Slots freed by this query are never reused by it, so a vacant slot is a removed node.
  if (!run.graph.is_live_node(*bound)) {
    return util::runtime_error(
        fmt::format("Variable '{}' refers to a deleted node in SET", item.variable));
  }
  if (item.property == "title") {
    run.graph.set_node_title(*bound, std::move(v));
  } else {
    if (item.property == "name") run.graph.set_node_title(*bound, v);
    if (!name) name.emplace(item.property);
    run.graph.set_node_property(*bound, *name, std::move(v));
  }
  ++run.stats.properties_set;
  return {};
}

util::Status remove_one(MutationRun& run, const ast::remove_item::Property& item,
                        const ResultRow& row) {
  if (item.property == "id") return util::runtime_error("Cannot REMOVE node id — it is immutable");
  if (names_node_type(item.property)) return util::runtime_error("Cannot REMOVE node type");
  const uint32_t* bound = row.node(item.variable);
  if (bound == nullptr) {
    return util::runtime_error(
        fmt::format("Variable '{}' not bound to a node in REMOVE", item.variable));
  }
  if (run.graph.remove_node_property(*bound, item.property)) ++run.stats.properties_removed;
  return {};
}

}  // namespace

util::Status execute_set(MutationRun& run, std::span<const ast::SetItem> items,
                         const MutationRows& rows) {
  std::vector<std::optional<interner::Symbol>> names(items.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    const ResultRow& row = rows[r];
    RowWrites writes(run);
    if (writes.stopped()) return util::cancelled_error();
    for (size_t k = 0; k < items.size(); ++k) {
      if (k != 0 && writes.stopped_between_items()) return util::cancelled_error();
      const ast::SetItem& item = items[k];
      if (const auto* label = std::get_if<ast::set_item::Label>(&item)) {
        return util::runtime_error(fmt::format("SET label (SET {}:{}) is not yet supported",
                                               label->variable, label->label));
      }
      MG_RETURN_IF_ERROR(set_one(run, std::get<ast::set_item::Property>(item), row, names[k]));
    }
  }
  return {};
}

util::Status execute_remove(MutationRun& run, std::span<const ast::RemoveItem> items,
                            const MutationRows& rows) {
  for (size_t r = 0; r < rows.size(); ++r) {
    const ResultRow& row = rows[r];
    RowWrites writes(run);
    if (writes.stopped()) return util::cancelled_error();
    for (const ast::RemoveItem& item : items) {
      if (const auto* label = std::get_if<ast::remove_item::Label>(&item)) {
        return util::runtime_error(fmt::format(
            "REMOVE label (REMOVE {}:{}) is not supported — mavel_graph uses single node_type",
            label->variable, label->label));
      }
      MG_RETURN_IF_ERROR(remove_one(run, std::get<ast::remove_item::Property>(item), row));
    }
  }
  return {};
}

}  // namespace mavel::cypher::executor
