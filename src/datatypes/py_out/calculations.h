#pragma once
// Python forms of the results of statistics, calculate and count.

#include <nanobind/nanobind.h>

#include <vector>

#include "graph/calculations/calculations.h"
#include "graph/statistics_methods.h"

namespace mavel::py_out {

namespace nb = nanobind;

// The statistics dict: thirteen keys, each a list with one element per group.
nb::dict convert_stats_for_python(std::vector<statistics_methods::PropertyStats> stats);

// The dict of calculate and count: key the label, else "node_{parent}", else "result_{i}";
// value an int or float, None for a failed result or any other kind. A repeated key keeps
// its place and takes the later value.
nb::dict convert_computation_results_for_python(std::vector<calculations::StatResult> results);

// The same dict for per-node results, failed ones left out: key the node's String title (read
// from `graph`, which made the results), else "result_{i}" with i the result's place among
// those kept.
nb::dict convert_node_results_for_python(const schema::DirGraph& graph,
                                         const calculations::NodeResults& results);

}  // namespace mavel::py_out
