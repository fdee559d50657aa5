// Store records, node and connection changes, type queries and metadata.

#include "graph/schema/schema.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "util/safe_growth.h"

namespace mavel::schema {
namespace {

// This abseil build has its own string_view type; heterogeneous lookups in
// maps keyed by std::string need it.
absl::string_view as_key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

}  // namespace

const Value* NodeInfo::get_property(std::string_view name) const {
  for (const auto& [key, value] : properties) {
    if (key == name) return &value;
  }
  return nullptr;
}

NodeInfo DirGraph::node_info(const NodeData& node) const {
  NodeInfo info;
  info.id = node.id;
  info.title = node.title;
  info.node_type = node.node_type.str();
  NodeProps properties = props(node);
  info.properties.reserve(properties.size());
  for (auto [key, value] : properties) info.properties.emplace_back(std::string(key), value);
  return info;
}

CompositeValue composite_value_of(NodeProps node, std::span<const Symbol> properties) {
  CompositeValue key;
  key.reserve(properties.size());
  for (Symbol p : properties) {
    PropRef v = node.get(p);
    key.push_back(v ? *v : Value::null());
  }
  return key;
}

// The record of a node about to be added, its properties put into a fresh row of its
// type's table; a failed write frees the row again.
NodeData place_in(NodeTables& tables, NewNode node) {
  NodeData record{std::move(node.id), std::move(node.title), node.node_type, 0};
  NodeColumns& table = tables.own(node.node_type);
  table.room_to_free(1);
  record.row = table.add_row();
  try {
    for (size_t k = 0; k < node.properties.size(); ++k) {
      table.set(record.row, node.properties.symbol_at(k),
                std::move(node.properties.value_at_mut(k)));
    }
  } catch (...) {
    table.free_row(record.row);
    throw;
  }
  return record;
}

NodeData SavedStore::place(NewNode node) { return place_in(node_tables, std::move(node)); }

namespace {

// Fresh rows of `type`'s table for `count` nodes, filled by fill(table, rows). A failed fill
// frees them again, last to first, so they are handed out again in their first order.
std::vector<uint32_t> fill_fresh_rows(
    NodeTables& tables, Symbol type, size_t count,
    absl::FunctionRef<void(NodeColumns&, std::span<const uint32_t>)> fill) {
  NodeColumns& table = tables.own(type);
  table.room_to_free(count);
  std::vector<uint32_t> rows(count);
  for (uint32_t& row : rows) row = table.add_row();
  try {
    fill(table, rows);
  } catch (...) {
    for (size_t k = rows.size(); k-- > 0;) table.free_row(rows[k]);
    throw;
  }
  return rows;
}

}  // namespace

std::vector<NodeData> SavedStore::place_run(NodeRun& run) {
  std::vector<NodeData> records;
  const size_t count = run.size();
  if (count == 0) return records;
  records.reserve(count);
  // Node k's properties, in the order the file lists them, moved out.
  struct Entries {
    NodeRun& run;
    size_t start(size_t k) const { return k == 0 ? 0 : run.ends[k - 1]; }
    size_t size(size_t k) const { return run.ends[k] - start(k); }
    Symbol name(size_t k, size_t i) const { return run.names[start(k) + i]; }
    Value::Kind kind(size_t k, size_t i) const { return run.values[start(k) + i].kind(); }
    Value take(size_t k, size_t i) const { return std::move(run.values[start(k) + i]); }
  };
  std::vector<uint32_t> rows = fill_fresh_rows(
      node_tables, run.type, count, [&](NodeColumns& table, std::span<const uint32_t> r) {
        Entries source{run};
        table.fill_rows_from(r, source);
      });
  for (size_t k = 0; k < count; ++k) {
    records.push_back(NodeData{std::move(run.ids[k]), std::move(run.titles[k]), run.type, rows[k]});
  }
  return records;
}

bool all_null(const CompositeValue& key) {
  return std::all_of(key.begin(), key.end(), [](const Value& v) { return v.is_null(); });
}

// ---- Slot-level reads --------------------------------------------------------

const std::vector<uint32_t>* DirGraph::nodes_of_type(Symbol node_type) const {
  const auto& lists = type_lists().lists;
  auto it = lists.find(node_type);
  return it == lists.end() ? nullptr : &it->second;
}

const std::vector<uint32_t>* DirGraph::nodes_of_type(std::string_view node_type) const {
  std::optional<Symbol> t = Symbol::find(node_type);
  return t ? nodes_of_type(*t) : nullptr;
}

std::vector<uint32_t> DirGraph::live_nodes_of_type(std::string_view node_type) const {
  std::vector<uint32_t> out;
  out.reserve(type_node_count(node_type));
  for_each_live_node(node_type, [&](uint32_t i) { out.push_back(i); });
  return out;
}

// ---- Building from saved fields ------------------------------------------------

DirGraph DirGraph::from_saved(SavedStore saved) {
  DirGraph store;
  store.graph_ = std::move(saved.graph);
  store.node_tables_ = std::move(saved.node_tables);
  store.schema_definition_ = std::move(saved.schema_definition);
  store.property_index_keys_ = std::move(saved.property_index_keys);
  store.composite_index_keys_ = std::move(saved.composite_index_keys);
  store.node_type_metadata_ = std::move(saved.node_type_metadata);
  store.connection_type_metadata_ = std::move(saved.connection_type_metadata);
  store.save_metadata_ = std::move(saved.save_metadata);
  return store;
}

// ---- Changes -----------------------------------------------------------------

namespace {

// The id mark a node with `id` asks for (one more than the id), or nothing for an id that
// is not a whole number from 0 to 4294967295.
std::optional<uint64_t> id_mark_of(const Value& id) {
  constexpr uint64_t kMaxId = 4294967295;
  std::optional<uint64_t> v;
  switch (id.kind()) {
    case Value::Kind::UniqueId:
      v = id.as_unique_id();
      break;
    case Value::Kind::Int64:
      if (id.as_int64() >= 0 && static_cast<uint64_t>(id.as_int64()) <= kMaxId) v = id.as_int64();
      break;
    case Value::Kind::Float64: {
      int64_t whole;
      if (values::float_to_int64_exact(id.as_float64(), &whole) && whole >= 0 &&
          static_cast<uint64_t>(whole) <= kMaxId) {
        v = static_cast<uint64_t>(whole);
      }
      break;
    }
    default:
      break;
  }
  if (!v) return std::nullopt;
  return *v + 1;
}

}  // namespace

template <typename Insert>
util::Result<uint32_t> DirGraph::insert_node(NewNode node, Insert insert) {
  std::vector<uint32_t> fresh_list = room_for_node(node.node_type);
  NodeData record = place_in(node_tables_, std::move(node));
  const Symbol type = record.node_type;
  const uint32_t row = record.row;
  util::Result<uint32_t> r = [&] {
    try {
      return insert(std::move(record));
    } catch (...) {
      // A row no node names would hold its values until the store goes.
      node_tables_.own(type).free_row(row);
      throw;
    }
  }();
  if (r.ok()) {
    note_created_node(*r, std::move(fresh_list));
  } else {
    node_tables_.own(type).free_row(row);
  }
  return r;
}

util::Result<uint32_t> DirGraph::add_node(NewNode node) {
  return insert_node(std::move(node),
                     [&](NodeData record) { return graph_.add_node(std::move(record)); });
}

std::vector<uint32_t> DirGraph::place_properties(Symbol type, size_t count,
                                                 absl::FunctionRef<PropertyMap&(size_t)> maps) {
  return place_rows(type, count, [&](NodeColumns& table, std::span<const uint32_t> rows) {
    table.fill_rows(rows, maps);
  });
}

std::vector<uint32_t> DirGraph::place_rows(
    Symbol type, size_t count,
    absl::FunctionRef<void(NodeColumns&, std::span<const uint32_t>)> fill) {
  return fill_fresh_rows(node_tables_, type, count, fill);
}

void DirGraph::unplace(Symbol type, std::span<const uint32_t> rows) {
  NodeColumns& table = node_tables_.own(type);
  // Freed last to first, so the rows are handed out again in their first order.
  for (size_t k = rows.size(); k-- > 0;) table.free_row(rows[k]);
}

util::Status DirGraph::add_placed_nodes(Symbol type, size_t count,
                                        absl::FunctionRef<NodeData(size_t)> record,
                                        absl::FunctionRef<void(uint32_t)> added) {
  if (count == 0) return util::Status::Ok();
  // What room_for_node makes for one node, made once for the run.
  graph_.own_slots_now();
  TypeLists& t = own_type_lists();
  const size_t top = size_t{graph_.node_bound()} + count;
  if (t.pos.capacity() < top) t.pos.reserve(std::max(top, t.pos.size() * 2));
  if (!id_marks_.contains(type)) util::room_for_one_more(id_marks_);
  std::vector<uint32_t>& list = t.lists[type];
  list.reserve(list.size() + count);
  auto it = id_indices_.find(type);
  IdIndex* ids = it == id_indices_.end() ? nullptr : &it->second;
  if (ids != nullptr) ids->reserve(ids->size() + count);
  uint64_t& mark = id_marks_[type];
  for (size_t k = 0; k < count; ++k) {
    // Removed entries can still leave an index short of a slot; checked before the node
    // goes in, as for one node.
    if (ids != nullptr) ids->room_for_one_more();
    util::Result<uint32_t> r = graph_.add_node(record(k));
    if (!r.ok()) return r.error();
    const NodeData& n = *graph_.node(*r);
    if (std::optional<uint64_t> m = id_mark_of(n.id)) mark = std::max(mark, *m);
    file_created_node(*r, n, t, list, ids);
    added(*r);
  }
  return util::Status::Ok();
}

util::Result<uint32_t> DirGraph::append_node(NewNode node) {
  return insert_node(std::move(node),
                     [&](NodeData record) { return graph_.push_node_slot(std::move(record)); });
}

// Everything the upkeep of a new node of `type` allocates, had before the node
// goes in, so that a failed allocation leaves no node outside its type list:
// room in the type list (or, for a new type, the list returned here and a
// place for it), the slot's list position, the type's id mark and its id index.
std::vector<uint32_t> DirGraph::room_for_node(Symbol type) {
  std::vector<uint32_t> fresh_list;
  // A store that shares its slots with a copy takes its own here, before the
  // node's row is filled, not in the container's add.
  graph_.own_slots_now();
  TypeLists& t = own_type_lists();
  if (t.pos.capacity() <= graph_.node_bound()) {
    t.pos.reserve(std::max<size_t>(size_t{graph_.node_bound()} + 1, t.pos.size() * 2));
  }
  if (!id_marks_.contains(type)) util::room_for_one_more(id_marks_);
  auto list = t.lists.find(type);
  if (list == t.lists.end()) {
    util::room_for_one_more(t.lists);
    fresh_list.reserve(16);
  } else if (list->second.size() == list->second.capacity()) {
    list->second.reserve(list->second.size() * 2);
  }
  auto ids = id_indices_.find(type);
  if (ids != id_indices_.end()) {
    ids->second.reserve(ids->second.size() + 1);
    // A copy of the store may share the index's array: ours is made here too.
    ids->second.room_for_one_more();
  }
  return fresh_list;
}

util::Result<uint32_t> DirGraph::append_edge(uint32_t source, uint32_t target, EdgeData edge) {
  Symbol type = edge.connection_type;
  // Room for the type first: a connection whose type the set misses would
  // hide it from the type checks.
  if (!connection_types_.contains(type)) util::room_for_one_more(connection_types_);
  util::Result<uint32_t> r = graph_.push_edge_slot(source, target, std::move(edge));
  if (r.ok()) connection_types_.insert(type);
  return r;
}

void DirGraph::raise_id_mark(Symbol type, const Value& id) {
  if (std::optional<uint64_t> m = id_mark_of(id)) {
    uint64_t& mark = id_marks_[type];
    mark = std::max(mark, *m);
  }
}

void DirGraph::note_created_node(uint32_t i, std::vector<uint32_t> fresh_list) {
  const NodeData* n = graph_.node(i);
  if (n == nullptr) return;
  raise_id_mark(n->node_type, n->id);
  // room_for_node made the lists this store's own: nothing here allocates.
  TypeLists& t = own_type_lists();
  std::vector<uint32_t>& list =
      t.lists.try_emplace(n->node_type, std::move(fresh_list)).first->second;
  auto it = id_indices_.find(n->node_type);
  file_created_node(i, *n, t, list, it == id_indices_.end() ? nullptr : &it->second);
}

void DirGraph::file_created_node(uint32_t i, const NodeData& n, TypeLists& t,
                                 std::vector<uint32_t>& list, IdIndex* ids) {
  if (t.pos.size() <= i) t.pos.resize(size_t{i} + 1, kNoIndex);
  t.pos[i] = static_cast<uint32_t>(list.size());
  list.push_back(i);
  if (ids != nullptr && !is_unfindable_key(n.id)) ids->assign(n.id, i, graph_);
  // Filing the node in a lookup may allocate. The node is in whole by now: a lookup that
  // cannot take it is dropped and built again when next asked for.
  try {
    key_lookups_.on_added(*this, i, n);
  } catch (const std::bad_alloc&) {
    key_lookups_.clear();
  }
}

util::Result<uint32_t> DirGraph::add_edge(uint32_t source, uint32_t target, EdgeData edge) {
  Symbol type = edge.connection_type;
  // Room for the type first: a connection whose type the set misses would
  // hide it from the type checks.
  if (!connection_types_.contains(type)) util::room_for_one_more(connection_types_);
  util::Result<uint32_t> r = graph_.add_edge(source, target, std::move(edge));
  if (r.ok()) connection_types_.insert(type);
  return r;
}

NodeColumns* DirGraph::start_plain_run(Symbol type, Symbol property) {
  if (indexes_property(type, property)) return nullptr;
  // Marking the lookup tables stale once covers the whole run: nothing reads them before
  // the run ends.
  key_lookups_.on_field_write(type, property);
  return &node_tables_.own(type);
}

namespace {

// What a list write gathers for each node of a plain run, and how it writes a stretch of
// them: the values of a Value list, found by their positions in the list.
template <typename ValueAt>
struct ValueStretch {
  ValueAt value_at;
  std::vector<uint32_t> at;

