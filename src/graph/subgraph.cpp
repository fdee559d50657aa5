#include "graph/subgraph.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "graph/data_retrieval/data_retrieval.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "graph/traversal_methods/traversal_methods.h"
#include "util/cancel.h"
#include "util/node_marks.h"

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

// A connection to copy: the new index of its source, its slot, the new index of its target.
struct KeptEdge {
  uint32_t source;
  uint32_t edge;
  uint32_t target;
};

// The outgoing connections of the copied nodes whose targets are copied too, ordered by
// their sources' positions in `copied` and, for each source, in its list order. The lists
// are linked through the connection slots, so a walk of one list waits on a slot at every
// step: many lists are walked side by side, their next slots loaded meanwhile, and the
// connections found are put in order afterwards.
util::Result<std::vector<KeptEdge>> kept_edges(const DirGraph& graph,
                                               const std::vector<uint32_t>& copied,
                                               const util::NodeMarks& remap) {
  const schema::Graph& g = graph.graph();
  const uint32_t bound = graph.node_bound();
  std::vector<KeptEdge> found;
  std::vector<uint32_t> starts(copied.size() + 1, 0);  // per source, then its first place
  struct Lane {
    uint32_t source;
    uint32_t edge;
  };
  constexpr size_t kLanes = 16;
  std::array<Lane, kLanes> lanes;
  size_t active = 0;
  size_t next = 0;
  // Gives `lane` the next source with a connection; false when none is left.
  auto start = [&](Lane& lane) {
    for (; next < copied.size(); ++next) {
      const uint32_t e = g.first_out_edge(copied[next]);
      if (e == schema::kNoIndex) continue;
      g.prefetch_edge_links(e);
      lane = Lane{static_cast<uint32_t>(next++), e};
      return true;
    }
    return false;
  };
  while (active < kLanes && start(lanes[active])) ++active;
  util::CancelPoll poll;
  while (active > 0) {
    if (poll.tick(active)) return util::cancelled_error();
    for (size_t i = 0; i < active;) {
      Lane& lane = lanes[i];
      const uint32_t after = g.next_out_edge(lane.edge);
      if (after != schema::kNoIndex) g.prefetch_edge_links(after);
      const uint32_t target = g.edge_endpoints(lane.edge)->target;
      if (target < bound && remap.has(target)) {
        found.push_back(KeptEdge{lane.source, lane.edge, remap.value(target)});
        ++starts[lane.source];
      }
      if (after != schema::kNoIndex) {
        lane.edge = after;
        ++i;
      } else if (start(lane)) {
        ++i;
      } else {
        lane = lanes[--active];
      }
    }
  }
  // Each source's connections were found in list order by one lane: a stable placement by
  // source keeps that order.
  uint32_t at = 0;
  for (uint32_t& s : starts) {
    const uint32_t n = s;
    s = at;
    at += n;
  }
  std::vector<KeptEdge> ordered(found.size());
  for (const KeptEdge& e : found) ordered[starts[e.source]++] = e;
  return ordered;
}

// A run of nodes' properties read from their type's table, as NodeColumns::fill_rows_from
// reads them: each row's values in its key order.
class RowsOf {
 public:
  RowsOf(const schema::NodeColumns& table, std::span<const uint32_t> rows)
      : table_(table), rows_(rows) {}
  size_t size(size_t k) {
    load(k);
    return columns_.size();
  }
  interner::Symbol name(size_t k, size_t i) {
    load(k);
    return table_.name_of(columns_[i]);
  }
  values::Value::Kind kind(size_t k, size_t i) {
    load(k);
    return table_.column(columns_[i]).read(rows_[k], scratch_)->kind();
  }
  values::Value take(size_t k, size_t i) {
    load(k);
    return *table_.column(columns_[i]).read(rows_[k], scratch_);
  }

 private:
  void load(size_t k) {
    if (k == loaded_) return;
    loaded_ = k;
    table_.row_columns(rows_[k], columns_);
  }

  const schema::NodeColumns& table_;
  std::span<const uint32_t> rows_;
  std::vector<uint32_t> columns_;
  size_t loaded_ = SIZE_MAX;
  values::Value scratch_;
};

