#include "graph/mod/algorithms/methods_algorithms.h"

#include <fmt/format.h>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "datatypes/py_in/py_in.h"
#include "datatypes/py_out/py_objects.h"
#include "datatypes/py_out/py_out.h"
#include "graph/data_retrieval/data_retrieval.h"
#include "graph/graph_algorithms/all_paths.h"
#include "graph/graph_algorithms/centrality.h"
#include "graph/graph_algorithms/communities.h"
#include "graph/graph_algorithms/components.h"
#include "graph/graph_algorithms/node_info.h"
#include "graph/graph_algorithms/path_search.h"
#include "graph/lookups.h"
#include "graph/mod/binder.h"
#include "util/prefetch.h"

namespace mavel::mod {
namespace {

namespace ga = graph_algorithms;

// ---------------------------------------------------------------------------
// Small builders

// Interned dict keys, made once per process (the module is never re-made).
struct Keys {
  PyObject* type = intern("type");
  PyObject* title = intern("title");
  PyObject* id = intern("id");
  PyObject* score = intern("score");
  PyObject* path = intern("path");
  PyObject* connections = intern("connections");
  PyObject* length = intern("length");

  static PyObject* intern(const char* text) { return py_out::interned_key(text); }
};

const Keys& keys() {
  static const Keys k;
  return k;
}

// dict[key] = value, stealing `value`.
void set_item(PyObject* dict, PyObject* key, PyObject* value) {
  if (value == nullptr) throw_error_already_set();
  const int rc = PyDict_SetItem(dict, key, value);
  Py_DECREF(value);
  if (rc != 0) throw_error_already_set();
}

void append(nb::list& list, nb::handle item) {
  if (PyList_Append(list.ptr(), item.ptr()) != 0) throw_error_already_set();
}

nb::object new_text(std::string_view text) { return py_out::text_to_py(text); }

// The node dict of algorithm results: "type", "title", "id".
nb::dict node_dict(std::string_view type, std::string_view title, const values::Value& id) {
  nb::dict d = nb::steal<nb::dict>(checked(PyDict_New()));
  set_item(d.ptr(), keys().type, new_text(type).release().ptr());
  set_item(d.ptr(), keys().title, new_text(title).release().ptr());
  set_item(d.ptr(), keys().id, py_out::value_to_pyobject(id));
  return d;
}

// The node dict with the plain title ("" for a title that is not a String).
nb::dict plain_node_dict(const schema::NodeData& node) {
  return node_dict(node.node_type.view(), ga::plain_title_text(node.title), node.id);
}

nb::object optional_count(std::optional<uint32_t> count) {
  if (!count) return nb::none();
  return nb::int_(*count);
}

// The result of an algorithm, unless a request to cancel stopped it early
// (the pending KeyboardInterrupt is raised instead).
template <typename T>
T uncancelled(T result) {
  throw_if_cancelled();
  return result;
}

// ---------------------------------------------------------------------------
// Resolving the two ends of a path call

// The ids and types of a two-node call, converted before any lookup.
struct PairArgs {
  std::string source_type;
  values::Value source_id;
  std::string target_type;
  values::Value target_id;
};

PairArgs pair_args(PyObject* const* args) {
  PairArgs p;
  p.source_type = to_str(args[0], "source_type");
  p.target_type = to_str(args[2], "target_type");
  p.source_id = py_in::py_value_to_value(args[1]);
  p.target_id = py_in::py_value_to_value(args[3]);
  return p;
}

[[noreturn]] void end_not_found(const char* which, const values::Value& id, std::string_view type) {
  py_error(PyExc_ValueError,
           fmt::format("{} node with id {} not found in type '{}'", which, id.debug_text(), type));
}

// The ends of all seven path calls follow one id rule, whether the type has
// an id index or not: the exact id, then an Int64 in 0..4294967295 as the
// UniqueId of that number or a UniqueId as the Int64 (a float never finds an
// integer id); among nodes holding the id the highest index wins. The id
// index of each named type is built on first use into the store shared by
// every object holding it (lookups::find_path_end asks the store for it), so
// later calls, on this object or on any other sharing the store, resolve by a
// few probes. A lookup without an index scans the type, same answer.
//
// end_type gives the type's name as the store knows it (nothing for the empty
// name or one no node ever had).
std::optional<interner::Symbol> end_type(const std::string& type) {
  std::optional<interner::Symbol> symbol = interner::Symbol::find(type);
  if (type.empty() || !symbol) return std::nullopt;
  return symbol;
}

std::optional<uint32_t> find_end(KnowledgeGraphObject* self, const std::string& type,
                                 const values::Value& id) {
  const std::optional<interner::Symbol> symbol = end_type(type);
  if (!symbol) return std::nullopt;
  return lookups::find_path_end(self->kg.store(), *symbol, id);
}

// Both ends, in the order of the checks: with `check_types` (shortest_path,
// are_connected, all_paths) an empty type raises "Node type cannot be empty"
// before its end is looked up; otherwise it is a type no node has.
std::pair<uint32_t, uint32_t> resolve_ends(KnowledgeGraphObject* self, const PairArgs& p,
                                           bool check_types) {
  if (check_types) check(lookups::check_node_type(p.source_type));
  std::optional<uint32_t> s = find_end(self, p.source_type, p.source_id);
  if (!s) end_not_found("Source", p.source_id, p.source_type);
  if (check_types) check(lookups::check_node_type(p.target_type));
  std::optional<uint32_t> t = find_end(self, p.target_type, p.target_id);
  if (!t) end_not_found("Target", p.target_id, p.target_type);
  return {*s, *t};
}

// {"path": [node dicts], "connections": [str or None], "length": int}.
nb::dict path_dict(const schema::DirGraph& graph, const std::vector<uint32_t>& path) {
  nb::list nodes = py_out::new_list();
  for (uint32_t i : path) {
    std::optional<ga::PathNodeInfo> info = ga::get_node_info(graph, i);
    if (info) append(nodes, node_dict(info->node_type, info->title, info->id));
  }
  nb::list connections = py_out::new_list();
  for (const std::optional<std::string>& c : ga::get_path_connections(graph, path)) {
    if (c) {
      append(connections, new_text(*c));
    } else {
      append(connections, nb::none());
    }
  }
  nb::dict d = nb::steal<nb::dict>(checked(PyDict_New()));
  set_item(d.ptr(), keys().path, nodes.release().ptr());
  set_item(d.ptr(), keys().connections, connections.release().ptr());
  set_item(d.ptr(), keys().length, checked(PyLong_FromSize_t(path.empty() ? 0 : path.size() - 1)));
  return d;
}

// The pairs of shortest_path_lengths_batch: a sequence (not a str) of
// two-element tuples, copied first so that conversions cannot change it.
std::vector<std::pair<values::Value, values::Value>> batch_pairs(PyObject* obj) {
  if (PyUnicode_Check(obj) || !PySequence_Check(obj)) cast_error(obj, "pairs", "list");
  nb::object items = nb::steal(PySequence_Tuple(obj));
  if (!items.is_valid()) throw_error_already_set();
  const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  std::vector<std::pair<values::Value, values::Value>> out;
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(items.ptr(), i);
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) cast_error(item, "pairs", "tuple");
    out.emplace_back(py_in::py_value_to_value(PyTuple_GET_ITEM(item, 0)),
                     py_in::py_value_to_value(PyTuple_GET_ITEM(item, 1)));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Communities and centralities

// {"communities": {id: [node dicts]}, "modularity": float, "num_communities": int};
// community ids in ascending order, members in ascending node index.
nb::dict community_results_to_py(const schema::DirGraph& graph, const ga::CommunityResult& result) {
  std::vector<std::vector<uint32_t>> members(result.num_communities);
  for (const auto& [node, community] : result.assignments) members[community].push_back(node);
  nb::dict communities = py_out::new_dict();
  for (size_t c = 0; c < members.size(); ++c) {
    nb::list nodes = py_out::new_list();
    for (uint32_t i : members[c]) {
      const schema::NodeData* node = graph.node(i);
      if (node != nullptr) append(nodes, plain_node_dict(*node));
    }
    communities[nb::int_(c)] = nodes;
  }
  nb::dict d = py_out::new_dict();
  d["communities"] = communities;
  d["modularity"] = nb::float_(result.modularity);
  d["num_communities"] = nb::int_(result.num_communities);
  return d;
}

// The scores as node dicts (or, with as_dict, title -> score), at most top_k
// entries walked from the highest score.
PyObject* centrality_results_to_py(const schema::DirGraph& graph,
                                   const std::vector<ga::CentralityResult>& results,
                                   std::optional<size_t> top_k, bool as_dict) {
  const size_t limit = std::min(top_k.value_or(results.size()), results.size());
  if (as_dict) {
    nb::dict d = py_out::new_dict();
    for (size_t k = 0; k < limit; ++k) {
      const schema::NodeData* node = graph.node(results[k].node);
      if (node == nullptr) continue;
      nb::object title = new_text(ga::plain_title_text(node->title));
      set_item(d.ptr(), title.ptr(), checked(PyFloat_FromDouble(results[k].score)));
    }
    return release(d);
  }
  nb::list out = py_out::new_list();
  for (size_t k = 0; k < limit; ++k) {
    const schema::NodeData* node = graph.node(results[k].node);
    if (node == nullptr) continue;
    nb::dict d = plain_node_dict(*node);
    set_item(d.ptr(), keys().score, checked(PyFloat_FromDouble(results[k].score)));
    append(out, d);
  }
  return release(out);
}

}  // namespace

// ---------------------------------------------------------------------------
// Path calls

PyObject* py_shortest_path(KnowledgeGraphObject* self, PyObject* const* args) {
  const PairArgs p = pair_args(args);
  const auto [s, t] = resolve_ends(self, p, true);
  const schema::DirGraph& graph = self->kg.store();
  std::optional<ga::PathResult> found = uncancelled(ga::shortest_path(graph, s, t));
  if (!found) return none();
  return release(path_dict(graph, found->path));
}

PyObject* py_shortest_path_length(KnowledgeGraphObject* self, PyObject* const* args) {
  const PairArgs p = pair_args(args);
  const auto [s, t] = resolve_ends(self, p, false);
  const schema::DirGraph& graph = self->kg.store();
  return release(optional_count(uncancelled(ga::shortest_path_cost(graph, s, t))));
}

PyObject* py_shortest_path_lengths_batch(KnowledgeGraphObject* self, PyObject* const* args) {
  const std::string node_type = to_str(args[0], "node_type");
  const std::vector<std::pair<values::Value, values::Value>> ids = batch_pairs(args[1]);
  const std::optional<interner::Symbol> type = end_type(node_type);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  pairs.reserve(ids.size());
  auto resolve = [&](const values::Value& id) {
    std::optional<uint32_t> i;
    if (type) i = lookups::find_path_end(self->kg.store(), *type, id);
    if (!i) {
      py_error(PyExc_ValueError,
               fmt::format("Node with id {} not found in type '{}'", id.debug_text(), node_type));
    }
    return *i;
  };
  for (const auto& [source, target] : ids) {
    const uint32_t s = resolve(source);
    pairs.emplace_back(s, resolve(target));
  }
  const schema::DirGraph& graph = self->kg.store();
  nb::list out = py_out::new_list();
  for (const std::optional<uint32_t>& count :
       uncancelled(ga::shortest_path_cost_batch(graph, pairs))) {
    append(out, optional_count(count));
  }
  return release(out);
}

namespace {

// The shortest path between the two ends a call names (the ids and indices
// forms share it).
std::optional<ga::PathResult> plain_shortest_path(KnowledgeGraphObject* self,
                                                  PyObject* const* args) {
  const PairArgs p = pair_args(args);
  const auto [s, t] = resolve_ends(self, p, false);
  return uncancelled(ga::shortest_path(self->kg.store(), s, t));
}

}  // namespace

PyObject* py_shortest_path_ids(KnowledgeGraphObject* self, PyObject* const* args) {
  std::optional<ga::PathResult> found = plain_shortest_path(self, args);
  if (!found) return none();
  const schema::DirGraph& graph = self->kg.store();
  nb::list out = py_out::new_list();
  for (uint32_t i : found->path) {
    const schema::NodeData* node = graph.node(i);
    if (node != nullptr) append(out, py_out::value_to_py(node->id));
  }
  return release(out);
}

PyObject* py_shortest_path_indices(KnowledgeGraphObject* self, PyObject* const* args) {
  std::optional<ga::PathResult> found = plain_shortest_path(self, args);
  if (!found) return none();
  nb::list out = py_out::new_list();
  for (uint32_t i : found->path) append(out, nb::int_(i));
  return release(out);
}

PyObject* py_all_paths(KnowledgeGraphObject* self, PyObject* const* args) {
  const PairArgs p = pair_args(args);
  const uint64_t max_hops = to_opt_u64(args[4], "max_hops").value_or(5);
  const auto [s, t] = resolve_ends(self, p, true);
  const schema::DirGraph& graph = self->kg.store();
  util::Result<std::vector<std::vector<uint32_t>>> paths =
      uncancelled(ga::all_paths(graph, s, t, max_hops));
  if (!paths.ok()) raise_engine_error(paths.error());
  nb::list out = py_out::new_list();
  for (const std::vector<uint32_t>& path : *paths) append(out, path_dict(graph, path));
  return release(out);
}

PyObject* py_are_connected(KnowledgeGraphObject* self, PyObject* const* args) {
  const PairArgs p = pair_args(args);
  const auto [s, t] = resolve_ends(self, p, true);
  const schema::DirGraph& graph = self->kg.store();
  return checked(PyBool_FromLong(uncancelled(ga::are_connected(graph, s, t)) ? 1 : 0));
}

// ---------------------------------------------------------------------------
// Components and communities

PyObject* py_connected_components(KnowledgeGraphObject* self, PyObject* const* args) {
  const bool weak = to_opt_bool(args[0], "weak").value_or(true);
  const bool titles_only = to_opt_bool(args[1], "titles_only").value_or(false);
  const schema::DirGraph& graph = self->kg.store();
  const ga::ComponentList components =
      weak ? ga::weakly_connected_components(graph) : ga::connected_components(graph);
  nb::list out =
      nb::steal<nb::list>(checked(PyList_New(static_cast<Py_ssize_t>(components.size()))));
  // Components list nodes in search order, scattered over the store: each
  // record is asked for a few nodes ahead so that the misses overlap.
  constexpr size_t kAhead = util::kPrefetchDistance;
  const std::vector<uint32_t>& all = components.nodes;
  auto prefetch_title = [&graph](uint32_t i) {
    if (const schema::NodeData* node = graph.node(i)) __builtin_prefetch(&node->title);
  };
  for (size_t p = 0; p < all.size() && p < kAhead; ++p) prefetch_title(all[p]);
  size_t at = 0;
  for (size_t k = 0; k < components.size(); ++k) {
    const std::span<const uint32_t> nodes = components[k];
    // Every node of a component is live (it comes from this store a moment
    // ago), so the list is made at its final size.
    PyObject* inner = checked(PyList_New(static_cast<Py_ssize_t>(nodes.size())));
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), inner);
    for (size_t j = 0; j < nodes.size(); ++j, ++at) {
      if (at + kAhead < all.size()) prefetch_title(all[at + kAhead]);
      const schema::NodeData& node = *graph.node(nodes[j]);
      PyObject* item = titles_only ? new_text(ga::plain_title_text(node.title)).release().ptr()
                                   : plain_node_dict(node).release().ptr();
      PyList_SET_ITEM(inner, static_cast<Py_ssize_t>(j), item);
    }
  }
  return release(out);
}

