// Field values of a selection's nodes, per parent group.

#include "graph/data_retrieval/values.h"

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "graph/data_retrieval/data_retrieval.h"
#include "graph/filtering_methods/prefetch.h"
#include "util/safe_growth.h"

namespace mavel::data_retrieval {

using schema::DirGraph;
using schema::NodeData;
using values::Value;

namespace {

// A field name resolved once per call: names that were never interned can
// be no node's property, so they are answered without a lookup per node.
class Field {
 public:
  explicit Field(std::string_view name) {
    if (name == "id") {
      kind_ = Kind::kId;
    } else if (name == "title") {
      kind_ = Kind::kTitle;
    } else if (std::optional<interner::Symbol> s = interner::Symbol::find(name)) {
      kind_ = Kind::kProperty;
      property_ = *s;
    }
  }
  // Whether the field is read from the node's slot; the others need only its locator.
  bool reads_slot() const { return kind_ == Kind::kId || kind_ == Kind::kTitle; }
  // The node's value of the field, or nothing.
  schema::PropRef of(const DirGraph& graph, const NodeData& node) const {
    switch (kind_) {
      case Kind::kId:
        return schema::PropRef(&node.id);
      case Kind::kTitle:
        return schema::PropRef(&node.title);
      case Kind::kProperty:
        return property_of(graph.props(node));
      case Kind::kMissing:
        return {};
    }
    return {};
  }
  // A property field's value at a node's locator.
  schema::PropRef of(const DirGraph& graph, const NodeData::Locator& at) const {
    return kind_ == Kind::kProperty ? property_of(graph.props(at)) : schema::PropRef();
  }

 private:
  // Nodes of one type come in runs: the column is found by name once per
  // run, not once per node. The store does not change during a call.
  schema::PropRef property_of(const schema::NodeProps& props) const {
    const schema::NodeColumns* table = props.table();
    if (table == nullptr) return {};
    if (table != table_) {
      const int32_t c = table->column_of(property_);
      table_ = table;
      column_ = c < 0 ? nullptr : &table->column(static_cast<uint32_t>(c));
    }
    return column_ == nullptr ? schema::PropRef() : column_->get(props.row());
  }

  enum class Kind { kId, kTitle, kProperty, kMissing };
  Kind kind_ = Kind::kMissing;
  interner::Symbol property_;
  mutable const schema::NodeColumns* table_ = nullptr;
  mutable const schema::Column* column_ = nullptr;
};

// The listed node indices, for membership tests.
class IndexFilter {
 public:
  explicit IndexFilter(std::optional<std::span<const uint32_t>> indices) {
    if (!indices) return;
    active_ = true;
    listed_.insert(indices->begin(), indices->end());
  }
  bool keeps(uint32_t node) const { return !active_ || listed_.contains(node); }

