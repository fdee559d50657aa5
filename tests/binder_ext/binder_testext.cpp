// mavel_binder_testext: a module built only for the tests, never installed.
//
// It builds its own KnowledgeGraph class from the shell's code (same object
// record, binder, copy-on-write handles and report members) with a few
// probe methods whose signatures exercise every binding path, plus hooks that
// reach the conversions and the copy-on-write handles directly.

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "datatypes/py_in/py_in.h"
#include "datatypes/py_out/py_out.h"
#include "datatypes/values/values.h"
#include "graph/mod/binder.h"
#include "graph/mod/knowledge_graph.h"
#include "graph/mod/loading/methods_node_types.h"
#include "graph/mod/storage/methods_reports.h"
#include "graph/reporting/reporting.h"

namespace nb = nanobind;
using namespace mavel;  // NOLINT: test-only extension outside the project namespace
using mod::KnowledgeGraphObject;

namespace {

// Returns the bound arguments as a tuple (None for omitted ones).
PyObject* echo(PyObject* const* args, int n) {
  // Each slot is wrapped as a borrowed handle and appended, so the tuple always has exactly n
  // entries; n must match the number of slots the binder fills for that member's parameter text.
  nb::list out;
  for (int i = 0; i < n; ++i) out.append(args[i] != nullptr ? nb::handle(args[i]) : nb::none());
  return mod::release(nb::tuple(out));
}

// The count given to echo matches the parameters in each spec text: three for "a, b, c" and "a,
// b=None, c=None", four for "a, b=None, *, k=False, req" (a, b, k and req).
PyObject* probe_three(KnowledgeGraphObject*, PyObject* const* args) { return echo(args, 3); }
PyObject* probe_opt(KnowledgeGraphObject*, PyObject* const* args) { return echo(args, 3); }
PyObject* probe_kw(KnowledgeGraphObject*, PyObject* const* args) { return echo(args, 4); }
// Serves both "nothing" and "touch", which differ only in the access the binder takes before
// calling it.
PyObject* probe_none(KnowledgeGraphObject*, PyObject* const*) { return mod::none(); }

// convert(kind, value): runs the named converter on `value`.
PyObject* probe_convert(KnowledgeGraphObject*, PyObject* const* args) {
  // The kind is converted first, so a kind that is not a string fails in its own converter before
  // `value` is touched; every converter below is given the same argument name "value".
  std::string kind = mod::to_str(args[0], "kind");
  PyObject* v = args[1];
  const char* name = "value";
  if (kind == "str") return mod::release(nb::str(mod::to_str(v, name).c_str()));
  if (kind == "opt_str") {
    auto s = mod::to_opt_str(v, name);
    // An empty optional from the converter comes back to Python as None.
    return s ? mod::release(nb::str(s->c_str())) : mod::none();
  }
  if (kind == "bool") return mod::release(nb::bool_(mod::to_bool(v, name)));
  if (kind == "opt_bool") {
    auto b = mod::to_opt_bool(v, name);
    return b ? mod::release(nb::bool_(*b)) : mod::none();
  }
  // Each integer kind runs its own converter and widens the result into a Python int, so the test
  // sees exactly what that converter accepted.
  if (kind == "u64") return mod::release(nb::int_(mod::to_u64(v, name)));
  if (kind == "u32") return mod::release(nb::int_(mod::to_u32(v, name)));
  if (kind == "usize") return mod::release(nb::int_(mod::to_usize(v, name)));
  if (kind == "i64") return mod::release(nb::int_(mod::to_i64(v, name)));
  if (kind == "opt_u64") {
    auto x = mod::to_opt_u64(v, name);
    return x ? mod::release(nb::int_(*x)) : mod::none();
  }
  if (kind == "f64") return mod::release(nb::float_(mod::to_f64(v, name)));
  if (kind == "str_list") return mod::release(nb::cast(mod::to_str_list(v, name)));
  if (kind == "dict") return mod::release(mod::to_dict(v, name));
  if (kind == "list") return mod::release(mod::to_list(v, name));
  if (kind == "kg") {
    // `ref` holds `value` as a graph for as long as it lives; the answer is that graph's last
    // operation index.
    mod::GraphRef ref = mod::to_kg(v, name);
    return mod::release(nb::int_(ref->reports.last_operation_index()));
  }
  // Any other kind ends here with a ValueError that names the kind.
  mod::py_error(PyExc_ValueError, "unknown converter " + kind);
}

// call(fn): calls fn() while holding the object (exclusive / shared).
PyObject* probe_call(KnowledgeGraphObject*, PyObject* const* args) {
  // Holding the object is done by the binder before the body runs, according to the spec's Access;
  // the body only calls fn with no arguments and passes its result through mod::checked.
  return mod::checked(PyObject_CallNoArgs(args[0]));
}

// with_other(other, fn): holds a shared borrow of `other` while calling fn().
PyObject* probe_with_other(KnowledgeGraphObject*, PyObject* const* args) {
  // `ref` is never read, but its lifetime is the borrow of `other`, so the borrow covers the whole
  // call to fn.
  mod::GraphRef ref = mod::to_kg(args[0], "other");
  return mod::checked(PyObject_CallNoArgs(args[1]));
}

// fail(kind, text): raises an engine error of that kind.
PyObject* probe_fail(KnowledgeGraphObject*, PyObject* const* args) {
  // The integer is cast straight to util::ErrorKind, so a test picks the error kind by its numeric
  // value; the failed Status is handed to mod::check.
  int kind = static_cast<int>(mod::to_i64(args[0], "kind"));
  std::string text = mod::to_str(args[1], "text");
  mod::check(util::Status(util::make_error(text, static_cast<util::ErrorKind>(kind))));
  return mod::none();
}

// node_count(): the entries of the selection's last level.
PyObject* probe_node_count(KnowledgeGraphObject* self, PyObject* const*) {
  // last_level is null when the selection has no levels, and that case counts as 0 nodes.
  const schema::SelectionLevel* level = self->kg.current_selection().last_level();
  return mod::checked(PyLong_FromSize_t(level != nullptr ? level->node_count() : 0));
}

// throw_cpp(): a C++ exception that is not a Python one.
PyObject* probe_throw_cpp(KnowledgeGraphObject*, PyObject* const*) {
  // Lets tests see what the binder does with an exception that is not a Python error, through the
  // full path (throw_cpp) and the light path (light_throw).
  throw std::runtime_error("plain C++ failure");
}

using mod::Access;
// Each method row gives the Python name, the parameter text, the access taken on the object before
// the body runs, the docstring and the body; light_method rows carry no parameter text or access,
// and attribute rows take only a name, a docstring and a reader.
constexpr mod::MethodSpec kProbeMembers[] = {
    mod::method("three", "a, b, c", Access::Shared, "Echo three arguments.", probe_three),
    mod::method("opt", "a, b=None, c=None", Access::Shared, "Echo with defaults.", probe_opt),
    mod::method("kw", "a, b=None, *, k=False, req", Access::Shared, "Keyword-only.", probe_kw),
    mod::method("nothing", "", Access::Shared, "No parameters.", probe_none),
    mod::method("convert", "kind, value", Access::Shared, "Run a converter.", probe_convert),
    mod::method("call_exclusive", "fn", Access::Exclusive, "Call fn exclusively.", probe_call),
    mod::method("call_shared", "fn", Access::Shared, "Call fn shared.", probe_call),
    mod::method("touch", "", Access::Exclusive, "Exclusive, no work.", probe_none),
    mod::method("with_other", "other, fn", Access::Shared, "Borrow other.", probe_with_other),
    mod::method("fail", "kind, text", Access::Shared, "Raise an engine error.", probe_fail),
    mod::method("throw_cpp", "", Access::Shared, "Throw a C++ error.", probe_throw_cpp),
    mod::method("get_last_report", "", Access::Shared, "Last report.", mod::py_get_last_report),
    mod::method("get_operation_index", "", Access::Shared, "Index.", mod::py_get_operation_index),
    mod::method("get_report_history", "", Access::Shared, "History.", mod::py_get_report_history),
    mod::method("node_count", "", Access::Shared, "Node count.", probe_node_count),
    mod::light_method("light_count", "Node count, light.", probe_node_count),
    mod::light_method("light_throw", "Throw a C++ error, light.", probe_throw_cpp),
    mod::attribute("node_types", "Node types.", mod::py_node_types),
    mod::attribute("last_mutation_stats", "Counters.", mod::py_last_mutation_stats),
};

// A function row for the module-level binding path ("{}()" texts).
PyObject* fn_body(KnowledgeGraphObject*, PyObject* const* args) { return echo(args, 2); }
// Declared constexpr so it can be the template argument of function_def below; the body still
// takes a KnowledgeGraphObject* parameter, and echo of 2 matches "path, mode=None".
constexpr mod::MethodSpec kFunction =
    mod::method("func", "path, mode=None", Access::Shared, "", &fn_body);

mod::KnowledgeGraph& graph_of(nb::handle obj) {
  // The type is checked before the cast, so any other object raises TypeError instead of being
  // reinterpreted; the returned reference stays valid only while obj lives.
  if (!mod::is_graph_object(obj.ptr())) throw nb::type_error("expected a KnowledgeGraph");
  return reinterpret_cast<KnowledgeGraphObject*>(obj.ptr())->kg;
}

// An unknown kind gives a null Value rather than an error, and a payload of the wrong Python type
// fails inside nb::cast.
values::Value make_value(const std::string& kind, nb::handle payload) {
  if (kind == "UniqueId") return values::Value::unique_id(nb::cast<uint32_t>(payload));
  if (kind == "Int64") return values::Value::int64(nb::cast<int64_t>(payload));
  if (kind == "Float64") return values::Value::float64(nb::cast<double>(payload));
  if (kind == "String") return values::Value::string(nb::cast<std::string>(payload));
  if (kind == "Boolean") return values::Value::boolean(nb::cast<bool>(payload));
  if (kind == "DateTime") {
    auto d = values::parse_date(nb::cast<std::string>(payload));
    // A date text that parse_date rejects becomes a ValueError carrying the parse error's message.
    if (!d.ok()) throw nb::value_error(d.error().message.c_str());
    return values::Value::date(*d);
  }
  return values::Value::null();
}

// Each item must be a (name, kind, payload) tuple; e.g. [("age", "Int64", 30)] gives one pair, age
// with int64 30, and pairs keep the given order.
std::vector<std::pair<std::string, values::Value>> make_props(nb::list pairs) {
  std::vector<std::pair<std::string, values::Value>> out;
  for (nb::handle item : pairs) {
    nb::tuple t = nb::cast<nb::tuple>(item);
    out.emplace_back(nb::cast<std::string>(t[0]), make_value(nb::cast<std::string>(t[1]), t[2]));
  }
  return out;
}

reporting::Timestamp stamp_from(int64_t ns) {
  // Builds the Timestamp from a nanosecond count supplied by the test.
  return reporting::Timestamp(std::chrono::nanoseconds(ns));
}

}  // namespace

