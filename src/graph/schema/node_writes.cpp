// Property writes of one node: the row's column edit and the index filings it changes are
// readied before either is made, so a failed allocation leaves the node and every index as
// they were, and a write that goes through changes them together.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "graph/schema/schema.h"

namespace mavel::schema {

struct DirGraph::NodeFilings {
  struct Single {
    PropertyIndex* index;
    std::optional<Value> old;  // the value the node is filed under now
    const Value* now;          // its value after the write (nullptr: none)
    PropertyIndex::Filing filing;
  };
  struct Composite {
    CompositeIndex* index;
    CompositeIndex::Filing filing;
  };
  std::vector<Single> singles;
  std::vector<Composite> composites;
};

void DirGraph::ready_node_filings(Symbol type, uint32_t node, std::span<const Symbol> touched,
                                  AfterWrite after, NodeFilings& out) {
  const NodeProps before = props(*graph_.node(node));
  if (bulk_) {
    // The bulk upkeep files every noted node again at its end, from the values it holds
    // then: a node noted for a write that fails costs that refiling and nothing else.
    for (Symbol p : touched) {
      PropRef old = before.get(p);
      bulk_->note(type, node, p, old.get());
    }
    return;
  }
  if (auto pi = property_indices_.find(type); pi != property_indices_.end()) {
    out.singles.reserve(pi->second.size());
    for (auto& [prop, index] : pi->second) {
      const std::optional<const Value*> now = after(prop);
      if (!now) continue;
      PropRef old = before.get(prop);
      if (!old && *now == nullptr) continue;
      NodeFilings::Single& s = out.singles.emplace_back(
          NodeFilings::Single{&index, old ? std::optional<Value>(*old) : std::nullopt, *now, {}});
      s.filing = index.ready_refile(s.old ? &*s.old : nullptr, s.now);
    }
  }
  auto ci = composite_indices_.find(type);
  if (ci == composite_indices_.end()) return;
  out.composites.reserve(ci->second.size());
  for (auto& [names, index] : ci->second) {
    if (std::none_of(names.begin(), names.end(), [&](Symbol p) { return after(p).has_value(); })) {
      continue;
    }
    CompositeValue key;
    key.reserve(names.size());
    for (Symbol p : names) {
      if (std::optional<const Value*> now = after(p)) {
        key.push_back(*now != nullptr ? **now : Value::null());
      } else {
        PropRef v = before.get(p);
        key.push_back(v ? *v : Value::null());
      }
    }
    out.composites.push_back({&index, index.ready_refile(node, all_null(key) ? nullptr : &key)});
  }
}

void DirGraph::commit_node_filings(NodeFilings& filings, uint32_t node) {
  for (NodeFilings::Single& s : filings.singles) {
    s.index->commit_refile(s.filing, s.old ? &*s.old : nullptr, s.now, node);
  }
  for (NodeFilings::Composite& c : filings.composites) c.index->commit_refile(c.filing, node);
}

void DirGraph::edit_node(uint32_t i, std::span<const Symbol> names, bool replace,
                         absl::FunctionRef<std::optional<Value::Kind>(size_t)> kind_of,
                         std::span<const Symbol> touched, AfterWrite after,
                         absl::FunctionRef<Value&(size_t)> value_at) {
  const NodeData* n = graph_.node(i);
  const Symbol type = n->node_type;
  NodeColumns& table = node_tables_.own(type);
  NodeColumns::RowEdit edit;
  table.ready_edit(n->row, names, kind_of, replace, edit);
  NodeFilings filings;
  if (has_indexes_for_type(type)) ready_node_filings(type, i, touched, after, filings);
  // From here on nothing allocates. The filings read the new values before the edit moves
  // them into the columns.
  commit_node_filings(filings, i);
  table.apply_edit(n->row, edit, value_at);
}

bool DirGraph::set_node_property(uint32_t i, Symbol property, Value value) {
  const NodeData* n = graph_.node(i);
  if (n == nullptr) return false;
  const Symbol type = n->node_type;
  key_lookups_.on_field_write(type, property);
  if (!indexes_property(type, property)) {
    // A failed allocation leaves the column as it was.
    node_tables_.own(type).set(n->row, property, std::move(value));
    return true;
  }
  const Value::Kind kind = value.kind();
  edit_node(
      i, std::span(&property, 1), false, [&](size_t) { return std::optional(kind); },
      std::span(&property, 1),
      [&](Symbol p) { return p == property ? std::optional<const Value*>(&value) : std::nullopt; },
      [&](size_t) -> Value& { return value; });
  return true;
}

std::optional<Value> DirGraph::remove_node_property(uint32_t i, std::string_view property) {
  const NodeData* n = graph_.node(i);
  if (n == nullptr) return std::nullopt;
  std::optional<Symbol> prop = Symbol::find(property);
  if (!prop) return std::nullopt;
  PropRef held = props(*n).get(*prop);
  if (!held) return std::nullopt;
  const Symbol type = n->node_type;
  key_lookups_.on_field_write(type, *prop);
  // A lone take allocates only the table's own copies, before it changes anything.
  if (!indexes_property(type, *prop)) return node_tables_.own(type).take(n->row, *prop);
  std::optional<Value> old(*held);
  const Symbol name = *prop;
  Value unused;
  edit_node(
      i, std::span(&name, 1), false, [](size_t) { return std::optional<Value::Kind>(); },
      std::span(&name, 1),
      [&](Symbol p) { return p == name ? std::optional<const Value*>(nullptr) : std::nullopt; },
      [&](size_t) -> Value& { return unused; });
  return old;
}

bool DirGraph::write_node_properties(uint32_t i, PropertyMap& given, PropertyWrite mode) {
  const NodeData* n = graph_.node(i);
  if (n == nullptr) return false;
  const Symbol type = n->node_type;
  if (mode == PropertyWrite::ReplaceAll) {
    key_lookups_.on_type_write(type);
  } else {
    for (size_t k = 0; k < given.size(); ++k) key_lookups_.on_field_write(type, given.symbol_at(k));
  }
  const NodeProps before = props(*n);
  // The names written (AddMissing: those the node lacks) and where their values sit in
  // `given`.
  // Inline for the usual few names: a load updates node after node through here.
  absl::InlinedVector<Symbol, 8> names;
  absl::InlinedVector<uint32_t, 8> at;
  names.reserve(given.size());
  at.reserve(given.size());
  for (size_t k = 0; k < given.size(); ++k) {
    const Symbol key = given.symbol_at(k);
    if (mode == PropertyWrite::AddMissing && before.contains(key)) continue;
    names.push_back(key);
    at.push_back(static_cast<uint32_t>(k));
  }
  const bool replace = mode == PropertyWrite::ReplaceAll;
  if (names.empty() && !replace) return true;
  // A bulk upkeep notes every name the write touches: under ReplaceAll, those it removes.
  std::vector<Symbol> touched;
  if (bulk_ && has_indexes_for_type(type)) {
    touched.assign(names.begin(), names.end());
    if (replace) {
      before.for_each([&](Symbol key, const Value&) {
        if (!given.contains(key)) touched.push_back(key);
      });
    }
  }
  auto after = [&](Symbol p) -> std::optional<const Value*> {
    const Value* v = given.get(p);
    if (v != nullptr) {
      if (mode != PropertyWrite::AddMissing || !before.contains(p)) return v;
      return std::nullopt;
    }
    if (replace && before.contains(p)) return nullptr;
    return std::nullopt;
  };
  edit_node(
      i, names, replace, [&](size_t k) { return std::optional(given.value_at(at[k]).kind()); },
      touched, after, [&](size_t k) -> Value& { return given.value_at_mut(at[k]); });
  return true;
}

}  // namespace mavel::schema
