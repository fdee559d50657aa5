/*
 * Converts the arguments of add_nodes and add_connections and reads the wanted columns of a pandas
 * DataFrame through the intake. It then passes the table to the maintain_graph loader on the
 * store, with a callback that the loader calls with a draft report. The callback fills a
 * PreparedResult through prepare_result. finish_result then installs the prepared empty selection,
 * stores the final report in the object's ring and copies its counts into the prepared dict.
 */
#include "graph/mod/loading/methods_loading.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "datatypes/py_in/intake.h"
#include "graph/maintain_graph/maintain_graph.h"
#include "graph/mod/binder.h"
#include "graph/reporting/py_reporting.h"

namespace mavel::mod {
namespace {

// A list argument (or list subclass) kept as the object; None and omitted
// give nullptr.
PyObject* opt_list_arg(PyObject* obj, const char* name) {
  // to_list is called only for its check; its result is discarded, and the original object goes on
  // to the intake.
  if (is_absent(obj)) return nullptr;
  to_list(obj, name);
  return obj;
}

// Same as opt_list_arg, for a dict argument such as column_types.
PyObject* opt_dict_arg(PyObject* obj, const char* name) {
  if (is_absent(obj)) return nullptr;
  to_dict(obj, name);
  return obj;
}

// What an add call needs once its load has written, made before that write so that the
// call cannot fail after it: the dict it returns (only its counts are set afterwards), room
// for its report in the object's ring and the empty selection that replaces the object's.
struct PreparedResult {
  // Empty until prepare_result runs; finish_result dereferences it, so it relies on the loader
  // having called the callback.
  std::optional<nb::dict> dict;
  schema::CowSelection selection;
};

template <typename Report>
void prepare_result(KnowledgeGraph& kg, const Report& draft, uint64_t skipped,
                    PreparedResult& out) {
  out.selection = schema::new_cow_selection();
  kg.reports.make_room();
  nb::dict d = reporting::report_to_pydict(reporting::OperationReport(draft));
  // Skipped rows count as errors here: a draft with no error texts but 3 skipped nodes gives
  // has_errors True.
  d["has_errors"] = nb::bool_(!draft.errors.empty() || skipped > 0);
  out.dict = std::move(d);
}

// The end of an add call whose store has changed: from here on nothing allocates but the
// numbers of the dict.
template <typename Report>
PyObject* finish_result(KnowledgeGraph& kg, Report report, PreparedResult& prepared) {
  // The counts are read back from the copy held in the ring after add_report, through std::get on
  // its last entry, so Report must be the type stored there.
  kg.selection = std::move(prepared.selection);
  nb::dict out = std::move(*prepared.dict);
  kg.reports.add_report(std::move(report));
  reporting::set_report_counts(out, std::get<Report>(*kg.reports.last()));
  return release(std::move(out));
}

}  // namespace

PyObject* py_add_nodes(KnowledgeGraphObject* self, PyObject* const* args) {
  PyObject* data = args[0];
  maintain_graph::NodeLoadOptions options;
  options.node_type = to_str(args[1], "node_type");
  options.unique_id_field = to_str(args[2], "unique_id_field");
  options.node_title_field = to_opt_str(args[3], "node_title_field");
  PyObject* columns = opt_list_arg(args[4], "columns");
  options.conflict_handling = to_opt_str(args[5], "conflict_handling");
  PyObject* skip_columns = opt_list_arg(args[6], "skip_columns");
  PyObject* column_types = opt_dict_arg(args[7], "column_types");

  // The id field, and the title field when given, are required; required_only is false here and
  // true for connections.
  std::vector<std::string> names = py_in::column_names(data);
  std::vector<std::string> required = {options.unique_id_field};
  if (options.node_title_field) required.push_back(*options.node_title_field);
  std::vector<std::string> wanted =
      py_in::ensure_columns(names, required, columns, skip_columns, /*required_only=*/false);
  // Only the unique id field is passed to the intake as the key column list.
  values::DataFrame table =
      py_in::pandas_to_dataframe(data, {options.unique_id_field}, wanted, column_types);

  KnowledgeGraph& kg = self->kg;
  PreparedResult prepared;
  reporting::NodeOperationReport report = unwrap(maintain_graph::add_nodes(
      kg.store_mut(), std::move(table), options, [&](const reporting::NodeOperationReport& draft) {
        prepare_result(kg, draft, draft.nodes_skipped, prepared);
      }));
  return finish_result(kg, std::move(report), prepared);
}

PyObject* py_add_connections(KnowledgeGraphObject* self, PyObject* const* args) {
  PyObject* data = args[0];
  maintain_graph::ConnectionLoadOptions options;
  options.connection_type = to_str(args[1], "connection_type");
  options.source_type = to_str(args[2], "source_type");
  options.source_id_field = to_str(args[3], "source_id_field");
  options.target_type = to_str(args[4], "target_type");
  options.target_id_field = to_str(args[5], "target_id_field");
  options.source_title_field = to_opt_str(args[6], "source_title_field");
  options.target_title_field = to_opt_str(args[7], "target_title_field");
  PyObject* columns = opt_list_arg(args[8], "columns");
  PyObject* skip_columns = opt_list_arg(args[9], "skip_columns");
  options.conflict_handling = to_opt_str(args[10], "conflict_handling");
  PyObject* column_types = opt_dict_arg(args[11], "column_types");

  std::vector<std::string> names = py_in::column_names(data);
  // Both id fields are passed as key columns; each title field joins the required list only when
  // given.
  std::vector<std::string> required = {options.source_id_field, options.target_id_field};
  if (options.source_title_field) required.push_back(*options.source_title_field);
  if (options.target_title_field) required.push_back(*options.target_title_field);
  std::vector<std::string> wanted =
      py_in::ensure_columns(names, required, columns, skip_columns, /*required_only=*/true);
  values::DataFrame table = py_in::pandas_to_dataframe(
      data, {options.source_id_field, options.target_id_field}, wanted, column_types);

  KnowledgeGraph& kg = self->kg;
  PreparedResult prepared;
  reporting::ConnectionOperationReport report = unwrap(maintain_graph::add_connections(
      kg.store_mut(), std::move(table), options,
      [&](const reporting::ConnectionOperationReport& draft) {
        prepare_result(kg, draft, draft.connections_skipped, prepared);
      }));
  return finish_result(kg, std::move(report), prepared);
}

}  // namespace mavel::mod