NB_MODULE(mavel_binder_testext, m) {
  using Members = mod::MemberTable<kProbeMembers>;
  // A null result means the Python error is already set, and nb::python_error raises it; otherwise
  // nb::steal takes over the new reference, so the module attribute owns it once.
  PyObject* cls = mod::create_graph_type(Members::methods(), Members::getsets());
  if (cls == nullptr) throw nb::python_error();
  m.attr("KnowledgeGraph") = nb::steal(cls);

  PyObject* fn =
      PyCFunction_NewEx(mod::function_def<kFunction>(), nullptr, m.attr("__name__").ptr());
  if (fn == nullptr) throw nb::python_error();
  m.attr("func") = nb::steal(fn);

  // Conversions.
  m.def(
      "to_value",
      [](nb::handle obj) {
        values::Value v = py_in::py_value_to_value(obj);
        // Returns (kind name, value read back), so one call shows both which kind the input became
        // and how that kind converts back to Python.
        return nb::make_tuple(nb::str(values::kind_name(v.kind())), py_out::value_to_py(v));
      },
      nb::arg("obj").none());
  m.def(
      "from_value",
      [](const std::string& kind, nb::handle payload) {
        return py_out::value_to_py(make_value(kind, payload));
      },
      nb::arg("kind"), nb::arg("payload").none());
  m.def(
      "node_dict",
      [](nb::handle id, nb::handle title, const std::string& type, nb::list props) {
        schema::NodeInfo info;
        // id and title go through the same conversion as to_value, so tests can pass any Python
        // value for them.
        info.id = py_in::py_value_to_value(id);
        info.title = py_in::py_value_to_value(title);
        info.node_type = type;
        info.properties = make_props(props);
        return py_out::nodeinfo_to_pydict(info);
      },
      nb::arg("id").none(), nb::arg("title").none(), nb::arg("type"), nb::arg("props"));
  // Unlike node_dict, the pairs pass through a PropertyMap first, so the dict shows that map's own
  // handling of the pairs.
  m.def("props_dict", [](nb::list props) {
    property_map::PropertyMap map;
    for (auto& [k, v] : make_props(props)) map.set(std::string_view(k), std::move(v));
    return py_out::hashmap_to_pydict(map);
  });

  // Copy-on-write handles.
  m.def("store_id",
        [](nb::handle g) { return reinterpret_cast<uintptr_t>(graph_of(g).inner.get()); });
  // The ids are the raw addresses of the store and selection handles; tests compare them before
  // and after a write or clone to see whether copy-on-write made a new object.
  m.def("selection_id",
        [](nb::handle g) { return reinterpret_cast<uintptr_t>(graph_of(g).selection.get()); });
  // store_mut and selection_mut are called only for their effect on the handle; the references
  // they return are dropped.
  m.def("write_store", [](nb::handle g) { graph_of(g).store_mut(); });
  m.def("write_selection", [](nb::handle g) { graph_of(g).selection_mut(); });
  m.def("clear_selection", [](nb::handle g) { graph_of(g).clear_selection(); });
  m.def("add_level", [](nb::handle g) { graph_of(g).selection_mut().add_level(); });
  m.def("level_count", [](nb::handle g) { return graph_of(g).current_selection().levels.size(); });
  // mod::wrap gives a new reference, which nb::steal takes over; store_id and selection_id then
  // show whether the clone shares its handles.
  m.def("clone", [](nb::handle g) { return nb::steal(mod::wrap(graph_of(g).clone())); });

  // Reports and counters.
  m.def("add_node_report",
        [](nb::handle g, const std::string& op, uint64_t created, uint64_t updated,
           uint64_t skipped, double ms, std::vector<std::string> errors, int64_t ns) {
          auto r = reporting::NodeOperationReport::new_report(op, created, updated, skipped, ms)
                       .with_errors(std::move(errors));
          // An ns of 0 keeps the timestamp new_report gave; any other value replaces it, so tests
          // can set the time of a report.
          if (ns != 0) r.timestamp = stamp_from(ns);
          // Returns to Python whatever add_report gives back.
          return graph_of(g).reports.add_report(std::move(r));
        });
  m.def("add_connection_report", [](nb::handle g, const std::string& op, uint64_t created,
                                    uint64_t skipped, uint64_t fields, double ms,
                                    std::vector<std::string> errors) {
    auto r = reporting::ConnectionOperationReport::new_report(op, created, skipped, fields, ms)
                 .with_errors(std::move(errors));
    return graph_of(g).reports.add_report(std::move(r));
  });
  m.def("add_calculation_report", [](nb::handle g, const std::string& op, const std::string& expr,
                                     uint64_t processed, uint64_t updated, uint64_t with_errors,
                                     double ms, bool aggregation, std::vector<std::string> errors) {
    auto r = reporting::CalculationOperationReport::new_report(op, expr, processed, updated,
                                                               with_errors, ms, aggregation)
                 .with_errors(std::move(errors));
    return graph_of(g).reports.add_report(std::move(r));
  });
  m.def("set_mutation_stats", [](nb::handle g, std::vector<uint64_t> c) {
    // Exactly six counters are required, and they fill MutationStats in field order, so the list
    // order must match the struct's field order.
    if (c.size() != 6) throw nb::value_error("six counters");
    graph_of(g).last_mutation_stats = reporting::MutationStats{c[0], c[1], c[2], c[3], c[4], c[5]};
  });
}
