#pragma once
// The graph store: DirGraph and its records.
//
// DirGraph owns the directed multigraph of nodes (NodeData) and connections
// (EdgeData) in stable 32-bit slots (graph/schema/stable_graph.h), the schema, the
// type metadata, the index key lists, the save metadata and the derived
// tables: type lists, id indexes, property and composite indexes and the set
// of connection types in use.
//
// Ownership and validity: a DirGraph is shared between Python objects through
// a GraphHandle and copied before the first change when shared. The copy
// shares the large tables with the original until either changes them: the
// node and connection slots, the node property columns, the type lists and
// the index tables; an update of node properties thus copies no node record
// and no type list. Node
// indices stay valid until the node is removed or vacuum() renumbers;
// after a removal the slot may be reused by a later addition.
//
// Every field is private: readers get const references, and every write goes
// through a store operation (add_node, add_edge, set_node_property,
// write_node_properties, set_node_title, remove_node, ...) that keeps the
// derived tables current: type lists, id indexes, property and composite
// indexes and the set of connection types. No caller can change a node's
// properties behind the indexes' back.
//
// Node types, connection types and property names are interned
// (interner::Symbol). Methods taking a std::string_view never intern a name
// that is not known yet, so lookups of unknown names do not grow the table.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/functional/function_ref.h"
#include "datatypes/values/values.h"
#include "graph/schema/index_types.h"
#include "graph/schema/interner.h"
#include "graph/schema/key_lookup.h"
#include "graph/schema/node_properties.h"
#include "graph/schema/property_map.h"
#include "graph/schema/selection.h"
#include "graph/schema/stable_graph.h"
#include "graph/schema/value_block_pool.h"
#include "util/cancel.h"
#include "util/result.h"
#include "util/safe_growth.h"
#include "util/version.h"

namespace mavel::schema {

using interner::Symbol;
using property_map::PropertyMap;
using values::Value;

// Reserved "no index" mark; never a slot number.
inline constexpr uint32_t kNoIndex = stable_graph::kNoIndex;
// What every save writes into the save metadata.
inline constexpr uint32_t kFormatVersion = 1;
inline constexpr const char* kLibraryVersion = util::kLibraryVersion;

// A detached copy of one node; shares nothing with the store.
struct NodeInfo {
  Value id;
  Value title;
  std::string node_type;
  // Properties in the node's insertion order.
  std::vector<std::pair<std::string, Value>> properties;

  // The property of that name, or nullptr.
  const Value* get_property(std::string_view name) const;
};

// A node to add to a store: its fields and its properties, in their key order.
struct NewNode {
  Value id;
  Value title;
  Symbol node_type;
  PropertyMap properties;

  NewNode() = default;
  NewNode(Value id, Value title, std::string_view node_type, PropertyMap properties = {})
      : id(std::move(id)),
        title(std::move(title)),
        node_type(node_type),
        properties(std::move(properties)) {}
  NewNode(Value id, Value title, Symbol node_type, PropertyMap properties = {})
      : id(std::move(id)),
        title(std::move(title)),
        node_type(node_type),
        properties(std::move(properties)) {}
};

// One node as the store keeps it. Its properties live in its type's columns, at its row
// (read them through DirGraph::props).
struct NodeData {
  Value id;
  Value title;
  Symbol node_type;
  uint32_t row = 0;

  // Where the node's properties are: what a reader of one property over many nodes needs.
  // The graph container keeps it beside the slot (see stable_graph.h), so that such a
  // reader does not load the slot; the type and row of a live node never change.
  struct Locator {
    Symbol node_type;
    uint32_t row = 0;
  };
  Locator locator() const { return Locator{node_type, row}; }
};

// One connection; its endpoints belong to its slot in the graph container.
struct EdgeData {
  using BulkCopyScope = property_map::ValueBlockBatch;

  Symbol connection_type;
  PropertyMap properties;

  EdgeData() = default;
  explicit EdgeData(std::string_view connection_type, PropertyMap properties = {})
      : connection_type(connection_type), properties(std::move(properties)) {}
  explicit EdgeData(Symbol connection_type, PropertyMap properties = {})
      : connection_type(connection_type), properties(std::move(properties)) {}
};

// The graph container of the store.
using Graph = stable_graph::StableGraph<NodeData, EdgeData>;

// Property name -> type name ("Int64", "String", ...), stored as given.
using TypeNameMap = util::SafeHashMap<std::string, std::string>;

struct ConnectionTypeInfo {
  std::string source_type;
  std::string target_type;
  TypeNameMap property_types;
};

struct SaveMetadata {
  uint32_t format_version = kFormatVersion;
  std::string library_version = kLibraryVersion;
};

struct NodeSchemaDefinition {
  std::vector<std::string> required;
  std::vector<std::string> optional;
  TypeNameMap types;
};

struct ConnectionSchemaDefinition {
  std::string source;
  std::string target;
  std::optional<std::string> cardinality;
  std::vector<std::string> required_properties;
  TypeNameMap property_types;
};

struct SchemaDefinition {
  util::SafeHashMap<std::string, NodeSchemaDefinition> nodes;
  util::SafeHashMap<std::string, ConnectionSchemaDefinition> connections;

