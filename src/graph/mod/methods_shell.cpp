/*
 * Implements node_types: copies each name from the store's get_node_types into a new Python str,
 * keeping that order.
 */
#include "graph/mod/methods_shell.h"

#include <string>

#include "graph/mod/binder.h"

namespace mavel::mod {

PyObject* py_node_types(KnowledgeGraphObject* self, PyObject* const*) {
  nb::list out;
  for (const std::string& t : self->kg.store().get_node_types()) {
    out.append(nb::str(t.data(), t.size()));
  }
  return release(std::move(out));
}

}  // namespace mavel::mod
