#pragma once
// Python forms of the results of statistics, calculate and count.

#include <nanobind/nanobind.h>

#include <vector>

#include "graph/statistics_methods.h"

namespace mavel::py_out {

namespace nb = nanobind;

// The statistics dict: thirteen keys, each a list with one element per group.
nb::dict convert_stats_for_python(std::vector<statistics_methods::PropertyStats> stats);

}  // namespace mavel::py_out
