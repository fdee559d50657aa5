#pragma once
// Graph building from column tables: the node and connection loaders that
// the add calls and the bulk calls run on a private store.
//
// Both loaders read a values::DataFrame that the intake converted from pandas
// (datatypes/py_in/intake.h) and never call into Python. They resolve every
// row against id maps built once before the first row, hand the resulting
// creations and changes to the batch processors (graph/batch_operations.h)
// and return an operation report. Bad rows never fail a load: they are
// skipped, counted and summarised by one warning per cause in the report's
// errors. Only structural problems (an unknown conflict handling text, a
// missing key column, an empty or unknown node type) return an error text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/functional/function_ref.h"
#include "datatypes/data_frame.h"
#include "graph/reporting/reporting.h"
#include "graph/schema/interner.h"
#include "graph/schema/schema.h"
#include "graph/schema/selection.h"
#include "util/result.h"

namespace mavel::maintain_graph {

// What one node load reads from its table.
struct NodeLoadOptions {
  std::string node_type;
  std::string unique_id_field;
  // Absent: the id column doubles as the title column, and existing nodes
  // keep their titles.
  std::optional<std::string> node_title_field;
  // "update" (absent), "replace", "skip" or "preserve", lower case exactly.
  std::optional<std::string> conflict_handling;
};

// Loads the table's rows as nodes of one type into `graph`.
//
// Checks, in order, before anything is written: the conflict handling text,
// the id column ("Column '{}' not found in DataFrame. Available columns:
// [{}]"), the node type ("Node type cannot be empty") and the title column
// ("Column '{}' not found"); an error leaves the store untouched. Then it
// merges the column types into the node type's metadata (a type change is a
// warning), creates a node per row with a new id and changes the existing
// node under the conflict handling otherwise. A missing id index of the type
// is built complete; property and composite indexes stay current.
//
// A load that fails (an error, a failed allocation) before it has written a
// node leaves the store as it was: the metadata merge and the type list made
// for a new type go again. So a load of one row is all or nothing; a longer
// one keeps the chunks it wrote before the failure.
//
// `before_last_write`, when given, is called with the load's report, its
// counts still zero, just before the last chunk of rows is written (before
// any node is written when the load is not chunked): the caller makes there
// whatever it needs once the load is done, so that nothing can fail after the
// store changed. Throwing from it counts as a failure before that write. The
// report returned has the same text fields and time stamp, with the counts.
using BeforeLastWrite = absl::FunctionRef<void(const reporting::NodeOperationReport&)>;
util::Result<reporting::NodeOperationReport> add_nodes(
    schema::DirGraph& graph, values::DataFrame table, const NodeLoadOptions& options,
    std::optional<BeforeLastWrite> before_last_write = std::nullopt);

// What one connection load reads from its table.
struct ConnectionLoadOptions {
  std::string connection_type;
  std::string source_type;
  std::string source_id_field;
  std::string target_type;
  std::string target_id_field;
  // Title columns of the two ends; one that the table lacks is ignored.
  std::optional<std::string> source_title_field;
  std::optional<std::string> target_title_field;
  // As for NodeLoadOptions.
  std::optional<std::string> conflict_handling;
};

// Loads the table's rows as connections of one type into `graph`.
//
// Every column other than the id and title columns becomes a connection
// property. An existing connection with the same source, target and
// connection type is handled by the conflict handling; connections of other
// types between the same nodes are left alone. Errors: the conflict handling
// text, a missing source or target id column, an empty node type ("Node
// types cannot be empty"), and an unknown source or target node type
// ("Source type '{}' does not exist in graph", returned after the rows were
// read, when no row can have been resolved).
//
// A load that fails (an error, a failed allocation) before it has written a
// connection leaves the store as it was: the titles it gave and the
// connection type's metadata go back. A load that is not chunked writes its
// titles just before its connections, so a load of one row is all or
// nothing; a chunked one writes titles as it reads its rows and keeps the
// chunks it wrote before the failure.
//
// `before_last_write` is as for add_nodes: called with the report, its
// created count still zero, after every row was read and before the last
// chunk (for a load that is not chunked, before anything) is written.
using BeforeLastConnectionWrite =
    absl::FunctionRef<void(const reporting::ConnectionOperationReport&)>;
util::Result<reporting::ConnectionOperationReport> add_connections(
    schema::DirGraph& graph, values::DataFrame table, const ConnectionLoadOptions& options,
    std::optional<BeforeLastConnectionWrite> before_last_write = std::nullopt);

// Records a connection type's metadata: its source and target node types and
// every name of `property_names` with the type name "Unknown". Fails with
// "Source type '{}' does not exist in graph" or "Target type '{}' does not
// exist in graph" (checked in that order) when a node type is not in the
// store; nothing changes then.
util::Status update_schema_node(schema::DirGraph& graph, const std::string& connection_type,
                                const std::string& source_type, const std::string& target_type,
                                const absl::flat_hash_set<interner::Symbol>& property_names);

// ---------------------------------------------------------------------------
// Property updates and store-backs

// One value to store on one node. An entry without a node (a group without a
// parent node) is counted as skipped and never written. An entry whose node
// was removed after the selection naming it was made (`node_removed`) is
// taken as an entry of a node that is not live, whatever its slot holds now.
struct UpdateEntry {
  std::optional<uint32_t> node;
  values::Value value;
  bool node_removed = false;
};

// The entries of one store-back, read by position: a list of (node, value)
// pairs, a list of nodes that all receive one value (so an update of many
// nodes holds one value, not one copy per node), or a list of nodes with a
// list of values beside it (results computed in columns, written without
// pairing them up first), or a list of nodes whose values are made a stretch at a time
// while they are written (results computed beside the write, so each node is visited
// once). A view: the lists, the value and the source must outlive it.
class UpdateEntries {
 public:
  // The values of a stretch of entries made by a ValueSource: a Value each, or, where every
  // entry has a number of one kind, the numbers alone (no Value per entry is made).
  struct Stretch {
    enum class Form : uint8_t { Values, Floats, Ints };
    Form form = Form::Values;
    std::vector<values::Value> values;  // Form::Values
    std::vector<double> floats;         // Form::Floats: each a Float64
    std::vector<int64_t> ints;          // Form::Ints: each an Int64
  };
  // Sets `out` to the values of the `count` entries from position `first` on; false when a
  // requested cancellation stopped it.
  using ValueSource = absl::FunctionRef<bool(size_t first, size_t count, Stretch& out)>;

