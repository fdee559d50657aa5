#include "datatypes/py_out/level_values.h"

#include "datatypes/py_out/gc_pause.h"
#include "datatypes/py_out/node_property_reader.h"
#include "datatypes/py_out/py_out.h"
#include "util/prefetch.h"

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

// Always inlined, like every helper here that only prefetches: GCC drops a
// call to such a function, as one without effect.
[[gnu::always_inline]] inline void prefetch_span(const void* begin, size_t bytes) {
  const char* p = static_cast<const char*>(begin);
  __builtin_prefetch(p);
  __builtin_prefetch(p + bytes - 1);
}

// The other ends of a group's connections lie anywhere in the store, and
// converting one waits on its record and then on its row in each of its
// type's property columns (whose place is read from the record). So the
// connections of a group are walked as one stream, in the order they are
// converted, and each step asks for the record of a connection some steps
// ahead and for the cells of one half as far ahead. Spread over the stream,
// the requests keep a steady number of misses in flight, where asking for a
// whole node's connections at once stalls on a burst of them.
class EntriesAhead {
 public:
  EntriesAhead(const schema::DirGraph& graph, bool node_properties)
      : graph_(graph), node_properties_(node_properties) {}

  void start(const LevelConnections& g) {
    entries_.clear();
    for (const ConnectionInfo& info : g.connections) {
      for (const ConnectionEntry& e : info.incoming) entries_.push_back(&e);
      for (const ConnectionEntry& e : info.outgoing) entries_.push_back(&e);
    }
    next_ = 0;
    for (size_t k = 0; k < kRecords && k < entries_.size(); ++k) records(k);
    for (size_t k = 0; k < kCells && k < entries_.size(); ++k) cells(k);
  }
  // Called once per entry converted, in order.
  [[gnu::always_inline]] void step() {
    if (next_ + kRecords < entries_.size()) records(next_ + kRecords);
    if (next_ + kCells < entries_.size()) cells(next_ + kCells);
    ++next_;
  }

 private:
  static constexpr size_t kRecords = util::kPrefetchDistance;
  static constexpr size_t kCells = util::kPrefetchDistance / 2;

  [[gnu::always_inline]] void records(size_t k) const {
    prefetch_span(entries_[k]->other, sizeof(schema::NodeData));
    prefetch_span(entries_[k]->edge, sizeof(schema::EdgeData));
  }
  [[gnu::always_inline]] void cells(size_t k) const {
    const ConnectionEntry& e = *entries_[k];
    if (node_properties_) graph_.props(*e.other).prefetch();
    const property_map::PropertyMap& edge_map = e.edge->properties;
    if (edge_map.size() > 1) {
      prefetch_span(&edge_map.value_at(0), edge_map.heap_bytes() == 0 ? 1 : edge_map.heap_bytes());
    }
  }

  const schema::DirGraph& graph_;
  bool node_properties_;
  std::vector<const ConnectionEntry*> entries_;
  size_t next_ = 0;
};

// Builds the dicts of one get_connections call, sharing one str object per
// fixed key and per property or connection type name.
class ConnectionDictMaker {
 public:
  ConnectionDictMaker(const schema::DirGraph& graph, bool include_node_properties)
      : graph_(graph),
        include_node_properties_(include_node_properties),
        ahead_(graph, include_node_properties) {}

  // Before the nodes of a group are converted.
  void start_group(const LevelConnections& g) { ahead_.start(g); }

  nb::dict node_dict(const ConnectionInfo& info) {
    nb::dict d = new_dict();
    set_item(d, node_id_, value_to_py(info.node->id));
    set_item(d, type_, name_to_py(info.node->node_type));
    set_item(d, incoming_, direction_dict(info.incoming));
    set_item(d, outgoing_, direction_dict(info.outgoing));
    return d;
  }

 private:
  nb::dict direction_dict(const std::vector<ConnectionEntry>& entries) {
    nb::dict d = new_dict();
    for (const ConnectionEntry& e : entries) {
      ahead_.step();
      nb::handle type = name_to_py(e.edge->connection_type);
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
  nb::dict properties(schema::NodeProps props) {
    nb::dict d = new_dict();
    node_reader_.for_each(
        props, [&](PyObject* key, PyObject* value) { set_item(d, key, steal_checked(value)); });
    return d;
  }
  nb::dict properties(const schema::PropertyMap& props) {
    nb::dict d = new_dict();
    schema::for_each_property(props, [&](interner::Symbol key, const Value& value) {
      set_item(d, name_to_py(key), value_to_py(value));
    });
    return d;
  }

  const schema::DirGraph& graph_;
  bool include_node_properties_;
  EntriesAhead ahead_;
  NodePropertyReader node_reader_;
  nb::str node_id_ = new_str("node_id");
  nb::str type_ = new_str("type");
  nb::str incoming_ = new_str("incoming");
  nb::str outgoing_ = new_str("outgoing");
  nb::str connection_properties_ = new_str("connection_properties");
  nb::str node_properties_ = new_str("node_properties");
  nb::str unknown_ = new_str("Unknown");
};

// The parent keys of a group that are known, in their fixed order.
void add_parent_keys(const nb::dict& d, const LevelConnections& g) {
  if (g.parent != nullptr) {
    d["parent_id"] = value_to_py(g.parent->id);
    d["parent_type"] = text_to_py(g.parent->node_type.view());
  }
  if (g.parent_idx) d["parent_idx"] = nb::int_(*g.parent_idx);
}

void add_nodes(const nb::dict& d, const LevelConnections& g, ConnectionDictMaker& maker) {
  maker.start_group(g);
  for (const ConnectionInfo& info : g.connections) {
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
    add_nodes(out, g, maker);
    return out;
  }
  for (const LevelConnections& g : groups) {
    nb::dict group = new_dict();
    if (with_parent) add_parent_keys(group, g);
    nb::dict connections = new_dict();
    add_nodes(connections, g, maker);
    group["connections"] = connections;
    set_item(out, text_to_py(g.parent_title), group);
  }
  return out;
}

namespace {

// The values of a selection's rows point into scattered node slots (titles, ids) or
// columns: converting a row asks for the values of a row some way ahead.
[[gnu::always_inline]] inline void prefetch_row(const LevelValues& g, size_t r) {
  const size_t ahead = r + util::kPrefetchDistance;
  if (ahead >= g.rows) return;
  for (size_t c = 0; c < g.width; ++c) {
    if (const Value* v = g.values[ahead * g.width + c].get()) __builtin_prefetch(v);
  }
}

}  // namespace

nb::dict level_values_to_pydict(const std::vector<LevelValues>& groups) {
  const GcPause pause;
  nb::dict out = new_dict();
  for (const LevelValues& g : groups) {
    nb::list rows = new_list(g.rows);
    for (size_t r = 0; r < g.rows; ++r) {
      prefetch_row(g, r);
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
      prefetch_row(g, r);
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
