/*
 * Turns the object's operation reports and its last mutation counters into Python values through
 * the reporting converters. Each member reads only kg.reports or kg.last_mutation_stats.
 */
#include "graph/mod/storage/methods_reports.h"

#include "graph/mod/binder.h"
#include "graph/reporting/py_reporting.h"

namespace mavel::mod {

PyObject* py_get_last_report(KnowledgeGraphObject* self, PyObject* const*) {
  const reporting::OperationReport* last = self->kg.reports.last();
  // Before any report exists, the answer is an empty dict, not None.
  if (last == nullptr) return release(py_out::new_dict());
  return release(reporting::report_to_pydict(*last));
}

PyObject* py_get_operation_index(KnowledgeGraphObject* self, PyObject* const*) {
  return checked(PyLong_FromUnsignedLongLong(self->kg.reports.last_operation_index()));
}

PyObject* py_get_report_history(KnowledgeGraphObject* self, PyObject* const*) {
  nb::list out = py_out::new_list();
  for (const reporting::OperationReport& r : self->kg.reports.history()) {
    out.append(reporting::report_to_pydict(r));
  }
  return release(std::move(out));
}

PyObject* py_last_mutation_stats(KnowledgeGraphObject* self, PyObject* const*) {
  // The attribute is None until mutation counters have been stored.
  if (!self->kg.last_mutation_stats) return none();
  return release(reporting::mutation_stats_to_pydict(*self->kg.last_mutation_stats));
}

}  // namespace mavel::mod
