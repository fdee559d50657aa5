#pragma once
// One Cypher run in the engine: parameter check, planning, EXPLAIN, and the choice between
// the read-only and the mutating executor. The Python method parses the text and converts
// the parameters (in that order, so a syntax error comes before any parameter is looked
// at), then hands the tree here; tests of the executors drive whole queries the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/functional/function_ref.h"
#include "graph/cypher/ast/ast.h"
#include "graph/cypher/planner/planner.h"
#include "graph/cypher/result/result.h"
#include "graph/schema/schema.h"
#include "util/result.h"

namespace mavel::cypher {

// The store of a run. A read query reads `shared` and copies nothing; a mutating query asks
// `writable` once for a store of its own (the caller's copy-on-write) and writes only there.
struct RunStore {
  const schema::DirGraph& shared;
  absl::FunctionRef<schema::DirGraph&()> writable;
};

struct RunOptions {
  // Receives the nodes a mutating query removed, also when it fails part way (the caller
  // prunes its selection with them).
  std::vector<uint32_t>* removed_nodes = nullptr;
  // The memory figure a read query's growing rows are checked against; UINT64_MAX reads
  // what the process can get (tests set a small one).
  uint64_t memory_figure = UINT64_MAX;
};

// What a run gives: the plan text of an EXPLAIN, or the executor's result.
struct RunOutput {
  std::optional<std::string> plan;
  result::CypherResult result;
  // The mutating executor ran, so `result.stats` holds its counters.
  bool mutated = false;
};

// Plans `tree` in place and answers it. EXPLAIN runs nothing and checks nothing: it gives the
// plan text and leaves the store alone, also for mutation clauses. Otherwise a parameter the
// query names and `params` lacks fails before planning, and an executor error is returned
// as it came (earlier changes of a mutating query stay in the store).
util::Result<RunOutput> run(RunStore store, ast::CypherQuery& tree, const planner::Params& params,
                            const RunOptions& options = {});

}  // namespace mavel::cypher
