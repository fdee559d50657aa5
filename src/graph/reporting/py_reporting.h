#pragma once
// The Python dict forms of operation reports and mutation counters.

#include <nanobind/nanobind.h>

#include "graph/reporting/reporting.h"

namespace mavel::reporting {

// The dict of a stored report; keys in the report's field order, "errors"
// only when there are errors, then "has_errors" (true exactly when there are
// errors). Throws nanobind::python_error when the interpreter cannot allocate.
nanobind::dict report_to_pydict(const OperationReport& report);

// The six counters as a dict with int values, in field order.
nanobind::dict mutation_stats_to_pydict(const MutationStats& stats);

}  // namespace mavel::reporting
