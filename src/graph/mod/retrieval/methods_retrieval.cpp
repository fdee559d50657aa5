/*
 * Bodies of the retrieval members: each reads the last level of the current selection through
 * data_retrieval and turns the result into Python objects through py_out. The argument helpers
 * turn an optional `indices` sequence into node indices, which reach data_retrieval as a span over
 * a local vector. unique_values is the one member that can write: given store_as, it joins each
 * group's unique values into one text, stores it on the group's parent and returns a clone of the
 * object, first clearing the selection unless keep_selection is true.
 */
#include "graph/mod/retrieval/methods_retrieval.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "datatypes/py_in/py_in.h"
#include "datatypes/py_out/level_values.h"
#include "datatypes/py_out/levels.h"
#include "datatypes/py_out/py_out.h"
#include "fmt/format.h"
#include "graph/data_retrieval/connections.h"
#include "graph/data_retrieval/data_retrieval.h"
#include "graph/data_retrieval/values.h"
#include "graph/maintain_graph/maintain_graph.h"
#include "graph/mod/binder.h"

namespace mavel::mod {
namespace {

// Stands for an absent max_nodes in the flat path of get_nodes; no list size can reach it, so the
// cap never applies.
constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// The `indices` argument: any sequence of ints but a str. Each element must
// fit a node index (0 to 2**32-1), else OverflowError; the sequence is
// copied first so that element conversions cannot change it under us.
std::optional<std::vector<uint32_t>> to_opt_index_list(PyObject* obj) {
  if (is_absent(obj)) return std::nullopt;
  // A str passes PySequence_Check but would iterate its characters, so it is refused here with the
  // same error as a non-sequence.
  if (PyUnicode_Check(obj) || !PySequence_Check(obj)) cast_error(obj, "indices", "list");
  // PySequence_Tuple returns nullptr on failure, so the steal can hold nothing; the check on the
  // next line turns that into the pending Python error.
  nb::object items = nb::steal(PySequence_Tuple(obj));
  if (!items.is_valid()) throw_error_already_set();
  Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  std::vector<uint32_t> out;
  // The tuple size is never negative, so the cast cannot wrap.
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i)
    out.push_back(to_u32(PyTuple_GET_ITEM(items.ptr(), i), "indices"));
  return out;
}

// The span views the optional's own vector, so it stays valid only while that vector lives;
// callers pass named locals that outlive the call they feed.
std::optional<std::span<const uint32_t>> as_span(const std::optional<std::vector<uint32_t>>& v) {
  if (!v) return std::nullopt;
  return std::span<const uint32_t>(*v);
}

// The text a group of unique values stores on its parent: the values' listing
// texts (a String as its own text), sorted by bytes, repeats removed, at most
// `max_length` of them (announcing the cut on standard output), joined.
std::string joined_unique_texts(const data_retrieval::UniqueValues& group,
                                std::optional<size_t> max_length) {
  std::vector<std::string> texts;
  texts.reserve(group.values.size());
  for (const values::Value& v : group.values) {
    // A String gives its raw text; any other value gives format_value's text, so for example an
    // int and a string with the same text collapse into one entry below.
    texts.push_back(v.is_string() ? std::string(v.as_string()) : values::format_value(v));
  }
  // std::unique drops only adjacent repeats, so the sort must come first: {"b", "a", "b"} sorts to
  // {"a", "b", "b"} and becomes {"a", "b"}.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  // Example: five distinct texts with max_length 3 print "from 5 to 3" and keep the first three in
  // byte order. A max_length of 0 keeps none, so the stored text is empty.
  if (max_length && *max_length < texts.size()) {
    std::string line =
        fmt::format("Warning: Truncating value list from {} to {} items for parent: {}\n",
                    texts.size(), *max_length, group.parent_title);
    nb::object text = nb::steal(
        PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace"));
    if (!text.is_valid()) throw_error_already_set();
    PySys_FormatStdout("%U", text.ptr());
    // The warning goes through sys.stdout, which is Python code; any error it leaves pending is
    // raised here before the list is cut.
    if (PyErr_Occurred()) throw_error_already_set();
    texts.resize(*max_length);
  }
  std::string out;
  // Joins with ", " and no trailing separator: {"a", "b"} gives "a, b", and an empty list gives
  // "".
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += texts[i];
  }
  return out;
}

// The list's slots start empty; each caller fills every slot with PyList_SET_ITEM before handing
// the list out.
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
  // True only when a last level exists and its scope, read with FreshLevel::AllNodes, is something
  // other than LevelScope::AllNodes.
  const bool has_content = level != nullptr && level->scope(schema::FreshLevel::AllNodes) !=
                                                   schema::LevelScope::AllNodes;
  // The flat path needs every option at its default or unset: no indices, no parent_type,
  // parent_info not True and flatten_single_parent not False. Any other combination goes through
  // the grouped conversion below.
  if (!indices && !parent_type && parent_info != true && flatten != false && has_content) {
    // The common flat case: dicts straight from the store, no grouping.
    nb::list out = py_out::new_list();
    if (level == nullptr) return release(out);
    py_out::NodeDictMaker maker;
    const size_t limit = max_nodes.value_or(kNoLimit);
    for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(*level)) {
      // The cap is checked before each group, and the limit is also passed to append_live for the
      // group being added.
      if (static_cast<size_t>(PyList_GET_SIZE(out.ptr())) >= limit) break;
      maker.append_live(graph, g.nodes, limit, out);
    }
    return release(out);
  }
  std::optional<std::span<const uint32_t>> index_span;
  if (indices) index_span = std::span<const uint32_t>(*indices);
  std::vector<data_retrieval::LevelNodes> groups =
      data_retrieval::get_nodes(graph, selection, std::nullopt, index_span, max_nodes);
  // The parent_type, parent_info and flatten options stay optional here, so the converter decides
  // what their absence means.
  return release(py_out::level_nodes_to_pydict(graph, groups, parent_type, parent_info, flatten));
}

