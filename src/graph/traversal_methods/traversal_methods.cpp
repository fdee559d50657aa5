#include "graph/traversal_methods/traversal_methods.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

#include "absl/container/flat_hash_set.h"

namespace mavel::traversal_methods {
namespace {

using schema::CurrentSelection;
using schema::DirGraph;
using schema::SelectionLevel;
using values::FilterCondition;

// Gathers distinct node indices in first-seen order. Short lists (the common
// case: a node's few neighbours) are deduplicated by a linear scan; past a
// handful of entries a hash set takes over, so large fan-outs stay linear.
class DistinctNodes {
 public:
  void add(uint32_t node) {
    if (set_.empty()) {
      if (std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end()) return;
      nodes_.push_back(node);
      if (nodes_.size() == kLinearLimit) set_.insert(nodes_.begin(), nodes_.end());
      return;
    }
    if (set_.insert(node).second) nodes_.push_back(node);
  }
  // The nodes gathered so far, in an exactly sized list; the collector is
  // then empty and keeps its buffers for the next start node.
  std::vector<uint32_t> take() {
    std::vector<uint32_t> out(nodes_.begin(), nodes_.end());
    reset();
    return out;
  }
  // The nodes gathered so far, valid until the next add or reset.
  std::span<const uint32_t> view() const { return nodes_; }
  // Empties the collector; its buffers stay for the next start node.
  void reset() {
    nodes_.clear();
    set_.clear();
  }

 private:
  static constexpr size_t kLinearLimit = 24;
  std::vector<uint32_t> nodes_;
  absl::flat_hash_set<uint32_t> set_;
};

bool passes(const schema::EdgeData& edge, interner::Symbol type, const ConditionMap* conditions) {
  return edge.connection_type == type &&
         (conditions == nullptr || connection_matches(edge.properties, *conditions));
}

// The whole traversal request after the checks, with names resolved.
struct Plan {
  // Absent when no connection carries the type's text (nothing is reached).
  std::optional<interner::Symbol> type;
  Direction direction = Direction::kBoth;
  const TraversalOptions* options = nullptr;