 private:
  bool active_ = false;
  absl::flat_hash_set<uint32_t> listed_;
};

// The level a call reads, or nullptr for none (no level, or an index past
// the last). A level that no call has narrowed holds no group, so it yields
// nothing to these readers.
const schema::SelectionLevel* chosen_level(const schema::CurrentSelection& selection,
                                           std::optional<size_t> level_index) {
  const size_t at =
      level_index.value_or(selection.levels.empty() ? 0 : selection.levels.size() - 1);
  return at < selection.levels.size() ? &selection.levels[at] : nullptr;
}

// Appends a row of field values per listed node (up to `limit` rows) to `group`.
// The rows keep references into the store (valid until it changes, as the header says).
template <typename WalkT>
void read_rows(const DirGraph& graph, std::span<const uint32_t> nodes,
               const std::vector<Field>& fields, const IndexFilter& filter, size_t limit,
               LevelValues& group) {
  WalkT walk(graph, nodes);
  for (size_t p = 0; p < nodes.size() && group.rows < limit; ++p) {
    const auto* item = walk.at(p);
    if (!filter.keeps(nodes[p])) continue;
    ++group.rows;
    for (const Field& f : fields)
      group.values.push_back(item ? f.of(graph, *item) : schema::PropRef());
  }
}

}  // namespace

std::string group_title(const DirGraph& graph, const GroupRef& group) {
  if (!group.parent) return "Root";
  const NodeData* node = schema::group_parent(graph, group);
  if (node == nullptr || !node->title.is_string()) return "Unknown";
  return std::string(node->title.as_string());
}

std::vector<LevelValues> get_property_values(const DirGraph& graph,
                                             const schema::CurrentSelection& selection,
                                             std::optional<size_t> level_index,
                                             std::span<const std::string> properties,
                                             std::optional<std::span<const uint32_t>> indices,
                                             std::optional<size_t> max_nodes) {
  std::vector<LevelValues> out;
  const schema::SelectionLevel* level = chosen_level(selection, level_index);
  if (level == nullptr || level->scope(schema::FreshLevel::Nothing) != schema::LevelScope::Groups) {
    return out;
  }
  std::vector<Field> fields;
  fields.reserve(properties.size());
  for (const std::string& name : properties) fields.emplace_back(name);
  const IndexFilter filter(indices);
  const size_t limit = max_nodes.value_or(SIZE_MAX);
  const bool slots =
      std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.reads_slot(); });
  for (const GroupRef& g : ordered_groups(*level)) {
    LevelValues group;
    group.parent_title = group_title(graph, g);
    group.width = fields.size();
    group.values.reserve(std::min(limit, g.nodes.size()) * fields.size());
    // The listed nodes lie scattered in the store: the walk requests their slots (or,
    // when every field is a property, only their locators) some nodes ahead.
    if (slots) {
      read_rows<filtering_methods::SlotWalk>(graph, g.nodes, fields, filter, limit, group);
    } else {
      read_rows<filtering_methods::LocatorWalk>(graph, g.nodes, fields, filter, limit, group);
    }
    out.push_back(std::move(group));
  }
  return out;
}

namespace {

// Collects distinct values in the order first met.
class DistinctValues {
 public:
  void add(const Value& v) {
    if (seen_.insert(v).second) order_.push_back(v);
  }
  std::vector<Value> take() { return std::move(order_); }

 private:
  util::SafeHashSet<Value> seen_;  // grows safely: a failed growth leaves it whole
  std::vector<Value> order_;
};

void add_members(const DirGraph& graph, std::span<const uint32_t> members, const Field& field,
                 const IndexFilter& filter, DistinctValues& into) {
  for (uint32_t i : members) {
    if (!filter.keeps(i)) continue;
    const NodeData* node = graph.node(i);
    if (node == nullptr) continue;
    if (const schema::PropRef v = field.of(graph, *node)) into.add(*v);
  }
}

}  // namespace

std::vector<UniqueValues> get_unique_values(const DirGraph& graph,
                                            const schema::CurrentSelection& selection,
                                            std::string_view property,
                                            std::optional<size_t> level_index, bool group_by_parent,
                                            std::optional<std::span<const uint32_t>> indices) {
  std::vector<UniqueValues> out;
  const schema::SelectionLevel* level = chosen_level(selection, level_index);
  if (level == nullptr) return out;
  std::vector<GroupRef> groups;
  if (level->scope(schema::FreshLevel::Nothing) == schema::LevelScope::Groups) {
    groups = ordered_groups(*level);
  }
  const Field field(property);
  const IndexFilter filter(indices);
  if (!group_by_parent) {
    DistinctValues all;
    for (const GroupRef& g : groups) add_members(graph, g.nodes, field, filter, all);
    out.push_back(UniqueValues{"All", all.take(), std::nullopt});
    return out;
  }
  for (const GroupRef& g : groups) {
    DistinctValues distinct;
    add_members(graph, g.nodes, field, filter, distinct);
    out.push_back(UniqueValues{group_title(graph, g), distinct.take(), g.parent, g.parent_removed});
  }
  return out;
}

}  // namespace mavel::data_retrieval
