/*
 * Parses a Cypher query, converts its parameters and optimizes the parsed tree against the store
 * with them; for an EXPLAIN query it returns the generated plan text.
 */
#include "graph/mod/methods_cypher.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "datatypes/py_in/py_in.h"
#include "graph/cypher/parser/parser.h"
#include "graph/cypher/planner/explain.h"
#include "graph/mod/binder.h"

namespace mavel::mod {

cypher::planner::Params cypher_params_from_py(PyObject* params) {
  cypher::planner::Params out;
  if (is_absent(params)) return out;
  PyObject* raw_items = PyDict_Items(params);
  if (raw_items == nullptr) throw_error_already_set();
  nb::list items = nb::steal<nb::list>(raw_items);
  // PyDict_Items gives a new list of (key, value) tuples, so the loop walks a snapshot of the
  // dict; a non-str key raises through cast_error before its value is converted.
  for (size_t i = 0; i < items.size(); ++i) {
    nb::object item = items[i];
    PyObject* key = PyTuple_GET_ITEM(item.ptr(), 0);
    if (!PyUnicode_Check(key)) cast_error(key, "params", "str");
    std::string name = to_str(key, "params");
    out.insert_or_assign(std::move(name),
                         py_in::py_value_to_value(PyTuple_GET_ITEM(item.ptr(), 1)));
  }
  return out;
}

PyObject* py_cypher(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string query = to_str(args[0], "query");
  bool to_df = to_bool_or(args[1], "to_df", false);
  // The params type is checked before parsing, so a non-dict argument fails first; the conversion
  // itself waits until the query has parsed.
  if (!is_absent(args[2])) to_dict(args[2], "params");
  (void)to_df;

  util::Result<cypher::ast::CypherQuery> parsed = cypher::parser::parse_cypher(query);
  if (!parsed.ok()) {
    py_error(PyExc_ValueError, fmt::format("Cypher syntax error: {}", parsed.error().message));
  }
  cypher::ast::CypherQuery tree = std::move(parsed).value();
  cypher::planner::Params params = cypher_params_from_py(args[2]);
  cypher::planner::optimize(tree, &self->kg.store(), params);
  // EXPLAIN returns here, after planning, without running the query.
  if (tree.explain) {
    std::string plan = cypher::generate_explain_plan(tree);
    return checked(PyUnicode_FromStringAndSize(plan.data(), static_cast<Py_ssize_t>(plan.size())));
  }
  raise_engine_error(util::not_implemented_error("Cypher execution is not available yet"));
}

}  // namespace mavel::mod
