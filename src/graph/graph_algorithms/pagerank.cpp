// PageRank by power iteration.
//
// Each iteration gathers, for every node, the shares of the nodes that link
// to it. The incoming lists are laid out by source in ascending dense number
// (each source's targets in edge-slot order), so every rank receives its
// additions in exactly the order a push over the outgoing lists would make
// them, and the floating-point result does not depend on the direction of
// the loop.

#include <cmath>

#include "graph/graph_algorithms/centrality.h"
#include "graph/graph_algorithms/snapshot.h"
#include "util/cancel.h"

namespace mavel::graph_algorithms {
namespace {

// The incoming lists of `out`, ordered by source.
Csr gather_lists(const Csr& out) {
  const uint32_t n = out.node_count();
  Csr in;
  in.offsets.assign(size_t{n} + 1, 0);
  for (uint32_t w : out.targets) ++in.offsets[size_t{w} + 1];
  for (size_t i = 1; i < in.offsets.size(); ++i) in.offsets[i] += in.offsets[i - 1];
  std::vector<uint64_t> cursor(in.offsets.begin(), in.offsets.end() - 1);
  in.targets.resize(out.targets.size());
  for (uint32_t v = 0; v < n; ++v) {
    for (uint32_t w : out.neighbours(v)) in.targets[cursor[w]++] = v;
  }
  return in;
}

}  // namespace

std::vector<CentralityResult> pagerank(const schema::DirGraph& graph, double damping,
                                       uint64_t max_iterations, double tolerance) {
  std::vector<CentralityResult> results;
  const LiveNodes live = live_nodes(graph);
  const uint32_t n = live.size();
  if (n == 0) return results;
  const double nf = static_cast<double>(n);
  const Csr out = build_csr(graph, live, CsrKind::Out);
  const Csr in = gather_lists(out);
  std::vector<uint32_t> dangling;
  std::vector<double> share(n, 0.0);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t d = out.degree(i);
    if (d == 0) {
      dangling.push_back(i);
    } else {
      share[i] = damping / static_cast<double>(d);
    }
  }
  std::vector<double> rank(n, 1.0 / nf), next(n, 0.0), contribution(n, 0.0);
  util::CancelPoll poll;
  for (uint64_t iteration = 0; iteration < max_iterations && !poll.tick(n); ++iteration) {
    double dangling_sum = 0.0;
    for (uint32_t i : dangling) dangling_sum += rank[i];
    const double base = ((dangling_sum * damping) * (1.0 / nf)) + ((1.0 - damping) / nf);
    // A share that is not positive (or NaN) passes nothing; adding +0.0
    // instead leaves every sum unchanged and keeps the gather loop free of
    // branches.
    for (uint32_t i = 0; i < n; ++i) {
      const double c = share[i] * rank[i];
      contribution[i] = c > 0 ? c : 0.0;
    }
    double change = 0.0;
    for (uint32_t j = 0; j < n; ++j) {
      double r = base;
      for (uint32_t i : in.neighbours(j)) r += contribution[i];
      next[j] = r;
      change += std::fabs(rank[j] - r);
    }
    rank.swap(next);
    if (change < tolerance) break;
  }
  results.reserve(n);
  for (uint32_t i = 0; i < n; ++i) results.push_back({live.nodes[i], rank[i]});
  sort_by_score(results);
  return results;
}

}  // namespace mavel::graph_algorithms
