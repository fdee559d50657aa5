// Betweenness centrality (Brandes) over the outgoing adjacency.
//
// Predecessor lists live in one flat array: node w can gain at most one
// predecessor entry per incoming edge, so its entries get a fixed range sized
// by its in-degree, and a source only resets the counts of the nodes it
// reached.

#include <algorithm>

#include "graph/graph_algorithms/centrality.h"
#include "graph/graph_algorithms/snapshot.h"
#include "util/cancel.h"

namespace mavel::graph_algorithms {
namespace {

struct BrandesState {
  explicit BrandesState(const Csr& out) : out(out) {
    const uint32_t n = out.node_count();
    sigma.assign(n, 0.0);
    dist.assign(n, -1);
    delta.assign(n, 0.0);
    pred_start.assign(size_t{n} + 1, 0);
    for (uint32_t w : out.targets) ++pred_start[size_t{w} + 1];
    for (size_t i = 1; i < pred_start.size(); ++i) pred_start[i] += pred_start[i - 1];
    pred_count.assign(n, 0);
    preds.resize(out.targets.size());
  }

  // Adds the dependencies of every node on paths from `s` to `score`.
  void accumulate(uint32_t s, std::vector<double>& score) {
    sigma[s] = 1.0;
    dist[s] = 0;
    queue.assign(1, s);
    for (size_t head = 0; head < queue.size(); ++head) {
      const uint32_t v = queue[head];
      const int64_t next = dist[v] + 1;
      for (uint32_t w : out.neighbours(v)) {
        if (dist[w] == -1) {
          dist[w] = next;
          queue.push_back(w);
        }
        if (dist[w] == next) {
          sigma[w] += sigma[v];
          preds[pred_start[w] + pred_count[w]++] = v;
        }
      }
    }
    // The queue in reverse is the stack of nodes by non-increasing distance.
    for (size_t k = queue.size(); k-- > 0;) {
      const uint32_t w = queue[k];
      const uint64_t begin = pred_start[w];
      const double factor = delta[w] + 1.0;
      for (uint64_t p = begin; p < begin + pred_count[w]; ++p) {
        const uint32_t v = preds[p];
        delta[v] += (sigma[v] / sigma[w]) * factor;
      }
      if (w != s) score[w] += delta[w];
    }
    for (uint32_t x : queue) {
      sigma[x] = 0.0;
      dist[x] = -1;
      delta[x] = 0.0;
      pred_count[x] = 0;
    }
  }

  const Csr& out;
  std::vector<double> sigma;
  std::vector<int64_t> dist;
  std::vector<double> delta;
  std::vector<uint64_t> pred_start;
  std::vector<uint32_t> pred_count;
  std::vector<uint32_t> preds;
  std::vector<uint32_t> queue;
};

}  // namespace

std::vector<CentralityResult> betweenness_centrality(const schema::DirGraph& graph, bool normalized,
                                                     std::optional<uint64_t> sample_size) {
  std::vector<CentralityResult> results;
  const LiveNodes live = live_nodes(graph);
  const uint32_t n = live.size();
  results.reserve(n);
  if (n < 3) {
    for (uint32_t node : live.nodes) results.push_back({node, 0.0});
    return results;
  }
  const Csr out = build_csr(graph, live, CsrKind::Out);
  const uint64_t k = sample_size ? std::min<uint64_t>(*sample_size, n) : n;
  std::vector<double> score(n, 0.0);
  BrandesState state(out);
  util::CancelPoll poll;
  for (uint32_t s = 0; s < k; ++s) {
    state.accumulate(s, score);
    if (poll.tick(state.queue.size())) break;
  }
  if (normalized) {
    const double scale = 1.0 / (static_cast<double>(n - 1) * static_cast<double>(n - 2));
    for (double& x : score) x *= scale;
  }
  // A sample of 0 leaves every score at 0.0 rather than scaling by n / 0.
  if (sample_size && *sample_size < n && k > 0) {
    const double scale = static_cast<double>(n) / static_cast<double>(k);
    for (double& x : score) x *= scale;
  }
  for (uint32_t i = 0; i < n; ++i) results.push_back({live.nodes[i], score[i]});
  sort_by_score(results);
  return results;
}

}  // namespace mavel::graph_algorithms
