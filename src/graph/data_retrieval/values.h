#pragma once
// Field values of a selection's nodes, per parent group: the rows of
// get_titles and get_properties, and the distinct values of unique_values.
//
// A fresh level (one that no call has narrowed) reads as no node here,
// unlike node retrieval. Groups come in retrieval order (the parentless
// group first, then by ascending parent index). The values point into the
// store they were read from and stay valid until that store changes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/values/values.h"
#include "graph/schema/schema.h"
#include "graph/schema/selection.h"

namespace mavel::data_retrieval {

// The rows of one group: `width` values per taken node, in the order the
// names were asked for; nullptr where the node lacks the field or is not
// live (read as null).
struct LevelValues {
  // "Root" for a group without parent, the parent's String title, or
  // "Unknown" (a parent that is not live or has no String title).
  std::string parent_title;
  size_t width = 0;
  size_t rows = 0;
  // Row r holds values[r * width] to values[r * width + width - 1]; empty where the node
  // lacks the field.
  std::vector<schema::PropRef> values;
};

// The distinct values of one group.
struct UniqueValues {
  // As for LevelValues, or "All" for the one group of an ungrouped call.
  std::string parent_title;
  // Distinct by Value equality (Int64 1 and UniqueId 1 are two values; every
  // NaN is a value of its own), in the order first met.
  std::vector<values::Value> values;
  // The group's parent; absent for "Root" and "All".
  std::optional<uint32_t> parent_idx;
  // The parent was removed after the group was made: its slot's node, if
  // any, is not the parent and receives nothing.
  bool parent_removed = false;
};

// Per group of the level (`level_index`, or the last one; past the last,
// nothing): the members, kept only when listed in `indices` (when given),
// then the first `max_nodes`; members that are not live stay and count
// against the limit. Field names: "id", "title", else a property.
std::vector<LevelValues> get_property_values(const schema::DirGraph& graph,
                                             const schema::CurrentSelection& selection,
                                             std::optional<size_t> level_index,
                                             std::span<const std::string> properties,
                                             std::optional<std::span<const uint32_t>> indices,
                                             std::optional<size_t> max_nodes);

// The distinct values of field `property` among the live members of each
// group (filtered by `indices` when given), or, with `group_by_parent`
// false, of the whole level as one group "All" (present also for a level
// without groups). A missing field adds nothing; a stored Null adds Null.
std::vector<UniqueValues> get_unique_values(const schema::DirGraph& graph,
                                            const schema::CurrentSelection& selection,
                                            std::string_view property,
                                            std::optional<size_t> level_index, bool group_by_parent,
                                            std::optional<std::span<const uint32_t>> indices);

// The title text of a group: "Root" without parent, the parent's String
// title, else "Unknown" (also for a parent removed since).
std::string group_title(const schema::DirGraph& graph, const schema::GroupView& group);

}  // namespace mavel::data_retrieval
