// Limits and the operations that narrow a selection's last level,
// with the plan steps of the selection calls.

#include <fmt/format.h>

#include <span>
#include <utility>

#include "graph/filtering_methods/filtering_methods.h"

namespace mavel::filtering_methods {
namespace {

using schema::CurrentSelection;
using schema::DirGraph;
using schema::NodeData;
using schema::ParentKey;
using schema::SelectionLevel;

std::vector<uint32_t> all_live_nodes(const DirGraph& graph) {
  std::vector<uint32_t> out;
  out.reserve(graph.node_count());
  for (uint32_t i : graph.graph().node_indices()) out.push_back(i);
  return out;
}

// Runs `step` on every group of the last level (on all live nodes as the
// parentless group when the level reads as all nodes), keeps non-empty
// results under their parents and marks the level narrowed.
template <typename Step>
void rewrite_groups(SelectionLevel& level, const DirGraph& graph, Step step) {
  schema::SelectionGroups rebuilt;
  if (level.scope(schema::FreshLevel::AllNodes) == schema::LevelScope::AllNodes) {
    std::vector<uint32_t> result = step(all_live_nodes(graph));
    if (!result.empty()) rebuilt.append(std::nullopt, std::move(result));
  } else if (level.selections.size() == 1) {
    // The level is private to this call: its one list is handed over.
    const schema::GroupView group = level.selections[0];
    std::vector<uint32_t> result = step(level.selections.take_nodes());
    if (!result.empty()) rebuilt.append(group.parent, std::move(result), group.parent_removed);
  } else {
    rebuilt.reserve(level.selections.size(), 0);
    for (const schema::GroupView& g : level.selections) {
      std::vector<uint32_t> result = step(std::vector<uint32_t>(g.nodes.begin(), g.nodes.end()));
      if (!result.empty()) rebuilt.append(g.parent, std::move(result), g.parent_removed);
    }
  }
  level.selections = std::move(rebuilt);
  level.mark_narrowed();
}

// The last level of one group rewritten from its list read in place, when
// it has exactly one group: the new level takes the result, the old level's
// records and the narrowed mark, and replaces the old one whole. The
// selection this one was copied from mostly still shares the level, which a
// write through last_level() would copy, list and all, only for the list to
// be replaced. False (nothing done) for any other level.
template <typename Step>
bool rewrite_single_group(CurrentSelection& selection, Step step) {
  const SelectionLevel* old = std::as_const(selection).last_level();
  if (old == nullptr || old->selections.size() != 1) return false;
  const schema::GroupView group = old->selections[0];
  SelectionLevel fresh;
  fresh.operations = old->operations;
  std::vector<uint32_t> result = step(group.nodes);
  if (!result.empty()) {
    fresh.selections.append(group.parent, std::move(result), group.parent_removed);
  }
  fresh.mark_narrowed();
  selection.levels.replace(selection.levels.size() - 1, std::move(fresh));
  return true;
}

void record_sort(SelectionLevel& level, const std::optional<SortFields>& fields) {
  if (fields) level.operations.emplace_back(schema::SortOperation{*fields});
}

// The live nodes of a type in type-list order. Every live node sits in its
// type's list, so when the lists hold no more entries than there are live
// nodes, no list holds a stale or repeated entry and the list is the answer
// as it stands: a copy instead of a visit to every node's slot. The sum over
// the lists is only taken when it costs less than that visit.
std::vector<uint32_t> live_type_list(const DirGraph& graph, std::string_view type) {
  const std::vector<uint32_t>* list = graph.nodes_of_type(type);
  if (list == nullptr) return {};
  const auto& lists = graph.type_indices();
  if (lists.size() <= list->size()) {
    size_t entries = 0;
    for (const auto& [t, l] : lists) entries += l.size();
    if (entries == graph.node_count()) return *list;
  }
  return graph.live_nodes_of_type(type);
}

// The type list answer of a lone "type" equality on an all-nodes level.
void type_path(SelectionLevel& level, const DirGraph& graph, ConditionMap conditions,
               const std::optional<SortFields>& fields, std::optional<size_t> limit) {
  level.mark_narrowed();
  const std::string_view type = conditions.begin()->second.operand().as_string();
  if (graph.nodes_of_type(type) == nullptr) return;
  std::vector<uint32_t> result = process_nodes(graph, live_type_list(graph, type), nullptr,
                                               fields ? &*fields : nullptr, limit);
  if (result.empty()) return;
  level.selections.clear();
  level.selections.append(std::nullopt, std::move(result));
  // The type path records the filter only, even when it sorted.
  level.operations.emplace_back(schema::FilterOperation{std::move(conditions)});
}

bool is_orphan(const DirGraph& graph, uint32_t i) {
  return !graph.is_live_node(i) || !graph.graph().has_edges(i);
}

}  // namespace

std::vector<uint32_t> process_nodes(const DirGraph& graph, std::vector<uint32_t> nodes,
                                    const ConditionMap* conditions, const SortFields* fields,
                                    std::optional<size_t> limit) {
  if (conditions != nullptr)
    nodes = filter_nodes_by_conditions(graph, std::move(nodes), *conditions);
  if (fields != nullptr && limit) return sort_nodes_first_k(graph, nodes, *fields, *limit);
  if (fields != nullptr) nodes = sort_nodes_by_fields(graph, std::move(nodes), *fields);
  if (limit && nodes.size() > *limit) nodes.resize(*limit);
  return nodes;
}

util::Status filter_nodes(CurrentSelection& selection, const DirGraph& graph,
                          ConditionMap conditions, std::optional<SortFields> fields,
                          std::optional<size_t> limit) {
  const SelectionLevel* current = std::as_const(selection).last_level();
  if (current == nullptr) return util::make_error(kNoActiveLevel);
  if (current->scope(schema::FreshLevel::AllNodes) == schema::LevelScope::AllNodes &&
      is_type_condition(conditions)) {
    type_path(*selection.last_level(), graph, std::move(conditions), fields, limit);
    return util::Status::Ok();
  }
  const SortFields* sort = fields ? &*fields : nullptr;
  const bool rewritten = rewrite_single_group(selection, [&](std::span<const uint32_t> nodes) {
    return process_nodes(graph, filter_nodes_by_conditions(graph, nodes, conditions), nullptr, sort,
                         limit);
  });
  SelectionLevel* level = selection.last_level();
  if (!rewritten) {
    rewrite_groups(*level, graph, [&](std::vector<uint32_t> nodes) {
      return process_nodes(graph, std::move(nodes), &conditions, sort, limit);
    });
  }
  level->operations.emplace_back(schema::FilterOperation{std::move(conditions)});
  record_sort(*level, fields);
  return util::Status::Ok();
}

util::Status filter_orphan_nodes(CurrentSelection& selection, const DirGraph& graph, bool include,
                                 std::optional<SortFields> fields, std::optional<size_t> limit) {
  SelectionLevel* level = selection.last_level();
  if (level == nullptr) return util::make_error(kNoActiveLevel);
  const SortFields* sort = fields ? &*fields : nullptr;
  rewrite_groups(*level, graph, [&](const std::vector<uint32_t>& nodes) {
    std::vector<uint32_t> kept;
    for (uint32_t i : nodes) {
      if (is_orphan(graph, i) == include) kept.push_back(i);
    }
    return process_nodes(graph, std::move(kept), nullptr, sort, limit);
  });
  level->operations.emplace_back(
      schema::CustomOperation{fmt::format("filter_orphans(include={})", include)});
  record_sort(*level, fields);
  return util::Status::Ok();
}

util::Status sort_nodes(CurrentSelection& selection, const DirGraph& graph, SortFields fields) {
  SelectionLevel* level = selection.last_level();
  if (level == nullptr) return util::make_error(kNoActiveLevel);
  rewrite_groups(*level, graph, [&](std::vector<uint32_t> nodes) {
    return sort_nodes_by_fields(graph, std::move(nodes), fields);
  });
  level->operations.emplace_back(schema::SortOperation{std::move(fields)});
  return util::Status::Ok();
}

util::Status sort_nodes_pending(CurrentSelection& selection, const DirGraph& graph,
                                SortFields fields) {
  complete_pending_sort(selection, graph);
  SelectionLevel* level = selection.last_level();
  if (level == nullptr) return util::make_error(kNoActiveLevel);
  // The same rebuild of the group map as the sort's, so that the groups keep
  // the map order the sort would leave.
  rewrite_groups(*level, graph, [](std::vector<uint32_t> nodes) { return nodes; });
  level->operations.emplace_back(schema::SortOperation{fields});
  selection.pending_sort = std::move(fields);
  return util::Status::Ok();
}

void complete_pending_sort(CurrentSelection& selection, const DirGraph& graph) {
  if (!selection.pending_sort) return;
  const SortFields fields = std::move(*selection.pending_sort);
  selection.pending_sort.reset();
  SelectionLevel* level = selection.last_level();
  if (level == nullptr) return;
  if (level->selections.size() == 1) {
    const schema::GroupView group = level->selections[0];
    std::vector<uint32_t> nodes = level->selections.take_nodes();
    level->selections.append(group.parent, sort_nodes_by_fields(graph, std::move(nodes), fields),
                             group.parent_removed);
    return;
  }
  for (size_t g = 0; g < level->selections.size(); ++g) {
    std::span<uint32_t> nodes = level->selections.mutable_nodes(g);
    // A sort keeps the list's length: the sorted list goes back in place.
    std::vector<uint32_t> sorted =
        sort_nodes_by_fields(graph, std::vector<uint32_t>(nodes.begin(), nodes.end()), fields);
    std::copy(sorted.begin(), sorted.end(), nodes.begin());
  }
}

util::Status limit_nodes_per_group(CurrentSelection& selection, const DirGraph& graph,
                                   size_t limit) {
  if (std::as_const(selection).last_level() == nullptr) return util::make_error(kNoActiveLevel);
  if (selection.pending_sort) {
    const SortFields fields = std::move(*selection.pending_sort);
    selection.pending_sort.reset();
    const auto first_k = [&](std::span<const uint32_t> nodes) {
      return sort_nodes_first_k(graph, nodes, fields, limit);
    };
    if (!rewrite_single_group(selection, first_k)) {
      rewrite_groups(*selection.last_level(), graph, first_k);
    }
    return util::Status::Ok();
  }
  SelectionLevel* level = selection.last_level();
  if (level->scope(schema::FreshLevel::AllNodes) == schema::LevelScope::AllNodes) {
    // Only the first `limit` live nodes are needed: stop the walk there.
    std::vector<uint32_t> first;
    for (uint32_t i : graph.graph().node_indices()) {
      if (first.size() >= limit) break;
      first.push_back(i);
    }
    if (!first.empty()) level->selections.append(std::nullopt, std::move(first));
    level->mark_narrowed();
    return util::Status::Ok();
  }
  rewrite_groups(*level, graph, [&](std::vector<uint32_t> nodes) {
    if (nodes.size() > limit) nodes.resize(limit);
    return nodes;
  });
  return util::Status::Ok();
}

// ---------------------------------------------------------------------------
// Selection calls

namespace {

uint64_t last_level_count(const CurrentSelection& selection) {
  const SelectionLevel* level = selection.last_level();
  return level == nullptr ? 0 : level->node_count();
}

// Runs a filter and appends its plan step with the row count after it.
util::Status filter_with_step(CurrentSelection& selection, const DirGraph& graph,
                              ConditionMap conditions, std::optional<SortFields> fields,
                              std::optional<size_t> limit, schema::PlanStep step) {
  MG_RETURN_IF_ERROR(
      filter_nodes(selection, graph, std::move(conditions), std::move(fields), limit));
  step.actual_rows = last_level_count(selection);
  selection.add_plan_step(std::move(step));
  return util::Status::Ok();
}

}  // namespace

util::Status type_filter(CurrentSelection& selection, const DirGraph& graph,
                         const std::string& node_type, std::optional<SortFields> fields,
                         std::optional<size_t> limit) {
  schema::PlanStep step("TYPE_FILTER", node_type, graph.type_node_count(node_type));
  selection.execution_plan.clear();
  ConditionMap conditions;
  conditions.emplace("type", FilterCondition::equals(Value::string(node_type)));
  return filter_with_step(selection, graph, std::move(conditions), std::move(fields), limit,
                          std::move(step));
}

util::Status filter(CurrentSelection& selection, const DirGraph& graph, ConditionMap conditions,
                    std::optional<SortFields> fields, std::optional<size_t> limit) {
  schema::PlanStep step("FILTER", std::nullopt, last_level_count(selection));
  return filter_with_step(selection, graph, std::move(conditions), std::move(fields), limit,
                          std::move(step));
}

util::Status valid_at(CurrentSelection& selection, const DirGraph& graph, const std::string& date,
                      const std::string& from_field, const std::string& to_field) {
  schema::PlanStep step("VALID_AT", std::nullopt, last_level_count(selection));
  ConditionMap conditions;
  conditions.insert_or_assign(from_field, FilterCondition::less_than_equals(Value::string(date)));
  conditions.insert_or_assign(to_field, FilterCondition::greater_than_equals(Value::string(date)));
  return filter_with_step(selection, graph, std::move(conditions), std::nullopt, std::nullopt,
                          std::move(step));
}

util::Status valid_during(CurrentSelection& selection, const DirGraph& graph,
                          const std::string& start_date, const std::string& end_date,
                          const std::string& from_field, const std::string& to_field) {
  schema::PlanStep step("VALID_DURING", std::nullopt, last_level_count(selection));
  ConditionMap conditions;
  conditions.insert_or_assign(from_field,
                              FilterCondition::less_than_equals(Value::string(end_date)));
  conditions.insert_or_assign(to_field,
                              FilterCondition::greater_than_equals(Value::string(start_date)));
  return filter_with_step(selection, graph, std::move(conditions), std::nullopt, std::nullopt,
                          std::move(step));
}

std::string explain(const CurrentSelection& selection) {
  if (selection.execution_plan.empty()) return "No query operations recorded";
  std::string out;
  for (const schema::PlanStep& step : selection.execution_plan) {
    if (!out.empty()) out += " -> ";
    const std::string type = step.node_type ? " " + *step.node_type : std::string();
    fmt::format_to(std::back_inserter(out), "{}{} ({} nodes)", step.operation, type,
                   step.actual_rows.value_or(step.estimated_rows));
  }
  return out;
}

}  // namespace mavel::filtering_methods
