#pragma once
// Batch processors: the one place where loads write nodes and connections.
//
// A loader resolves each row against the store and hands the resulting action
// to a processor, which queues it and writes queued actions in chunks of at
// most 1000 creations. The processors keep the store's derived tables
// current as they write: the type lists, the id indexes, the property and
// composite indexes and the set of connection types in use. Every caller
// that writes through them (node and connection loads, property updates,
// connections from a selection) inherits that upkeep.
//
// A processor belongs to one load on a store that the caller holds
// exclusively; it is consumed by execute(). Dropping it without execute()
// leaves in the store what earlier flushes wrote.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/functional/function_ref.h"
#include "datatypes/values/values.h"
#include "graph/lookups.h"
#include "graph/schema/interner.h"
#include "graph/schema/property_map.h"
#include "graph/schema/schema.h"
#include "util/result.h"

namespace mavel::batch_operations {

using interner::Symbol;
using property_map::PropertyMap;
using values::Value;

// What a load does with an item whose node or connection already exists.
enum class ConflictHandling : uint8_t { Replace, Skip, Update, Preserve };

// Reads a conflict handling text: absent gives Update; otherwise exactly
// "replace", "skip", "update" or "preserve", else the error "Unknown conflict
// handling mode: '{}'. Valid options: 'update' (default), 'replace', 'skip',
// 'preserve'".
util::Result<ConflictHandling> parse_conflict_handling(const std::optional<std::string>& text);

// One node to add.
struct NodeCreation {
  Symbol node_type;
  Value id;
  Value title;
  PropertyMap properties;
  // The row of the load it comes from, for a processor that fills runs itself (see
  // BatchProcessor::fill_runs_with); its properties are then left empty.
  size_t source_row = 0;
};

// Fills the fresh rows of a run of creations of one type, rows[k] for creations[k], in
// place of the creations' property maps: a load that has its properties in columns
// writes them straight into the type's table.
using RunFiller = absl::FunctionRef<void(schema::NodeColumns& table, std::span<const uint32_t> rows,
                                         std::span<const NodeCreation> creations)>;

// One change to an existing node. An absent title leaves the node's title as
// it is; a present Null is a real title.
struct NodeUpdate {
  uint32_t node_index = schema::kNoIndex;
  std::optional<Value> title;
  PropertyMap properties;
  ConflictHandling conflict_handling = ConflictHandling::Update;
};

using NodeAction = std::variant<NodeCreation, NodeUpdate>;

// Running totals of a node processor.
struct NodeBatchTotals {
  uint64_t nodes_created = 0;
  uint64_t nodes_updated = 0;
  double seconds = 0.0;
};

// Queues node creations and updates and writes them in chunks.
//
// A flush adds the queued creations in queue order (each into the most
// recently vacated slot first, appended to its type list and id index; a
// type without an id index gets a complete one first, so the last node added
// wins for an equal id), then applies the queued updates in queue order
// under their conflict handling. Updates of nodes that are no longer live and
// Skip updates are dropped and not counted; every other update counts, also
// when it changes nothing. Property and composite indexes of the node's type
// are kept current for every write.
class BatchProcessor {
 public:
  // chunk_size = min(expected_rows, 1000); chunked when expected_rows >= 1000.
  explicit BatchProcessor(size_t expected_rows);

  // Queues the action; when chunked and a queue holds chunk_size items,
  // flushes. Fails only when the store runs out of node slots.
  util::Status add_action(NodeAction action, schema::DirGraph& graph);
  util::Status add_creation(NodeCreation creation, schema::DirGraph& graph);
  util::Status add_update(NodeUpdate update, schema::DirGraph& graph);

  // Flushes what is queued (not when chunked and both queues are empty) and
  // returns the totals over all flushes.
  util::Result<NodeBatchTotals> execute(schema::DirGraph& graph) &&;

  // Creations from here on have their rows filled by `filler`, which must outlive the
  // processor's last flush.
  void fill_runs_with(RunFiller filler) { filler_.emplace(filler); }

  size_t chunk_size() const { return chunk_size_; }
  bool chunked() const { return chunked_; }
  const NodeBatchTotals& totals() const { return totals_; }
  // True once a flush has added or changed a node (also when the flush then failed).
  bool wrote() const { return wrote_; }

 private:
  util::Status flush(schema::DirGraph& graph);
  util::Status flush_creations(schema::DirGraph& graph);
  // Adds the queued creations [first, end), all of one type; `done` counts those added.
  util::Status add_run(schema::DirGraph& graph, size_t first, size_t end, size_t& done);
  void flush_updates(schema::DirGraph& graph);

