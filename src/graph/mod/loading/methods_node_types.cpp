/*
 * Builds a new Python list holding one str per node type name that the store returns, in the
 * store's order.
 */
#include "graph/mod/loading/methods_node_types.h"

#include <string>

#include "graph/mod/binder.h"

namespace mavel::mod {

PyObject* py_node_types(KnowledgeGraphObject* self, PyObject* const*) {
  nb::list out = py_out::new_list();
  for (const std::string& t : self->kg.store().get_node_types()) {
    out.append(py_out::new_str(t));
  }
  return release(std::move(out));
}

}  // namespace mavel::mod
