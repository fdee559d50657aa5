// The clause loop of a mutating query, the run's slot and id allocation, and the result.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "graph/cypher/executor/mutation.h"
#include "util/work_count.h"

namespace mavel::cypher::executor {
namespace {

using ast::ClauseKind;

bool has_return(const ast::CypherQuery& query) {
  for (const ast::Clause& clause : query.clauses) {
    if (clause.kind() == ClauseKind::Return) return true;
  }
  return false;
}

// Below this many rows a SET, REMOVE or MERGE files each write in the indexes at once.
constexpr size_t kBulkRows = 64;

// True when evaluating the items may look nodes up through an index (a pattern inside an
// expression), which must not meet the filings a bulk write still owes.
bool may_read_indexes(std::span<const ast::SetItem> items) {
  for (const ast::SetItem& item : items) {
    const auto* p = std::get_if<ast::set_item::Property>(&item);
    if (p != nullptr && ast::debug_text(p->expression).find("Exists {") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// True when a MERGE may file its ON SET writes in bulk: its node lookups through a property
// index must not meet a key the clause itself is changing.
bool merge_may_bulk(const ast::clause::Merge& merge) {
  std::vector<const ast::SetItem*> items;
  for (const auto* list : {&merge.on_create, &merge.on_match}) {
    if (!*list) continue;
    if (may_read_indexes(**list)) return false;
    for (const ast::SetItem& item : **list) items.push_back(&item);
  }
  if (items.empty()) return false;
  for (const ast::CreateElement& element : merge.pattern.elements) {
    const auto* node = std::get_if<ast::CreateNode>(&element);
    if (node == nullptr) continue;
    for (const auto& [key, expression] : node->properties) {
      for (const ast::SetItem* item : items) {
        const auto* p = std::get_if<ast::set_item::Property>(item);
        if (p != nullptr && p->property == key) return false;
      }
    }
  }
  return true;
}

// Files the writes of one SET, REMOVE or MERGE clause in the indexes together at its end
// (also when it fails part-way: its writes stay). The filing allocates: `finish` runs it
// where a failure can leave as MemoryError; the destructor only settles a clause that ended
// early, already failing, and keeps its own failure from ending the process.
class BulkScope {
 public:
  BulkScope(schema::DirGraph& graph, bool on) : graph_(on ? &graph : nullptr) {
    if (graph_ != nullptr) graph_->begin_bulk_property_writes();
  }
  ~BulkScope() {
    try {
      (void)finish(util::Status());
    } catch (...) {  // the indexes were rebuilt; the clause's own failure is the outcome
    }
  }
  BulkScope(const BulkScope&) = delete;
  BulkScope& operator=(const BulkScope&) = delete;

  // Files the clause's writes and passes on its outcome.
  util::Status finish(util::Status status) {
    schema::DirGraph* graph = std::exchange(graph_, nullptr);
    if (graph != nullptr) graph->end_bulk_property_writes();
    return status;
  }

 private:
  schema::DirGraph* graph_;
};

// A SET, REMOVE or DELETE clause: the rows stay as they are.
util::Status run_row_mutation(MutationRun& run, const ast::Clause& clause,
                              const MutationRows& rows) {
  const bool bulk = rows.size() >= kBulkRows;
  if (const auto* c = clause.as<ast::clause::Set>()) {
    BulkScope scope(run.graph, bulk && !may_read_indexes(c->set.items));
    return scope.finish(execute_set(run, c->set.items, rows));
  }
  if (const auto* c = clause.as<ast::clause::Remove>()) {
    BulkScope scope(run.graph, bulk);
    return scope.finish(execute_remove(run, c->items, rows));
  }
  if (const auto* c = clause.as<ast::clause::Delete>()) return execute_delete(run, *c, rows);
  return {};
}

// One mutation clause; the rows change only for CREATE and MERGE.
util::Status run_mutation(MutationRun& run, const ast::Clause& clause, ResultSet& rs) {
  if (const auto* c = clause.as<ast::clause::Create>()) {
    MG_ASSIGN_OR_RETURN(rs, execute_create(run, c->create.patterns, std::move(rs)));
    return {};
  }
  if (const auto* c = clause.as<ast::clause::Merge>()) {
    BulkScope scope(run.graph, rs.rows.size() >= kBulkRows && merge_may_bulk(*c));
    return scope.finish(execute_merge(run, *c, rs));
  }
  return run_row_mutation(run, clause, std::span<const ResultRow>(rs.rows));
}

// A ListedNodes step: a MATCH of one node (with its WHERE) followed only by SET, REMOVE and
// DELETE clauses returns nothing and reads no row but through those clauses: they read the
// matched nodes from a list, one reused row at a time, instead of a stored row per match.
// Nothing when the rows or the match do not allow it (the step declines); otherwise the
// status of the rest of the query, which this ran to its end.
std::optional<util::Status> run_listed_tail(MutationRun& run, std::span<const ast::Clause> clauses,
                                            const Step& step, const ResultSet& rs) {
  if (!rs.columns.empty()) return std::nullopt;
  const auto& clause = *clauses[step.first].as<ast::clause::Match>();
  const auto* where =
      step.first + 1 < clauses.size() ? clauses[step.first + 1].as<ast::clause::Where>() : nullptr;
  const size_t next = step.first + (where != nullptr ? 2 : 1);
  util::Result<std::optional<std::vector<uint32_t>>> nodes =
      run.reader.match_node_list(clause.match, rs, where != nullptr ? &where->predicate : nullptr);
  if (!nodes.ok()) return std::move(nodes).error();
  if (!*nodes) return std::nullopt;
  const auto& node = std::get<pattern_matching::NodePattern>(clause.match.patterns[0].elements[0]);
  for (size_t k = next; k < clauses.size(); ++k) {
    if (util::cancel_seen()) return util::cancelled_error();
    MG_RETURN_IF_ERROR(
        run_row_mutation(run, clauses[k], MutationRows(rs.rows[0], *node.variable, **nodes)));
  }
  return util::Status::Ok();
}

}  // namespace

util::Result<uint32_t> MutationRun::add_node(schema::NewNode node) {
  util::Result<uint32_t> i =
      freed_nodes ? graph.append_node(std::move(node)) : graph.add_node(std::move(node));
  // Keeps the id floor at one more than the highest live slot without rescanning the slots.
  if (i.ok() && id_floor) id_floor = std::max<uint64_t>(*id_floor, uint64_t{*i} + 1);
  return i;
}

util::Result<uint32_t> MutationRun::add_edge(uint32_t source, uint32_t target,
                                             schema::EdgeData edge) {
  return freed_edges ? graph.append_edge(source, target, std::move(edge))
                     : graph.add_edge(source, target, std::move(edge));
}

util::Result<Value> MutationRun::next_node_id(interner::Symbol node_type) {
  if (!id_floor) id_floor = graph.node_bound();
  // At or above the type's mark no node of the type holds the id: no probe needed.
  const uint64_t fresh = std::max(*id_floor, graph.id_mark(node_type));
  if (fresh <= UINT32_MAX) return Value::unique_id(static_cast<uint32_t>(fresh));
  // The type has held the largest id: look for a gap from the slot rule upwards.
  auto [it, added] = next_id.try_emplace(node_type, *id_floor);
  uint64_t candidate = std::max(it->second, *id_floor);
  for (; candidate <= UINT32_MAX; ++candidate) {
    ++testing::work().id_probes;
    Value id = Value::unique_id(static_cast<uint32_t>(candidate));
    if (!graph.lookup_by_id(node_type.view(), id)) {
      it->second = candidate + 1;
      return id;
    }
  }
  return util::runtime_error(
      fmt::format("No unused node id is left for the node type '{}'", node_type.view()));
}

util::Result<CypherResult> execute_mutable(schema::DirGraph& graph, const ast::CypherQuery& query,
                                           const Params& params,
                                           std::vector<uint32_t>* removed_nodes) {
  MutationRun run(graph, params);
  ResultSet rs;
  // Like the read pipeline, the first clause sees one empty row.
  rs.rows.emplace_back();
  const std::vector<ast::Clause>& clauses = query.clauses;
  util::Status failed;
  for (size_t i = 0; i < clauses.size() && failed.ok();) {
    // A clause that reads an evaluation error as Null finishes early after a request to stop;
    // the query ends there, before the next clause writes anything.
    if (util::cancel_seen()) {
      failed = util::cancelled_error();
      break;
    }
    const ast::Clause& clause = clauses[i];
    if (clause.is_mutation()) {
      failed = run_mutation(run, clause, rs);
      ++i;
      continue;
    }
    if (clause.kind() == ClauseKind::Match) {
      // A step that declines leaves the rows alone: the step at the same clause is chosen
      // again without its rule.
      uint32_t skipped = 0;
      while (true) {
        const Step step = next_step(clauses, i, true, skipped);
        if (step.consumer == Consumer::ListedNodes) {
          if (std::optional<util::Status> tail = run_listed_tail(run, clauses, step, rs)) {
            failed = std::move(*tail);
            i = clauses.size();
            break;
          }
        } else {
          util::Result<bool> ran = run.reader.run_match_step(clauses, step, rs);
          if (!ran.ok()) {
            failed = std::move(ran).error();
            break;
          }
          if (*ran) {
            i = step.first + step.count;
            break;
          }
        }
        skipped |= uint32_t{1} << step.rule;
      }
      continue;
    }
    util::Result<ResultSet> next = run.reader.execute_single_clause(clause, std::move(rs));
    if (!next.ok())
      failed = std::move(next).error();
    else
      rs = std::move(next).value();
    ++i;
  }
  if (failed.ok() && util::cancel_seen()) failed = util::cancelled_error();
  // The caller prunes its selection whether or not the query failed part-way: the removals
  // made before the failure stay.
  if (removed_nodes != nullptr) *removed_nodes = std::move(run.removed_nodes);
  if (!failed.ok()) return failed.error();
  CypherResult out;
  if (has_return(query) || !rs.columns.empty()) {
    out = CypherExecutor::finalize_result(graph, std::move(rs));
  }
  out.stats = run.stats;
  return out;
}

const char* metadata_type_name(const Value& value) { return values::kind_name(value.kind()); }

}  // namespace mavel::cypher::executor
