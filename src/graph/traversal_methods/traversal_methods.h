#pragma once
// Traversal: moves a selection along the connections of one connection type,
// from the nodes of a source level to the nodes at the other end.
//
// Reached nodes are grouped by the node they were reached from, so per-parent
// reads (retrieval, counts, statistics) can work group by group. Connections
// are found by walking each start node's own adjacency lists; the rest of the
// store is never scanned. The store is only read; only the selection changes,
// and only once every check has passed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "datatypes/filter_condition.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "graph/schema/schema.h"
#include "util/result.h"

namespace mavel::traversal_methods {

using filtering_methods::SortFields;
using values::ConditionMap;

// Which way a connection is followed from a start node.
enum class Direction { kOutgoing, kIncoming, kBoth };

// Adjacency lists that walk_adjacency keeps in flight at once.
inline constexpr size_t kWalkLanes = 16;

// Walks the adjacency lists of many start nodes at once. A list is a chain of
// edge slots scattered over the store, so walking one list waits on one cache
// miss per connection; keeping kWalkLanes lists in flight, each lane's next
// slot requested ahead, lets those misses overlap. Each lane walks one start
// node's lists in order (outgoing, then incoming for both ways):
// `on_edge(lane, edge data, other end)` sees each connection and
// `on_done(lane, position in starts)` follows a start node's last one (at
// once for a start node without connections, or one that is not live). A
// lane serves one start node at a time, so per-lane collectors never mix
// start nodes. The callbacks must not change the graph.
template <typename OnEdge, typename OnDone>
void walk_adjacency(const schema::Graph& g, std::span<const uint32_t> starts, Direction direction,
                    OnEdge on_edge, OnDone on_done) {
  constexpr uint32_t kNone = stable_graph::kNoIndex;
  struct Lane {
    size_t pos = 0;
    uint32_t edge = kNone;
    bool incoming = false;
  };
  Lane lanes[kWalkLanes];
  size_t next = 0;
  for (size_t i = 0; i < starts.size() && i < 2 * kWalkLanes; ++i) g.prefetch_node_links(starts[i]);
  // Gives lane k the next start node that has a connection to walk; start
  // nodes without one are finished on the spot. False when none is left.
  auto refill = [&](size_t k) {
    while (next < starts.size()) {
      const size_t pos = next++;
      if (pos + 2 * kWalkLanes < starts.size()) g.prefetch_node_links(starts[pos + 2 * kWalkLanes]);
      const uint32_t n = starts[pos];
      bool incoming = direction == Direction::kIncoming;
      uint32_t e = incoming ? g.first_in_edge(n) : g.first_out_edge(n);
      if (e == kNone && direction == Direction::kBoth) {
        incoming = true;
        e = g.first_in_edge(n);
      }
      if (e != kNone) {
        g.prefetch_edge_links(e);
        lanes[k] = Lane{pos, e, incoming};
        return true;
      }
      on_done(k, pos);
    }
    lanes[k].edge = kNone;
    return false;
  };
  size_t active = 0;
  for (size_t k = 0; k < kWalkLanes; ++k) active += refill(k) ? 1 : 0;
  while (active > 0) {
    for (size_t k = 0; k < kWalkLanes; ++k) {
      Lane& lane = lanes[k];
      if (lane.edge == kNone) continue;
      const uint32_t current = lane.edge;
      const stable_graph::Endpoints ends = g.linked_endpoints(current);
      const uint32_t other = lane.incoming ? ends.source : ends.target;
      // The next slot is requested before this connection is handled, so its
      // load runs while the other lanes take their turn.
      uint32_t e = lane.incoming ? g.next_in_edge(current) : g.next_out_edge(current);
      if (e == kNone && !lane.incoming && direction == Direction::kBoth) {
        lane.incoming = true;
        e = g.first_in_edge(starts[lane.pos]);
      }
      g.prefetch_edge_links(e);
      on_edge(k, g.linked_edge(current), other);
      if (e != kNone) {
        lane.edge = e;
        continue;
      }
      on_done(k, lane.pos);
      if (!refill(k)) --active;
    }
  }
}

// Membership of node indices: a bit per slot of the store (cheap to clear
// and to probe however many nodes a pass reaches), and a hash set for the
// rare index past the slots, which only a stale selection holds.
class NodeMarks {
 public:
  explicit NodeMarks(uint32_t slots) : bits_((size_t{slots} + 63) / 64, 0), slots_(slots) {}
  // True when `n` was not a member yet.
  bool insert(uint32_t n) {
    if (n >= slots_) return beyond_.insert(n).second;
    uint64_t& word = bits_[n >> 6];
    const uint64_t bit = uint64_t{1} << (n & 63);
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }

