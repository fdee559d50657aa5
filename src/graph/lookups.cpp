#include "graph/lookups.h"

namespace lookups {
namespace {

constexpr int64_t kMaxUniqueId = 4294967295;

bool is_nan(const Value& v) { return schema::is_unfindable_key(v); }

// Files `key` -> `index` unless a higher index already holds an equal key.
void insert_highest(ValueIndexMap& map, const Value& key, uint32_t index) {
  if (is_nan(key)) return;
  auto [it, inserted] = map.try_emplace(key, index);
  if (!inserted && it->second < index) it->second = index;
}

// Walks the type's nodes. Fed from the type list rather than every slot;
// the highest-index rule makes the result independent of the list's order.
template <typename F>
void for_each_node_of_type(const schema::DirGraph& graph, interner::Symbol type, F&& f) {
  const std::vector<uint32_t>* list = graph.nodes_of_type(type);
  if (list == nullptr) return;
  for (uint32_t i : *list) {
    const schema::NodeData* n = graph.node(i);
    if (n != nullptr && n->node_type == type) f(i, *n);
  }
}

}  // namespace

std::optional<uint32_t> probe_with_type_fallback(const ValueIndexMap& map, const Value& id) {
  if (map.empty() || is_nan(id)) return std::nullopt;
  auto it = map.find(id);
  if (it != map.end()) return it->second;
  if (id.kind() == Value::Kind::Int64) {
    int64_t v = id.as_int64();
    if (v >= 0 && v <= kMaxUniqueId) {
      it = map.find(Value::unique_id(static_cast<uint32_t>(v)));
      if (it != map.end()) return it->second;
    }
  } else if (id.kind() == Value::Kind::UniqueId) {
    it = map.find(Value::int64(id.as_unique_id()));
    if (it != map.end()) return it->second;
  }
  return std::nullopt;
}

util::Result<TypeLookup> TypeLookup::create(const schema::DirGraph& graph,
                                            std::string node_type) {
  if (node_type.empty()) return util::make_error("Node type cannot be empty");
  TypeLookup lookup;
  if (std::optional<interner::Symbol> type = interner::Symbol::find(node_type)) {
    if (const std::vector<uint32_t>* list = graph.nodes_of_type(*type)) {
      lookup.uid_to_index.reserve(list->size());
      lookup.title_to_index.reserve(list->size());
    }
    for_each_node_of_type(graph, *type, [&](uint32_t i, const schema::NodeData& n) {
      insert_highest(lookup.uid_to_index, n.id, i);
      insert_highest(lookup.title_to_index, n.title, i);
    });
  }
  lookup.node_type = std::move(node_type);
  return lookup;
}

std::optional<uint32_t> TypeLookup::check_title(const Value& title) const {
  if (is_nan(title)) return std::nullopt;
  auto it = title_to_index.find(title);
  if (it == title_to_index.end()) return std::nullopt;
  return it->second;
}

void TypeLookup::insert(const Value& id, const Value& title, uint32_t index) {
  insert_highest(uid_to_index, id, index);
  insert_highest(title_to_index, title, index);
}

util::Result<CombinedTypeLookup> CombinedTypeLookup::create(const schema::DirGraph& graph,
                                                            std::string source_type,
                                                            std::string target_type) {
  if (source_type.empty() || target_type.empty()) {
    return util::make_error("Node types cannot be empty");
  }
  CombinedTypeLookup lookup;
  lookup.same_type = source_type == target_type;
  if (std::optional<interner::Symbol> s = interner::Symbol::find(source_type)) {
    for_each_node_of_type(graph, *s, [&](uint32_t i, const schema::NodeData& n) {
      insert_highest(lookup.source_uid_to_index, n.id, i);
    });
  }
  if (!lookup.same_type) {
    lookup.target_uid_to_index.emplace();
    if (std::optional<interner::Symbol> t = interner::Symbol::find(target_type)) {
      for_each_node_of_type(graph, *t, [&](uint32_t i, const schema::NodeData& n) {
        insert_highest(*lookup.target_uid_to_index, n.id, i);
      });
    }
  }
  lookup.source_type = std::move(source_type);
  lookup.target_type = std::move(target_type);
  return lookup;
}

}  // namespace lookups