PyObject* py_louvain_communities(KnowledgeGraphObject* self, PyObject* const* args) {
  const std::optional<std::string> weight_property = to_opt_str(args[0], "weight_property");
  const double resolution = to_opt_f64(args[1], "resolution").value_or(1.0);
  const schema::DirGraph& graph = self->kg.store();
  std::optional<std::string_view> weight;
  if (weight_property) weight = *weight_property;
  return release(community_results_to_py(
      graph, uncancelled(ga::louvain_communities(graph, weight, resolution))));
}

PyObject* py_label_propagation(KnowledgeGraphObject* self, PyObject* const* args) {
  const uint64_t max_iterations = to_opt_u64(args[0], "max_iterations").value_or(100);
  const schema::DirGraph& graph = self->kg.store();
  return release(
      community_results_to_py(graph, uncancelled(ga::label_propagation(graph, max_iterations))));
}

// ---------------------------------------------------------------------------
// Centralities and degrees

PyObject* py_degree_centrality(KnowledgeGraphObject* self, PyObject* const* args) {
  const bool normalized = to_opt_bool(args[0], "normalized").value_or(true);
  const std::optional<size_t> top_k = to_opt_usize(args[1], "top_k");
  const bool as_dict = to_opt_bool(args[2], "as_dict").value_or(false);
  const schema::DirGraph& graph = self->kg.store();
  return centrality_results_to_py(graph, ga::degree_centrality(graph, normalized), top_k, as_dict);
}