  // Sets the schema of a type, replacing an earlier one.
  void add_node_schema(std::string node_type, NodeSchemaDefinition schema) {
    nodes.insert_or_assign(std::move(node_type), std::move(schema));
  }
  void add_connection_schema(std::string connection_type, ConnectionSchemaDefinition schema) {
    connections.insert_or_assign(std::move(connection_type), std::move(schema));
  }
};

// A composite index that fits a query: its type, its property list as stored
// and whether it covers exactly the queried properties.
struct CompositeIndexMatch {
  std::string node_type;
  std::vector<std::string> properties;
  bool exact = false;
};

// How a write of several properties treats the node's (or connection's)
// existing ones: Merge sets every given property (overwriting), AddMissing
// adds only those the map lacks, ReplaceAll makes the map exactly the given
// one (properties not given are removed).
enum class PropertyWrite : uint8_t { Merge, AddMissing, ReplaceAll };

// The saved fields of a store, as a graph file holds them.
// A run of nodes of one type as a graph file lists them: their ids and titles, and their
// properties one after the other, node k's ending at ends[k]. Entries past the last end
// belong to a node still being read.
struct NodeRun {
  Symbol type;
  std::vector<Value> ids;
  std::vector<Value> titles;
  std::vector<size_t> ends;
  std::vector<Symbol> names;
  std::vector<Value> values;

  size_t size() const { return ids.size(); }
  // Ends the node whose properties were appended last.
  void add(Value id, Value title) {
    ids.push_back(std::move(id));
    titles.push_back(std::move(title));
    ends.push_back(names.size());
  }
  // Drops the nodes, keeping the entries of a node still being read.
  void clear() {
    const auto placed = static_cast<std::ptrdiff_t>(ends.empty() ? 0 : ends.back());
    names.erase(names.begin(), names.begin() + placed);
    values.erase(values.begin(), values.begin() + placed);
    ids.clear();
    titles.clear();
    ends.clear();
  }
};

struct SavedStore {
  Graph graph;
  // The node properties, by type (see SavedStore::place).
  NodeTables node_tables;
  std::optional<SchemaDefinition> schema_definition;
  std::vector<std::pair<std::string, std::string>> property_index_keys;
  std::vector<std::pair<std::string, std::vector<std::string>>> composite_index_keys;
  util::SafeHashMap<std::string, TypeNameMap> node_type_metadata;
  util::SafeHashMap<std::string, ConnectionTypeInfo> connection_type_metadata;
  SaveMetadata save_metadata;

  // The record of `node` with its properties put into the node tables: what a reader of a
  // graph file puts into the graph's slots.
  NodeData place(NewNode node);
  // place() for a run of nodes of one type, their rows filled together, as place() of
  // each in turn would; the run's values are moved out. The records come in run order.
  std::vector<NodeData> place_run(NodeRun& run);
};

// The index filings a bulk property write still owes (see
// DirGraph::begin_bulk_property_writes): per type and property, each touched
// node with the value it was filed under before the bulk write began.
struct BulkPropertyWrites {
  struct Touched {
    std::vector<uint32_t> order;  // first touch first
    util::SafeHashMap<uint32_t, std::optional<Value>> filed;
  };
  util::SafeHashMap<Symbol, util::SafeHashMap<Symbol, Touched>> by_type;

  // Everything is made before the node is entered, so a failed allocation
  // leaves no node noted in one list and not the other.
  void note(Symbol type, uint32_t node, Symbol property, const Value* old_value) {
    Touched& t = by_type[type][property];
    if (t.filed.contains(node)) return;
    if (t.order.size() == t.order.capacity()) t.order.reserve(t.order.size() * 2 + 4);
    if (old_value != nullptr) {
      t.filed.try_emplace(node, *old_value);
    } else {
      t.filed.try_emplace(node, std::nullopt);
    }
    t.order.push_back(node);
  }
};

// Readers fill some tables of a store on first use (the id indexes), also while other
// objects share it. A call of the host may run host code that starts another call before it
// returns (a signal handler, a callback), and that nested call must not change tables the
// outer one may be reading. The host installs `may_fill` (true when no other call is under
// way); without one, filling is always allowed (one caller at a time).
void set_shared_fill_rule(bool (*may_fill)());
bool may_fill_shared_tables();

// Old node index -> new node index, ascending by old index.
using NodeRemap = std::vector<std::pair<uint32_t, uint32_t>>;

class DirGraph {
 public:
  // An empty store with save metadata (1, "0.4.21").
  DirGraph() = default;
  // Copy: every field, derived tables included (the large ones shared until
  // either store changes them, see the file comment).
  DirGraph(const DirGraph&) = default;
  DirGraph& operator=(const DirGraph&) = default;
  DirGraph(DirGraph&&) noexcept = default;
  DirGraph& operator=(DirGraph&&) noexcept = default;

