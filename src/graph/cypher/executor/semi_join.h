#pragma once
// EXISTS of one hop from a node the row binds, answered without a row or a pattern run.
//
// A pattern `(a)-[:T {map}]->(:L {map})` (either direction or none, the connection typed or
// not, with or without a map, the far node with or without a label and a map, `a` with or
// without its own) where the row binds `a` to a node and none of the pattern's other names
// holds for that node exactly when it passes its element's tests and has a connection that
// passes the connection's tests and leads to a node that passes the far node's tests. Each row
// walks its node's own connection lists with the matcher's tests (pattern_matching/compiled.h)
// and stops at the first that passes, as the matcher's run does. Once the rows have walked
// what one pass over the store reads, the set of such near nodes is made by that pass (the
// ends' tests decided once per node slot, then every connection slot read once) and each later
// row is answered by one read of its node's bit. Both give the matcher's verdicts, and neither
// can fail but for a stop request.
//
// Only in a query that writes nothing (the store stays as it is from the set's making to its
// last read) and never in the reference mode; rows that bind the pattern's names otherwise
// (the far node or the connection too, or the near node not as a node) are run by the matcher.
// The set is counted against the memory there is (refused: the rows keep walking), and lives
// until the end of the step that made it (CypherExecutor::exists_sets).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/cypher/executor/executor.h"
#include "graph/pattern_matching/compiled.h"
#include "graph/pattern_matching/pattern.h"

namespace mavel::cypher::executor {

class HopSemiJoin {
 public:
  // The plan for `pattern`: one that always declines where the pattern is not of the form or
  // the query writes.
  static std::unique_ptr<HopSemiJoin> plan(const CypherExecutor& ex,
                                           const pattern_matching::Pattern& pattern);

  // The verdict of the pattern for `row`, walked or read from the set, or nothing where the
  // matcher must run it: the pattern is not of the form, or the row does not bind the near
  // node (or binds another name of the pattern). Fails only when a stop was requested.
  util::Result<std::optional<bool>> answer(const CypherExecutor& ex, const ResultRow& row);

 private:
  HopSemiJoin() = default;
  // Resolves the elements' tests and the pass's cost once the near element is known.
  void compile(const CypherExecutor& ex);
  // The verdict for near node `near` from its own connection lists, stopping at the first
  // connection that passes (the matcher's walk, without a row or a run).
  util::Result<bool> walk(const CypherExecutor& ex, uint32_t near);
  // Makes the set: false where it does not fit the memory there is.
  util::Result<bool> build(const CypherExecutor& ex);

  const pattern_matching::Pattern* pattern_ = nullptr;
  bool usable_ = false;   // the pattern has the form
  bool refused_ = false;  // the set did not fit: the rows keep walking
  // The names of the two node elements and of the connection (empty: none written).
  std::string ends_[2];
  std::string edge_name_;
  // The element the rows bind (0 or 2), fixed by the first row answered; -1 before.
  int near_ = -1;
  // The tests of the elements, seen from the near node (set by compile()).
  bool compiled_ = false;
  pattern_matching::internal::ElementFilter near_filter_, far_filter_, edge_filter_;
  bool near_tests_ = false, far_tests_ = false;
  bool out_ = false, in_ = false;  // the connections that leave the near node, that come in
  // What the rows have walked, and what the pass that makes the set reads.
  uint64_t spent_ = 0;
  uint64_t pass_cost_ = 0;
  // One bit per node slot: the near nodes with a passing connection.
  std::vector<uint64_t> bits_;
};

}  // namespace mavel::cypher::executor