  static UpdateEntries pairs(std::span<const UpdateEntry> entries) {
    return UpdateEntries(entries, {}, nullptr, {});
  }
  static UpdateEntries same_value(std::span<const uint32_t> nodes, const values::Value& value) {
    return UpdateEntries({}, nodes, &value, {});
  }
  // `values` holds one value per node.
  static UpdateEntries columns(std::span<const uint32_t> nodes,
                               std::span<const values::Value> values) {
    return UpdateEntries({}, nodes, nullptr, values);
  }
  // The values come from `source` in order, a stretch of nodes at a time.
  static UpdateEntries produced(std::span<const uint32_t> nodes, const ValueSource& source) {
    UpdateEntries e({}, nodes, nullptr, {});
    e.source_ = &source;
    return e;
  }
  size_t size() const { return by_node() ? nodes_.size() : pairs_.size(); }
  std::optional<uint32_t> node(size_t i) const {
    return by_node() ? std::optional<uint32_t>(nodes_[i]) : pairs_[i].node;
  }
  // Not for produced(): its values exist only while they are written.
  const values::Value& value(size_t i) const {
    return shared_ ? *shared_ : by_node() ? values_[i] : pairs_[i].value;
  }
  bool node_removed(size_t i) const { return !by_node() && pairs_[i].node_removed; }
  // True for an update made with same_value(), columns() or produced(): a node list.
  bool by_node() const { return shared_ != nullptr || !values_.empty() || source_ != nullptr; }
  // The node list of such an update; empty for pairs().
  std::span<const uint32_t> listed_nodes() const { return nodes_; }
  // The value of an update made with same_value(); nullptr otherwise.
  const values::Value* same_value() const { return shared_; }
  // The values of an update made with columns(); empty otherwise.
  std::span<const values::Value> column_values() const { return values_; }
  // The source of an update made with produced(); nullptr otherwise.
  const ValueSource* value_source() const { return source_; }

 private:
  UpdateEntries(std::span<const UpdateEntry> pairs, std::span<const uint32_t> nodes,
                const values::Value* shared, std::span<const values::Value> values)
      : pairs_(pairs), nodes_(nodes), shared_(shared), values_(values) {}
  std::span<const UpdateEntry> pairs_;
  std::span<const uint32_t> nodes_;
  const values::Value* shared_;
  std::span<const values::Value> values_;
  const ValueSource* source_ = nullptr;
};

// The type name recorded in the node type metadata for a stored value:
// "UniqueId", "Int64", "Float64", "String", else "Unknown".
const char* update_type_name(const values::Value& value);

// Sets `property` on every entry's node to the entry's value: the one
// store-back routine of the system (update, and every result stored on nodes).
//
// Writes each value through the store's property write (what the node batch
// processor does for a property set under Update), so the property and
// composite indexes stay current. Before any value is written, the value
// type of the first live entry is recorded for every node type met, with a
// warning when it changes a recorded type. Problems with single entries are
// collected in the report's errors in this order: "Node index {} not found
// in graph" (type scan), "Type mismatch for property '{}': existing schema
// has '{}', but data has '{}'", "Node index {} is out of bounds" (write
// pass), then "No nodes were updated" when nothing was updated and nothing
// else was reported. Fails with "No nodes to update" for no entries; single
// property writes cannot fail, so no later failure exists (a queued batch
// would report one as "Failed to execute batch update: {}").
util::Result<reporting::NodeOperationReport> update_node_properties(schema::DirGraph& graph,
                                                                    const UpdateEntries& entries,
                                                                    std::string_view property);

// Connects every parent of the selection's last level to each node of its
// group with a new connection of `connection_type` (no properties), through
// the connection batch processor under the given conflict handling (an
// existing connection of the same type is the conflict). A pair whose parent
// or child is no longer a live node is skipped and reported as "Failed to
// add connection: Node index {} not found in graph". With no level, or a
// last level without groups, nothing changes and the report is all zeros.
// Errors: the conflict handling text (before any change), the node types of
// update_schema_node, and a failed final flush.
util::Result<reporting::ConnectionOperationReport> selection_to_new_connections(
    schema::DirGraph& graph, const schema::CurrentSelection& selection,
    std::string_view connection_type, const std::optional<std::string>& conflict_handling);

}  // namespace mavel::maintain_graph
