// Children property lists: one joined text of a field per parent group.

#include <utility>

#include "fmt/format.h"
#include "graph/data_retrieval/data_retrieval.h"
#include "graph/traversal_methods/traversal_methods.h"
#include "util/text_scan.h"

namespace mavel::traversal_methods {

using schema::NodeData;
using values::Value;

std::string value_list_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::UniqueId:
      return fmt::format("{}", value.as_unique_id());
    case Value::Kind::Int64:
      return fmt::format("{}", value.as_int64());
    case Value::Kind::Float64:
      return values::float_display_text(value.as_float64());
    case Value::Kind::String:
      return std::string(value.as_string());
    case Value::Kind::Boolean:
      return value.as_bool() ? "true" : "false";
    case Value::Kind::DateTime:
      return values::format_date(value.as_date());
    case Value::Kind::Null:
      return "null";
  }
  // Reached only if kind() holds a value outside the listed enumerators; such a value prints like
  // Null.
  return "null";
}

std::vector<ChildPropertyGroup> get_children_properties(const schema::DirGraph& graph,
                                                        const schema::CurrentSelection& selection,
                                                        std::string_view field) {
  std::vector<ChildPropertyGroup> out;
  const schema::SelectionLevel* level = selection.last_level();
  // No last level, or any scope but Groups, gives an empty list rather than an error.
  if (level == nullptr || level->scope(schema::FreshLevel::Nothing) != schema::LevelScope::Groups) {
    return out;
  }
  for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(*level)) {
    // A parentless group has no parent to list its texts under, so it is skipped.
    if (!g.parent) continue;
    ChildPropertyGroup group;
    group.parent_idx = *g.parent;
    group.parent_removed = g.parent_removed;
    const NodeData* parent = schema::group_parent(graph, g);
    // For example, parent index 12 without a String title, or not found by group_parent, is listed
    // as node_12.
    group.parent_title = parent != nullptr && parent->title.is_string()
                             ? std::string(parent->title.as_string())
                             : fmt::format("node_{}", *g.parent);
    // Nodes not found in the graph and nodes without the field add nothing, so values can be
    // shorter than the group, down to empty, yet the group is still pushed.
    for (uint32_t i : g.nodes) {
      const NodeData* node = graph.node(i);
      if (node == nullptr) continue;
      if (schema::PropRef v = graph.field(*node, field))
        group.values.push_back(value_list_text(*v));
    }
    out.push_back(std::move(group));
  }
  return out;
}

std::string format_property_list(std::span<const std::string> values,
                                 std::optional<size_t> max_length) {
  std::string joined;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += values[i];
  }
  if (!max_length || joined.size() <= *max_length) return joined;
  // For "a, b, c" (7 bytes) with max_length 6, keep is 3 and the result is "a, ..."; any
  // max_length under 3 keeps nothing and gives just "...".
  size_t keep = *max_length < 3 ? 0 : *max_length - 3;
  // Never cut inside a UTF-8 sequence.
  joined.resize(text_scan::utf8_floor(joined, keep));
  joined += "...";
  return joined;
}

}  // namespace mavel::traversal_methods
