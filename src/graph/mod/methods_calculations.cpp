/*
 * Converts the property name and the optional level index, computes statistics over the store and
 * the object's current selection, and converts the result into Python objects for the caller.
 */
#include "graph/mod/methods_calculations.h"

#include <optional>
#include <string>

#include "datatypes/py_out/calculations.h"
#include "graph/mod/binder.h"
#include "graph/statistics_methods.h"

namespace mavel::mod {

PyObject* py_statistics(KnowledgeGraphObject* self, PyObject* const* args) {
  const std::string property = to_str(args[0], "property");
  const std::optional<size_t> level_index = to_opt_usize(args[1], "level_index");
  auto stats = statistics_methods::statistics(self->kg.store(), self->kg.current_selection(),
                                              property, level_index);
  return release(py_out::convert_stats_for_python(std::move(stats)));
}

}  // namespace mavel::mod
