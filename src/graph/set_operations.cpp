/*
 * One shared routine, run, carries out all four set operations. It checks that both selections
 * have a last level and builds a NodeSet of the distinct nodes in each. combine merges the two
 * sets, and the first selection's last level is then overwritten with a single parentless group.
 * combine walks the first set's order, then walks the second set's order only for union and
 * symmetric difference, so every result keeps the first set's nodes ahead of the second's.
 */
#include "graph/set_operations.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "graph/data_retrieval/data_retrieval.h"

namespace mavel::set_operations {
namespace {

using schema::CurrentSelection;

// The distinct nodes of a level, in a fixed order (groups as retrieval lists
// them, each list in order), with a set for membership tests.
struct NodeSet {
  // Each node appears once here, at its first sighting across the level's groups.
  std::vector<uint32_t> order;
  absl::flat_hash_set<uint32_t> members;

  explicit NodeSet(const schema::SelectionLevel& level) {
    members.reserve(level.node_count());
    for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(level)) {
      for (uint32_t n : g.nodes) {
        // insert().second is true only for a new node, so node 2 listed under both parent 7 and
        // parent 8 enters order once.
        if (members.insert(n).second) order.push_back(n);
      }
    }
  }
  bool contains(uint32_t n) const { return members.contains(n); }
};

enum class Op { kUnion, kIntersection, kDifference, kSymmetric };

std::vector<uint32_t> combine(const NodeSet& a, const NodeSet& b, Op op) {
  std::vector<uint32_t> out;
  // Intersection keeps a's nodes that b has. Difference and symmetric difference keep a's nodes
  // that b lacks, and union keeps all of a.
  const bool keep_a_in_b = op == Op::kIntersection;
  const bool keep_a_outside_b = op != Op::kIntersection;
  for (uint32_t n : a.order) {
    const bool in_b = b.contains(n);
    // With a = {1,2,3} and b = {2,3,4}: union takes 1,2,3 here and 4 below, while symmetric
    // difference takes 1 here and 4 below.
    if (op == Op::kUnion || (in_b ? keep_a_in_b : keep_a_outside_b)) out.push_back(n);
  }
  if (op == Op::kUnion || op == Op::kSymmetric) {
    for (uint32_t n : b.order) {
      if (!a.contains(n)) out.push_back(n);
    }
  }
  return out;
}

util::Status run(CurrentSelection& first, const CurrentSelection& second, Op op) {
  if (first.levels.empty()) return util::make_error(kNoTargetLevel);
  if (second.levels.empty()) return util::make_error(kNoSourceLevel);
  // Both sets are gathered before anything is written: `first` and `second`
  // may be the same selection.
  std::vector<uint32_t> result;
  {
    const NodeSet a(first.levels.back());
    const NodeSet b(second.levels.back());
    result = combine(a, b, op);
  }
  // The reference is taken only after both NodeSets are complete. Clearing and appending a single
  // nullopt-keyed group happens even when result is empty.
  schema::SelectionLevel& level = first.levels.back();
  level.selections.clear();
  level.selections.append(std::nullopt, std::move(result));
  level.mark_narrowed();
  return util::Status::Ok();
}

}  // namespace

util::Status union_selections(CurrentSelection& first, const CurrentSelection& second) {
  return run(first, second, Op::kUnion);
}

util::Status intersection_selections(CurrentSelection& first, const CurrentSelection& second) {
  return run(first, second, Op::kIntersection);
}

util::Status difference_selections(CurrentSelection& first, const CurrentSelection& second) {
  return run(first, second, Op::kDifference);
}

util::Status symmetric_difference_selections(CurrentSelection& first,
                                             const CurrentSelection& second) {
  return run(first, second, Op::kSymmetric);
}

}  // namespace mavel::set_operations
