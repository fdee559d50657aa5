#include "datatypes/py_out/levels.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "datatypes/py_out/py_out.h"
#include "fmt/format.h"
#include "util/prefetch.h"

namespace mavel::py_out {

using data_retrieval::LevelNodes;
using values::Value;

namespace {

void set_item(const nb::dict& d, const nb::handle& key, const nb::handle& value) {
  if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
}

void append(const nb::list& list, const nb::handle& item) {
  if (PyList_Append(list.ptr(), item.ptr()) != 0) throw nb::python_error();
}

// The base key text of a group for the chosen key kind.
std::string base_key(const LevelNodes& g, const std::optional<std::string>& parent_type) {
  if (parent_type && *parent_type == "id") {
    return g.parent_id ? parent_id_key(*g.parent_id) : "no_id";
  }
  if (parent_type && *parent_type == "idx") {
    return g.parent_idx ? std::to_string(*g.parent_idx) : "no_idx";
  }
  return g.parent_title.empty() ? "no_title" : g.parent_title;
}

// The parent description of a group, with the node list under `list_key`.
nb::dict parent_dict(const LevelNodes& g, const char* list_key, nb::list nodes) {
  nb::dict d = new_dict();
  if (g.parent_id) d["id"] = value_to_py(*g.parent_id);
  d["title"] = text_to_py(g.parent_title);
  if (g.parent_type) d["type"] = text_to_py(*g.parent_type);
  d[list_key] = std::move(nodes);
  return d;
}

// Gives every group a key no other group has: the base text, else the base
// text with the lowest free suffix "_2", "_3", ... .
class KeyAssigner {
 public:
  std::string assign(const std::string& base) {
    uint64_t& n = next_suffix_[base];
    std::string key = base;
    while (true) {
      ++n;
      if (n > 1) key = fmt::format("{}_{}", base, n);
      if (used_.insert(key).second) return key;
    }
  }

 private:
  absl::flat_hash_map<std::string, uint64_t> next_suffix_;
  absl::flat_hash_set<std::string> used_;
};

}  // namespace

nb::dict NodeDictMaker::operator()(const schema::DirGraph& graph, const schema::NodeData& node) {
  const schema::NodeProps props = graph.props(node);
  nb::object id = value_to_py(node.id);
  nb::object title = value_to_py(node.title);
  PyObject* type = name_to_py(node.node_type);
  const schema::NodeColumns* table = properties_.read_row(props, cells_);
  if (table != nullptr &&
      std::ranges::all_of(cells_, [](const nb::object& c) { return c.is_valid(); })) {
    // Every key is already in the copy: each assignment below replaces a value in place,
    // and the last one given for a key wins, as in a dict filled from empty.
    nb::dict d = steal_checked<nb::dict>(PyDict_Copy(template_for(*table).ptr()));
    set_item(d, id_, id);
    set_item(d, title_, title);
    set_item(d, type_, type);
    for (size_t c = 0; c < cells_.size(); ++c) {
      set_item(d, properties_.column_name(*table, c), cells_[c]);
    }
    cells_.clear();
    return d;
  }
  nb::dict d = new_dict();
  set_item(d, id_, id);
  set_item(d, title_, title);
  set_item(d, type_, type);
  if (table != nullptr) {
    for (size_t c = 0; c < cells_.size(); ++c) {
      if (cells_[c].is_valid()) set_item(d, properties_.column_name(*table, c), cells_[c]);
    }
    cells_.clear();
    return d;
  }
  properties_.for_each(
      props, [&](PyObject* name, PyObject* value) { set_item(d, name, steal_checked(value)); });
  return d;
}

const nb::dict& NodeDictMaker::template_for(const schema::NodeColumns& table) {
  return templates_.get(&table, [&] {
    nb::dict d = new_dict();
    set_item(d, id_, Py_None);
    set_item(d, title_, Py_None);
    set_item(d, type_, Py_None);
    for (size_t c = 0; c < table.column_count(); ++c) {
      set_item(d, properties_.column_name(table, c), Py_None);
    }
    return d;
  });
}

void NodeDictMaker::append_live(const schema::DirGraph& graph, std::span<const uint32_t> nodes,
                                size_t limit, nb::list& out) {
  // Selected nodes lie scattered over the store, so each would wait on its own cache misses:
  // the slot of a node some entries ahead is requested early, and once that slot is in, the
  // cells of its properties.
  constexpr size_t kSlots = util::kPrefetchDistance;
  constexpr size_t kCells = util::kPrefetchDistance / 2;
  for (size_t k = 0; k < nodes.size(); ++k) {
    if (static_cast<size_t>(PyList_GET_SIZE(out.ptr())) >= limit) return;
    if (k + kSlots < nodes.size()) graph.graph().prefetch_node(nodes[k + kSlots]);
    if (k + kCells < nodes.size()) {
      if (const schema::NodeData* ahead = graph.node(nodes[k + kCells])) {
        graph.props(*ahead).prefetch();
      }
    }
    const schema::NodeData* node = graph.node(nodes[k]);
    if (node != nullptr) append(out, (*this)(graph, *node));
  }
}

nb::dict node_to_pydict(const schema::DirGraph& graph, const schema::NodeData& node) {
  NodeDictMaker maker;
  return maker(graph, node);
}

std::string parent_id_key(const Value& id) {
  switch (id.kind()) {
    case Value::Kind::UniqueId:
      return std::to_string(id.as_unique_id());
    case Value::Kind::Int64:
      return std::to_string(id.as_int64());
    case Value::Kind::Float64:
      return values::float_display_text(id.as_float64());
    case Value::Kind::String:
      return std::string(id.as_string());
    default:
      return id.debug_text();
  }
}

nb::object level_nodes_to_pydict(const schema::DirGraph& graph,
                                 const std::vector<LevelNodes>& groups,
                                 const std::optional<std::string>& parent_type,
                                 std::optional<bool> parent_info,
                                 std::optional<bool> flatten_single_parent) {
  const bool info = parent_info.value_or(false);
  const bool flatten = flatten_single_parent.value_or(true);
  NodeDictMaker maker;
  auto node_list = [&](const LevelNodes& g) {
    nb::list list = new_list();
    maker.append_live(graph, g.nodes, g.nodes.size(), list);
    return list;
  };
  if (groups.size() == 1 && flatten) {
    const LevelNodes& g = groups.front();
    if (info && g.parent_idx) return parent_dict(g, "nodes", node_list(g));
    return node_list(g);
  }
  nb::dict result = new_dict();
  KeyAssigner keys;
  for (const LevelNodes& g : groups) {
    nb::str key = text_to_py(keys.assign(base_key(g, parent_type)));
    if (info && g.parent_idx) {
      set_item(result, key, parent_dict(g, "children", node_list(g)));
    } else {
      set_item(result, key, node_list(g));
    }
  }
  return result;
}

}  // namespace mavel::py_out