 private:
  std::vector<uint64_t> bits_;
  uint32_t slots_;
  absl::flat_hash_set<uint32_t> beyond_;
};

// What one traversal asks for, beside the connection type. An absent option
// is not applied; any option given (an empty condition map counts) makes every
// source node keep its group, even an empty one.
struct TraversalOptions {
  // Index into CurrentSelection::levels; absent means the last level.
  std::optional<size_t> level_index = std::nullopt;
  // "outgoing" or "incoming" (exact text); absent means both ways.
  std::optional<std::string> direction = std::nullopt;
  std::optional<ConditionMap> filter_target = std::nullopt;
  std::optional<ConditionMap> filter_connection = std::nullopt;
  std::optional<SortFields> sort_target = std::nullopt;
  // Largest number of nodes kept per result group.
  std::optional<size_t> max_nodes = std::nullopt;
  // True (or absent) appends a new level; false rewrites the source level.
  std::optional<bool> new_level = std::nullopt;
};

// Runs one traversal over `connection_type` into `selection`. Checks, in
// order, that the type is known, the source level exists, it holds a group
// and the direction is valid; the first failure returns its error text and
// leaves the selection unchanged. On success the receiving level holds the
// groups keyed by start node, one Traverse record as its operation list, and
// is marked narrowed (so a traversal that reaches nothing stays empty).
util::Status make_traversal(const schema::DirGraph& graph, schema::CurrentSelection& selection,
                            const std::string& connection_type, const TraversalOptions& options);

// make_traversal followed by the plan step "TRAVERSE" (node type: the
// connection type; estimate: the last level's entries before the call; actual
// rows: the last level's entries after it). Nothing is recorded on failure.
util::Status traverse(const schema::DirGraph& graph, schema::CurrentSelection& selection,
                      const std::string& connection_type, const TraversalOptions& options);

// True when the connection's properties meet every condition: a present value
// by matches_condition, a missing one only under IsNull.
bool connection_matches(const property_map::PropertyMap& properties,
                        const ConditionMap& conditions);

// The distinct neighbours of the `starts` over live connections of
// `connection_type` that pass `conditions` (when given), each once, in no
// fixed order. A start that is not a live node has none.
std::vector<uint32_t> collect_neighbours(const schema::DirGraph& graph,
                                         std::span<const uint32_t> starts,
                                         interner::Symbol connection_type, Direction direction,
                                         const ConditionMap* conditions);

// The error texts of make_traversal.
inline constexpr const char* kNoSourceLevel = "No valid source level found for traversal";
inline constexpr const char* kNoSourceNodes = "No source nodes available for traversal";

// ---------------------------------------------------------------------------
// Children property lists

// One parent group's field texts.
struct ChildPropertyGroup {
  // The parent's title when it is live with a String title, else
  // "node_{index}".
  std::string parent_title;
  // The value texts of the group's live nodes that have the field, in group
  // order (value_list_text).
  std::vector<std::string> values;
  uint32_t parent_idx = 0;
  // The parent was removed after the group was made: nothing is stored on
  // whatever node its slot holds now.
  bool parent_removed = false;
};

// Per parented group of the last level (retrieval order; no level, or a level
// without groups, gives nothing): the texts of `field` ("title", "id", else a
// property) of its live nodes. A group is listed even when no node adds a text.
std::vector<ChildPropertyGroup> get_children_properties(const schema::DirGraph& graph,
                                                        const schema::CurrentSelection& selection,
                                                        std::string_view field);

// The text of a value in a children list: integers in decimal, floats in the
// display form (2.0 gives "2"), texts unquoted, "true"/"false", dates as
// YYYY-MM-DD, "null".
std::string value_list_text(const values::Value& value);

// The texts joined with ", "; when `max_length` is given and the joined text
// is longer (in bytes), its first max_length - 3 bytes (0 below 3), cut back
// to a character boundary, followed by "...".
std::string format_property_list(std::span<const std::string> values,
                                 std::optional<size_t> max_length);

}  // namespace mavel::traversal_methods
