// The score order shared by every centrality measure.

#include "graph/graph_algorithms/centrality.h"
#include "util/merge_sort.h"

namespace mavel::graph_algorithms {

// The guarded stable sort: NaN scores compare as ties instead of breaking the
// sort, and ties keep ascending node index.
void sort_by_score(std::vector<CentralityResult>& results) {
  util::stable_merge_sort(results, [](const CentralityResult& a, const CentralityResult& b) {
    return a.score > b.score;
  });
}

}  // namespace mavel::graph_algorithms
