/*
 * Builds the text of get_schema_string and get_selection_string and the figures of graph_info,
 * reading a store and a selection without changing them. Schema text walks node-type metadata,
 * then connection-type metadata, each through sorted_by_key so map order never reaches the output,
 * and append_properties adds the sorted property lines. Selection text goes level by level:
 * append_level writes each operation through operation_line, then sorts a copy of the groups with
 * parent_order and passes each to append_group, which writes a parent line and a children line
 * capped at kShownChildren. graph_info only reads counts and the sizes of the index maps.
 */
#include "graph/debugging.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mavel::debugging {
namespace {

using schema::CurrentSelection;
using schema::DirGraph;
using schema::SelectionLevel;
using schema::SelectionOperation;

// Children shown in full up to this many; longer groups show this many.
constexpr size_t kShownChildren = 5;

// Collects pointers to the entries, not copies, so the result is valid only while `map` is
// unchanged; sorting compares keys with <, which for the test's string keys puts "B" before "b".
template <typename Map>
std::vector<const typename Map::value_type*> sorted_by_key(const Map& map) {
  std::vector<const typename Map::value_type*> out;
  out.reserve(map.size());
  for (const auto& entry : map) out.push_back(&entry);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return out;
}

void append_properties(const schema::TypeNameMap& types, std::string& out) {
  if (types.empty()) return;
  out += "    Properties:\n";
  for (const auto* entry : sorted_by_key(types)) {
    fmt::format_to(std::back_inserter(out), "      - {}: {}\n", entry->first, entry->second);
  }
}

std::string operation_line(const SelectionOperation& op) {
  std::vector<std::string> items;
  // Each condition reads as field=debug text, e.g. age=GreaterThan(Int64(30)), joined with ", " in
  // field-name order.
  if (const auto* filter = std::get_if<schema::FilterOperation>(&op)) {
    for (const auto* entry : sorted_by_key(filter->conditions)) {
      items.push_back(entry->first + "=" + entry->second.debug_text());
    }
    return fmt::format("        Filter: {}\n", fmt::join(items, ", "));
  }
  if (const auto* sort = std::get_if<schema::SortOperation>(&op)) {
    for (const auto& [field, ascending] : sort->fields) {
      // Ascending fields get an up arrow and descending fields a down arrow, e.g. "age ↑, name ↓".
      items.push_back(field + (ascending ? " \u2191" : " \u2193"));
    }
    return fmt::format("        Sort: {}\n", fmt::join(items, ", "));
  }
  if (const auto* traverse = std::get_if<schema::TraverseOperation>(&op)) {
    items.push_back("type=" + traverse->connection_type);
    // Direction and max are left out when absent, so a bare traverse reads "Traverse: type=LIVES".
    if (traverse->direction) items.push_back("dir=" + *traverse->direction);
    if (traverse->max_nodes) items.push_back(fmt::format("max={}", *traverse->max_nodes));
    return fmt::format("        Traverse: {}\n", fmt::join(items, ", "));
  }
  // Reached only after the three get_if checks fail; std::get then expects the CustomOperation
  // alternative.
  return fmt::format("        Custom: {}\n", std::get<schema::CustomOperation>(op).text);
}

void append_group(const DirGraph& store, const schema::GroupView& group, std::string& out) {
  auto it = std::back_inserter(out);
  const std::optional<uint32_t>& parent = group.parent;
  const std::span<const uint32_t> children = group.nodes;
  if (!parent) {
    out += "        Root Selection\n";
  } else if (const schema::NodeData* node = schema::group_parent(store, group)) {
    // String titles appear as their text; other kinds use debug_text, e.g. Int64(7).
    std::string title =
        node->title.is_string() ? std::string(node->title.as_string()) : node->title.debug_text();
    fmt::format_to(it, "        Parent [{}]: {} - {}\n", *parent, node->node_type.view(), title);
  }
  if (children.empty()) return;
  // The type is read from the first child only; if that node is not live, the type is empty and
  // the line reads "Children: 1 : [7]".
  const schema::NodeData* first = store.node(children.front());
  std::string type = first != nullptr ? fmt::format("({})", first->node_type.view()) : "";
  // With 6 children, shown is 5 and the else branch writes "6 (Person), e.g. [0, 1, 2, 3, 4,
  // ...]"; exactly 5 still takes the full form.
  const size_t shown = std::min(children.size(), kShownChildren);
  std::string list = fmt::format(
      "{}", fmt::join(children.begin(), children.begin() + static_cast<ptrdiff_t>(shown), ", "));
  if (children.size() <= kShownChildren) {
    fmt::format_to(it, "            Children: {} {}: [{}]\n", children.size(), type, list);
  } else {
    fmt::format_to(it, "            Children: {} {}, e.g. [{}, ...]\n", children.size(), type,
                   list);
  }
}

void append_level(const DirGraph& store, size_t n, const SelectionLevel& level, std::string& out) {
  fmt::format_to(std::back_inserter(out), "\nLevel {}:\n", n);
  if (!level.operations.empty()) {
    out += "    Operations:\n";
    for (const SelectionOperation& op : level.operations) out += operation_line(op);
  }
  out += "    Selections:\n";
  // Groups in a fixed order: the parentless group, then by parent index.
  std::vector<schema::GroupView> groups(level.selections.begin(), level.selections.end());
  // The groups are sorted on a copy because `level` is const.
  std::sort(groups.begin(), groups.end(), schema::parent_order);
  for (const schema::GroupView& group : groups) append_group(store, group, out);
}

}  // namespace

