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

// The tag of a step's result from the tag of its input (OneTypeTag): a step keeps some of
// its input's nodes, in their order when `keeps_order`; it keeps them all when the sizes agree.
std::optional<schema::OneTypeTag> tag_after(const schema::OneTypeTag* input, size_t in_size,
                                            size_t out_size, bool keeps_order) {
  if (input == nullptr || out_size == 0) return std::nullopt;
  schema::OneTypeTag out = *input;
  out.list_order = input->list_order && keeps_order;
  out.complete = input->complete && out_size == in_size;
  return out;
}

// Runs `step` on every group of the last level (on all live nodes as the
// parentless group when the level reads as all nodes), keeps non-empty
// results under their parents and marks the level narrowed. `keeps_order`: the step
// returns a subsequence of its input (else some of its nodes in another order).
template <typename Step>
void rewrite_groups(SelectionLevel& level, const DirGraph& graph, bool keeps_order, Step step) {
  schema::SelectionGroups rebuilt;
  if (level.scope(schema::FreshLevel::AllNodes) == schema::LevelScope::AllNodes) {
    std::vector<uint32_t> result = step(all_live_nodes(graph));
    if (!result.empty()) rebuilt.append(std::nullopt, std::move(result));
  } else if (level.selections.size() == 1) {
    // The level is private to this call: its one list is handed over.
    const schema::GroupView group = level.selections[0];
    const size_t in_size = group.nodes.size();
    const schema::OneTypeTag* tag = current_one_type(level.selections, graph);
    std::optional<schema::OneTypeTag> kept = tag ? std::optional(*tag) : std::nullopt;
    std::vector<uint32_t> result = step(level.selections.take_nodes());
    std::optional<schema::OneTypeTag> after =
        tag_after(kept ? &*kept : nullptr, in_size, result.size(), keeps_order);
    if (!result.empty()) rebuilt.append(group.parent, std::move(result), group.parent_removed);
    if (after) rebuilt.set_one_type(std::move(*after));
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

// The last level of one group rewritten from the level's groups read in place, when
// it has exactly one group: the new level takes the result, the old level's
// records and the narrowed mark, and replaces the old one whole. The
// selection this one was copied from mostly still shares the level, which a
// write through last_level() would copy, list and all, only for the list to
// be replaced. False (nothing done) for any other level. `keeps_order` as for
// rewrite_groups.
template <typename Step>
bool rewrite_single_group(CurrentSelection& selection, const DirGraph& graph, bool keeps_order,
                          Step step) {
  const SelectionLevel* old = std::as_const(selection).last_level();
  if (old == nullptr || old->selections.size() != 1) return false;
  const schema::GroupView group = old->selections[0];
  SelectionLevel fresh;
  fresh.operations = old->operations;
  std::vector<uint32_t> result = step(old->selections);
  std::optional<schema::OneTypeTag> after = tag_after(
      current_one_type(old->selections, graph), group.nodes.size(), result.size(), keeps_order);
  if (!result.empty()) {
    fresh.selections.append(group.parent, std::move(result), group.parent_removed);
    if (after) fresh.selections.set_one_type(std::move(*after));
  }
  fresh.mark_narrowed();
  selection.levels.replace(selection.levels.size() - 1, std::move(fresh));
  return true;
}

void record_sort(SelectionLevel& level, const std::optional<SortFields>& fields) {
  if (fields) level.operations.emplace_back(schema::SortOperation{*fields});
}

// True when no type list holds a stale or repeated entry, so that a list as it stands is
// its type's live nodes. Every live node sits in its type's list, so that holds when the
// lists hold no more entries than there are live nodes; the sum over the lists is only
// taken when it costs less than a visit to every node of `list`.
bool lists_exact(const DirGraph& graph, const std::vector<uint32_t>& list) {
  // Reads the lists' sizes only, never their entries.
  const auto& lists = graph.type_indices();
  if (lists.size() > list.size()) return false;
  size_t entries = 0;
  for (const auto& [t, l] : lists) entries += l.size();
  return entries == graph.node_count();
}

// The type list answer of a lone "type" equality on an all-nodes level: the live nodes of
// the type in type-list order, sorted and cut when asked. A list without stale entries is
// the answer as it stands: the level reads it in place (no sort, no limit) or copies only
// what the limit keeps, rather than visiting every node's slot; such a level is tagged as
// one type (OneTypeTag) for the filters that follow.
void type_path(SelectionLevel& level, const DirGraph& graph, ConditionMap conditions,
               const std::optional<SortFields>& fields, std::optional<size_t> limit) {
  level.mark_narrowed();
  const std::string_view type = conditions.begin()->second.operand().as_string();
  // The raw list, not a walk: an exact list is the level itself, held in place or cut.
  const std::vector<uint32_t>* list = graph.nodes_of_type(type);
  if (list == nullptr) return;
  const interner::Symbol symbol = *interner::Symbol::find(type);
  const bool exact = lists_exact(graph, *list);
  std::vector<uint32_t> result;
  if (exact && !fields && !limit) {
    if (list->empty()) return;
    level.selections.append_shared(std::nullopt, graph.hold_type_list(symbol));
  } else {
    if (exact && !fields) {
      result.assign(list->begin(), list->begin() + std::min(*limit, list->size()));
    } else {
      result = process_nodes(graph, exact ? *list : graph.live_nodes_of_type(type), nullptr,
                             fields ? &*fields : nullptr, limit);
    }
    if (result.empty()) return;
    level.selections.clear();
    level.selections.append(std::nullopt, std::move(result));
  }
  // Only a list that is its type's live nodes as it stands vouches for a tag: the nodes
  // taken from a list with stale entries are not told apart from a list that repeats one.
  if (exact) {
    level.selections.set_one_type(
        schema::OneTypeTag{symbol, graph.hold_type_lists(), !fields,
                           level.selections.node_count() == graph.type_node_count(symbol)});
  }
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
  const bool keeps_order = sort == nullptr;
  const bool rewritten =
      rewrite_single_group(selection, graph, keeps_order, [&](const schema::SelectionGroups& g) {
        return process_nodes(graph, filter_group_by_conditions(graph, g, conditions), nullptr, sort,
                             limit);
      });
  SelectionLevel* level = selection.last_level();
  if (!rewritten) {
    rewrite_groups(*level, graph, keeps_order, [&](std::vector<uint32_t> nodes) {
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
  rewrite_groups(*level, graph, sort == nullptr, [&](const std::vector<uint32_t>& nodes) {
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
  rewrite_groups(*level, graph, false, [&](std::vector<uint32_t> nodes) {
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
  // The order is the pending sort's, so the tag keeps no claim on it.
  rewrite_groups(*level, graph, false, [](std::vector<uint32_t> nodes) { return nodes; });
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
    const size_t size = group.nodes.size();
    const schema::OneTypeTag* tag = current_one_type(level->selections, graph);
    std::optional<schema::OneTypeTag> kept = tag ? std::optional(*tag) : std::nullopt;
    std::vector<uint32_t> nodes = level->selections.take_nodes();
    level->selections.append(group.parent, sort_nodes_by_fields(graph, std::move(nodes), fields),
                             group.parent_removed);
    if (kept) level->selections.set_one_type(*tag_after(&*kept, size, size, false));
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
    const auto first_k_of_group = [&](const schema::SelectionGroups& g) {
      return first_k(g[0].nodes);
    };
    if (!rewrite_single_group(selection, graph, false, first_k_of_group)) {
      rewrite_groups(*selection.last_level(), graph, false, first_k);
    }
    return util::Status::Ok();
  }
  if (std::as_const(selection).last_level()->scope(schema::FreshLevel::AllNodes) ==
      schema::LevelScope::AllNodes) {
    SelectionLevel* level = selection.last_level();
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
  // One group is cut from its list read in place: the first `limit` nodes are all it copies.
  const auto first = [&](const schema::SelectionGroups& g) {
    const std::span<const uint32_t> nodes = g[0].nodes.first(std::min(limit, g[0].nodes.size()));
    return std::vector<uint32_t>(nodes.begin(), nodes.end());
  };
  if (rewrite_single_group(selection, graph, true, first)) return util::Status::Ok();
  rewrite_groups(*selection.last_level(), graph, true, [&](std::vector<uint32_t> nodes) {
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