// The same properties column by column, as NodeColumns::fill_columns_from reads them: for
// rows that all keep their keys in the column order.
class ColumnsOf {
 public:
  ColumnsOf(const schema::NodeColumns& table, std::span<const uint32_t> rows)
      : table_(table), rows_(rows) {}
  size_t width() const { return table_.column_count(); }
  interner::Symbol column_name(size_t j) const { return table_.name_of(static_cast<uint32_t>(j)); }
  bool has(size_t j, size_t k) const {
    return table_.column(static_cast<uint32_t>(j)).has(rows_[k]);
  }
  values::Value::Kind kind(size_t j, size_t k) {
    return table_.column(static_cast<uint32_t>(j)).read(rows_[k], scratch_)->kind();
  }
  values::Value take(size_t j, size_t k) {
    return *table_.column(static_cast<uint32_t>(j)).read(rows_[k], scratch_);
  }

 private:
  const schema::NodeColumns& table_;
  std::span<const uint32_t> rows_;
  values::Value scratch_;
};

// Adds copies of `nodes`, live and all of `type`, to `out` in order, as add_node of each
// would: their rows of the type's table are filled together.
util::Status copy_nodes(const DirGraph& graph, DirGraph& out, interner::Symbol type,
                        std::span<const uint32_t> nodes) {
  const schema::NodeColumns* table = graph.node_table(type);
  std::vector<uint32_t> old_rows;
  old_rows.reserve(nodes.size());
  bool in_order = true;
  for (uint32_t n : nodes) {
    old_rows.push_back(graph.locate(n)->row);
    if (table != nullptr && !table->in_column_order(old_rows.back())) in_order = false;
  }
  std::vector<uint32_t> rows = out.place_rows(
      type, nodes.size(), [&](schema::NodeColumns& fresh, std::span<const uint32_t> placed) {
        if (table == nullptr) return;
        if (in_order) {
          ColumnsOf by_column(*table, old_rows);
          if (fresh.fill_columns_from(placed, by_column)) return;
        }
        RowsOf by_row(*table, old_rows);
        fresh.fill_rows_from(placed, by_row);
      });
  util::Status status = out.add_placed_nodes(
      type, nodes.size(),
      [&](size_t k) {
        const schema::NodeData& n = *graph.node(nodes[k]);
        return schema::NodeData{n.id, n.title, type, rows[k]};
      },
      [](uint32_t) {});
  return status;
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
  // The selected live nodes, each once, in the order retrieval lists them; the marks map an
  // old index to its new one.
  const uint32_t bound = graph.node_bound();
  uint64_t marks_made = 0;
  util::NodeMarks remap(bound, marks_made);
  std::vector<uint32_t> copied;  // old indices in copying order
  copied.reserve(level->node_count());
  for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(*level)) {
    for (uint32_t n : g.nodes) {
      if (n >= bound || remap.has(n) || !graph.is_live_node(n)) continue;
      remap.set(n, static_cast<uint32_t>(copied.size()));
      copied.push_back(n);
    }
  }
  DirGraph out;
  out.reserve_nodes(copied.size());
  absl::flat_hash_set<interner::Symbol> node_types;
  // Runs of nodes of one type go in together, their properties column by column.
  for (size_t begin = 0; begin < copied.size();) {
    const interner::Symbol type = graph.locate(copied[begin])->node_type;
    size_t end = begin + 1;
    while (end < copied.size() && graph.locate(copied[end])->node_type == type) ++end;
    MG_RETURN_IF_ERROR(copy_nodes(graph, out, type,
                                  std::span<const uint32_t>(copied).subspan(begin, end - begin)));
    node_types.insert(type);
    begin = end;
  }
  // Connections in the order of their sources, each source's in its list order.
  MG_ASSIGN_OR_RETURN(const std::vector<KeptEdge> kept, kept_edges(graph, copied, remap));
  out.reserve_edges(kept.size());
  absl::flat_hash_set<interner::Symbol> connection_types;
  interner::Symbol last_type;
  schema::EdgeData::BulkCopyScope blocks;
  util::CancelPoll poll;
  constexpr size_t kAhead = 8;
  for (size_t j = 0; j < kept.size(); ++j) {
    if (poll.tick()) return util::cancelled_error();
    if (j + kAhead < kept.size()) graph.graph().prefetch_edge_links(kept[j + kAhead].edge);
    const schema::EdgeData& data = *graph.edge(kept[j].edge);
    util::Result<uint32_t> added = out.add_edge(kept[j].source, kept[j].target, data);
    if (!added.ok()) return std::move(added).error();
    if (j == 0 || data.connection_type != last_type) {
      connection_types.insert(data.connection_type);
      last_type = data.connection_type;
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