  const ConditionMap* connection_conditions() const {
    return options->filter_connection ? &*options->filter_connection : nullptr;
  }
  // The distinct nodes the starts reach together.
  std::vector<uint32_t> reach(const DirGraph& graph, std::span<const uint32_t> starts) const {
    if (!type) return {};
    return collect_neighbours(graph, starts, *type, direction, connection_conditions());
  }
  // The per-group processing of a filtered traversal: target conditions,
  // then the sort, then the limit.
  std::vector<uint32_t> process(const DirGraph& graph, std::vector<uint32_t> nodes) const {
    const TraversalOptions& o = *options;
    return filtering_methods::process_nodes(graph, std::move(nodes),
                                            o.filter_target ? &*o.filter_target : nullptr,
                                            o.sort_target ? &*o.sort_target : nullptr, o.max_nodes);
  }
  bool has_options() const {
    const TraversalOptions& o = *options;
    return o.filter_target || o.filter_connection || o.sort_target || o.max_nodes;
  }
};

schema::TraverseOperation record(const std::string& connection_type,
                                 const TraversalOptions& options, bool with_limit) {
  std::optional<uint64_t> limit;
  if (with_limit && options.max_nodes) limit = static_cast<uint64_t>(*options.max_nodes);
  return schema::TraverseOperation{connection_type, options.direction, limit};
}

// Into a new level: one group per distinct start node. A start node listed
// several times reaches the same nodes each time, so it is walked once.
void into_new_level(const DirGraph& graph, CurrentSelection& selection,
                    const std::string& connection_type, const Plan& plan, size_t source) {
  const bool filtered = plan.has_options();
  std::vector<uint32_t> starts;
  {
    const SelectionLevel& level = selection.levels[source];
    NodeMarks seen(graph.node_slot_count());
    starts.reserve(level.node_count());
    for (const schema::GroupView& g : level.selections) {
      for (uint32_t n : g.nodes) {
        if (seen.insert(n)) starts.push_back(n);
      }
    }
  }
  // One flat node array for all groups: a few allocations for the whole level.
  schema::SelectionGroups groups;
  groups.reserve(starts.size(), starts.size() * 4);
  if (plan.type) {
    const ConditionMap* conditions = plan.connection_conditions();
    DistinctNodes lanes[kWalkLanes];
    walk_adjacency(
        graph.graph(), starts, plan.direction,
        [&](size_t lane, const schema::EdgeData& edge, uint32_t other) {
          if (passes(edge, *plan.type, conditions)) lanes[lane].add(other);
        },
        [&](size_t lane, size_t pos) {
          // Starts are distinct, so each finished start adds a new group.
          if (filtered) {
            groups.append(starts[pos], plan.process(graph, lanes[lane].take()));
          } else {
            if (!lanes[lane].view().empty()) groups.append(starts[pos], lanes[lane].view());
            lanes[lane].reset();
          }
        });
  } else if (filtered) {
    for (uint32_t n : starts) groups.append(n, plan.process(graph, {}));
  }
  selection.add_level();
  SelectionLevel& level = selection.levels.back();
  level.operations.clear();
  level.operations.emplace_back(record(connection_type, *plan.options, filtered));
  level.selections = std::move(groups);
  level.mark_narrowed();
}

// In place: each parented group of the source level is replaced by what its
// members reach; the parentless group is left alone.
void in_place(const DirGraph& graph, CurrentSelection& selection,
              const std::string& connection_type, const Plan& plan, size_t source) {
  SelectionLevel& level = selection.levels[source];
  level.operations.clear();
  level.operations.emplace_back(record(connection_type, *plan.options, true));
  schema::SelectionGroups rebuilt;
  rebuilt.reserve(level.selections.size(), 0);
  for (const schema::GroupView& g : level.selections) {
    if (!g.parent) {
      rebuilt.append(g.parent, g.nodes);
    } else {
      rebuilt.append(g.parent, plan.process(graph, plan.reach(graph, g.nodes)), g.parent_removed);
    }
  }
  level.selections = std::move(rebuilt);
  level.mark_narrowed();
}

}  // namespace

bool connection_matches(const property_map::PropertyMap& properties,
                        const ConditionMap& conditions) {
  for (const auto& [key, condition] : conditions) {
    const values::Value* v = properties.get(std::string_view(key));
    if (v == nullptr) {
      if (condition.kind() != FilterCondition::Kind::IsNull) return false;
    } else if (!filtering_methods::matches_condition(*v, condition)) {
      return false;
    }
  }
  return true;
}

std::vector<uint32_t> collect_neighbours(const DirGraph& graph, std::span<const uint32_t> starts,
                                         interner::Symbol connection_type, Direction direction,
                                         const ConditionMap* conditions) {
  DistinctNodes out;
  walk_adjacency(
      graph.graph(), starts, direction,
      [&](size_t, const schema::EdgeData& edge, uint32_t other) {
        if (passes(edge, connection_type, conditions)) out.add(other);
      },
      [](size_t, size_t) {});
  return out.take();
}

util::Status make_traversal(const DirGraph& graph, CurrentSelection& selection,
                            const std::string& connection_type, const TraversalOptions& options) {
  if (!graph.has_connection_type(connection_type)) {
    return util::make_error(
        fmt::format("Connection type '{}' does not exist in graph", connection_type));
  }
  const size_t source =
      options.level_index.value_or(selection.levels.empty() ? 0 : selection.levels.size() - 1);
  if (source >= selection.levels.size()) return util::make_error(kNoSourceLevel);
  if (selection.levels[source].selections.empty()) return util::make_error(kNoSourceNodes);
  Plan plan;
  plan.options = &options;
  if (options.direction) {
    if (*options.direction == "outgoing") {
      plan.direction = Direction::kOutgoing;
    } else if (*options.direction == "incoming") {
      plan.direction = Direction::kIncoming;
    } else {
      return util::make_error(fmt::format("Invalid direction: {}. Must be 'incoming' or 'outgoing'",
                                          *options.direction));
    }
  }
  plan.type = interner::Symbol::find(connection_type);
  if (options.new_level.value_or(true)) {
    into_new_level(graph, selection, connection_type, plan, source);
  } else {
    in_place(graph, selection, connection_type, plan, source);
  }
  return util::Status::Ok();
}

util::Status traverse(const DirGraph& graph, CurrentSelection& selection,
                      const std::string& connection_type, const TraversalOptions& options) {
  auto last_count = [&selection]() -> uint64_t {
    const SelectionLevel* level = selection.last_level();
    return level == nullptr ? 0 : level->node_count();
  };
  schema::PlanStep step("TRAVERSE", connection_type, last_count());
  MG_RETURN_IF_ERROR(make_traversal(graph, selection, connection_type, options));
  step.actual_rows = last_count();
  selection.add_plan_step(std::move(step));
  return util::Status::Ok();
}

}  // namespace mavel::traversal_methods
