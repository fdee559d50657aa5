/*
 * Implements the traversal, set-operation and subgraph calls on a graph object. Calls that change
 * the selection first clone the object, run the operation on the clone's selection and return the
 * clone wrapped as a new object, so the caller keeps its own selection. to_subgraph instead builds
 * a new object around a freshly extracted store, and subgraph_stats returns counts as a dict.
 */
#include "graph/mod/methods_traversal.h"

#include <optional>
#include <string>
#include <utility>

#include "datatypes/py_in/conditions.h"
#include "datatypes/py_out/py_out.h"
#include "graph/mod/binder.h"
#include "graph/set_operations.h"
#include "graph/subgraph.h"
#include "graph/traversal_methods.h"

namespace mavel::mod {
namespace {

using SetOperation = util::Status (*)(schema::CurrentSelection&, const schema::CurrentSelection&);

// Shared body of the four set operations. op rewrites the clone's selection using the other
// object's selection, and a failing status becomes a Python error through check.
PyObject* combine(KnowledgeGraphObject* self, PyObject* other_arg, SetOperation op) {
  GraphRef other = to_kg(other_arg, "other");
  KnowledgeGraph copy = self->kg.clone();
  // `other` may be this very object: its selection is read while the copy
  // writes its own private one.
  check(op(copy.selection_mut(), other->current_selection()));
  return wrap(std::move(copy));
}

// Turns each pair of the tally into a dict entry; if a name appeared twice, its last count would
// win.
nb::dict tally_to_dict(const std::vector<std::pair<std::string, size_t>>& tally) {
  nb::dict d;
  for (const auto& [name, count] : tally) d[py_out::text_to_py(name)] = nb::int_(count);
  return d;
}

}  // namespace

PyObject* py_traverse(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string connection_type = to_str(args[0], "connection_type");
  traversal_methods::TraversalOptions options;
  options.level_index = to_opt_usize(args[1], "level_index");
  options.direction = to_opt_str(args[2], "direction");
  std::optional<nb::dict> filter_target = to_opt_dict(args[3], "filter_target");
  std::optional<nb::dict> filter_connection = to_opt_dict(args[4], "filter_connection");
  PyObject* sort_target = args[5];
  options.max_nodes = to_opt_usize(args[6], "max_nodes");
  options.new_level = to_opt_bool(args[7], "new_level");
  // Filters are parsed into conditions before the clone is made, so a malformed filter raises
  // without copying anything.
  if (filter_target) {
    options.filter_target = py_in::parse_conditions(filter_target->ptr(), "filter_target");
  }
  if (filter_connection) {
    options.filter_connection =
        py_in::parse_conditions(filter_connection->ptr(), "filter_connection");
  }
  if (!is_absent(sort_target)) {
    options.sort_target = py_in::parse_sort_fields(sort_target, std::nullopt, "sort_target");
  }
  KnowledgeGraph copy = self->kg.clone();
  check(traversal_methods::traverse(copy.store(), copy.selection_mut(), connection_type, options));
  return wrap(std::move(copy));
}

PyObject* py_union(KnowledgeGraphObject* self, PyObject* const* args) {
  return combine(self, args[0], &set_operations::union_selections);
}

PyObject* py_intersection(KnowledgeGraphObject* self, PyObject* const* args) {
  return combine(self, args[0], &set_operations::intersection_selections);
}

PyObject* py_difference(KnowledgeGraphObject* self, PyObject* const* args) {
  return combine(self, args[0], &set_operations::difference_selections);
}

PyObject* py_symmetric_difference(KnowledgeGraphObject* self, PyObject* const* args) {
  return combine(self, args[0], &set_operations::symmetric_difference_selections);
}

PyObject* py_expand(KnowledgeGraphObject* self, PyObject* const* args) {
  // hops defaults to 1; any other value, 0 included, is passed to expand unchanged.
  const uint64_t hops = to_opt_u64(args[0], "hops").value_or(1);
  KnowledgeGraph copy = self->kg.clone();
  check(subgraph::expand(copy.store(), copy.selection_mut(), hops));
  return wrap(std::move(copy));
}

// Builds a fresh store from the selected nodes, so the returned object shares no store or
// selection with this one.
PyObject* py_to_subgraph(KnowledgeGraphObject* self, PyObject* const*) {
  schema::DirGraph store =
      unwrap(subgraph::extract_subgraph(self->kg.store(), self->kg.current_selection()));
  return wrap(KnowledgeGraph(std::move(store)));
}

PyObject* py_subgraph_stats(KnowledgeGraphObject* self, PyObject* const*) {
  subgraph::SubgraphStats stats =
      unwrap(subgraph::get_subgraph_stats(self->kg.store(), self->kg.current_selection()));
  nb::dict d;
  d["node_count"] = nb::int_(stats.node_count);
  d["edge_count"] = nb::int_(stats.edge_count);
  d["node_types"] = tally_to_dict(stats.node_types);
  d["connection_types"] = tally_to_dict(stats.connection_types);
  return release(d);
}

}  // namespace mavel::mod
