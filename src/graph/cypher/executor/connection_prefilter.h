#pragma once
// Marks, before a pattern is walked, the nodes that can stand at the ends of a hop whose
// connection has a condition few connections pass.
//
// The walk finds the connections of a hop by following each near node's adjacency list, a
// cache miss a step, and tests the hop's condition on each. When a small sample of the
// connection slots says that few connections of the hop's type pass, one pass over the
// connection slots in slot order (sequential reads) tests the condition and marks both ends of
// every connection that passes, by the hop's direction: for `(a)-[r]->(b)` its source at a's
// position and its target at b's, the other way round for `<-`, and both ends at both
// positions for an undirected hop. A node without a passing connection of the hop can start or
// reach no match there, so the walk takes only marked nodes at those positions
// (PatternExecutor::node_marks) and meets the same matches in the same order.
//
// Never in the reference mode.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "graph/cypher/executor/executor.h"
#include "graph/pattern_matching/matcher.h"
#include "util/result.h"

namespace mavel::cypher::executor {

class SlotCondition;

// The compiled condition on the connection at odd written position `position` of a pattern.
struct HopCondition {
  size_t position = 0;
  SlotCondition* condition = nullptr;
};

// The marks for `pattern`'s hops with a condition among `hops`, for runs that bind no node in
// advance and whose caller stops after `stops_after` rows, when given; nullptr when no hop is
// worth the pass (a condition most connections pass, a walk that starts from few nodes or
// soon meets enough rows; plain hops only) or the marks do not fit the growth budget
// `memory_figure` (io_operations::GrowthBudget). The cancellation error when a stop was
// requested during the pass. The store must not change while the marks are used.
util::Result<std::unique_ptr<pattern_matching::NodeMarks>> mark_hop_ends(
    const CypherExecutor& ex, const pattern_matching::Pattern& pattern,
    const std::vector<HopCondition>& hops, std::optional<uint64_t> stops_after);

// Test hook, per thread: while set, every hop with a compiled condition is marked, whatever
// the sample and the cost say.
void set_mark_every_hop(bool on);

}  // namespace mavel::cypher::executor
