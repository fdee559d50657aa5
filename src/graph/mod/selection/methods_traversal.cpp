/*
 * Implements the Python calls that walk, combine and summarise a KnowledgeGraph's selection. Most
 * calls convert every argument, clone the object, run an engine function on the clone's selection
 * against its store, pass the status through check or unwrap, and wrap the clone as the result, so
 * the caller's object keeps its selection. to_subgraph and subgraph_stats read the caller's store
 * and selection directly. children_properties_to_list narrows a throwaway clone, groups child
 * values per parent, then either returns them as text or writes them onto the parents through the
 * caller's store.
 */
#include "graph/mod/selection/methods_traversal.h"

#include <optional>
#include <string>
#include <utility>

#include "datatypes/py_in/conditions.h"
#include "datatypes/py_out/level_values.h"
#include "datatypes/py_out/py_out.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "graph/maintain_graph/maintain_graph.h"
#include "graph/mod/binder.h"
#include "graph/set_operations.h"
#include "graph/subgraph.h"
#include "graph/traversal_methods/traversal_methods.h"

namespace mavel::mod {
namespace {

using SetOperation = util::Status (*)(schema::CurrentSelection&, const schema::CurrentSelection&);

// Shared body of the four set operations. `other` is converted before the clone, so a bad argument
// fails before anything is copied. The clone's selection is the one changed, with other's current
// selection as the second operand.
PyObject* combine(KnowledgeGraphObject* self, PyObject* other_arg, SetOperation op) {
  GraphRef other = to_kg(other_arg, "other");
  KnowledgeGraph copy = self->kg.clone();
  // `other` may be this very object: its selection is read while the copy
  // writes its own private one.
  check(op(copy.selection_mut(), other->current_selection()));
  return wrap(std::move(copy));
}

// Keeps the vector's order as insertion order. A name that appears twice ends up with the later
// count, since each assignment replaces the earlier key.
nb::dict tally_to_dict(const std::vector<std::pair<std::string, size_t>>& tally) {
  nb::dict d = py_out::new_dict();
  for (const auto& [name, count] : tally) d[py_out::text_to_py(name)] = nb::int_(count);
  return d;
}

}  // namespace

// args follow the text signature in order, from connection_type at 0 to new_level at 7. All
// conversion and parsing happens before the clone, so an invalid condition dict fails without
// copying the graph.
PyObject* py_traverse(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string connection_type = to_str(args[0], "connection_type");
  traversal_methods::TraversalOptions options;
  options.level_index = to_opt_usize(args[1], "level_index");
  options.direction = to_opt_str(args[2], "direction");
  std::optional<nb::dict> filter_target = to_opt_dict(args[3], "filter_target");
  std::optional<nb::dict> filter_connection = to_opt_dict(args[4], "filter_connection");
  // Kept as the raw object because parse_sort_fields reads the Python value itself. It is parsed
  // only when the caller passed something, as checked below.
  PyObject* sort_target = args[5];
  options.max_nodes = to_opt_usize(args[6], "max_nodes");
  options.new_level = to_opt_bool(args[7], "new_level");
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
  // traverse changes only the clone's selection. The store handle reached through copy.store() is
  // the one the clone holds.
  KnowledgeGraph copy = self->kg.clone();
  check(traversal_methods::traverse(copy.store(), copy.selection_mut(), connection_type, options));
  return wrap(std::move(copy));
}

// The four set-operation wrappers differ only in the function pointer they hand to combine. The
// operand order matters for difference: self's selection is changed using other's.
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
  // Both an absent and a None hops give 1 hop.
  const uint64_t hops = to_opt_u64(args[0], "hops").value_or(1);
  KnowledgeGraph copy = self->kg.clone();
  check(subgraph::expand(copy.store(), copy.selection_mut(), hops));
  return wrap(std::move(copy));
}

// The caller is not cloned here. The result is a KnowledgeGraph built only from the extracted
// store, so nothing of the caller's selection or reports is copied over by this code.
PyObject* py_to_subgraph(KnowledgeGraphObject* self, PyObject* const*) {
  schema::DirGraph store =
      unwrap(subgraph::extract_subgraph(self->kg.store(), self->kg.current_selection()));
  return wrap(KnowledgeGraph(std::move(store)));
}

// node_types and connection_types become name-to-count dicts through tally_to_dict.
PyObject* py_subgraph_stats(KnowledgeGraphObject* self, PyObject* const*) {
  subgraph::SubgraphStats stats =
      unwrap(subgraph::get_subgraph_stats(self->kg.store(), self->kg.current_selection()));
  nb::dict d = py_out::new_dict();
  d["node_count"] = nb::int_(stats.node_count);
  d["edge_count"] = nb::int_(stats.edge_count);
  d["node_types"] = tally_to_dict(stats.node_types);
  d["connection_types"] = tally_to_dict(stats.connection_types);
  return release(d);
}

