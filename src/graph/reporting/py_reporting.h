#pragma once
// The Python dict forms of operation reports and mutation counters.

#include <nanobind/nanobind.h>

#include "graph/reporting/reporting.h"

namespace mavel::reporting {

// The dict of a stored report; keys in the report's field order, "errors"
// only when there are errors, then "has_errors" (true exactly when there are
// errors). Throws nanobind::python_error when the interpreter cannot allocate.
nanobind::dict report_to_pydict(const OperationReport& report);

// Sets the counts in `d`, a dict report_to_pydict made from a draft of `report` (the same
// report before its counts were known), to those of `report`. For the moment after a call
// changed the graph: the dict keeps its keys and allocates nothing; only the new numbers
// are made (the interpreter keeps the small ones). Throws nanobind::python_error when the
// interpreter cannot make one.
void set_report_counts(const nanobind::dict& d, const NodeOperationReport& report);
void set_report_counts(const nanobind::dict& d, const ConnectionOperationReport& report);

// The six counters as a dict with int values, in field order.
nanobind::dict mutation_stats_to_pydict(const MutationStats& stats);

}  // namespace mavel::reporting
