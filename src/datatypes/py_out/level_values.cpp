#include "datatypes/py_out/level_values.h"

#include "absl/container/flat_hash_map.h"
#include "datatypes/py_out/gc_pause.h"
#include "datatypes/py_out/py_out.h"

namespace mavel::py_out {

using data_retrieval::ConnectionEntry;
using data_retrieval::ConnectionInfo;
using data_retrieval::LevelConnections;
using data_retrieval::LevelValues;
using values::Value;

namespace {

void set_item(const nb::handle& d, const nb::handle& key, const nb::handle& value) {
  if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
}

nb::object value_or_none(const Value* v) { return v ? value_to_py(*v) : nb::none(); }

// Builds the dicts of one get_connections call, sharing one str object per
// fixed key and per property or connection type name.
class ConnectionDictMaker {
 public:
  ConnectionDictMaker(const schema::DirGraph& graph, bool include_node_properties)
      : graph_(graph), include_node_properties_(include_node_properties) {}

  bool node_properties() const { return include_node_properties_; }

  nb::dict node_dict(const ConnectionInfo& info) {
    nb::dict d = new_dict();
    set_item(d, node_id_, value_to_py(info.node->id));
    set_item(d, type_, name(info.node->node_type));
    set_item(d, incoming_, direction_dict(info.incoming));
    set_item(d, outgoing_, direction_dict(info.outgoing));
    return d;
  }

 private:
  nb::dict direction_dict(const std::vector<ConnectionEntry>& entries) {
    nb::dict d = new_dict();
    for (const ConnectionEntry& e : entries) {
      nb::str type = name(e.edge->connection_type);
      PyObject* by_node = PyDict_GetItemWithError(d.ptr(), type.ptr());
      if (by_node == nullptr) {
        if (PyErr_Occurred()) throw nb::python_error();
        nb::dict fresh = new_dict();
        set_item(d, type, fresh);
        by_node = fresh.ptr();  // held by `d` from here on
      }
      nb::dict entry = new_dict();
      set_item(entry, node_id_, value_to_py(e.other->id));
      set_item(entry, connection_properties_, properties(e.edge->properties));
      if (include_node_properties_) {
        set_item(entry, node_properties_, properties(graph_.props(*e.other)));
      }
      nb::str key = e.other->title.is_string() ? text_to_py(e.other->title.as_string()) : unknown_;
      set_item(nb::handle(by_node), key, entry);
    }
    return d;
  }

  // A node's (NodeProps) or a connection's (PropertyMap) properties.
  template <typename Props>
  nb::dict properties(const Props& props) {
    nb::dict d = new_dict();
    schema::for_each_property(props, [&](interner::Symbol key, const Value& value) {
      set_item(d, name(key), value_to_py(value));
    });
    return d;
  }

  nb::str name(interner::Symbol symbol) {
    auto it = names_.find(symbol.id());
    if (it != names_.end()) return it->second;
    nb::str s = text_to_py(symbol.view());
    PyObject* raw = s.release().ptr();
    PyUnicode_InternInPlace(&raw);
    nb::str interned = nb::steal<nb::str>(raw);
    names_.emplace(symbol.id(), interned);
    return interned;
  }