  std::vector<NodeCreation> creations_;
  std::vector<NodeUpdate> updates_;
  std::optional<RunFiller> filler_;
  size_t chunk_size_;
  bool chunked_;
  NodeBatchTotals totals_;
  bool wrote_ = false;
};

// One connection to add.
struct ConnectionCreation {
  uint32_t source;
  uint32_t target;
  PropertyMap properties;
};

// Running totals of a connection processor.
struct ConnectionBatchTotals {
  uint64_t connections_created = 0;
  uint64_t property_fields_tracked = 0;
  double seconds = 0.0;
};

// Finds the newest connection of one type between two nodes during a load.
//
// Built lazily: the pairs written by the load are recorded as they are
// added, and a source's existing connections are read once, the first time
// the source is met (only when the store may hold connections of the type at
// all). So a node with a million connections costs one walk of its list per
// load, not one per row.
class ExistingConnections {
 public:
  // The newest connection of `type` from `source` to `target`, or kNoIndex.
  uint32_t find(const schema::DirGraph& graph, Symbol type, uint32_t source, uint32_t target);
  // As find, but returns the entry itself (kNoIndex when there was none), for
  // the caller to store the connection it adds. The reference stays valid
  // until the next call.
  uint32_t& entry(const schema::DirGraph& graph, Symbol type, uint32_t source, uint32_t target);
  // A cache hint for a later lookup of the pair.
  void prefetch(uint32_t source, uint32_t target) const { newest_.prefetch(key(source, target)); }
  void reserve(size_t pairs) { newest_.reserve(pairs); }

 private:
  void start(const schema::DirGraph& graph, Symbol type);
  void read_source(const schema::DirGraph& graph, uint32_t source);

  static uint64_t key(uint32_t source, uint32_t target) {
    return (static_cast<uint64_t>(source) << 32) | target;
  }

  bool started_ = false;
  Symbol type_;
  // False when the store held no connection of the type when the load began.
  bool read_sources_ = false;
  // One bit per node slot: the source's existing connections were read.
  std::vector<uint64_t> read_;
  lookups::PackedKeyMap newest_;
};

// Queues connection creations and writes them in chunks.
//
// An existing connection is one with the same source, target and connection
// type. On a flush each item either adds a connection or meets the newest
// existing one: Skip drops the item, Update sets the given properties on it,
// Preserve adds the properties it lacks, Replace removes it and adds the new
// connection. Every item that is not dropped counts as created.
class ConnectionBatchProcessor {
 public:
  // As for BatchProcessor; the conflict handling starts as Update.
  explicit ConnectionBatchProcessor(size_t expected_rows);

  void set_conflict_handling(ConflictHandling handling) { conflict_handling_ = handling; }
  ConflictHandling conflict_handling() const { return conflict_handling_; }

  // Queues one connection. Under Skip an item whose connection already
  // exists in the store is dropped at once (not queued, its property names
  // not recorded). Flushes when chunked and chunk_size items are queued.
  util::Status add_connection(uint32_t source, uint32_t target, PropertyMap properties,
                              schema::DirGraph& graph, Symbol connection_type);

  // Adds the connection type to the store's set of connection types, flushes
  // what is queued (not when chunked and nothing is queued) and returns the
  // totals.
  util::Result<ConnectionBatchTotals> execute(schema::DirGraph& graph, Symbol connection_type) &&;

  // Every property name of every accepted item.
  const absl::flat_hash_set<Symbol>& property_names() const { return property_names_; }
  size_t chunk_size() const { return chunk_size_; }
  bool chunked() const { return chunked_; }
  // True once a flush has added, changed or removed a connection (also when the flush then
  // failed).
  bool wrote() const { return wrote_; }

 private:
  util::Status flush(schema::DirGraph& graph, Symbol connection_type);
  // Applies one item; false when the store ran out of connection slots.
  util::Result<bool> apply(schema::DirGraph& graph, Symbol connection_type,
                           ConnectionCreation& item);

  void record_property_name(Symbol name);

  std::vector<ConnectionCreation> pending_;
  absl::flat_hash_set<Symbol> property_names_;
  // Some names known to be in property_names_.
  static constexpr size_t kRecentNames = 8;
  std::vector<Symbol> recent_names_;
  size_t chunk_size_;
  bool chunked_;
  ConflictHandling conflict_handling_ = ConflictHandling::Update;
  ConnectionBatchTotals totals_;
  ExistingConnections existing_;
  bool wrote_ = false;
};

}  // namespace mavel::batch_operations
