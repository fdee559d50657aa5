#include "graph/mod/query/methods_cypher.h"

#include <fmt/format.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "datatypes/py_in/py_in.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/list_text.h"
#include "graph/cypher/mod/run.h"
#include "graph/cypher/parser/parser.h"
#include "graph/cypher/py_convert/py_convert.h"
#include "graph/mod/binder.h"
#include "util/safe_growth.h"

namespace mavel::mod {
namespace {

bool is_plain_scalar(PyObject* obj) {
  return obj == Py_None || PyBool_Check(obj) || PyLong_Check(obj) || PyFloat_Check(obj) ||
         PyUnicode_Check(obj) || PyIndex_Check(obj) ||
         (Py_TYPE(obj)->tp_as_number != nullptr && Py_TYPE(obj)->tp_as_number->nb_float != nullptr);
}

// An unchangeable copy of a list's items, or the tuple itself (new reference). Item
// conversions run Python code (__index__, __float__) that can reach the caller's list and
// empty or refill it; the walk reads only this copy.
nb::tuple frozen_items(PyObject* seq) {
  PyObject* t = PyList_Check(seq) ? PyList_AsTuple(seq) : Py_NewRef(seq);
  if (t == nullptr) throw_error_already_set();
  return nb::steal<nb::tuple>(t);
}

// A parameter value: a scalar through py_value_to_value (a text with lone surrogates
// raises UnicodeEncodeError, as it does in the query text), a list or tuple as a list
// text (nested ones as nested list texts), anything else a TypeError naming the parameter.
values::Value param_value(PyObject* obj, const std::string& name, size_t depth) {
  if (PyList_Check(obj) || PyTuple_Check(obj)) {
    if (depth >= cypher::executor::kMaxListNesting) {
      py_error(PyExc_ValueError, cypher::executor::kListNestedTooDeeply);
    }
    const nb::tuple seq = frozen_items(obj);
    const size_t n = seq.size();
    std::vector<values::Value> items;
    items.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      items.push_back(param_value(PyTuple_GET_ITEM(seq.ptr(), i), name, depth + 1));
    }
    util::Result<values::Value> text = cypher::executor::make_list_text(items);
    if (!text.ok()) py_error(PyExc_ValueError, text.error().message);
    return std::move(text).value();
  }
  if (!is_plain_scalar(obj)) {
    py_error(PyExc_TypeError, fmt::format("Parameter '{}' has an unsupported type: {}", name,
                                          Py_TYPE(obj)->tp_name));
  }
  return py_in::py_value_to_value_or_raise(obj);
}

// A query that outgrew memory raises MemoryError with the engine's text; every other
// failure, of whatever kind, is an execution error (RuntimeError).
[[noreturn]] void raise_execution_error(util::Error err) {
  if (err.kind == util::ErrorKind::Memory) raise_engine_error(err);
  err.kind = util::ErrorKind::Runtime;
  raise_engine_error(err, "Cypher execution error: ");
}

// Drops removed nodes from every group of every level and marks the groups whose parent
// was removed: a later CREATE may refill their slots, and the selection must not silently
// name the new nodes, as members or as parents. The query has written by now, so this must
// not fail: when the pruning cannot get memory (a shared level is copied before it changes),
// `spare`, an empty selection made before the query ran, takes the selection's place.
void prune_selection(KnowledgeGraph& kg, const std::vector<uint32_t>& removed,
                     schema::CowSelection& spare) {
  if (removed.empty()) return;
  try {
    absl::flat_hash_set<uint32_t> gone(removed.begin(), removed.end());
    schema::CurrentSelection& selection = kg.selection_mut();
    for (schema::SelectionLevel& level : selection.levels) {
      auto is_gone = [&](uint32_t i) { return gone.contains(i); };
      level.selections.erase_nodes_if(is_gone);
      level.selections.mark_removed_parents(is_gone);
    }
  } catch (const std::bad_alloc&) {
    kg.selection = std::move(spare);
  }
}

}  // namespace

cypher::planner::Params cypher_params_from_py(PyObject* params) {
  cypher::planner::Params out;
  if (is_absent(params)) return out;
  PyObject* raw_items = PyDict_Items(params);
  if (raw_items == nullptr) throw_error_already_set();
  const nb::tuple items = frozen_items(nb::steal(raw_items).ptr());
  // The map grows once, before the first entry, and safely: abseil's own growth leaves a
  // table it cannot finish growing unusable, even to its destructor.
  util::reserve_safely(out, items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject* item = PyTuple_GET_ITEM(items.ptr(), i);
    PyObject* key = PyTuple_GET_ITEM(item, 0);
    if (!PyUnicode_Check(key)) cast_error(key, "params", "str");
    std::string name = to_str(key, "params");
    values::Value value = param_value(PyTuple_GET_ITEM(item, 1), name, 0);
    out.insert_or_assign(std::move(name), std::move(value));
  }
  return out;
}

PyObject* py_cypher(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string query = to_str(args[0], "query");
  bool to_df = to_bool_or(args[1], "to_df", false);
  if (!is_absent(args[2])) to_dict(args[2], "params");

  util::Result<cypher::ast::CypherQuery> parsed = cypher::parser::parse_cypher(query);
  if (!parsed.ok()) raise_engine_error(parsed.error(), "Cypher syntax error: ");
  cypher::ast::CypherQuery tree = std::move(parsed).value();
  cypher::planner::Params params = cypher_params_from_py(args[2]);
  KnowledgeGraph& kg = self->kg;
  std::vector<uint32_t> removed;
  schema::CowSelection spare;
  if (tree.has_top_level_mutation()) spare = schema::new_cow_selection();
  // The store is made private only for a mutating query; a failure keeps the changes made
  // before it (and the selection is pruned of the nodes removed so far) but leaves
  // last_mutation_stats alone.
  util::Result<cypher::RunOutput> run =
      cypher::run({kg.store(), [&kg]() -> schema::DirGraph& { return kg.store_mut(); }}, tree,
                  params, {.removed_nodes = &removed});
  prune_selection(kg, removed, spare);
  if (!run.ok()) raise_execution_error(run.error());
  if (run->plan) {
    const std::string& plan = *run->plan;
    return checked(PyUnicode_FromStringAndSize(plan.data(), static_cast<Py_ssize_t>(plan.size())));
  }
  const cypher::result::CypherResult& result = run->result;
  if (run->mutated) kg.last_mutation_stats = result.stats;
  nb::object out = to_df ? cypher::py_convert::cypher_result_to_dataframe(result)
                         : cypher::py_convert::cypher_result_to_py_auto(result);
  return out.release().ptr();
}

}  // namespace mavel::mod
