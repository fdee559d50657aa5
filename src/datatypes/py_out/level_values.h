#pragma once
// Python forms of the per-group reads: connections (get_connections), value
// rows (get_titles, get_properties), distinct values (unique_values) and the
// joined child lists (children_properties_to_list).
//
// In every dict built here a later group with the same key replaces the
// earlier group's value, the key keeping its first position. A failure of
// the interpreter while building raises that Python error (nb::python_error);
// no partial result is returned.

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/data_retrieval/connections.h"
#include "graph/data_retrieval/values.h"

namespace mavel::py_out {

namespace nb = nanobind;

// The result of get_connections. A node dict is {"node_id", "type",
// "incoming", "outgoing"}; a direction dict maps connection type -> other
// node's title text -> {"node_id", "connection_properties"[,
// "node_properties"]}. Exactly one group with flattening on (None counts as
// on): the node dicts keyed by node title, after "parent_id", "parent_type",
// "parent_idx" (each when known) and "parent_title" when `parent_info` is
// true. Otherwise one entry per group keyed by its title: {["parent_id",
// "parent_type", "parent_idx",] "connections": {node title: node dict}}.
nb::dict level_connections_to_pydict(const schema::DirGraph& graph,
                                     const std::vector<data_retrieval::LevelConnections>& groups,
                                     std::optional<bool> parent_info,
                                     std::optional<bool> flatten_single_parent,
                                     bool include_node_properties);

// Group title -> list of one tuple per row (get_properties).
nb::dict level_values_to_pydict(const std::vector<data_retrieval::LevelValues>& groups);
// Group title -> list of each row's first value (get_titles).
nb::dict level_single_values_to_pydict(const std::vector<data_retrieval::LevelValues>& groups);
// Group title -> list of the distinct values (unique_values).
nb::dict level_unique_values_to_pydict(const std::vector<data_retrieval::UniqueValues>& groups);
// Key -> value as str, in list order (children_properties_to_list).
nb::dict string_pairs_to_pydict(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace mavel::py_out