  // ---- Field reads -------------------------------------------------------
  const Graph& graph() const { return graph_; }
  // Node type -> node indices, in addition order (ascending after a rebuild).
  // A removed node leaves a kNoIndex mark in place until the list is
  // compacted, so a type's node count comes from type_node_count, not from the
  // list's size, and its nodes are walked with for_each_live_node.
  const util::SafeHashMap<Symbol, std::vector<uint32_t>>& type_indices() const {
    return type_lists().lists;
  }
  const std::optional<SchemaDefinition>& schema_definition() const { return schema_definition_; }
  // Node type -> property -> index.
  const util::SafeHashMap<Symbol, util::SafeHashMap<Symbol, PropertyIndex>>& property_indices()
      const {
    return property_indices_;
  }
  // Node type -> property list (creation order) -> index.
  const util::SafeHashMap<Symbol, util::SafeHashMap<std::vector<Symbol>, CompositeIndex>>&
  composite_indices() const {
    return composite_indices_;
  }
  // Saved key lists, refreshed by populate_index_keys() before a save.
  const std::vector<std::pair<std::string, std::string>>& property_index_keys() const {
    return property_index_keys_;
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>>& composite_index_keys()
      const {
    return composite_index_keys_;
  }
  // Node type -> id index (complete: every live node of the type).
  const util::SafeHashMap<Symbol, IdIndex>& id_indices() const { return id_indices_; }
  // The id index of a type, or nullptr.
  const IdIndex* id_index(Symbol node_type) const {
    auto it = id_indices_.find(node_type);
    return it == id_indices_.end() ? nullptr : &it->second;
  }
  const absl::flat_hash_set<Symbol>& connection_types() const { return connection_types_; }
  const util::SafeHashMap<std::string, TypeNameMap>& node_type_metadata() const {
    return node_type_metadata_;
  }
  const util::SafeHashMap<std::string, ConnectionTypeInfo>& connection_type_metadata() const {
    return connection_type_metadata_;
  }
  const SaveMetadata& save_metadata() const { return save_metadata_; }

  // ---- Building a store from saved fields ---------------------------------
  // A store holding the saved fields as read from a graph file; its derived
  // tables are empty until the loader rebuilds them (rebuild_type_indices,
  // rebuild_connection_types, then the indexes named by the key lists).
  static DirGraph from_saved(SavedStore saved);

  // ---- Node property reads ---------------------------------------------------
  // The read view of a live node's properties (node_properties.h): the one way to read
  // them outside the store.
  NodeProps props(const NodeData& node) const {
    return NodeProps(node_tables_.find(node.node_type), node.row);
  }
  // The same view from the node's locator (see locate()), without touching its slot.
  NodeProps props(const NodeData::Locator& at) const {
    return NodeProps(node_tables_.find(at.node_type), at.row);
  }
  // The property table of a node type, or nullptr when no node of it ever held a
  // property. Walks over many nodes of one type find a column once through it.
  const NodeColumns* node_table(Symbol type) const { return node_tables_.find(type); }
  // "id" gives the id, "title" the title (exact bytes), any other name the
  // property of that name; empty when the node lacks it. "type" is not special.
  PropRef field(const NodeData& node, std::string_view name) const {
    if (name == "id") return PropRef(&node.id);
    if (name == "title") return PropRef(&node.title);
    return props(node).get(name);
  }
  // A detached copy of a node.
  NodeInfo node_info(const NodeData& node) const;
  // The node as a NewNode, to add to another store.
  NewNode new_node_from(const NodeData& node) const {
    return NewNode(node.id, node.title, node.node_type, props(node).to_map());
  }

  // ---- Slot-level reads ----------------------------------------------------
  bool is_live_node(uint32_t i) const { return graph_.is_live_node(i); }
  bool is_live_edge(uint32_t e) const { return graph_.is_live_edge(e); }
  // nullptr for an index that is not a live slot.
  const NodeData* node(uint32_t i) const { return graph_.node(i); }
  // A live node's type and row, read without its slot; nullptr as node().
  const NodeData::Locator* locate(uint32_t i) const { return graph_.locator(i); }
  [[gnu::always_inline]] void prefetch_locator(uint32_t i) const { graph_.prefetch_locator(i); }
  const EdgeData* edge(uint32_t e) const { return graph_.edge(e); }
  std::optional<stable_graph::Endpoints> edge_endpoints(uint32_t e) const {
    return graph_.edge_endpoints(e);
  }
  // A node's outgoing / incoming connections, newest first, as
  // Adjacent{edge, other end, const EdgeData&}; empty for a dead index.
  auto out_edges(uint32_t i) const { return graph_.out_edges(i); }
  auto in_edges(uint32_t i) const { return graph_.in_edges(i); }
  // The newest connection from `source` to `target` of any type.
  std::optional<uint32_t> find_edge(uint32_t source, uint32_t target) const {
    return graph_.find_edge(source, target);
  }
  uint32_t node_count() const { return graph_.node_count(); }
  uint32_t edge_count() const { return graph_.edge_count(); }
  uint32_t node_bound() const { return graph_.node_bound(); }
  uint32_t node_slot_count() const { return graph_.node_slot_count(); }
  uint32_t edge_slot_count() const { return graph_.edge_slot_count(); }
  // True when `i` is a live node whose type is `node_type`.
  bool is_live_node_of_type(uint32_t i, Symbol node_type) const {
    const NodeData::Locator* n = graph_.locator(i);
    return n != nullptr && n->node_type == node_type;
  }
  // The type list of `node_type` as it stands, removal marks included (see
  // type_indices()), or nullptr when the type has none. Outside the store only for code
  // that holds or compares the list block itself; walks use for_each_live_node.
  const std::vector<uint32_t>* nodes_of_type(std::string_view node_type) const;
  const std::vector<uint32_t>* nodes_of_type(Symbol node_type) const;
  // The number of live nodes of a type.
  size_t type_node_count(Symbol node_type) const;
  size_t type_node_count(std::string_view node_type) const;
  // The one way code outside the store walks the nodes of a type: f(i) for each live node
  // of `node_type`, in type-list order, with the removal marks of a list not yet compacted
  // (and any entry that is not a live node of the type) left out. When f returns bool,
  // false stops the walk. Returns false when f stopped it, true otherwise. f must not add
  // or remove nodes.
  template <typename F>
  bool for_each_live_node(Symbol node_type, F&& f) const {
    const std::vector<uint32_t>* list = nodes_of_type(node_type);
    if (list == nullptr) return true;
    for (const uint32_t i : *list) {
      if (!is_live_node_of_type(i, node_type)) continue;
      if constexpr (std::is_same_v<std::invoke_result_t<F&, uint32_t>, bool>) {
        if (!f(i)) return false;
      } else {
        f(i);
      }
    }
    return true;
  }
  // As above by name; a name never interned has no nodes.
  template <typename F>
  bool for_each_live_node(std::string_view node_type, F&& f) const {
    const std::optional<Symbol> t = Symbol::find(node_type);
    return !t || for_each_live_node(*t, std::forward<F>(f));
  }
  // The live nodes of a type, in type-list order (for_each_live_node's), as a vector.
  std::vector<uint32_t> live_nodes_of_type(std::string_view node_type) const;

  // ---- Changes that keep the derived tables current ------------------------
  // Adds a node (most recently vacated slot first), appends it to its type
  // list and to its type's id index when one exists. Property and composite
  // indexes are not touched: call update_property_indices_for_add for that.
  // Fails only when the node index space is full.
  util::Result<uint32_t> add_node(NewNode node);
  // As add_node, but always in a new slot at the end: a Cypher query that
  // removed nodes must not hand their slots to the nodes it creates, or its
  // rows' bindings of the removed nodes would name the new ones.
  util::Result<uint32_t> append_node(NewNode node);
  // add_node in two steps, for loads that add many nodes of a type: place_properties
  // puts `count` nodes' properties (moved out of maps(k)) into fresh rows of the type's
  // table together and returns the rows; add_placed_nodes then adds records naming them,
  // as add_node would. Rows whose node is not added go back through unplace.
  std::vector<uint32_t> place_properties(Symbol type, size_t count,
                                         absl::FunctionRef<PropertyMap&(size_t)> maps);
  // place_properties with the fresh rows filled by fill(table, rows), through the
  // table's fill_rows or fill_rows_from.
  std::vector<uint32_t> place_rows(
      Symbol type, size_t count,
      absl::FunctionRef<void(NodeColumns&, std::span<const uint32_t>)> fill);
  // Adds record(0) .. record(count - 1), all of `type` and placed, as add_node would each,
  // with the room their upkeep needs made once; added(i) is called after each node i goes
  // in. Stops at the first node the container refuses, with its error.
  util::Status add_placed_nodes(Symbol type, size_t count,
                                absl::FunctionRef<NodeData(size_t)> record,
                                absl::FunctionRef<void(uint32_t)> added);
  void unplace(Symbol type, std::span<const uint32_t> rows);
  // As add_edge, but always in a new slot at the end (see append_node).
  util::Result<uint32_t> append_edge(uint32_t source, uint32_t target, EdgeData edge);
  // Adds a connection between two live nodes (front of both adjacency lists)
  // and records its type in connection_types. Fails when an end is not a live
  // node or the edge index space is full.
  util::Result<uint32_t> add_edge(uint32_t source, uint32_t target, EdgeData edge);
  // Removes a connection, keeping the order of the others; nothing for an
  // index that is not a live connection. connection_types is not changed.
  std::optional<EdgeData> remove_edge(uint32_t e) { return graph_.remove_edge(e); }
  // Records a connection type as in use (connection loads record theirs even
  // when they add no connection).
  void add_connection_type(Symbol connection_type) { connection_types_.insert(connection_type); }
  // Makes the room add_connection_type needs, so that recording the type after a load's
  // last write cannot fail (may throw std::bad_alloc; the set is unchanged then).
  void make_room_for_connection_type(Symbol connection_type) {
    if (!connection_types_.contains(connection_type)) util::room_for_one_more(connection_types_);
  }
  // Removes a node with all its connections and purges it from the type
  // list, the id index and every property and composite index of its type.
  // False when the slot was not live.
  bool remove_node(uint32_t i);
  // Removes several nodes (duplicates and dead indices ignored). The cost
  // follows the removed nodes (and, in a property index, the lists of their
  // values), amortized, not the number of nodes of their types. Returns the
  // number of nodes removed.
  size_t remove_nodes(std::span<const uint32_t> nodes);
  // Sets a property of a live node and keeps the property and composite
  // indexes current; false when the node is not live.
  bool set_node_property(uint32_t i, Symbol property, Value value);
  bool set_node_property(uint32_t i, std::string_view property, Value value) {
    return set_node_property(i, Symbol(property), std::move(value));
  }
  // set_node_property for each of `nodes` with the value at the same position of
  // `values`, skipping nodes that are not live; returns how many were written. The
  // work that depends only on the node type (the index check, invalidating the
  // key-lookup tables) runs once per run of nodes of one type; where no index covers
  // `property`, a run is written to its column in one step. Stops between
  // nodes when `poll` reports a cancellation; the values written so far stay.
  // `seen(j, node)` is shown each listed node before its write, with nullptr for one that
  // is not live (and is skipped), so a caller learns about the nodes in the same pass.
  // A caller writing a long list in stretches gives as `later` how many nodes follow this
  // stretch: a column the whole list will make dense is then made dense at once.
  using NodeSeen = absl::FunctionRef<void(size_t, const NodeData*)>;
  size_t set_node_property_each(
      std::span<const uint32_t> nodes, Symbol property, std::span<const Value> values,
      util::CancelPoll& poll, NodeSeen seen = [](size_t, const NodeData*) {}, size_t later = 0);
  // The same with one value for every node.
  size_t set_node_property_each(
      std::span<const uint32_t> nodes, Symbol property, const Value& value, util::CancelPoll& poll,
      NodeSeen seen = [](size_t, const NodeData*) {});
  // set_node_property_each with numbers for values: nodes[j] takes values[j] as a Float64
  // (doubles) or an Int64 (int64s). A type that indexes no part of `property` (see
  // indexes_property) gets its column written by row,
  // without a Value per node. `seen` is shown only each node that is not live and the first
  // node of each run of one type: what a caller learns from the others, it learns from these.
  size_t set_node_floats(
      std::span<const uint32_t> nodes, Symbol property, std::span<const double> values,
      util::CancelPoll& poll, NodeSeen seen = [](size_t, const NodeData*) {}, size_t later = 0);
  size_t set_node_ints(
      std::span<const uint32_t> nodes, Symbol property, std::span<const int64_t> values,
      util::CancelPoll& poll, NodeSeen seen = [](size_t, const NodeData*) {}, size_t later = 0);
  // Removes a property of a live node and keeps the indexes current; returns
  // the removed value, nothing when the node or the property was absent.
  std::optional<Value> remove_node_property(uint32_t i, std::string_view property);
  // Writes `given` into a live node's property map under `mode` (the values
  // are moved out of `given`), keeping the property and composite indexes
  // current; false when the node is not live.
  bool write_node_properties(uint32_t i, PropertyMap& given, PropertyWrite mode);
  // Sets the title of a live node (titles are not indexed); false when the
  // node is not live.
  bool set_node_title(uint32_t i, Value title);
  // set_node_title that gives back the title the node held (nothing when the node is not
  // live). It may throw std::bad_alloc before it changes anything (the node's slots are
  // made this store's own first); a second exchange on the same node, putting the old title
  // back, then cannot fail.
  std::optional<Value> exchange_node_title(uint32_t i, Value title);
  // Writes `given` into a live connection's property map under `mode`
  // (connections have no property indexes); false when it is not live.
  bool write_edge_properties(uint32_t e, PropertyMap& given, PropertyWrite mode);
  void reserve_nodes(size_t n) { graph_.reserve_nodes(n); }
  void reserve_edges(size_t n) { graph_.reserve_edges(n); }
  // Room for `more` further nodes of a type in its type list and (when it has
  // one) its id index, before a load that adds them.
  void reserve_nodes_of_type(Symbol node_type, size_t more);

  // ---- Bulk property writes ------------------------------------------------
  // Between begin and end, the property writes above change the nodes at once
  // but leave their filing in the property and composite indexes to end, which
  // re-files every touched node with one pass per touched index list: a write
  // to many nodes of a low-cardinality property stays linear instead of
  // erasing from a long list node by node. Until end the indexes list the
  // touched nodes under their values from before begin, so only readers that
  // check a listed node's actual values (the pattern matcher) may run between.
  void begin_bulk_property_writes();
  void end_bulk_property_writes();

  // ---- Lookups by field values ----------------------------------------------
  // The first node of the type, in type-list order, whose `fields` hold
  // exactly `key` (see key_lookup.h); the table it reads is built on first
  // use and kept current by every change, so repeated lookups cost a probe.
  std::optional<uint32_t> find_first_by_key(Symbol node_type, std::span<const KeyField> fields,
                                            std::span<const Value> key) {
    return key_lookups_.find(*this, node_type, fields, key);
  }

  // ---- Generated ids ----------------------------------------------------------
  // One more than the largest id in 0..4294967295 (a UniqueId, an Int64 or a
  // whole Float64: the id lookups treat them as one id) that a node of the
  // type has held since the store was built or loaded; 0 for none. Raised by
  // every node addition and by rebuild_type_indices, never lowered by a
  // removal, so an id at or above it is free in the type. Not saved.
  uint64_t id_mark(Symbol node_type) const {
    auto it = id_marks_.find(node_type);
    return it == id_marks_.end() ? 0 : it->second;
  }

  // ---- Types and metadata ----------------------------------------------------
  // True when the type has a type list or a metadata entry.
  bool has_node_type(std::string_view node_type) const;
  // Every type with a type list or metadata entry, each once, sorted by bytes.
  std::vector<std::string> get_node_types() const;
  // Membership in connection_types when it is not empty, else a key of
  // connection_type_metadata.
  bool has_connection_type(std::string_view connection_type) const;
  // Creates the type's entry when absent, then merges `types` into it.
  void upsert_node_type_metadata(std::string_view node_type, const TypeNameMap& types);
  // Puts a type's metadata back as it was before a load that then failed without adding or
  // changing a node: `saved` is the entry the type had (absent: it had none). Allocates
  // nothing: an entry that exists (the load's merge made or kept it) takes `saved` or goes.
  void put_back_node_type_metadata(std::string_view node_type, std::optional<TypeNameMap> saved);
  // Drops the type's list when it holds no entry: the list a load made for a new type
  // (reserve_nodes_of_type) before it failed to add a node. Allocates nothing; a list
  // shared with a holder of hold_type_lists() stays.
  void drop_empty_type_list(Symbol node_type);
  // Creates the entry when absent; the given ends overwrite the recorded
  // ones; `types` is merged into the property types.
  void upsert_connection_type_metadata(std::string_view connection_type,
                                       std::string_view source_type, std::string_view target_type,
                                       const TypeNameMap& types);
  // put_back_node_type_metadata for a connection type: its entry as it was before a load
  // that then failed without writing a connection. Allocates nothing.
  void put_back_connection_type_metadata(std::string_view connection_type,
                                         std::optional<ConnectionTypeInfo> saved);
  // Replaces the schema.
  void set_schema(SchemaDefinition schema) { schema_definition_ = std::move(schema); }
  // Removes the schema.
  void clear_schema() { schema_definition_.reset(); }
  // Stamps the save metadata with this library's format and version (every
  // save does this first).
  void stamp_save_metadata() { save_metadata_ = SaveMetadata{}; }

  // ---- Property indexes -------------------------------------------------------
  // Builds (or rebuilds) the index from the type list; returns distinct values.
  size_t create_index(std::string_view node_type, std::string_view property);
  bool drop_index(std::string_view node_type, std::string_view property);
  bool has_index(std::string_view node_type, std::string_view property) const;
  std::optional<IndexStats> get_index_stats(std::string_view node_type,
                                            std::string_view property) const;
  // A copy of the list under exactly `value` (same kind, equal payload);
  // nothing when the index or the value is missing.
  std::optional<std::vector<uint32_t>> lookup_by_index(std::string_view node_type,
                                                       std::string_view property,
                                                       const Value& value) const;
  // As lookup_by_index without the copy: valid until the store changes.
  std::optional<std::span<const uint32_t>> lookup_by_index_view(std::string_view node_type,
                                                                std::string_view property,
                                                                const Value& value) const;
  // The index itself, or nullptr.
  const PropertyIndex* get_property_index(std::string_view node_type,
                                          std::string_view property) const;
  // Every (node type, property) with an index, sorted by bytes.
  std::vector<std::pair<std::string, std::string>> list_property_indexes() const;

  // ---- Composite indexes --------------------------------------------------
  size_t create_composite_index(std::string_view node_type,
                                std::span<const std::string> properties);
  bool drop_composite_index(std::string_view node_type, std::span<const std::string> properties);
  bool has_composite_index(std::string_view node_type,
                           std::span<const std::string> properties) const;
  std::optional<CompositeIndexStats> get_composite_index_stats(
      std::string_view node_type, std::span<const std::string> properties) const;
  // A copy of the list under exactly `key` (values in the index's property
  // order) in the index with exactly that property list.
  std::optional<std::vector<uint32_t>> lookup_by_composite_index(
      std::string_view node_type, std::span<const std::string> properties,
      std::span<const Value> key) const;
  // An index of the type that fits the queried properties: one with exactly
  // those properties (in any order) when it exists, else one whose properties
  // are a non-empty subset of the query (the largest such). Ties are broken by
  // the stored property lists in byte order, so the answer is deterministic.
  std::optional<CompositeIndexMatch> find_matching_composite_index(
      std::string_view node_type, std::span<const std::string> properties) const;
  const CompositeIndex* get_composite_index(std::string_view node_type,
                                            std::span<const std::string> properties) const;
  // Every (node type, property list) with a composite index, sorted.
  std::vector<std::pair<std::string, std::vector<std::string>>> list_composite_indexes() const;

  // ---- Per-node index upkeep (after the node was changed) ----------------
  // add_node leaves the property indexes to its caller: file a node added
  // with its properties in place by update_property_indices_for_add. The
  // property writes above (set_node_property, remove_node_property,
  // write_node_properties) already do the _for_set / _for_remove upkeep;
  // calling those again after such a write would file the node twice.
  // Files a newly added node in every property and composite index of `node_type`.
  void update_property_indices_for_add(std::string_view node_type, uint32_t node);
  // After `property` was set: moves the node from `old_value` to the end of
  // `new_value`'s list, then re-files it in the type's composite indexes
  // containing the property (from the node's current properties).
  void update_property_indices_for_set(std::string_view node_type, uint32_t node,
                                       std::string_view property, const Value* old_value,
                                       const Value& new_value);
  // After `property` was removed: drops the node from `old_value`'s list and
  // re-files it in the type's composite indexes containing the property.
  void update_property_indices_for_remove(std::string_view node_type, uint32_t node,
                                          std::string_view property, const Value& old_value);
  // Re-files the node in every composite index of the type containing the
  // property, from its current properties; nothing for a node that is not live.
  void update_composite_indices_for_property_change(std::string_view node_type, uint32_t node,
                                                    std::string_view property);
  // True when the type has any property or composite index (callers can skip
  // the upkeep calls otherwise).
  bool has_indexes_for_type(std::string_view node_type) const;
  bool has_indexes_for_type(Symbol type) const;

  // ---- Id indexes and id lookups ---------------------------------------------
  // Builds the type's id index from its type list when it has none (a later
  // node replaces an earlier one with an equal id).
  void build_id_index(std::string_view node_type);
  bool has_id_index(std::string_view node_type) const;
  // Drops the type's id index; the next lookup_by_id rebuilds it.
  void drop_id_index(std::string_view node_type);
  // Builds the type's id index if missing, then answers as lookup_by_id_normalized.
  std::optional<uint32_t> lookup_by_id(std::string_view node_type, const Value& id);
  // A live node of the type whose id matches: exact kind first, then the
  // numeric re-typings (UniqueId <-> Int64 of the same number; a whole
  // Float64 in range as Int64, then as UniqueId). Among nodes sharing a key
  // the later one in the type list wins. Uses the id index when present (a
  // miss or a stale hit falls back to a scan of the type list); never builds.
  std::optional<uint32_t> lookup_by_id_normalized(std::string_view node_type,
                                                  const Value& id) const;
  // The type's complete id index for a reader (get_node_by_id, the path calls, equality
  // lookups), or nullptr: then the caller scans the type, which gives the same answer. A
  // missing or incomplete index is built on first use, as build_id_index builds it, into this
  // store, which every object sharing it reads, so a lookup is never a reason to copy a store
  // (the index changes no answer and every write keeps it). It is built only while
  // may_fill_shared_tables() allows, so no other reader of the store is under way meanwhile,
  // and never for a type without nodes. The one way readers get an id index.
  const IdIndex* id_index_for_reads(Symbol node_type) const;
  // The node of the type whose title is `title` (same kind, equal payload) from the title
  // lookup kept across calls (key_lookup.h, filled on first use under the id index's rule).
  // `unique` is set false when some title is held by two nodes of the type (the answer is
  // then only the first of them), or when the lookup may not be built now: scan then.
  std::optional<uint32_t> find_by_title(Symbol node_type, const Value& title, bool* unique) const;
  // The position of live node `i` in its type's list, or kNoIndex.
  uint32_t type_list_position(uint32_t i) const;
  // The type lists as they stand, held: while another holder keeps them, a node addition or
  // removal in this store copies them before changing them, so a holder reads them unchanged,
  // and `type_lists_id() == held.get()` tells it that this store still has them as they were.
  std::shared_ptr<const void> hold_type_lists() const { return type_lists_; }
  const void* type_lists_id() const { return type_lists_.get(); }
  // The type list of `node_type`, held as above (removal marks included); nullptr when the
  // type has none.
  std::shared_ptr<const std::vector<uint32_t>> hold_type_list(Symbol node_type) const {
    const std::vector<uint32_t>* list = nodes_of_type(node_type);
    if (list == nullptr) return nullptr;
    return std::shared_ptr<const std::vector<uint32_t>>(type_lists_, list);
  }
  // True while a bulk property write owes index filings (begin_bulk_property_writes).
  bool bulk_writes_open() const { return bulk_.has_value(); }

  // ---- Store upkeep --------------------------------------------------------------
  // Type lists from the live slots, ascending; types without nodes dropped.
  void rebuild_type_indices();
  // connection_types from the live connections.
  void rebuild_connection_types();
  // The key lists from the existing indexes (sorted, so saves are stable).
  void populate_index_keys();
  // Creates every index named in the key lists (type lists must be current).
  void rebuild_indices_from_keys();
  // Rebuilds type lists and connection types, drops the id indexes and
  // rebuilds every existing property and composite index. All of it is built
  // aside and put in place at the end: a failed allocation (std::bad_alloc)
  // leaves the store exactly as it was.
  void reindex();
  // Rebuilds every single-property index from the current nodes, all or none
  // (as reindex); returns the number of indexes.
  size_t rebuild_property_indexes();
  // Compacts node and connection slots when a node slot below the last live
  // node is vacant, then reindexes; returns old -> new node index for every
  // live node, or an empty map when nothing was compacted. All or nothing, as
  // reindex.
  NodeRemap vacuum();
  // vacuum() without the last step: the compacted and reindexed store, built
  // beside this one, which does not change; nothing when there is nothing to
  // compact. `remap` receives what vacuum() returns. For a caller that has
  // more to prepare before the new numbering may take effect.
  std::optional<DirGraph> vacuumed(NodeRemap& remap) const;

 private:
  // Tests that fake a store damaged behind the indexes' back.
  friend struct DirGraphTestPeer;

  // The type's id index built from its type list, complete.
  IdIndex fresh_id_index(Symbol node_type) const;
  // reindex() in place: may stop half way on a failed allocation.
  void rebuild_derived_tables();
  // Copies of the live nodes renumbered from 0 in slot order, and of the live connections
  // between their new numbers; `remap` receives old -> new node index.
  Graph compacted_graph(NodeRemap& remap) const;

  Graph graph_;
  NodeTables node_tables_;
  std::optional<SchemaDefinition> schema_definition_;
  util::SafeHashMap<Symbol, util::SafeHashMap<Symbol, PropertyIndex>> property_indices_;
  util::SafeHashMap<Symbol, util::SafeHashMap<std::vector<Symbol>, CompositeIndex>>
      composite_indices_;
  std::vector<std::pair<std::string, std::string>> property_index_keys_;
  std::vector<std::pair<std::string, std::vector<std::string>>> composite_index_keys_;
  // Filled on first use by readers too (id_index_for_reads).
  mutable util::SafeHashMap<Symbol, IdIndex> id_indices_;
  util::SafeHashSet<Symbol> connection_types_;
  util::SafeHashMap<std::string, TypeNameMap> node_type_metadata_;
  util::SafeHashMap<std::string, ConnectionTypeInfo> connection_type_metadata_;
  SaveMetadata save_metadata_;
  std::optional<BulkPropertyWrites> bulk_;
  util::SafeHashMap<Symbol, uint64_t> id_marks_;
  // Filled on first use by readers too (find_by_title).
  mutable KeyLookups key_lookups_;
  // The type lists (see type_indices()), each node slot's position in its
  // type list (kNoIndex when none) and the number of removal marks in each
  // list: changed by node additions and removals only, so copies of the store
  // share them until one adds or removes a node.
  struct TypeLists {
    util::SafeHashMap<Symbol, std::vector<uint32_t>> lists;
    std::vector<uint32_t> pos;
    util::SafeHashMap<Symbol, uint32_t> dead;
  };
  std::shared_ptr<TypeLists> type_lists_;

  const TypeLists& type_lists() const {
    static const TypeLists kNone;
    return type_lists_ ? *type_lists_ : kNone;
  }
  // The type lists, this store's own (copied first when shared: may throw
  // std::bad_alloc, leaving them as they were).
  TypeLists& own_type_lists() { return make_private(type_lists_); }

  void raise_id_mark(Symbol type, const Value& id);
  // Puts a node's properties into its type's table and its record into the container
  // through `insert`; a failed insert frees the row again.
  template <typename Insert>
  util::Result<uint32_t> insert_node(NewNode node, Insert insert);

  // Everything the upkeep of a new node of `type` allocates, had before the
  // node goes in, so that a failed allocation leaves no node outside its type
  // list: room in the type list (or the list to install for a new type), its
  // slot position, its id mark and its id index.
  std::vector<uint32_t> room_for_node(Symbol type);
  // Records a node just added to the container: type list and id index.
  void note_created_node(uint32_t i, std::vector<uint32_t> fresh_list);
  // Files node i in its type's list and id index (`ids`, when the type has one) and in the
  // key lookups; the list and index have room for it.
  void file_created_node(uint32_t i, const NodeData& n, TypeLists& t, std::vector<uint32_t>& list,
                         IdIndex* ids);
  // Removes the live nodes among `nodes` from the container and the derived
  // tables; `gone` receives (index, data) of each, in removal order.
  void remove_slots(std::span<const uint32_t> nodes,
                    std::vector<std::pair<uint32_t, NodeData>>& gone);
  // One type's share of a removal (defined with the removal).
  struct TypeRemoval;
  // Everything the upkeep of removing `r`'s nodes allocates, had while they
  // are still in: a failed allocation leaves the store as it was.
  void ready_type_removal(Symbol type, TypeRemoval& r);
  // Marks removed nodes in the type list (compacting it when half is marks).
  void unlist_from_type(Symbol type, const absl::flat_hash_set<uint32_t>& removed);
  void compact_type_list(Symbol type, std::vector<uint32_t>& list);
  // Takes removed nodes out of the type's property indexes under their own
  // values, and out of its composite indexes.
  void unfile_from_indexes(Symbol type, const TypeRemoval& r);
  // After nodes of `type` were removed: id entries that named them fall back
  // to the latest remaining node with the same id.
  void repair_id_index(Symbol type, std::span<const std::pair<uint32_t, NodeData>* const> gone);
  void repair_id_entries(Symbol type, std::span<const std::pair<uint32_t, NodeData>* const> gone);
  // Frees the rows of removed nodes in their type tables.
  void free_rows(std::span<const std::pair<uint32_t, NodeData>> gone);
  // True when a write of `property` on a node of `type` has index upkeep to do: the
  // property has its own index or is part of a composite one (or a bulk upkeep is open on
  // an indexed type). A write of any other name goes straight to the columns.
  bool indexes_property(Symbol type, Symbol property) const;
  // The start of a run of nodes of `type` in a list write of `property`: the type's table,
  // made this store's own, when no index covers the name (the run's column is then written
  // directly); nullptr when the run goes node by node through the index upkeep.
  NodeColumns* start_plain_run(Symbol type, Symbol property);
  // The list writes of one property: `stretch` gathers what each node of a plain run takes
  // (push(j), cleared by clear()) and writes a stretch of them to the run's column
  // (write()); a node of a run with index upkeep takes stretch.value(j) alone. `seen` is
  // shown every node when `seen_each`, else only each node that is not live and the first
  // of each run of one type.
  template <typename Stretch>
  size_t write_each(std::span<const uint32_t> nodes, Symbol property, Stretch& stretch,
                    util::CancelPoll& poll, NodeSeen seen, bool seen_each, size_t later);
  // A property's value after a write of one node, asked before the write: nothing when
  // the write leaves the property alone, else the new value (nullptr: removed).
  using AfterWrite = absl::FunctionRef<std::optional<const Value*>(Symbol)>;
  // The index filings a write of one node changes (defined with the writes).
  struct NodeFilings;
  // Everything the filings of node `node` of `type` after a write allocate, had before the
  // write (an open bulk upkeep notes the `touched` names instead).
  void ready_node_filings(Symbol type, uint32_t node, std::span<const Symbol> touched,
                          AfterWrite after, NodeFilings& out);
  // Makes the readied filings; allocates nothing.
  void commit_node_filings(NodeFilings& filings, uint32_t node);
  // Writes live node i's properties as NodeColumns::ready_edit describes (names[k] takes
  // value_at(k)) with the index upkeep, all or nothing under a failed allocation.
  void edit_node(uint32_t i, std::span<const Symbol> names, bool replace,
                 absl::FunctionRef<std::optional<Value::Kind>(size_t)> kind_of,
                 std::span<const Symbol> touched, AfterWrite after,
                 absl::FunctionRef<Value&(size_t)> value_at);
  void upkeep_set(Symbol type, uint32_t node, Symbol property, const Value* old_value,
                  const Value& new_value);
  void upkeep_remove(Symbol type, uint32_t node, Symbol property, const Value& old_value);
  void refile_composites(Symbol type, uint32_t node, Symbol property);
  // The two halves of end_bulk_property_writes: the filing, and the rebuild that
  // replaces it when it fails part-way.
  void file_bulk_writes(BulkPropertyWrites& owed);
  void rebuild_touched_indexes(const BulkPropertyWrites& owed);
  // Builds the property index of (type, property) from the type list.
  PropertyIndex build_property_index(Symbol type, Symbol property) const;
  CompositeIndex build_composite_index(Symbol type, std::span<const Symbol> properties) const;
};

// The node a selection group was reached from, or nullptr for a group
// without parent, a parent that is no longer a live node, and a parent that
// was removed after the group was made (its slot may hold a later node by
// now, which is not the group's parent). Every reader and writer of a
// group's parent takes it through here.
inline const NodeData* group_parent(const DirGraph& graph, ParentKey parent, bool removed) {
  return parent && !removed ? graph.node(*parent) : nullptr;
}
inline const NodeData* group_parent(const DirGraph& graph, const GroupView& group) {
  return group_parent(graph, group.parent, group.parent_removed);
}

// Shared handle to a store; copy-on-write through make_private().
using GraphHandle = std::shared_ptr<DirGraph>;
inline GraphHandle new_graph_handle() { return std::make_shared<DirGraph>(); }

// The CompositeValue of `node` for `properties` (missing properties are Null).
CompositeValue composite_value_of(NodeProps node, std::span<const Symbol> properties);
// True when every element is Null (such nodes are not filed).
bool all_null(const CompositeValue& key);

}  // namespace mavel::schema