namespace {

// The arguments of children_properties_to_list that narrow the groups.
struct ChildNarrowing {
  PyObject* filter = nullptr;  // a dict, or nullptr
  PyObject* sort = nullptr;    // a sort specification, or nullptr
  // Per-group limit. With a filter it goes to filter_nodes together with the sort. Otherwise
  // limit_nodes_per_group applies it after any sort.
  std::optional<size_t> max_nodes;
};

// Filters, sorts and limits the groups of `copy`'s private selection, as
// the arguments ask; nothing is copied when none is given.
void narrow_children(KnowledgeGraph& copy, const ChildNarrowing& n) {
  // Three exclusive cases. A filter takes the optional sort and limit in a single filter_nodes
  // call. A sort alone is followed by the limit, so with sort given and max_nodes=2 the groups are
  // sorted, then cut to 2 each. A limit alone is applied unsorted.
  if (n.filter != nullptr) {
    values::ConditionMap conditions = py_in::parse_conditions(n.filter, "filter");
    std::optional<filtering_methods::SortFields> fields;
    if (n.sort != nullptr) fields = py_in::parse_sort_fields(n.sort, std::nullopt, "sort");
    check(filtering_methods::filter_nodes(copy.selection_mut(), copy.store(), std::move(conditions),
                                          std::move(fields), n.max_nodes));
  } else if (n.sort != nullptr) {
    filtering_methods::SortFields fields = py_in::parse_sort_fields(n.sort, std::nullopt, "sort");
    check(filtering_methods::sort_nodes(copy.selection_mut(), copy.store(), std::move(fields)));
    if (n.max_nodes) {
      check(filtering_methods::limit_nodes_per_group(copy.selection_mut(), copy.store(),
                                                     *n.max_nodes));
    }
  } else if (n.max_nodes) {
    check(
        filtering_methods::limit_nodes_per_group(copy.selection_mut(), copy.store(), *n.max_nodes));
  }
}

}  // namespace

// property defaults to "title" and keep_selection to false. filter must be a dict; sort is passed
// on unparsed until narrow_children needs it.
PyObject* py_children_properties_to_list(KnowledgeGraphObject* self, PyObject* const* args) {
  const std::string field = to_opt_str(args[0], "property").value_or("title");
  ChildNarrowing narrowing;
  if (!is_absent(args[1])) narrowing.filter = to_dict(args[1], "filter").ptr();
  if (!is_absent(args[2])) narrowing.sort = args[2];
  narrowing.max_nodes = to_opt_usize(args[3], "max_nodes");
  std::optional<std::string> store_as = to_opt_str(args[4], "store_as");
  std::optional<size_t> max_length = to_opt_usize(args[5], "max_length");
  const bool keep_selection = to_opt_bool(args[6], "keep_selection").value_or(false);

  KnowledgeGraph& kg = self->kg;
  // Declared outside the block so the groups outlive the clone that produced them.
  std::vector<traversal_methods::ChildPropertyGroup> groups;
  {
    // The copy holds a handle to the store: it is dropped before the store
    // is written, so a store no one else shares is not deep-copied.
    KnowledgeGraph copy = kg.clone();
    narrow_children(copy, narrowing);
    groups =
        traversal_methods::get_children_properties(copy.store(), copy.current_selection(), field);
  }
  // Without store_as nothing is written. Parent titles are moved out of the groups, which are not
  // read again on this path.
  if (!store_as) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(groups.size());
    for (traversal_methods::ChildPropertyGroup& g : groups) {
      pairs.emplace_back(std::move(g.parent_title),
                         traversal_methods::format_property_list(g.values, max_length));
    }
    return release(py_out::string_pairs_to_pydict(pairs));
  }
  std::vector<maintain_graph::UpdateEntry> entries;
  entries.reserve(groups.size());
  for (const traversal_methods::ChildPropertyGroup& g : groups) {
    entries.push_back(maintain_graph::UpdateEntry{
        g.parent_idx,
        values::Value::string(traversal_methods::format_property_list(g.values, max_length)),
        g.parent_removed});
  }
  // Writes into the caller's store through store_mut, after the clone is gone. A failed update is
  // unwrapped before any result object is built.
  reporting::NodeOperationReport report = unwrap(maintain_graph::update_node_properties(
      kg.store_mut(), maintain_graph::UpdateEntries::pairs(entries), *store_as));
  // The new object wraps the same store handle and the caller's reports. It takes the caller's
  // selection only when keep_selection is true, and a fresh one otherwise. The update report is
  // added to the new object's reports.
  KnowledgeGraph result = KnowledgeGraph::around_store(
      kg.inner, keep_selection ? kg.selection : schema::new_cow_selection(), kg.reports);
  result.reports.add_report(std::move(report));
  return wrap(std::move(result));
}

}  // namespace mavel::mod
