#pragma once
// The connections of a selection's nodes, collected per parent group for
// get_connections.
//
// A fresh level (one that no call has narrowed) reads as no node here,
// unlike node retrieval: get_connections of a fresh object is empty, never
// the connections of the whole graph. The records point into the store they
// were collected from and stay valid until that store changes; callers
// convert them while they hold the store.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graph/schema/schema.h"
#include "graph/schema/selection.h"

namespace mavel::data_retrieval {

// One connection of a selected node whose other end is live: for an incoming
// connection the other node is its source, for an outgoing one its target.
struct ConnectionEntry {
  const schema::EdgeData* edge;
  const schema::NodeData* other;
};

// The connections of one selected (live) node, each list in the store's
// adjacency order (newest first).
struct ConnectionInfo {
  const schema::NodeData* node;
  std::vector<ConnectionEntry> incoming;
  std::vector<ConnectionEntry> outgoing;
};

// The connections of one group.
struct LevelConnections {
  // "Direct Lookup" for an index list, "Root" for a group without parent,
  // else the parent's String title, or "Unknown".
  std::string parent_title;
  // The group's nodes that have at least one connection, in group order.
  std::vector<ConnectionInfo> connections;
  // The parent node when it is live (its type and id are reported).
  const schema::NodeData* parent = nullptr;
  // Present whenever the group has a parent, live or not.
  std::optional<uint32_t> parent_idx;
};

// The connections of the nodes of a level (`level_index`, or the last one),
// group by group in retrieval order; with `indices`, of those nodes instead,
// as one "Direct Lookup" group in the given order (duplicates kept). No level
// (or an index past the last) gives nothing, also with `indices`. Nodes that
// are not live, and connections whose other end is not, are left out; so is
// a node without connections, while its group stays.
std::vector<LevelConnections> get_connections(const schema::DirGraph& graph,
                                              const schema::CurrentSelection& selection,
                                              std::optional<size_t> level_index,
                                              std::optional<std::span<const uint32_t>> indices);

// The text a node is keyed by: its title when that is a String, else "Unknown".
std::string node_title_text(const schema::NodeData& node);

}  // namespace mavel::data_retrieval
