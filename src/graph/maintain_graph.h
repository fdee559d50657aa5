#pragma once
// Graph building from column tables: the node and connection loaders that
// the add calls and the bulk calls run on a private store.
//
// Both loaders read a values::DataFrame that the intake converted from pandas
// (datatypes/py_in_intake.h) and never call into Python. They resolve every
// row against id maps built once before the first row, hand the resulting
// creations and changes to the batch processors (graph/batch_operations.h)
// and return an operation report. Bad rows never fail a load: they are
// skipped, counted and summarised by one warning per cause in the report's
// errors. Only structural problems (an unknown conflict handling text, a
// missing key column, an empty or unknown node type) return an error text.

#include <optional>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "datatypes/data_frame.h"
#include "graph/reporting/reporting.h"
#include "graph/schema/interner.h"
#include "graph/schema/schema.h"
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
util::Result<reporting::NodeOperationReport> add_nodes(schema::DirGraph& graph,
                                                       values::DataFrame table,
                                                       const NodeLoadOptions& options);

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
util::Result<reporting::ConnectionOperationReport> add_connections(
    schema::DirGraph& graph, values::DataFrame table, const ConnectionLoadOptions& options);

// Records a connection type's metadata: its source and target node types and
// every name of `property_names` with the type name "Unknown". Fails with
// "Source type '{}' does not exist in graph" or "Target type '{}' does not
// exist in graph" (checked in that order) when a node type is not in the
// store; nothing changes then.
util::Status update_schema_node(schema::DirGraph& graph, const std::string& connection_type,
                                const std::string& source_type, const std::string& target_type,
                                const absl::flat_hash_set<interner::Symbol>& property_names);

}  // namespace mavel::maintain_graph
