// Field-value lookups kept current by the store (see key_lookup.h).

#include "graph/schema/key_lookup.h"

#include <algorithm>

#include "graph/schema/schema.h"
#include "util/work_count.h"

namespace mavel::schema {
namespace {

// NaN is detected by comparing a value with itself. key_of rejects any node holding one, so no NaN
// key reaches a table.
bool is_nan(const Value& v) {
  return v.kind() == Value::Kind::Float64 && v.as_float64() != v.as_float64();
}

// Title reads the title field. Id reads the property named by field.name, falling back to the
// node's id. Property reads only the named property, and a missing one yields an empty PropRef.
PropRef field_of(const DirGraph& graph, const NodeData& node, const KeyField& field) {
  switch (field.kind) {
    case KeyField::Kind::Title:
      return PropRef(&node.title);
    case KeyField::Kind::Id: {
      PropRef p = graph.props(node).get(field.name);
      return p ? p : PropRef(&node.id);
    }
    case KeyField::Kind::Property:
      break;
  }
  return graph.props(node).get(field.name);
}

}  // namespace

// Fills `out` with one value per field, in field order. It returns false at the first missing or
// NaN field and leaves a partial `out`, which callers then ignore. Example: fields (Property a,
// Title) on a node with a = 1 and title "T" give {1, "T"}.
bool KeyLookups::key_of(const DirGraph& graph, const NodeData& node,
                        std::span<const KeyField> fields, Key& out) {
  out.clear();
  for (const KeyField& field : fields) {
    PropRef v = field_of(graph, node, field);
    if (!v || is_nan(*v)) return false;
    out.push_back(*v);
  }
  return true;
}

// Rebuilds from scratch. `current` is cleared before filling, so a pass cut short leaves the table
// marked for another build.
void KeyLookups::build(const DirGraph& graph, Table& table) {
  table.first.clear();
  table.current = false;
  table.shared_keys = false;
  const std::vector<uint32_t>* list = graph.nodes_of_type(table.type);
  // A type with no type list gets an empty table that counts as current.
  if (list == nullptr) {
    table.current = true;
    return;
  }
  Key key;
  for (uint32_t i : *list) {
    const NodeData* n = graph.node(i);
    // Dead slots and nodes now of another type are skipped.
    if (n == nullptr || n->node_type != table.type) continue;
    ++testing::work().key_lookup_rows;
    // The first one wins.
    if (key_of(graph, *n, table.fields, key) && !table.first.try_emplace(key, i).second) {
      table.shared_keys = true;
    }
  }
  // Only a whole pass makes the table current: one cut short by a failed allocation is
  // built again on its next use.
  table.current = true;
}

// A table matches on type and on the exact field list, order included. A miss adds a new table,
// dropping the oldest one at the front once there are 8.
std::optional<uint32_t> KeyLookups::find(const DirGraph& graph, interner::Symbol type,
                                         std::span<const KeyField> fields,
                                         std::span<const Value> key, bool* shared) {
  auto it = std::find_if(tables_.begin(), tables_.end(), [&](const Table& t) {
    return t.type == type &&
           std::equal(t.fields.begin(), t.fields.end(), fields.begin(), fields.end());
  });
  if (it == tables_.end()) {
    if (tables_.size() >= kMaxTables) tables_.erase(tables_.begin());
    Table fresh;
    fresh.type = type;
    fresh.fields.assign(fields.begin(), fields.end());
    fresh.reads_title = std::any_of(fields.begin(), fields.end(), [](const KeyField& f) {
      return f.kind == KeyField::Kind::Title;
    });
    tables_.push_back(std::move(fresh));
    it = tables_.end() - 1;
  }
  // The table is built lazily here, so `shared` below reflects the built table.
  if (!it->current) build(graph, *it);
  if (shared != nullptr) *shared = it->shared_keys;
  // The span is copied into a Key because the map is keyed by vectors.
  auto hit = it->first.find(Key(key.begin(), key.end()));
  if (hit == it->first.end()) return std::nullopt;
  return hit->second;
}

// A table that exists but is not current reports false, since find() would rebuild it.
bool KeyLookups::ready(interner::Symbol type, std::span<const KeyField> fields) const {
  return std::any_of(tables_.begin(), tables_.end(), [&](const Table& t) {
    return t.current && t.type == type &&
           std::equal(t.fields.begin(), t.fields.end(), fields.begin(), fields.end());
  });
}

// Only current tables are updated; the others rebuild on next use anyway. The new node is last in
// its type list, so try_emplace leaves an earlier holder first.
void KeyLookups::on_added(const DirGraph& graph, uint32_t i, const NodeData& node) {
  Key key;
  for (Table& t : tables_) {
    if (!t.current || t.type != node.node_type) continue;
    // Last in its type list: an earlier node holding the key stays first.
    if (key_of(graph, node, t.fields, key) && !t.first.try_emplace(key, i).second)
      t.shared_keys = true;
  }
}

// A table changes only when the removed node was the first holder of its key.
void KeyLookups::on_removed(const DirGraph& graph, uint32_t i, const NodeData& node) {
  Key key;
  for (Table& t : tables_) {
    if (!t.current || t.type != node.node_type || !key_of(graph, node, t.fields, key)) continue;
    auto hit = t.first.find(key);
    if (hit == t.first.end() || hit->second != i) continue;
    // Another node may hold the key too: only a rebuild knows the next first one.
    if (t.shared_keys) {
      t.current = false;
    } else {
      t.first.erase(hit);
    }
  }
}

// A title write (no property) invalidates tables that read the title. A property write invalidates
// tables with a non-title field of that name, including Id fields, since those read that property.
void KeyLookups::on_field_write(interner::Symbol type, std::optional<interner::Symbol> property) {
  for (Table& t : tables_) {
    if (!t.current || t.type != type) continue;
    if (!property) {
      if (t.reads_title) t.current = false;
      continue;
    }
    for (const KeyField& f : t.fields) {
      if (f.kind != KeyField::Kind::Title && f.name == *property) t.current = false;
    }
  }
}

// Every table of the type is marked for rebuild, whether current or not.
void KeyLookups::on_type_write(interner::Symbol type) {
  for (Table& t : tables_) {
    if (t.type == type) t.current = false;
  }
}

}  // namespace mavel::schema