  void reserve(size_t n) { at.reserve(n); }
  void push(size_t j) { at.push_back(static_cast<uint32_t>(j)); }
  void clear() { at.clear(); }
  void write(NodeColumns& table, Symbol property, std::span<const uint32_t> rows, size_t later) {
    table.set_each(
        property, rows, [&](size_t k) -> const Value& { return value_at(at[k]); }, later);
  }
  Value value(size_t j) const { return value_at(j); }
};

// The same for a list of numbers, gathered as they are and written by row as Float64
// (doubles) or Int64 (int64s).
template <typename T>
struct NumberStretch {
  std::span<const T> values;
  std::vector<T> numbers;

  void reserve(size_t n) { numbers.reserve(n); }
  void push(size_t j) { numbers.push_back(values[j]); }
  void clear() { numbers.clear(); }
  void write(NodeColumns& table, Symbol property, std::span<const uint32_t> rows, size_t later) {
    if constexpr (std::is_same_v<T, double>) {
      table.set_floats(property, rows, numbers, later);
    } else {
      table.set_ints(property, rows, numbers, later);
    }
  }
  Value value(size_t j) const {
    if constexpr (std::is_same_v<T, double>) {
      return Value::float64(values[j]);
    } else {
      return Value::int64(values[j]);
    }
  }
};

}  // namespace

template <typename Stretch>
size_t DirGraph::write_each(std::span<const uint32_t> nodes, Symbol property, Stretch& stretch,
                            util::CancelPoll& poll, NodeSeen seen, bool seen_each, size_t later) {
  // Nodes of a run whose type has no index covering `property` are gathered, with what
  // they take, and their column is written for the whole stretch at once.
  constexpr size_t kStretch = 1 << 16;
  size_t written = 0;
  std::optional<Symbol> run_type;
  // The run's table when no index covers `property` (its column is then written directly).
  NodeColumns* table = nullptr;
  std::vector<uint32_t> rows;
  // `ahead` is how many listed nodes follow the gathered ones: an upper bound on the rows
  // this pass may still add to the column.
  auto write_gathered = [&](size_t ahead) {
    if (rows.empty()) return;
    stretch.write(*table, property, rows, ahead + later);
    rows.clear();
    stretch.clear();
  };
  for (size_t j = 0; j < nodes.size(); ++j) {
    if (poll.tick()) break;
    const NodeData* n = graph_.node(nodes[j]);
    if (n == nullptr || seen_each || run_type != n->node_type) seen(j, n);
    if (n == nullptr) continue;
    if (run_type != n->node_type) {
      write_gathered(nodes.size() - j);
      run_type = n->node_type;
      table = start_plain_run(n->node_type, property);
      if (table != nullptr) {
        const size_t room = std::min(kStretch, nodes.size() - j);
        rows.reserve(room);
        stretch.reserve(room);
      }
    }
    if (table != nullptr) {
      rows.push_back(n->row);
      stretch.push(j);
      if (rows.size() == kStretch) write_gathered(nodes.size() - j - 1);
    } else {
      set_node_property(nodes[j], property, stretch.value(j));
    }
    ++written;
  }
  write_gathered(0);
  return written;
}

size_t DirGraph::set_node_property_each(std::span<const uint32_t> nodes, Symbol property,
                                        std::span<const Value> values, util::CancelPoll& poll,
                                        NodeSeen seen, size_t later) {
  auto value_at = [&](size_t j) -> const Value& { return values[j]; };
  ValueStretch<decltype(value_at)> stretch{value_at, {}};
  return write_each(nodes, property, stretch, poll, seen, true, later);
}

size_t DirGraph::set_node_property_each(std::span<const uint32_t> nodes, Symbol property,
                                        const Value& value, util::CancelPoll& poll, NodeSeen seen) {
  auto value_at = [&](size_t) -> const Value& { return value; };
  ValueStretch<decltype(value_at)> stretch{value_at, {}};
  return write_each(nodes, property, stretch, poll, seen, true, 0);
}

// ---- Numbers written by row ---------------------------------------------------------

size_t DirGraph::set_node_floats(std::span<const uint32_t> nodes, Symbol property,
                                 std::span<const double> values, util::CancelPoll& poll,
                                 NodeSeen seen, size_t later) {
  NumberStretch<double> stretch{values, {}};
  return write_each(nodes, property, stretch, poll, seen, false, later);
}

size_t DirGraph::set_node_ints(std::span<const uint32_t> nodes, Symbol property,
                               std::span<const int64_t> values, util::CancelPoll& poll,
                               NodeSeen seen, size_t later) {
  NumberStretch<int64_t> stretch{values, {}};
  return write_each(nodes, property, stretch, poll, seen, false, later);
}

bool DirGraph::set_node_title(uint32_t i, Value title) {
  NodeData* n = graph_.node_mut(i);
  if (n == nullptr) return false;
  key_lookups_.on_field_write(n->node_type, std::nullopt);
  n->title = std::move(title);
  return true;
}

std::optional<Value> DirGraph::exchange_node_title(uint32_t i, Value title) {
  NodeData* n = graph_.node_mut(i);
  if (n == nullptr) return std::nullopt;
  key_lookups_.on_field_write(n->node_type, std::nullopt);
  return std::exchange(n->title, std::move(title));
}

bool DirGraph::write_edge_properties(uint32_t e, PropertyMap& given, PropertyWrite mode) {
  EdgeData* edge = graph_.edge_mut(e);
  if (edge == nullptr) return false;
  PropertyMap& props = edge->properties;
  if (mode == PropertyWrite::ReplaceAll) {
    props = std::move(given);
    return true;
  }
  for (size_t k = 0; k < given.size(); ++k) {
    if (mode == PropertyWrite::Merge) {
      props.set(given.symbol_at(k), std::move(given.value_at_mut(k)));
    } else {
      props.set_if_absent(given.symbol_at(k), std::move(given.value_at_mut(k)));
    }
  }
  return true;
}

void DirGraph::reserve_nodes_of_type(Symbol node_type, size_t more) {
  std::vector<uint32_t>& list = own_type_lists().lists[node_type];
  list.reserve(list.size() + more);
  auto it = id_indices_.find(node_type);
  if (it != id_indices_.end()) it->second.reserve(it->second.size() + more);
  node_tables_.own(node_type).expect_rows(more);
}

// ---- Types and metadata ------------------------------------------------------

bool DirGraph::has_node_type(std::string_view node_type) const {
  if (node_type_metadata_.contains(as_key(node_type))) return true;
  std::optional<Symbol> t = Symbol::find(node_type);
  return t && type_lists().lists.contains(*t);
}

std::vector<std::string> DirGraph::get_node_types() const {
  std::vector<std::string> out;
  const auto& lists = type_lists().lists;
  out.reserve(lists.size() + node_type_metadata_.size());
  for (const auto& [type, list] : lists) out.push_back(type.str());
  for (const auto& [type, meta] : node_type_metadata_) {
    std::optional<Symbol> t = Symbol::find(type);
    if (!t || !lists.contains(*t)) out.push_back(type);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool DirGraph::has_connection_type(std::string_view connection_type) const {
  if (!connection_types_.empty()) {
    std::optional<Symbol> t = Symbol::find(connection_type);
    return t && connection_types_.contains(*t);
  }
  return connection_type_metadata_.contains(as_key(connection_type));
}

void DirGraph::upsert_node_type_metadata(std::string_view node_type, const TypeNameMap& types) {
  TypeNameMap& entry = node_type_metadata_.try_emplace(std::string(node_type)).first->second;
  for (const auto& [prop, type_name] : types) entry.insert_or_assign(prop, type_name);
}

void DirGraph::put_back_node_type_metadata(std::string_view node_type,
                                           std::optional<TypeNameMap> saved) {
  auto it = node_type_metadata_.find(as_key(node_type));
  if (it == node_type_metadata_.end()) return;
  if (saved) {
    it->second = std::move(*saved);
  } else {
    node_type_metadata_.erase(it);
  }
}

void DirGraph::drop_empty_type_list(Symbol node_type) {
  if (!type_lists_ || type_lists_.use_count() > 1) return;
  auto it = type_lists_->lists.find(node_type);
  if (it != type_lists_->lists.end() && it->second.empty()) type_lists_->lists.erase(it);
}

void DirGraph::upsert_connection_type_metadata(std::string_view connection_type,
                                               std::string_view source_type,
                                               std::string_view target_type,
                                               const TypeNameMap& types) {
  ConnectionTypeInfo& info =
      connection_type_metadata_.try_emplace(std::string(connection_type)).first->second;
  info.source_type = std::string(source_type);
  info.target_type = std::string(target_type);
  for (const auto& [prop, type_name] : types) info.property_types.insert_or_assign(prop, type_name);
}

void DirGraph::put_back_connection_type_metadata(std::string_view connection_type,
                                                 std::optional<ConnectionTypeInfo> saved) {
  auto it = connection_type_metadata_.find(as_key(connection_type));
  if (it == connection_type_metadata_.end()) return;
  if (saved) {
    it->second = std::move(*saved);
  } else {
    connection_type_metadata_.erase(it);
  }
}

}  // namespace mavel::schema