std::string get_schema_string(const DirGraph& store) {
  std::string out = "Graph Schema:\n";
  auto it = std::back_inserter(out);
  for (const auto* entry : sorted_by_key(store.node_type_metadata())) {
    fmt::format_to(it, "  Node Type: {}\n", entry->first);
    append_properties(entry->second, out);
    out += '\n';
  }
  for (const auto* entry : sorted_by_key(store.connection_type_metadata())) {
    const schema::ConnectionTypeInfo& info = entry->second;
    fmt::format_to(it, "  Connection Type: {} ({} -> {})\n", entry->first, info.source_type,
                   info.target_type);
    append_properties(info.property_types, out);
    out += '\n';
  }
  // Only when both metadata maps are empty; one connection type alone already suppresses this
  // line.
  if (store.node_type_metadata().empty() && store.connection_type_metadata().empty()) {
    out += "  No schema metadata found.\n";
  }
  return out;
}

std::string get_selection_string(const DirGraph& store, const CurrentSelection& selection) {
  std::string out = "Selection State:\n";
  // An empty levels vector differs from a fresh selection, which prints "Level 0:" with no groups.
  if (selection.levels.empty()) {
    out += "    No active selections\n";
    return out;
  }
  for (size_t n = 0; n < selection.levels.size(); ++n) {
    append_level(store, n, selection.levels[n], out);
  }
  return out;
}

GraphInfo graph_info(const schema::DirGraph& store) {
  GraphInfo info;
  info.node_count = store.node_count();
  info.node_capacity = store.node_bound();
  // This relies on node_count never exceeding node_bound, since the subtraction is unsigned; e.g.
  // bound 9 and count 8 give 1 tombstone and a ratio of 1/9.
  info.node_tombstones = info.node_capacity - info.node_count;
  info.edge_count = store.edge_count();
  info.fragmentation_ratio = info.node_capacity == 0 ? 0.0
                                                     : static_cast<double>(info.node_tombstones) /
                                                           static_cast<double>(info.node_capacity);
  info.type_count = store.type_indices().size();
  // Sums the indexed properties of every type, not the number of types.
  for (const auto& [type, by_property] : store.property_indices()) {
    info.property_index_count += by_property.size();
  }
  for (const auto& [type, by_properties] : store.composite_indices()) {
    info.composite_index_count += by_properties.size();
  }
  return info;
}

}  // namespace mavel::debugging
