/*
 * Implements the retrieval calls that turn the current selection into Python lists and dicts.
 * get_nodes takes a direct path that builds node dicts straight from the store when no grouping or
 * index filter is asked for; otherwise it goes through data_retrieval::get_nodes and
 * level_nodes_to_pydict. indices, node_count, get_ids and id_values read the selection through
 * data_retrieval helpers, and get_node_by_id looks up one node by type and id.
 */
#include "graph/mod/methods_retrieval.h"

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "datatypes/py_in/py_in.h"
#include "datatypes/py_out/levels.h"
#include "datatypes/py_out/py_out.h"
#include "graph/data_retrieval.h"
#include "graph/mod/binder.h"

namespace mavel::mod {
namespace {

// Stands for an absent max_nodes, so the size check in the flat path never stops early.
constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// The `indices` argument: any sequence of ints but a str. Each element must
// fit a node index (0 to 2**32-1), else OverflowError; the sequence is
// copied first so that element conversions cannot change it under us.
std::optional<std::vector<uint32_t>> to_opt_index_list(PyObject* obj) {
  if (is_absent(obj)) return std::nullopt;
  // A str is itself a sequence, so it is rejected explicitly rather than read character by
  // character.
  if (PyUnicode_Check(obj) || !PySequence_Check(obj)) cast_error(obj, "indices", "list");
  nb::object items = nb::steal(PySequence_Tuple(obj));
  if (!items.is_valid()) throw_error_already_set();
  Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  std::vector<uint32_t> out;
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i)
    out.push_back(to_u32(PyTuple_GET_ITEM(items.ptr(), i), "indices"));
  return out;
}

PyObject* new_list_or_throw(Py_ssize_t n) {
  PyObject* list = PyList_New(n);
  if (list == nullptr) throw_error_already_set();
  return list;
}

}  // namespace

PyObject* py_get_nodes(KnowledgeGraphObject* self, PyObject* const* args) {
  std::optional<size_t> max_nodes = to_opt_usize(args[0], "max_nodes");
  std::optional<std::vector<uint32_t>> indices = to_opt_index_list(args[1]);
  std::optional<std::string> parent_type = to_opt_str(args[2], "parent_type");
  std::optional<bool> parent_info = to_opt_bool(args[3], "parent_info");
  std::optional<bool> flatten = to_opt_bool(args[4], "flatten_single_parent");

  const schema::DirGraph& graph = self->kg.store();
  const schema::CurrentSelection& selection = self->kg.current_selection();
  const schema::SelectionLevel* level = selection.last_level();
  const bool has_content = level != nullptr && level->scope(schema::FreshLevel::AllNodes) !=
                                                   schema::LevelScope::AllNodes;
  // The flat path applies only when there are no indices and no parent_type, parent_info is not
  // True, flatten_single_parent is not False, and the last level's scope (a fresh level counting
  // as AllNodes) is not AllNodes. Every other combination takes the grouping path below.
  if (!indices && !parent_type && parent_info != true && flatten != false && has_content) {
    // The common flat case: dicts straight from the store, no grouping.
    nb::list out;
    if (level == nullptr) return release(out);
    py_out::NodeDictMaker maker;
    const size_t limit = max_nodes.value_or(kNoLimit);
    for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(*level)) {
      // Checked before each group. With max_nodes=5 and groups of 3 and 4 nodes, the second group
      // is still visited with the limit passed in, and any later group is skipped once the list
      // holds five entries.
      if (static_cast<size_t>(PyList_GET_SIZE(out.ptr())) >= limit) break;
      maker.append_live(graph, *g.nodes, limit, out);
    }
    return release(out);
  }
  // The span views *indices, which stays alive until get_nodes returns.
  std::optional<std::span<const uint32_t>> index_span;
  if (indices) index_span = std::span<const uint32_t>(*indices);
  std::vector<data_retrieval::LevelNodes> groups =
      data_retrieval::get_nodes(graph, selection, std::nullopt, index_span, max_nodes);
  return release(py_out::level_nodes_to_pydict(graph, groups, parent_type, parent_info, flatten));
}

PyObject* py_node_count(KnowledgeGraphObject* self, PyObject* const*) {
  return checked(PyLong_FromSize_t(data_retrieval::level_node_count(self->kg.current_selection())));
}

PyObject* py_indices(KnowledgeGraphObject* self, PyObject* const*) {
  // Lists level_indices as given; unlike get_ids and id_values, this call does not go through
  // live_level_nodes.
  std::vector<uint32_t> nodes = data_retrieval::level_indices(self->kg.current_selection());
  nb::object list = nb::steal(new_list_or_throw(static_cast<Py_ssize_t>(nodes.size())));
  for (size_t i = 0; i < nodes.size(); ++i) {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                    checked(PyLong_FromUnsignedLong(nodes[i])));
  }
  return release(list);
}

PyObject* py_get_ids(KnowledgeGraphObject* self, PyObject* const*) {
  const schema::DirGraph& graph = self->kg.store();
  std::vector<uint32_t> nodes =
      data_retrieval::live_level_nodes(graph, self->kg.current_selection());
  nb::object list = nb::steal(new_list_or_throw(static_cast<Py_ssize_t>(nodes.size())));
  // The key strings are made once and reused for every node dict.
  nb::str id_key("id"), title_key("title"), type_key("type");
  for (size_t i = 0; i < nodes.size(); ++i) {
    const schema::NodeData& node = *graph.node(nodes[i]);
    nb::dict d;
    d[id_key] = py_out::value_to_py(node.id);
    d[title_key] = py_out::value_to_py(node.title);
    d[type_key] = py_out::text_to_py(node.node_type.view());
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), d.release().ptr());
  }
  return release(list);
}

PyObject* py_id_values(KnowledgeGraphObject* self, PyObject* const*) {
  const schema::DirGraph& graph = self->kg.store();
  std::vector<uint32_t> nodes =
      data_retrieval::live_level_nodes(graph, self->kg.current_selection());
  nb::object list = nb::steal(new_list_or_throw(static_cast<Py_ssize_t>(nodes.size())));
  for (size_t i = 0; i < nodes.size(); ++i) {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                    py_out::value_to_py(graph.node(nodes[i])->id).release().ptr());
  }
  return release(list);
}

PyObject* py_get_node_by_id(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string node_type = to_str(args[0], "node_type");
  values::Value id = py_in::py_value_to_value(args[1]);
  std::optional<uint32_t> found;
  if (self->kg.store().has_id_index(node_type)) {
    // The index exists: answer from the shared store without copying it.
    found = self->kg.store().lookup_by_id_normalized(node_type, id);
  } else if (self->kg.store().nodes_of_type(node_type) != nullptr) {
    // Without an index but with nodes of that type, the lookup goes through store_mut, which takes
    // write access and so copies a shared store. A type with no nodes returns None without taking
    // that access.
    found = self->kg.store_mut().lookup_by_id(node_type, id);
  }
  // found may name an index with no record; that case returns None, as when no match is found.
  const schema::NodeData* node = found ? self->kg.store().node(*found) : nullptr;
  if (node == nullptr) return none();
  return release(py_out::node_to_pydict(*node));
}

}  // namespace mavel::mod
