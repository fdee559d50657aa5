#pragma once
// The mutating executor of Cypher: runs a query holding CREATE, SET, REMOVE, DELETE or MERGE
// on a writable store, clause by clause and row by row, counting what it changed.
//
// There is no transaction: every change lands in the store at once and an error ends the
// query with the earlier changes kept. Every write goes through the store's own operations,
// so the type lists and the id, property and composite indexes stay current.
//
// Slots: a query never reuses a node or connection slot it freed itself (new elements go to
// the end once it has removed something), so a row's binding to a removed element keeps
// naming a vacant slot and never an element created later in the same query. CREATE, SET
// and MERGE refuse such a stale node binding with an error.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "graph/cypher/ast/ast.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/result/result.h"
#include "graph/schema/schema.h"
#include "util/result.h"

namespace mavel::cypher::executor {

using result::MutationStats;

// The state of one mutating query run, shared by its clauses.
struct MutationRun {
  schema::DirGraph& graph;
  const Params& params;
  MutationStats stats;
  // Reads the same store the clauses write, so every evaluation sees earlier writes.
  CypherExecutor reader;
  // Set once the query removed a node / a connection: from then on new ones are appended.
  bool freed_nodes = false;
  bool freed_edges = false;
  // Removed nodes, in removal order (the caller prunes its selection with them).
  std::vector<uint32_t> removed_nodes;
  // Node type -> lowest id not yet probed for it by this run (see next_node_id).
  absl::flat_hash_map<interner::Symbol, uint64_t> next_id;
  // One more than the highest live node slot when the run first created a node.
  std::optional<uint64_t> id_floor;
  // The type and property names of a CREATE node element, interned once for the run.
  struct NodeElementNames {
    interner::Symbol type;
    std::vector<interner::Symbol> keys;  // one per written property pair
    interner::Symbol name, title;        // the keys that give the title
  };
  absl::flat_hash_map<const ast::CreateNode*, NodeElementNames> node_element_names;
  // The node type metadata the run wrote last: its type, and each property with the kind
  // its value had. Writing the same again changes nothing.
  struct MetadataWrite {
    interner::Symbol type;
    std::vector<std::pair<interner::Symbol, Value::Kind>> kinds;
  };
  std::optional<MetadataWrite> last_metadata;

  MutationRun(schema::DirGraph& g, const Params& p) : graph(g), params(p), reader(g, p) {
    reader.copy_edge_properties = true;
  }

  // Adds a node / a connection, in a fresh slot once this run freed one.
  util::Result<uint32_t> add_node(schema::NewNode node);
  util::Result<uint32_t> add_edge(uint32_t source, uint32_t target, schema::EdgeData edge);
  // The id of a node created in `node_type`: the larger of one more than the highest live
  // node slot and the type's id mark (see DirGraph::id_mark), which no node of the type
  // holds. Once the mark has passed the largest id, the next id not used by a live node of
  // the type from the slot rule upwards (one id-index probe per candidate; the run remembers
  // where it stopped).
  util::Result<Value> next_node_id(interner::Symbol node_type);
};

// Brackets the writes of one row of a mutation clause: a request to stop ends the clause
// before a row (stopped()). Inside a row only a SET asks again, between its items
// (stopped_between_items()), since one row may set thousands of properties; stopping there
// keeps the row's earlier writes, as an error in a later item does. Nested brackets
// (MERGE's SET and CREATE) belong to the outer row and never stop it half way.
class RowWrites {
 public:
  explicit RowWrites(MutationRun& run) : reader_(run.reader), outer_(run.reader.writing_row) {
    stopped_ = !outer_ && reader_.cancel.tick();
    reader_.writing_row = true;
  }
  ~RowWrites() { reader_.writing_row = outer_; }
  RowWrites(const RowWrites&) = delete;
  RowWrites& operator=(const RowWrites&) = delete;
  bool stopped() const { return stopped_; }
  // An item evaluates an expression and writes through the index upkeep, so it counts as
  // many loop steps: a row of costly items is asked about every few dozen of them.
  bool stopped_between_items() { return !outer_ && reader_.cancel.tick(kItemTicks); }
  static constexpr uint64_t kItemTicks = 64;

 private:
  CypherExecutor& reader_;
  bool outer_;
  bool stopped_ = false;
};

// Runs the whole query; `removed_nodes` (when given) receives the nodes it removed.
util::Result<CypherResult> execute_mutable(schema::DirGraph& graph, const ast::CypherQuery& query,
                                           const Params& params,
                                           std::vector<uint32_t>* removed_nodes = nullptr);

// The rows a SET, REMOVE or DELETE reads: stored rows, or the rows of a MATCH of one node
// kept as its node list (CypherExecutor::match_node_list), each the base row with the
// variable bound to one node.
class MutationRows {
 public:
  MutationRows(std::span<const ResultRow> rows) : rows_(rows) {}  // NOLINT: a span is rows
  MutationRows(const ResultRow& base, const std::string& variable, std::span<const uint32_t> nodes)
      : nodes_(nodes), listed_(base), variable_(&variable) {}
  size_t size() const { return variable_ != nullptr ? nodes_.size() : rows_.size(); }
  // The node row k binds to `variable` (nullptr: none), without building a listed row.
  const uint32_t* node(size_t k, const std::string& variable) const {
    if (variable_ == nullptr) return rows_[k].node(variable);
    if (variable == *variable_) return &nodes_[k];
    return listed_.node(variable);
  }
  // Row k; a listed row stays valid until the next call.
  const ResultRow& operator[](size_t k) const {
    if (variable_ == nullptr) return rows_[k];
    listed_.node_bindings.insert_or_assign(*variable_, nodes_[k]);
    return listed_;
  }

 private:
  std::span<const ResultRow> rows_;
  std::span<const uint32_t> nodes_;
  mutable ResultRow listed_;
  const std::string* variable_ = nullptr;
};

// CREATE: one output row per incoming row (none for none), with the created elements bound.
util::Result<ResultSet> execute_create(MutationRun& run,
                                       std::span<const ast::CreatePattern> patterns, ResultSet rs);
// The node a CREATE connection end names.
util::Result<uint32_t> resolve_create_node_idx(const std::optional<std::string>& name,
                                               const result::NameMap<uint32_t>& variables);
// SET over the rows (rows unchanged).
util::Status execute_set(MutationRun& run, std::span<const ast::SetItem> items,
                         const MutationRows& rows);
// REMOVE over the rows (rows unchanged).
util::Status execute_remove(MutationRun& run, std::span<const ast::RemoveItem> items,
                            const MutationRows& rows);
// DELETE and DETACH DELETE over the rows (rows unchanged).
util::Status execute_delete(MutationRun& run, const ast::clause::Delete& clause,
                            const MutationRows& rows);
// MERGE: the rows are replaced by their working copies with the matched or created
// elements bound.
util::Status execute_merge(MutationRun& run, const ast::clause::Merge& clause, ResultSet& rs);

// The type name node type metadata records for a value.
const char* metadata_type_name(const Value& value);

}  // namespace mavel::cypher::executor
