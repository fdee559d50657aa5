#include "graph/subgraph.h"

#include <algorithm>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "graph/data_retrieval/data_retrieval.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "graph/traversal_methods/traversal_methods.h"

namespace mavel::subgraph {
namespace {

using schema::CurrentSelection;
using schema::DirGraph;
using schema::SelectionLevel;

// The distinct indices of a level in a fixed order (groups as retrieval lists
// them, each list in order), with the set that deduplicated them.
struct Selected {
  std::vector<uint32_t> order;
  absl::flat_hash_set<uint32_t> members;

  explicit Selected(const SelectionLevel& level) {
    members.reserve(level.node_count());
    for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(level)) {
      for (uint32_t n : g.nodes) {
        if (members.insert(n).second) order.push_back(n);
      }
    }
  }
};

util::Error no_level() { return util::make_error(filtering_methods::kNoActiveLevel); }

// (name, count) pairs of a tally, sorted by name bytes.
std::vector<std::pair<std::string, size_t>> sorted_tally(
    const absl::flat_hash_map<interner::Symbol, size_t>& tally) {
  std::vector<std::pair<std::string, size_t>> out;
  out.reserve(tally.size());
  for (const auto& [name, count] : tally) out.emplace_back(name.str(), count);
  std::sort(out.begin(), out.end());
  return out;
}

// Hands `write` the metadata entry of each given type that `from` has.
template <typename Map, typename Write>
void copy_metadata(const Map& from, const absl::flat_hash_set<interner::Symbol>& types,
                   Write write) {
  for (interner::Symbol t : types) {
    const std::string_view name = t.view();
    auto it = from.find(absl::string_view(name.data(), name.size()));
    if (it != from.end()) write(it->first, it->second);
  }
}

}  // namespace

util::Status expand_selection(const DirGraph& graph, CurrentSelection& selection, uint64_t hops) {
  SelectionLevel* level = selection.last_level();
  if (level == nullptr) return no_level();
  traversal_methods::NodeMarks visited(graph.node_slot_count());
  std::vector<uint32_t> order;
  for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(*level)) {
    for (uint32_t n : g.nodes) {
      if (visited.insert(n)) order.push_back(n);
    }
  }
  std::vector<uint32_t> frontier = order;
  std::vector<uint32_t> next;
  for (uint64_t pass = 0; pass < hops; ++pass) {
    next.clear();
    traversal_methods::walk_adjacency(
        graph.graph(), frontier, traversal_methods::Direction::kBoth,
        [&](size_t, const schema::EdgeData&, uint32_t m) {
          if (visited.insert(m)) next.push_back(m);
        },
        [](size_t, size_t) {});
    if (next.empty()) break;
    order.insert(order.end(), next.begin(), next.end());
    frontier.swap(next);
  }
  level->selections.clear();
  level->selections.append(std::nullopt, std::move(order));
  level->mark_narrowed();
  return util::Status::Ok();
}

util::Status expand(const DirGraph& graph, CurrentSelection& selection, uint64_t hops) {
  auto last_count = [&selection]() -> uint64_t {
    const SelectionLevel* level = selection.last_level();
    return level == nullptr ? 0 : level->node_count();
  };
  schema::PlanStep step("EXPAND", std::nullopt, last_count());
  MG_RETURN_IF_ERROR(expand_selection(graph, selection, hops));
  step.actual_rows = last_count();
  selection.add_plan_step(std::move(step));
  return util::Status::Ok();
}

util::Result<DirGraph> extract_subgraph(const DirGraph& graph, const CurrentSelection& selection) {
  const SelectionLevel* level = selection.last_level();
  if (level == nullptr) return no_level();
  const Selected selected(*level);
  DirGraph out;
  absl::flat_hash_map<uint32_t, uint32_t> remap;
  remap.reserve(selected.order.size());
  std::vector<uint32_t> copied;  // old indices in copying order
  absl::flat_hash_set<interner::Symbol> node_types;
  for (uint32_t old : selected.order) {
    const schema::NodeData* node = graph.node(old);
    if (node == nullptr) continue;
    util::Result<uint32_t> added = out.add_node(graph.new_node_from(*node));
    if (!added.ok()) return std::move(added).error();
    remap.emplace(old, *added);
    copied.push_back(old);
    node_types.insert(node->node_type);
  }
  absl::flat_hash_set<interner::Symbol> connection_types;
  for (uint32_t old : copied) {
    const uint32_t source = remap.at(old);
    for (const auto& adj : graph.graph().out_edges(old)) {
      auto target = remap.find(adj.other);
      if (target == remap.end()) continue;
      util::Result<uint32_t> added = out.add_edge(source, target->second, adj.data);
      if (!added.ok()) return std::move(added).error();
      connection_types.insert(adj.data.connection_type);
    }
  }
  if (graph.schema_definition()) out.set_schema(*graph.schema_definition());
  copy_metadata(graph.node_type_metadata(), node_types,
                [&](const std::string& type, const schema::TypeNameMap& types) {
                  out.upsert_node_type_metadata(type, types);
                });
  copy_metadata(graph.connection_type_metadata(), connection_types,
                [&](const std::string& type, const schema::ConnectionTypeInfo& info) {
                  out.upsert_connection_type_metadata(type, info.source_type, info.target_type,
                                                      info.property_types);
                });
  return out;
}

util::Result<SubgraphStats> get_subgraph_stats(const DirGraph& graph,
                                               const CurrentSelection& selection) {
  const SelectionLevel* level = selection.last_level();
  if (level == nullptr) return no_level();
  const Selected selected(*level);
  SubgraphStats stats;
  absl::flat_hash_map<interner::Symbol, size_t> node_types;
  absl::flat_hash_map<interner::Symbol, size_t> connection_types;
  for (uint32_t n : selected.order) {
    const schema::NodeData* node = graph.node(n);
    if (node == nullptr) continue;
    ++stats.node_count;
    ++node_types[node->node_type];
    for (const auto& adj : graph.graph().out_edges(n)) {
      // A selected target that is not live cannot be an edge's end.
      if (!selected.members.contains(adj.other)) continue;
      ++stats.edge_count;
      ++connection_types[adj.data.connection_type];
    }
  }
  stats.node_types = sorted_tally(node_types);
  stats.connection_types = sorted_tally(connection_types);
  return stats;
}

}  // namespace mavel::subgraph
