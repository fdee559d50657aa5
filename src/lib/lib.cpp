// The module mavel_graph: `__version__`, the function `load` and the class
// `KnowledgeGraph`, each appended to `__all__` in that order. Nothing else
// runs at import.

#include <nanobind/nanobind.h>

#include "graph/mod/binder.h"
#include "graph/mod/method_table.h"
#include "graph/mod/methods_io.h"

namespace nb = nanobind;

namespace {

// load(path): reads a saved graph file into a new KnowledgeGraph.
constexpr mod::MethodSpec kLoad =
    mod::method("load", "path", mod::Access::Shared, "", &mod::py_load);

// Sets the attribute and appends its name to __all__ (created by the first call).
void add_exported(nb::module_& m, const char* name, nb::handle value) {
  m.attr(name) = value;
  if (!nb::hasattr(m, "__all__")) m.attr("__all__") = nb::list();
  nb::borrow<nb::list>(m.attr("__all__")).append(nb::str(name));
}

}  // namespace

NB_MODULE(mavel_graph, m) {
  m.attr("__doc__") = nb::str("");
  add_exported(m, "__version__", nb::str("0.4.21"));

  PyObject* load =
      PyCFunction_NewEx(mod::function_def<kLoad>(), nullptr, m.attr("__name__").ptr());
  if (load == nullptr) throw nb::python_error();
  add_exported(m, "load", nb::steal(load));

  PyObject* cls = mod::create_knowledge_graph_class();
  if (cls == nullptr) throw nb::python_error();
  add_exported(m, "KnowledgeGraph", nb::steal(cls));
}
