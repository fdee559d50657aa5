// The module mavel_graph: `__version__`, the function `load` and the class
// `KnowledgeGraph`, each appended to `__all__` in that order. Nothing else
// runs at import.
//
// The module is made once per process (single-phase initialisation): a repeated
// initialisation in the same interpreter returns the same module object, and an
// import from any other (sub-)interpreter fails with ImportError, since the
// class and the objects it makes are bound to the interpreter that made them.

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "datatypes/py_in/py_args.h"
#include "graph/cypher/executor/connection_prefilter.h"
#include "graph/cypher/executor/physical_plan.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/cypher/parser/parser.h"
#include "graph/cypher/planner/planner.h"
#include "graph/lookups.h"
#include "graph/mod/binder.h"
#include "graph/mod/method_table.h"
#include "graph/mod/query/methods_cypher.h"
#include "graph/mod/storage/methods_io.h"
#include "util/cancel.h"
#include "util/fail_alloc.h"
#include "util/version.h"
#include "util/work_count.h"

namespace nb = nanobind;
using namespace mavel;  // NOLINT: the init function is the one file outside the project namespace

namespace {

// load(path): reads a saved graph file into a new KnowledgeGraph.
constexpr mod::MethodSpec kLoad =
    mod::method("load", "path", mod::Access::Shared, "", &mod::py_load);

// _fail_allocations(after): test-only. Makes the allocation that follows the
// next `after` ones fail once (a negative count disarms); returns whether a
// failure was injected since the previous call. Not part of __all__.
PyObject* py_fail_allocations(mod::KnowledgeGraphObject*, PyObject* const* args) {
  const int64_t after = mod::to_i64(args[0], "after");
  return Py_NewRef(util::fail_allocations_after(after) ? Py_True : Py_False);
}
constexpr mod::MethodSpec kFailAllocations =
    mod::method("_fail_allocations", "after", mod::Access::Shared,
                "Test-only: makes one allocation of the module fail.", &py_fail_allocations);

// _lookup_report(scan_only=None): test-only. The counts of this thread's equality lookups
// and of the chains walked from their last end since the previous call, as a dict, then set
// to zero; a bool `scan_only` makes the lookups decline from then on (False restores them),
// so that a test sets the scan's answer beside the lookup's. Not part of __all__.
PyObject* py_lookup_report(mod::KnowledgeGraphObject*, PyObject* const* args) {
  const std::optional<bool> scan_only = mod::to_opt_bool(args[0], "scan_only");
  if (scan_only) lookups::set_scan_only_for_testing(*scan_only);
  const lookups::LookupCounts counts = std::exchange(lookups::lookup_counts_for_testing(), {});
  return Py_BuildValue("{s:K,s:K,s:K}", "lookups", static_cast<unsigned long long>(counts.lookups),
                       "candidates", static_cast<unsigned long long>(counts.candidates),
                       "reversed_chains", static_cast<unsigned long long>(counts.reversed_chains));
}
constexpr mod::MethodSpec kLookupReport =
    mod::method("_lookup_report", "scan_only=None", mod::Access::Shared,
                "Test-only: counts of equality lookups and reversed chains.", &py_lookup_report);

// _cypher_strategies(row_path_only): test-only. Returns the strategies the MATCH clauses of
// this thread's Cypher queries ran since the previous call ("rows", "limit", "count",
// "groups", "chain"), joined by commas, and makes every later MATCH make its rows while
// `row_path_only` is 1; 2 makes the chain aggregation walk from an end wherever it can, 3
// sweep the connection slots always (0: as it judges cheaper); 4 marks the ends of every hop
// whose connection has a compiled condition before the walk, whatever that costs. Not part of
// __all__.
PyObject* py_cypher_strategies(mod::KnowledgeGraphObject*, PyObject* const* args) {
  const int64_t rows_only = mod::to_i64(args[0], "row_path_only");
  std::string taken = cypher::executor::take_strategies();
  cypher::executor::set_row_path_only(rows_only == 1);
  cypher::executor::set_chain_walk(rows_only == 2   ? cypher::executor::ChainWalk::Walk
                                   : rows_only == 3 ? cypher::executor::ChainWalk::Sweep
                                                    : cypher::executor::ChainWalk::Auto);
  cypher::executor::set_mark_every_hop(rows_only == 4);
  return PyUnicode_FromStringAndSize(taken.data(), static_cast<Py_ssize_t>(taken.size()));
}
constexpr mod::MethodSpec kCypherStrategies =
    mod::method("_cypher_strategies", "row_path_only", mod::Access::Shared,
                "Test-only: the strategies of the last Cypher MATCH clauses; a switch to the rows.",
                &py_cypher_strategies);

// _cypher_plan(): test-only. The operators and rules this thread's Cypher queries used since
// the previous call (the MATCH strategies among them), joined by commas. Not part of __all__.
PyObject* py_cypher_plan(mod::KnowledgeGraphObject*, PyObject* const*) {
  std::string taken = cypher::executor::take_plan();
  return PyUnicode_FromStringAndSize(taken.data(), static_cast<Py_ssize_t>(taken.size()));
}
constexpr mod::MethodSpec kCypherPlan =
    mod::method("_cypher_plan", "", mod::Access::Shared,
                "Test-only: the operators and rules of the last Cypher queries.", &py_cypher_plan);

// _cypher_rules_off(names): test-only. Switches the named plan rules off (names joined by
// commas) for this thread's later Cypher queries, and every other rule on; an empty text
// turns every rule on again. An unknown name raises ValueError and changes nothing. Not part
// of __all__.
PyObject* py_cypher_rules_off(mod::KnowledgeGraphObject*, PyObject* const* args) {
  const std::string names = mod::to_str(args[0], "names");
  uint32_t off = 0;
  std::string_view rest = names;
  while (!rest.empty()) {
    const size_t comma = std::min(rest.find(','), rest.size());
    const std::string_view name = rest.substr(0, comma);
    rest.remove_prefix(std::min(comma + 1, rest.size()));
    const std::optional<int> rule = cypher::executor::plan_rule_index(name);
    if (!rule) py_in::py_error(PyExc_ValueError, "Unknown plan rule: " + std::string(name));
    off |= uint32_t{1} << *rule;
  }
  cypher::executor::set_rules_off(off);
  return Py_NewRef(Py_None);
}
constexpr mod::MethodSpec kCypherRulesOff =
    mod::method("_cypher_rules_off", "names", mod::Access::Shared,
                "Test-only: switches the named Cypher plan rules off.", &py_cypher_rules_off);

// _cypher_physical_plan(query, params=None): test-only. The physical plan the executor would
// run for the query as it stands now (rules switched off and the reference mode count), one
// line per step: the operator, the clauses it covers and the rule that chose it. Not part of
// __all__.
PyObject* py_cypher_physical_plan(mod::KnowledgeGraphObject*, PyObject* const* args) {
  const std::string query = mod::to_str(args[0], "query");
  if (!mod::is_absent(args[1])) mod::to_dict(args[1], "params");
  util::Result<cypher::ast::CypherQuery> parsed = cypher::parser::parse_cypher(query);
  if (!parsed.ok()) py_in::raise_engine_error(parsed.error(), "Cypher syntax error: ");
  cypher::ast::CypherQuery tree = std::move(parsed).value();
  const cypher::planner::Params params = mod::cypher_params_from_py(args[1]);
  cypher::planner::optimize(tree, nullptr, params);
  const std::string text = cypher::executor::physical_plan_text(tree);
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
constexpr mod::MethodSpec kCypherPhysicalPlan =
    mod::method("_cypher_physical_plan", "query, params=None", mod::Access::Shared,
                "Test-only: the physical plan of a Cypher query.", &py_cypher_physical_plan);

// _cypher_work(): test-only. The work of this thread's ordered projections since the previous
// call, as a dict (rows whose ORDER BY keys were read, rows projected whole), then set to
// zero. Not part of __all__.
PyObject* py_cypher_work(mod::KnowledgeGraphObject*, PyObject* const*) {
  testing::WorkCounts& w = testing::work();
  PyObject* out =
      Py_BuildValue("{s:K,s:K}", "keys_read", static_cast<unsigned long long>(w.order_keys_read),
                    "rows_made", static_cast<unsigned long long>(w.order_rows_made));
  w.order_keys_read = w.order_rows_made = 0;
  return out;
}
constexpr mod::MethodSpec kCypherWork =
    mod::method("_cypher_work", "", mod::Access::Shared,
                "Test-only: the work counts of the last ordered projections.", &py_cypher_work);

// m_size 0 (not -1): the interpreter re-runs PyInit_mavel_graph on a repeated
// import instead of copying the module dict, so the cached module comes back.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT, "mavel_graph", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

PyObject* g_module = nullptr;
// A private module that anchors the binding layer's runtime state, so the
// public module's dict holds nothing but its own names.
PyObject* g_anchor = nullptr;
int64_t g_interpreter_id = -1;

// Sets the attribute and appends its name to __all__ (created by the first
// call). Returns false with a Python error set.
bool add_exported(PyObject* m, const char* name, PyObject* value) {
  if (value == nullptr) return false;
  int rc = PyModule_AddObjectRef(m, name, value);
  Py_DECREF(value);
  if (rc != 0) return false;
  PyObject* all = PyObject_GetAttrString(m, "__all__");
  if (all == nullptr) {
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr || PyModule_AddObjectRef(m, "__all__", all) != 0) {
      Py_XDECREF(all);
      return false;
    }
  }
  PyObject* text = PyUnicode_FromString(name);
  rc = text != nullptr ? PyList_Append(all, text) : -1;
  Py_XDECREF(text);
  Py_DECREF(all);
  return rc == 0;
}

// Adds a test-only function `f` (a new reference, taken) to the module, outside __all__.
bool add_private(PyObject* m, const char* name, PyObject* f) {
  const bool ok = f != nullptr && PyModule_AddObjectRef(m, name, f) == 0;
  Py_XDECREF(f);
  return ok;
}

PyObject* create_module() {
  if (g_anchor == nullptr) {
    PyObject* anchor = PyModule_New("mavel_graph._runtime");
    if (anchor == nullptr) return nullptr;
    if (!nb::register_module(anchor)) {
      Py_DECREF(anchor);
      return nullptr;
    }
    g_anchor = anchor;  // kept for the life of the process
  }
  if (!mod::register_exit_hook()) return nullptr;
  mod::install_cancel_hook();
  PyObject* m = PyModule_Create(&g_module_def);
  if (m == nullptr) return nullptr;
  PyObject* name = PyModule_GetNameObject(m);
  PyObject* load =
      name != nullptr ? PyCFunction_NewEx(mod::function_def<kLoad>(), nullptr, name) : nullptr;
  PyObject* fail = name != nullptr
                       ? PyCFunction_NewEx(mod::function_def<kFailAllocations>(), nullptr, name)
                       : nullptr;
  Py_XDECREF(name);
  if (fail == nullptr || PyModule_AddObjectRef(m, "_fail_allocations", fail) != 0) {
    Py_XDECREF(fail);
    Py_XDECREF(load);
    Py_DECREF(m);
    return nullptr;
  }
  Py_DECREF(fail);
  if (!add_private(m, "_lookup_report",
                   PyCFunction_NewEx(mod::function_def<kLookupReport>(), nullptr, nullptr)) ||
      !add_private(m, "_cypher_strategies",
                   PyCFunction_NewEx(mod::function_def<kCypherStrategies>(), nullptr, nullptr)) ||
      !add_private(m, "_cypher_plan",
                   PyCFunction_NewEx(mod::function_def<kCypherPlan>(), nullptr, nullptr)) ||
      !add_private(m, "_cypher_work",
                   PyCFunction_NewEx(mod::function_def<kCypherWork>(), nullptr, nullptr)) ||
      !add_private(m, "_cypher_rules_off",
                   PyCFunction_NewEx(mod::function_def<kCypherRulesOff>(), nullptr, nullptr)) ||
      !add_private(m, "_cypher_physical_plan",
                   PyCFunction_NewEx(mod::function_def<kCypherPhysicalPlan>(), nullptr, nullptr))) {
    Py_XDECREF(load);
    Py_DECREF(m);
    return nullptr;
  }
  bool ok = add_exported(m, "__version__", PyUnicode_FromString(util::kLibraryVersion)) &&
            add_exported(m, "load", load) &&
            add_exported(m, "KnowledgeGraph", mod::create_knowledge_graph_class());
  if (!ok) {
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}

}  // namespace

extern "C" NB_EXPORT PyObject* PyInit_mavel_graph(void);

extern "C" PyObject* PyInit_mavel_graph(void) {
  const int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id < 0) return nullptr;
  if (g_module != nullptr) {
    if (id != g_interpreter_id) {
      PyErr_SetString(PyExc_ImportError,
                      "mavel_graph cannot be imported in more than one interpreter per process");
      return nullptr;
    }
    return Py_NewRef(g_module);
  }
  PyObject* m = nullptr;
  try {
    m = create_module();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  if (m == nullptr) return nullptr;
  g_module = Py_NewRef(m);  // the module lives as long as the process
  g_interpreter_id = id;
  return m;
}
