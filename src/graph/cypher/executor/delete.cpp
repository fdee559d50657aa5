// DELETE and DETACH DELETE: connections by their slot, nodes in one pass per type.
//
// Every check runs before the first removal, so a failing clause removes nothing. Nodes are
// taken in the order the rows name them and connections by the slot their binding carries, so
// parallel connections and connections matched against their direction are removed exactly
// as bound, each once.

#include <fmt/format.h>

#include <utility>

#include "graph/cypher/executor/mutation.h"
#include "util/safe_growth.h"

namespace mavel::cypher::executor {
namespace {

struct Doomed {
  std::vector<uint32_t> nodes;  // distinct, in the order the rows name them
  util::SafeHashSet<uint32_t> node_set;
  std::vector<uint32_t> edges;  // slots, in row order (duplicates possible)
};

util::Status collect(MutationRun& run, const ast::clause::Delete& clause, const MutationRows& rows,
                     Doomed& out) {
  for (size_t r = 0; r < rows.size(); ++r) {
    const ResultRow& row = rows[r];
    // Only here, before the first removal: a cancelled clause removes nothing, as a failing one.
    if (run.reader.cancel.tick()) return util::cancelled_error();
    for (const ast::Expression& expression : clause.variables) {
      const auto* var = expression.as<ast::expr::Variable>();
      if (var == nullptr) {
        return util::runtime_error(
            fmt::format("DELETE expects variable names, got {}", ast::debug_text(expression)));
      }
      if (const uint32_t* node = row.node(var->name)) {
        if (out.node_set.insert(*node).second) out.nodes.push_back(*node);
      } else if (const result::EdgeBinding* edge = row.edge(var->name)) {
        out.edges.push_back(edge->edge_index);
      } else {
        return util::runtime_error(
            fmt::format("Variable '{}' not bound to a node or relationship in DELETE", var->name));
      }
    }
  }
  return {};
}

util::Status refuse_attached(const schema::DirGraph& graph, const Doomed& doomed) {
  for (uint32_t i : doomed.nodes) {
    const schema::NodeData* n = graph.node(i);
    if (n == nullptr) continue;
    if (graph.out_edges(i).empty() && graph.in_edges(i).empty()) continue;
    const schema::PropRef name = graph.props(*n).get("name");
    return util::runtime_error(fmt::format(
        "Cannot delete node '{}' because it still has relationships. Use DETACH DELETE to delete "
        "the node and all its relationships.",
        (name ? *name : n->title).debug_text()));
  }
  return {};
}

void remove_edge(MutationRun& run, uint32_t e) {
  if (run.graph.remove_edge(e)) {
    run.freed_edges = true;
    ++run.stats.relationships_deleted;
  }
}

}  // namespace

util::Status execute_delete(MutationRun& run, const ast::clause::Delete& clause,
                            const MutationRows& rows) {
  Doomed doomed;
  MG_RETURN_IF_ERROR(collect(run, clause, rows, doomed));
  if (!clause.detach) MG_RETURN_IF_ERROR(refuse_attached(run.graph, doomed));
  // Whatever is needed after the removals is made first: a removal that went through is
  // never followed by a failed allocation.
  std::vector<uint32_t> live;
  live.reserve(doomed.nodes.size());
  for (uint32_t i : doomed.nodes) {
    if (run.graph.is_live_node(i)) live.push_back(i);
  }
  util::room_for_more_items(run.removed_nodes, live.size());
  // The nodes go first, each with all its connections (DETACH; without it they have none):
  // one removal that readies everything before it changes anything, so a failed allocation
  // leaves every node with its connections. One purge pass per affected type over its type
  // list and indexes.
  const uint32_t edges_before = run.graph.edge_count();
  const size_t removed = run.graph.remove_nodes(live);
  const uint32_t detached = edges_before - run.graph.edge_count();
  run.stats.nodes_deleted += removed;
  run.stats.relationships_deleted += detached;
  if (removed > 0) run.freed_nodes = true;
  if (detached > 0) run.freed_edges = true;
  run.removed_nodes.insert(run.removed_nodes.end(), live.begin(), live.end());
  // Then the connections named themselves, those their nodes did not take along. A slot
  // freed by this query is never refilled by it, so a live slot is still the bound one.
  for (uint32_t e : doomed.edges) remove_edge(run, e);
  return {};
}

}  // namespace mavel::cypher::executor
