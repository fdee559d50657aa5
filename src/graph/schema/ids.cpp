// Id indexes and the id lookup with numeric re-typing.
//
// An id query stands for an ordered list of candidate keys: the id itself,
// then its numeric re-typings. The answer is the node holding the first
// candidate that some live node of the type holds; among nodes holding the
// same key the later one in the type list wins. The id index answers exactly
// this when it is current; a miss or a stale hit falls back to a scan of the
// type list that applies the same rule, so the index never changes an answer.
// While the index is complete (built by the store and kept by its upkeep) a
// miss is already the scan's answer, so the scan is skipped.

#include <new>

#include "absl/container/inlined_vector.h"
#include "graph/schema/schema.h"

namespace mavel::schema {
namespace {

constexpr int64_t kMaxUniqueId = 4294967295;

using Candidates = absl::InlinedVector<Value, 3>;

Candidates candidate_keys(const Value& id) {
  Candidates keys;
  if (is_unfindable_key(id)) return keys;
  keys.push_back(id);
  switch (id.kind()) {
    case Value::Kind::Float64: {
      int64_t v;
      if (values::float_to_int64_exact(id.as_float64(), &v)) {
        keys.push_back(Value::int64(v));
        if (v >= 0 && v <= kMaxUniqueId) keys.push_back(Value::unique_id(static_cast<uint32_t>(v)));
      }
      break;
    }
    case Value::Kind::Int64: {
      int64_t v = id.as_int64();
      if (v >= 0 && v <= kMaxUniqueId) keys.push_back(Value::unique_id(static_cast<uint32_t>(v)));
      break;
    }
    case Value::Kind::UniqueId:
      keys.push_back(Value::int64(id.as_unique_id()));
      break;
    default:
      break;
  }
  return keys;
}

bool (*g_may_fill_shared)() = nullptr;

}  // namespace

void set_shared_fill_rule(bool (*may_fill)()) { g_may_fill_shared = may_fill; }

bool may_fill_shared_tables() { return g_may_fill_shared == nullptr || g_may_fill_shared(); }

IdIndex DirGraph::fresh_id_index(Symbol node_type) const {
  IdIndex index;
  if (const std::vector<uint32_t>* list = nodes_of_type(node_type)) {
    index.reserve(list->size());
    for (uint32_t i : *list) {
      const NodeData* n = graph_.node(i);
      if (n == nullptr || n->node_type != node_type || is_unfindable_key(n->id)) continue;
      if (!index.assign(n->id, i, graph_)) throw std::bad_alloc();
    }
  }
  index.complete_ = true;
  return index;
}

const IdIndex* DirGraph::id_index_for_reads(Symbol node_type) const {
  auto it = id_indices_.find(node_type);
  if (it != id_indices_.end() && it->second.complete()) return &it->second;
  if (nodes_of_type(node_type) == nullptr || !may_fill_shared_tables()) return nullptr;
  // Made whole aside, then put in: a failed allocation leaves the store as it was.
  IdIndex index = fresh_id_index(node_type);
  if (it != id_indices_.end()) {
    it->second = std::move(index);
    return &it->second;
  }
  return &id_indices_.emplace(node_type, std::move(index)).first->second;
}

std::optional<uint32_t> DirGraph::find_by_title(Symbol node_type, const Value& title,
                                                bool* unique) const {
  static const KeyField kTitle{KeyField::Kind::Title, Symbol()};
  // A reader builds the table into the store only under the rule the id index follows;
  // otherwise the caller scans (reported as a title that is not unique).
  if (!key_lookups_.ready(node_type, std::span(&kTitle, 1)) && !may_fill_shared_tables()) {
    *unique = false;
    return std::nullopt;
  }
  bool shared = false;
  std::optional<uint32_t> hit =
      key_lookups_.find(*this, node_type, std::span(&kTitle, 1), std::span(&title, 1), &shared);
  *unique = !shared;
  return hit;
}

uint32_t DirGraph::type_list_position(uint32_t i) const {
  const NodeData::Locator* n = graph_.locator(i);
  const TypeLists& t = type_lists();
  if (n == nullptr || i >= t.pos.size()) return kNoIndex;
  const std::vector<uint32_t>* list = nodes_of_type(n->node_type);
  const uint32_t pos = t.pos[i];
  return list != nullptr && pos < list->size() && (*list)[pos] == i ? pos : kNoIndex;
}

void DirGraph::build_id_index(std::string_view node_type) {
  const Symbol type(node_type);
  if (!id_indices_.contains(type)) id_indices_.emplace(type, fresh_id_index(type));
}

bool DirGraph::has_id_index(std::string_view node_type) const {
  std::optional<Symbol> type = Symbol::find(node_type);
  return type && id_indices_.contains(*type);
}

void DirGraph::drop_id_index(std::string_view node_type) {
  std::optional<Symbol> type = Symbol::find(node_type);
  if (type) id_indices_.erase(*type);
}

std::optional<uint32_t> DirGraph::lookup_by_id(std::string_view node_type, const Value& id) {
  // A name never interned has no nodes; do not intern it just to build an
  // empty index.
  if (node_type.empty() || !Symbol::find(node_type)) return std::nullopt;
  build_id_index(node_type);
  return lookup_by_id_normalized(node_type, id);
}

std::optional<uint32_t> DirGraph::lookup_by_id_normalized(std::string_view node_type,
                                                          const Value& id) const {
  if (node_type.empty()) return std::nullopt;
  std::optional<Symbol> type = Symbol::find(node_type);
  if (!type) return std::nullopt;
  Candidates keys = candidate_keys(id);
  if (keys.empty()) return std::nullopt;

  auto index = id_indices_.find(*type);
  if (index != id_indices_.end()) {
    bool stale = false;
    for (const Value& key : keys) {
      std::optional<uint32_t> hit = index->second.find(key, graph_);
      if (!hit) continue;
      if (graph_.node(*hit)->node_type == *type) return hit;
      stale = true;  // a node of another type: trust the scan
      break;
    }
    if (!stale && index->second.complete()) return std::nullopt;
  }

  const std::vector<uint32_t>* list = nodes_of_type(*type);
  if (list == nullptr) return std::nullopt;
  size_t best_rank = keys.size();
  std::optional<uint32_t> best;
  for (size_t j = list->size(); j-- > 0;) {
    uint32_t i = (*list)[j];
    const NodeData* n = graph_.node(i);
    if (n == nullptr || n->node_type != *type) continue;
    for (size_t r = 0; r < best_rank; ++r) {
      if (n->id == keys[r]) {
        best_rank = r;
        best = i;
        break;
      }
    }
    if (best_rank == 0) break;
  }
  return best;
}

}  // namespace mavel::schema