PyObject* py_node_count(KnowledgeGraphObject* self, PyObject* const*) {
  // A pending sort keeps every list's length, so the count is read without completing it:
  // sorting may poll for cancellation, which a light method must not.
  return checked(PyLong_FromSize_t(data_retrieval::level_node_count(*self->kg.selection)));
}

PyObject* py_indices(KnowledgeGraphObject* self, PyObject* const*) {
  // The list is made at its exact length and every slot is filled; if checked throws part way, the
  // nb::object frees the partly filled list.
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
  // The three key strings are made once per call and shared by every row's dict.
  const nb::str id_key = py_out::new_str("id");
  const nb::str title_key = py_out::new_str("title");
  const nb::str type_key = py_out::new_str("type");
  for (size_t i = 0; i < nodes.size(); ++i) {
    const schema::NodeData& node = *graph.node(nodes[i]);
    nb::dict d = py_out::new_dict();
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
  // Unlike the cypher parameters, the id goes through py_value_to_value, not the _or_raise
  // variant.
  values::Value id = py_in::py_value_to_value(args[1]);
  const schema::DirGraph& store = self->kg.store();
  // The type's id index, built on first use into the store every sharing object reads (or,
  // where it may not be built now, none: the lookup then scans the type, same answer).
  if (std::optional<interner::Symbol> type = interner::Symbol::find(node_type)) {
    store.id_index_for_reads(*type);
  }
  std::optional<uint32_t> found = store.lookup_by_id_normalized(node_type, id);
  const schema::NodeData* node = found ? store.node(*found) : nullptr;
  // Returns None both when no node has that id and when the found index has no node.
  if (node == nullptr) return none();
  return release(py_out::node_to_pydict(store, *node));
}

PyObject* py_get_connections(KnowledgeGraphObject* self, PyObject* const* args) {
  std::optional<std::vector<uint32_t>> indices = to_opt_index_list(args[0]);
  std::optional<bool> parent_info = to_opt_bool(args[1], "parent_info");
  // Only include_node_properties gets its default here (True); parent_info and flatten stay
  // optional for the converter.
  const bool node_properties = to_opt_bool(args[2], "include_node_properties").value_or(true);
  std::optional<bool> flatten = to_opt_bool(args[3], "flatten_single_parent");
  std::vector<data_retrieval::LevelConnections> groups = data_retrieval::get_connections(
      self->kg.store(), self->kg.current_selection(), std::nullopt, as_span(indices));
  return release(py_out::level_connections_to_pydict(self->kg.store(), groups, parent_info, flatten,
                                                     node_properties));
}

PyObject* py_get_titles(KnowledgeGraphObject* self, PyObject* const* args) {
  std::optional<size_t> max_nodes = to_opt_usize(args[0], "max_nodes");
  std::optional<std::vector<uint32_t>> indices = to_opt_index_list(args[1]);
  // A static one-element array, so get_titles passes a property list of just "title" without
  // building one on each call.
  static const std::string kTitle[] = {"title"};
  std::vector<data_retrieval::LevelValues> groups =
      data_retrieval::get_property_values(self->kg.store(), self->kg.current_selection(),
                                          std::nullopt, kTitle, as_span(indices), max_nodes);
  return release(py_out::level_single_values_to_pydict(groups));
}

PyObject* py_get_properties(KnowledgeGraphObject* self, PyObject* const* args) {
  std::vector<std::string> properties = to_str_list(args[0], "properties");
  std::optional<size_t> max_nodes = to_opt_usize(args[1], "max_nodes");
  std::optional<std::vector<uint32_t>> indices = to_opt_index_list(args[2]);
  std::vector<data_retrieval::LevelValues> groups =
      data_retrieval::get_property_values(self->kg.store(), self->kg.current_selection(),
                                          std::nullopt, properties, as_span(indices), max_nodes);
  return release(py_out::level_values_to_pydict(groups));
}

PyObject* py_unique_values(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string property = to_str(args[0], "property");
  const bool group_by_parent = to_opt_bool(args[1], "group_by_parent").value_or(true);
  std::optional<size_t> level_index = to_opt_usize(args[2], "level_index");
  std::optional<std::vector<uint32_t>> indices = to_opt_index_list(args[3]);
  std::optional<std::string> store_as = to_opt_str(args[4], "store_as");
  std::optional<size_t> max_length = to_opt_usize(args[5], "max_length");
  const bool keep_selection = to_opt_bool(args[6], "keep_selection").value_or(false);

  KnowledgeGraph& kg = self->kg;
  std::vector<data_retrieval::UniqueValues> groups = data_retrieval::get_unique_values(
      kg.store(), kg.current_selection(), property, level_index, group_by_parent, as_span(indices));
  // Without store_as the call only reads, returning the groups as a dict and leaving the selection
  // as it is.
  if (!store_as) return release(py_out::level_unique_values_to_pydict(groups));

  std::vector<maintain_graph::UpdateEntry> entries;
  entries.reserve(groups.size());
  for (const data_retrieval::UniqueValues& g : groups) {
    entries.push_back(maintain_graph::UpdateEntry{
        g.parent_idx, values::Value::string(joined_unique_texts(g, max_length)), g.parent_removed});
  }
  // The collected values are copies, so the store may now be made private.
  groups.clear();
  (void)unwrap(maintain_graph::update_node_properties(
      kg.store_mut(), maintain_graph::UpdateEntries::pairs(entries), *store_as));
  if (!keep_selection) kg.clear_selection();
  // The return value is a wrapped clone of the graph object, not self, so the caller gets a new
  // object that carries the written property.
  return wrap(kg.clone());
}

}  // namespace mavel::mod
