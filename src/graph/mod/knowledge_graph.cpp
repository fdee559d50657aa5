#include "graph/mod/knowledge_graph.h"

#include <fmt/format.h>

#include <new>
#include <string>
#include <utility>

#include "graph/filtering_methods/filtering_methods.h"
#include "graph/mod/binder.h"

namespace mavel::mod {

KnowledgeGraph::KnowledgeGraph()
    : inner(schema::new_graph_handle()), selection(schema::new_cow_selection()) {}

KnowledgeGraph::KnowledgeGraph(schema::DirGraph&& store)
    : inner(std::make_shared<schema::DirGraph>(std::move(store))),
      selection(schema::new_cow_selection()) {}

KnowledgeGraph KnowledgeGraph::around_store(schema::GraphHandle store,
                                            schema::CowSelection selection,
                                            reporting::OperationReports reports) {
  return KnowledgeGraph(std::move(store), std::move(selection), std::move(reports));
}

const schema::CurrentSelection& KnowledgeGraph::current_selection() const {
  // Completing changes no answer, only when the order is computed, so it is
  // done in place even when other objects share the selection: they see the
  // same store, as a store is never changed while its selection has a
  // pending sort (store_mut completes it first).
  filtering_methods::complete_pending_sort(*selection, *inner);
  return *selection;
}

schema::DirGraph& KnowledgeGraph::store_mut() {
  filtering_methods::complete_pending_sort(*selection, *inner);
  return schema::make_private(inner);
}

schema::CurrentSelection& KnowledgeGraph::selection_mut() {
  filtering_methods::complete_pending_sort(*selection, *inner);
  return schema::make_private(selection);
}

schema::CurrentSelection& KnowledgeGraph::selection_mut_pending() {
  return schema::make_private(selection);
}

void KnowledgeGraph::clear_selection() {
  // A shared selection is replaced rather than copied and then cleared: the
  // result is the same fresh level without copying the old levels first.
  if (selection.use_count() > 1) {
    selection = schema::new_cow_selection();
  } else {
    selection->clear();
  }
}

// ---------------------------------------------------------------------------
// The Python class

namespace {

PyTypeObject* g_graph_type = nullptr;

void graph_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<KnowledgeGraphObject*>(self)->kg.~KnowledgeGraph();
  type->tp_free(self);
  Py_DECREF(type);
}

// Allocates an object of `type` holding `kg`; nullptr with an error set.
PyObject* alloc_graph(PyTypeObject* type, KnowledgeGraph&& kg) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto* obj = reinterpret_cast<KnowledgeGraphObject*>(self);
  new (&obj->kg) KnowledgeGraph(std::move(kg));
  obj->access_state = 0;
  return self;
}

// KnowledgeGraph(): no arguments, with the binder's texts for any given.
PyObject* graph_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  Py_ssize_t nargs = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
  if (nargs > 0) {
    PyErr_SetString(PyExc_TypeError,
                    fmt::format("{}.__new__() takes 0 positional arguments but {} {} given",
                                type->tp_name, nargs, nargs == 1 ? "was" : "were")
                        .c_str());
    return nullptr;
  }
  if (kwds != nullptr && PyDict_GET_SIZE(kwds) > 0) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    PyDict_Next(kwds, &pos, &key, &value);
    const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
    if (name == nullptr) {
      PyErr_Clear();
      name = "?";
    }
    PyErr_SetString(
        PyExc_TypeError,
        fmt::format("{}.__new__() got an unexpected keyword argument '{}'", type->tp_name, name)
            .c_str());
    return nullptr;
  }
  try {
    return alloc_graph(type, KnowledgeGraph());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

}  // namespace

PyObject* create_graph_type(PyMethodDef* methods, PyGetSetDef* getsets) {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("KnowledgeGraph()")},
      {Py_tp_new, reinterpret_cast<void*>(&graph_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&graph_dealloc)},
      {Py_tp_methods, methods},
      {Py_tp_getset, getsets},
      {0, nullptr},
  };
  // No BASETYPE (cannot be subclassed), no GC (holds no Python objects), no
  // __dict__ and no weak references (no dictoffset / weaklistoffset).
  unsigned int flags = Py_TPFLAGS_DEFAULT;
#ifdef Py_TPFLAGS_IMMUTABLETYPE
  flags |= Py_TPFLAGS_IMMUTABLETYPE;
#endif
  // The "builtins." prefix makes the interpreter record __module__ as
  // "builtins"; tp_name is then reset to the bare class name, which is what
  // messages and the default repr show.
  PyType_Spec spec{"builtins.KnowledgeGraph", static_cast<int>(sizeof(KnowledgeGraphObject)), 0,
                   flags, slots};
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) return nullptr;
  // The stores behind these objects fill their id indexes on first use only while a single
  // call of the module is in flight: a nested call (from a signal handler or a callback run
  // by an outer call) may not change what the outer call is reading.
  schema::set_shared_fill_rule(&only_call_in_flight);
  reinterpret_cast<PyTypeObject*>(type)->tp_name = "KnowledgeGraph";
  PyType_Modified(reinterpret_cast<PyTypeObject*>(type));
  Py_XDECREF(reinterpret_cast<PyObject*>(g_graph_type));
  Py_INCREF(type);
  g_graph_type = reinterpret_cast<PyTypeObject*>(type);
  return type;
}

bool is_graph_object(PyObject* obj) { return Py_TYPE(obj)->tp_dealloc == &graph_dealloc; }

PyObject* wrap(KnowledgeGraph kg) {
  if (g_graph_type == nullptr) py_error(PyExc_SystemError, "KnowledgeGraph class not created");
  PyObject* obj = alloc_graph(g_graph_type, std::move(kg));
  if (obj == nullptr) throw_error_already_set();
  return obj;
}

}  // namespace mavel::mod
