/*
 * Implements the Python bodies of statistics, calculate and count, which all work on the object's
 * current selection. Without store_as, each body reads the shared store through store() and
 * converts the engine's result into Python objects. With store_as, it writes into this object's
 * store through store_mut() and returns a new graph object built by stored_result. That object
 * keeps the caller's selection only when keep_selection is true. Expression failures raise
 * ValueError; count failures raise whatever class the engine error kind maps to.
 */
#include "graph/mod/calculations/methods_calculations.h"

#include <algorithm>
#include <optional>
#include <string>

#include "datatypes/py_out/calculations.h"
#include "fmt/format.h"
#include "graph/calculations/calculations.h"
#include "graph/mod/binder.h"
#include "graph/statistics_methods.h"

namespace mavel::mod {
namespace {

// The object a stored calculation or count returns: the caller's (now private) store, the
// caller's selection when asked to keep it, a copy of the caller's reports with the new one.
PyObject* stored_result(KnowledgeGraphObject* self, bool keep_selection,
                        reporting::CalculationOperationReport report) {
  KnowledgeGraph& kg = self->kg;
  // The handle is shared rather than copied, so the caller and the returned object both see the
  // stored values; without keep_selection the result starts from a fresh selection.
  KnowledgeGraph result = KnowledgeGraph::around_store(
      kg.inner, keep_selection ? kg.selection : schema::new_cow_selection(), kg.reports);
  // around_store takes the reports by value, so this report goes into the copy only and the
  // caller's reports are unchanged.
  result.reports.add_report(std::move(report));
  return wrap(std::move(result));
}

PyObject* store_calculation(KnowledgeGraphObject* self, const std::string& expression,
                            std::optional<size_t> level_index, const std::string& store_as,
                            bool keep_selection, bool over_connections) {
  KnowledgeGraph& kg = self->kg;
  // Fetched before the selection is read: store_mut completes the pending sort against the store
  // as it was, and makes the store private if another object holds it.
  schema::DirGraph& store = kg.store_mut();
  auto report = calculations::store_equation(store, kg.current_selection(), expression, level_index,
                                             store_as, over_connections);
  // On failure, the expression text and the engine's message go into a ValueError, as in the
  // read-only path.
  if (!report.ok()) {
    py_error(PyExc_ValueError, fmt::format("Error evaluating expression '{}': {}", expression,
                                           report.error().message));
  }
  return stored_result(self, keep_selection, std::move(report).value());
}

PyObject* store_count(KnowledgeGraphObject* self, std::optional<size_t> level_index, bool grouped,
                      const std::string& store_as, bool keep_selection) {
  KnowledgeGraph& kg = self->kg;
  // Unlike a stored calculation, a failed count goes through unwrap, so the Python class follows
  // the engine error kind.
  auto report = calculations::store_count_results(kg.store_mut(), kg.current_selection(),
                                                  level_index, grouped, store_as);
  return stored_result(self, keep_selection, unwrap(std::move(report)));
}

}  // namespace

// Read-only: args[0] must be a string property name and args[1] an optional level index.
PyObject* py_statistics(KnowledgeGraphObject* self, PyObject* const* args) {
  const std::string property = to_str(args[0], "property");
  const std::optional<size_t> level_index = to_opt_usize(args[1], "level_index");
  auto stats = statistics_methods::statistics(self->kg.store(), self->kg.current_selection(),
                                              property, level_index);
  return release(py_out::convert_stats_for_python(std::move(stats)));
}

PyObject* py_calculate(KnowledgeGraphObject* self, PyObject* const* args) {
  const std::string expression = to_str(args[0], "expression");
  const std::optional<size_t> level_index = to_opt_usize(args[1], "level_index");
  const std::optional<std::string> store_as = to_opt_str(args[2], "store_as");
  const bool keep_selection = to_opt_bool(args[3], "keep_selection").value_or(false);
  // The Python keyword aggregate_connections arrives here as over_connections; both flags default
  // to false when None.
  const bool over_connections = to_opt_bool(args[4], "aggregate_connections").value_or(false);
  if (store_as) {
    return store_calculation(self, expression, level_index, *store_as, keep_selection,
                             over_connections);
  }
  // The read-only path uses store(), which never copies, so no other object is affected.
  auto computed = calculations::compute_equation(self->kg.store(), self->kg.current_selection(),
                                                 expression, level_index, over_connections);
  if (!computed.ok()) {
    py_error(PyExc_ValueError, fmt::format("Error evaluating expression '{}': {}", expression,
                                           computed.error().message));
  }
  if (computed->by_node) {
    const calculations::NodeResults& r = computed->node_results;
    // Raises only when there is at least one node and every node failed; with partial failures the
    // converter receives the failures intact, and an empty node set returns an empty result.
    if (!r.nodes.empty() && r.failures.size() == r.nodes.size()) {
      py_error(PyExc_ValueError,
               fmt::format("Error in calculation '{}': {}", expression, r.failures.front().error));
    }
    return release(py_out::convert_node_results_for_python(self->kg.store(), r));
  }
  std::vector<calculations::StatResult>& results = computed->results;
  // With three results all in error, the first one's text is raised; if only one of three failed,
  // the loop keeps the other two.
  if (!results.empty() && std::all_of(results.begin(), results.end(),
                                      [](const auto& r) { return r.error.has_value(); })) {
    py_error(PyExc_ValueError,
             fmt::format("Error in calculation '{}': {}", expression, *results.front().error));
  }
  // Every failed result left an error text, so without texts there is nothing to drop.
  if (!computed->errors.empty()) {
    std::erase_if(results, [](const calculations::StatResult& r) { return r.error.has_value(); });
  }
  return release(py_out::convert_computation_results_for_python(std::move(results)));
}

PyObject* py_count(KnowledgeGraphObject* self, PyObject* const* args) {
  const std::optional<size_t> level_index = to_opt_usize(args[0], "level_index");
  const std::optional<bool> group_arg = to_opt_bool(args[1], "group_by_parent");
  const std::optional<std::string> store_as = to_opt_str(args[2], "store_as");
  const bool keep_selection = to_opt_bool(args[3], "keep_selection").value_or(false);
  const schema::CurrentSelection& selection = self->kg.current_selection();
  // When the caller passes no group_by_parent, grouping follows the selection's depth: with levels
  // 1 and 2 it is grouped, and with one level it gives a flat count.
  const bool grouped = group_arg.value_or(selection.levels.size() >= 2);
  if (store_as) return store_count(self, level_index, grouped, *store_as, keep_selection);
  if (grouped) {
    return release(py_out::convert_computation_results_for_python(
        calculations::count_nodes_by_parent(self->kg.store(), selection, level_index)));
  }
  const size_t n = selection.levels.size();
  // Defaults to the last level: with 3 levels the index is 2. With no levels it is 0, which the
  // check below rejects as a ValueError.
  const size_t index = level_index.value_or(n == 0 ? 0 : n - 1);
  if (index >= n)
    py_error(PyExc_ValueError, fmt::format("No valid level found at index {}", index));
  // checked throws when the interpreter cannot create the int.
  return checked(PyLong_FromSize_t(selection.levels[index].node_count()));
}

}  // namespace mavel::mod
