// SET and REMOVE of node properties (and SET of the title), through the store's guarded writes.

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "graph/cypher/executor/mutation.h"
#include "graph/cypher/executor/strategy_report.h"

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

// True when the expression gives one value in every row: a literal or a parameter, or a
// list or negation of such. Evaluating it reads neither the row nor the store.
bool same_in_every_row(const ast::Expression& e) {
  if (std::holds_alternative<ast::expr::Literal>(e.node) ||
      std::holds_alternative<ast::expr::Parameter>(e.node)) {
    return true;
  }
  if (const auto* neg = std::get_if<ast::expr::Negate>(&e.node)) {
    return same_in_every_row(*neg->operand);
  }
  if (const auto* list = std::get_if<ast::expr::ListLiteral>(&e.node)) {
    return std::all_of(list->items.begin(), list->items.end(),
                       [](const ast::Expression& item) { return same_in_every_row(item); });
  }
  return false;
}

// One SET item whose value is the same in every row, resolved once for the clause.
struct SameValueItem {
  const ast::set_item::Property* item;
  Value value;
  enum class Field : uint8_t { Title, Name, Property } field;
  std::optional<interner::Symbol> name;  // the property written (Name, Property)
};

// SET where every item writes a value that is the same in every row: each value is
// evaluated and each name resolved once, and the rows' nodes are read without building
// their rows. Writes, counts, errors and requests to stop fall as the row by row SET has
// them. Nothing when an item does not qualify or its value does not evaluate: the row by
// row SET then runs (and meets the error where it lies).
std::optional<util::Status> set_same_values(MutationRun& run, std::span<const ast::SetItem> items,
                                            const MutationRows& rows) {
  std::vector<SameValueItem> resolved;
  resolved.reserve(items.size());
  for (const ast::SetItem& item : items) {
    const auto* p = std::get_if<ast::set_item::Property>(&item);
    if (p == nullptr || p->property == "id" || names_node_type(p->property) ||
        !same_in_every_row(p->expression)) {
      return std::nullopt;
    }
    resolved.push_back({p, Value(), SameValueItem::Field::Property, std::nullopt});
  }
  // Evaluated against an empty row: the expressions read no variable.
  const ResultRow empty;
  for (SameValueItem& r : resolved) {
    util::Result<Value> v = run.reader.evaluate_expression(r.item->expression, empty);
    if (!v.ok()) return std::nullopt;
    r.value = std::move(v).value();
    if (r.item->property == "title") {
      r.field = SameValueItem::Field::Title;
    } else {
      r.field =
          r.item->property == "name" ? SameValueItem::Field::Name : SameValueItem::Field::Property;
      r.name.emplace(r.item->property);
    }
  }
  for (size_t k = 0; k < rows.size(); ++k) {
    RowWrites writes(run);
    if (writes.stopped()) return util::cancelled_error();
    for (size_t j = 0; j < resolved.size(); ++j) {
      if (j != 0 && writes.stopped_between_items()) return util::cancelled_error();
      const SameValueItem& r = resolved[j];
      const uint32_t* bound = rows.node(k, r.item->variable);
      if (bound == nullptr) {
        return util::runtime_error(
            fmt::format("Variable '{}' not bound to a node in SET", r.item->variable));
      }
      if (!run.graph.is_live_node(*bound)) {
        return util::runtime_error(
            fmt::format("Variable '{}' refers to a deleted node in SET", r.item->variable));
      }
      switch (r.field) {
        case SameValueItem::Field::Title:
          run.graph.set_node_title(*bound, r.value);
          break;
        case SameValueItem::Field::Name: {
          Value title = r.value;  // both copies made before either write
          Value property = r.value;
          run.graph.set_node_title(*bound, std::move(title));
          run.graph.set_node_property(*bound, *r.name, std::move(property));
          break;
        }
        case SameValueItem::Field::Property:
          run.graph.set_node_property(*bound, *r.name, r.value);
          break;
      }
      ++run.stats.properties_set;
    }
  }
  return util::Status::Ok();
}

}  // namespace

util::Status execute_set(MutationRun& run, std::span<const ast::SetItem> items,
                         const MutationRows& rows) {
  if (rows.size() > 1 && !row_path_only()) {
    if (std::optional<util::Status> done = set_same_values(run, items, rows)) return *done;
  }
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