PyObject* py_closeness_centrality(KnowledgeGraphObject* self, PyObject* const* args) {
  const bool normalized = to_opt_bool(args[0], "normalized").value_or(true);
  const std::optional<size_t> top_k = to_opt_usize(args[1], "top_k");
  const bool as_dict = to_opt_bool(args[2], "as_dict").value_or(false);
  const schema::DirGraph& graph = self->kg.store();
  return centrality_results_to_py(graph, uncancelled(ga::closeness_centrality(graph, normalized)),
                                  top_k, as_dict);
}

PyObject* py_betweenness_centrality(KnowledgeGraphObject* self, PyObject* const* args) {
  const bool normalized = to_opt_bool(args[0], "normalized").value_or(true);
  const std::optional<uint64_t> sample_size = to_opt_u64(args[1], "sample_size");
  const std::optional<size_t> top_k = to_opt_usize(args[2], "top_k");
  const bool as_dict = to_opt_bool(args[3], "as_dict").value_or(false);
  const schema::DirGraph& graph = self->kg.store();
  return centrality_results_to_py(
      graph, uncancelled(ga::betweenness_centrality(graph, normalized, sample_size)), top_k,
      as_dict);
}

PyObject* py_pagerank(KnowledgeGraphObject* self, PyObject* const* args) {
  const double damping = to_opt_f64(args[0], "damping_factor").value_or(0.85);
  const uint64_t max_iterations = to_opt_u64(args[1], "max_iterations").value_or(100);
  const double tolerance = to_opt_f64(args[2], "tolerance").value_or(1e-6);
  const std::optional<size_t> top_k = to_opt_usize(args[3], "top_k");
  const bool as_dict = to_opt_bool(args[4], "as_dict").value_or(false);
  const schema::DirGraph& graph = self->kg.store();
  return centrality_results_to_py(
      graph, uncancelled(ga::pagerank(graph, damping, max_iterations, tolerance)), top_k, as_dict);
}

PyObject* py_get_degrees(KnowledgeGraphObject* self, PyObject* const*) {
  const schema::DirGraph& graph = self->kg.store();
  const schema::SelectionLevel* level = self->kg.current_selection().last_level();
  nb::dict out = py_out::new_dict();
  if (level == nullptr) return release(out);
  for (const data_retrieval::GroupRef& group : data_retrieval::ordered_groups(*level)) {
    for (uint32_t i : group.nodes) {
      std::optional<ga::PathNodeInfo> info = ga::get_node_info(graph, i);
      if (!info) continue;
      const size_t degree = graph.graph().out_degree(i) + graph.graph().in_degree(i);
      nb::object title = new_text(info->title);
      set_item(out.ptr(), title.ptr(), checked(PyLong_FromSize_t(degree)));
    }
  }
  return release(out);
}

}  // namespace mavel::mod