  const schema::DirGraph& graph_;
  bool include_node_properties_;
  nb::str node_id_ = new_str("node_id");
  nb::str type_ = new_str("type");
  nb::str incoming_ = new_str("incoming");
  nb::str outgoing_ = new_str("outgoing");
  nb::str connection_properties_ = new_str("connection_properties");
  nb::str node_properties_ = new_str("node_properties");
  nb::str unknown_ = new_str("Unknown");
  absl::flat_hash_map<uint32_t, nb::str> names_;
};

// The parent keys of a group that are known, in their fixed order.
void add_parent_keys(const nb::dict& d, const LevelConnections& g) {
  if (g.parent != nullptr) {
    d["parent_id"] = value_to_py(g.parent->id);
    d["parent_type"] = text_to_py(g.parent->node_type.view());
  }
  if (g.parent_idx) d["parent_idx"] = nb::int_(*g.parent_idx);
}

// The other ends of a group's connections lie anywhere in the store, and
// reading each one's record and then its property block costs two cache
// misses in a row. The conversion of one node's connections is short next to
// that latency, so records are asked for a few nodes ahead and property
// blocks (whose address is read from the record) a little later.
void prefetch_span(const void* begin, size_t bytes) {
  const char* p = static_cast<const char*>(begin);
  __builtin_prefetch(p);
  __builtin_prefetch(p + bytes - 1);
}

void prefetch_records(const ConnectionInfo& info) {
  for (const auto* list : {&info.incoming, &info.outgoing}) {
    for (const ConnectionEntry& e : *list) {
      prefetch_span(e.other, sizeof(schema::NodeData));
      prefetch_span(e.edge, sizeof(schema::EdgeData));
    }
  }
}

void prefetch_property_blocks(const schema::DirGraph& graph, const ConnectionInfo& info,
                              bool node_properties) {
  for (const auto* list : {&info.incoming, &info.outgoing}) {
    for (const ConnectionEntry& e : *list) {
      if (node_properties) {
        graph.props(*e.other).prefetch();
      }
      const property_map::PropertyMap& edge_map = e.edge->properties;
      if (edge_map.size() > 1) {
        prefetch_span(&edge_map.value_at(0),
                      edge_map.heap_bytes() == 0 ? 1 : edge_map.heap_bytes());
      }
    }
  }
}

void add_nodes(const schema::DirGraph& graph, const nb::dict& d, const LevelConnections& g,
               ConnectionDictMaker& maker) {
  constexpr size_t kRecordsAhead = 2, kBlocksAhead = 1;
  const std::vector<ConnectionInfo>& nodes = g.connections;
  const bool node_properties = maker.node_properties();
  for (size_t k = 0; k < nodes.size() && k < kRecordsAhead; ++k) prefetch_records(nodes[k]);
  for (size_t k = 0; k < nodes.size() && k < kBlocksAhead; ++k) {
    prefetch_property_blocks(graph, nodes[k], node_properties);
  }
  for (size_t k = 0; k < nodes.size(); ++k) {
    if (k + kRecordsAhead < nodes.size()) prefetch_records(nodes[k + kRecordsAhead]);
    if (k + kBlocksAhead < nodes.size()) {
      prefetch_property_blocks(graph, nodes[k + kBlocksAhead], node_properties);
    }
    const ConnectionInfo& info = nodes[k];
    nb::str title = info.node->title.is_string() ? text_to_py(info.node->title.as_string())
                                                 : new_str("Unknown");
    set_item(d, title, maker.node_dict(info));
  }
}

}  // namespace

nb::dict level_connections_to_pydict(const schema::DirGraph& graph,
                                     const std::vector<LevelConnections>& groups,
                                     std::optional<bool> parent_info,
                                     std::optional<bool> flatten_single_parent,
                                     bool include_node_properties) {
  const GcPause pause;
  const bool with_parent = parent_info.value_or(false);
  ConnectionDictMaker maker(graph, include_node_properties);
  nb::dict out = new_dict();
  if (groups.size() == 1 && flatten_single_parent.value_or(true)) {
    const LevelConnections& g = groups.front();
    if (with_parent) {
      add_parent_keys(out, g);
      out["parent_title"] = text_to_py(g.parent_title);
    }
    add_nodes(graph, out, g, maker);
    return out;
  }
  for (const LevelConnections& g : groups) {
    nb::dict group = new_dict();
    if (with_parent) add_parent_keys(group, g);
    nb::dict connections = new_dict();
    add_nodes(graph, connections, g, maker);
    group["connections"] = connections;
    set_item(out, text_to_py(g.parent_title), group);
  }
  return out;
}

nb::dict level_values_to_pydict(const std::vector<LevelValues>& groups) {
  const GcPause pause;
  nb::dict out = new_dict();
  for (const LevelValues& g : groups) {
    nb::list rows = new_list(g.rows);
    for (size_t r = 0; r < g.rows; ++r) {
      PyObject* row = PyTuple_New(static_cast<Py_ssize_t>(g.width));
      if (row == nullptr) throw nb::python_error();
      PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(r), row);
      for (size_t c = 0; c < g.width; ++c) {
        PyTuple_SET_ITEM(row, static_cast<Py_ssize_t>(c),
                         value_or_none(g.values[r * g.width + c].get()).release().ptr());
      }
    }
    set_item(out, text_to_py(g.parent_title), rows);
  }
  return out;
}

nb::dict level_single_values_to_pydict(const std::vector<LevelValues>& groups) {
  const GcPause pause;
  nb::dict out = new_dict();
  for (const LevelValues& g : groups) {
    nb::list items = new_list(g.rows);
    for (size_t r = 0; r < g.rows; ++r) {
      const Value* v = g.width == 0 ? nullptr : g.values[r * g.width].get();
      PyList_SET_ITEM(items.ptr(), static_cast<Py_ssize_t>(r), value_or_none(v).release().ptr());
    }
    set_item(out, text_to_py(g.parent_title), items);
  }
  return out;
}

nb::dict level_unique_values_to_pydict(const std::vector<data_retrieval::UniqueValues>& groups) {
  const GcPause pause;
  nb::dict out = new_dict();
  for (const data_retrieval::UniqueValues& g : groups) {
    nb::list items = new_list(g.values.size());
    for (size_t i = 0; i < g.values.size(); ++i) {
      PyList_SET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i),
                      value_to_py(g.values[i]).release().ptr());
    }
    set_item(out, text_to_py(g.parent_title), items);
  }
  return out;
}

nb::dict string_pairs_to_pydict(const std::vector<std::pair<std::string, std::string>>& pairs) {
  nb::dict out = new_dict();
  for (const auto& [key, value] : pairs) set_item(out, text_to_py(key), text_to_py(value));
  return out;
}

}  // namespace mavel::py_out
