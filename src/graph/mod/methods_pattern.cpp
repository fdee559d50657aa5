/*
 * Runs a parsed pattern over the object's store and turns each match into a Python dict of
 * bindings. py_match_pattern parses the text, holds a handle on the store and hands each MatchView
 * from the executor to MatchDictMaker. For each binding position the maker builds a node, edge or
 * path dict, and it caches Python strings for binding names, fixed keys and interned symbols so
 * that later matches reuse them. Errors raised while a dict is built are parked during iteration
 * and rethrown afterwards, and the garbage collector stays paused for the whole build.
 */
#include "graph/mod/methods_pattern.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "datatypes/py_out/py_out.h"
#include "graph/mod/binder.h"
#include "graph/pattern_matching/matcher.h"
#include "graph/pattern_matching/parser.h"

namespace mavel::mod {
namespace {

using pattern_matching::MatchView;
using pattern_matching::PathStep;

// New reference or a thrown Python error.
PyObject* owned(PyObject* obj) {
  // A null result from a C-API constructor means a Python exception is already set; python_error
  // captures it so that C++ unwinding carries it out.
  if (obj == nullptr) throw nb::python_error();
  return obj;
}

// Takes ownership of value_owned. The dict adds its own reference and the local one is dropped on
// return or throw, so callers pass freshly made or inc_ref'd objects.
void set_item(PyObject* dict, PyObject* key, PyObject* value_owned) {
  nb::object v = nb::steal(owned(value_owned));
  if (PyDict_SetItem(dict, key, v.ptr()) != 0) throw nb::python_error();
}

// Builds the dict of each match straight from the store, reusing the key
// texts and the names of types and properties across matches.
class MatchDictMaker {
 public:
  // Binding-name keys are converted once, in entry order, so name_keys_[i] always pairs with
  // names_.entries[i].
  MatchDictMaker(const schema::DirGraph& graph, const pattern_matching::BindingNames& names)
      : graph_(graph), names_(names) {
    for (const auto& [name, pos] : names.entries) name_keys_.push_back(py_out::text_to_py(name));
  }

  nb::object operator()(const MatchView& view) {
    nb::object match = nb::steal(owned(PyDict_New()));
    for (size_t i = 0; i < names_.entries.size(); ++i) {
      uint32_t pos = names_.entries[i].second;
      nb::object binding = view.is_node(pos)   ? node_dict(view.node(pos))
                           : view.is_path(pos) ? path_dict(view, pos)
                                               : edge_dict(view, pos);
      if (PyDict_SetItem(match.ptr(), name_keys_[i].ptr(), binding.ptr()) != 0) {
        throw nb::python_error();
      }
    }
    return match;
  }

 private:
  nb::object node_dict(uint32_t index) {
    nb::object d = nb::steal(owned(PyDict_New()));
    const schema::NodeData* n = graph_.node(index);
    // A node index with no record in the store yields a placeholder (type and title 'Unknown', id
    // None, empty properties) rather than an error.
    if (n == nullptr) {
      set_item(d.ptr(), k_type_.ptr(), py_out::text_to_py("Unknown").release().ptr());
      set_item(d.ptr(), k_title_.ptr(), py_out::text_to_py("Unknown").release().ptr());
      set_item(d.ptr(), k_id_.ptr(), none());
      set_item(d.ptr(), k_properties_.ptr(), PyDict_New());
      return d;
    }
    // Cached symbol strings stay in symbols_; inc_ref gives set_item the reference it consumes
    // while the cache keeps its own.
    set_item(d.ptr(), k_type_.ptr(), symbol(n->node_type).inc_ref().ptr());
    nb::object title = n->title.is_string()
                           ? py_out::text_to_py(n->title.as_string())
                           : py_out::text_to_py(pattern_matching::title_text(n->title));
    set_item(d.ptr(), k_title_.ptr(), title.release().ptr());
    set_item(d.ptr(), k_id_.ptr(), py_out::value_to_pyobject(n->id));
    set_item(d.ptr(), k_properties_.ptr(), properties(n->properties).release().ptr());
    return d;
  }

  nb::object edge_dict(const MatchView& view, size_t pos) {
    nb::object d = nb::steal(owned(PyDict_New()));
    const schema::EdgeData* e = graph_.edge(view.edge(pos));
    set_item(d.ptr(), k_connection_type_.ptr(), symbol(e->connection_type).inc_ref().ptr());
    // Endpoints come from the neighbouring pattern positions pos-1 and pos+1, not from the edge
    // record, so they follow pattern order.
    set_item(d.ptr(), k_source_idx_.ptr(), PyLong_FromUnsignedLong(view.node(pos - 1)));
    set_item(d.ptr(), k_target_idx_.ptr(), PyLong_FromUnsignedLong(view.node(pos + 1)));
    set_item(d.ptr(), k_properties_.ptr(), properties(e->properties).release().ptr());
    return d;
  }

  nb::object path_dict(const MatchView& view, size_t pos) {
    nb::object d = nb::steal(owned(PyDict_New()));
    set_item(d.ptr(), k_source_idx_.ptr(), PyLong_FromUnsignedLong(view.node(pos - 1)));
    set_item(d.ptr(), k_target_idx_.ptr(), PyLong_FromUnsignedLong(view.node(pos + 1)));
    set_item(d.ptr(), k_hops_.ptr(), PyLong_FromUnsignedLongLong(view.hops(pos)));
    // steps_ is a reused buffer and is emptied before path_steps fills it for this position.
    steps_.clear();
    view.path_steps(pos, steps_);
    nb::object path = nb::steal(owned(PyList_New(static_cast<Py_ssize_t>(steps_.size()))));
    for (size_t i = 0; i < steps_.size(); ++i) {
      nb::object step = nb::steal(owned(PyDict_New()));
      set_item(step.ptr(), k_node_idx_.ptr(), PyLong_FromUnsignedLong(steps_[i].node_index));
      set_item(step.ptr(), k_connection_type_.ptr(),
               symbol(steps_[i].connection_type).inc_ref().ptr());
      // PyList_SET_ITEM steals the step reference into a slot of the pre-sized list; every slot is
      // filled before the list is stored.
      PyList_SET_ITEM(path.ptr(), static_cast<Py_ssize_t>(i), step.release().ptr());
    }
    set_item(d.ptr(), k_path_.ptr(), path.release().ptr());
    return d;
  }

  nb::object properties(const property_map::PropertyMap& props) {
    nb::object d = nb::steal(owned(PyDict_New()));
    for (size_t i = 0; i < props.size(); ++i) {
      const nb::str& key = symbol(props.symbol_at(i));
      set_item(d.ptr(), key.ptr(), py_out::value_to_pyobject(props.value_at(i)));
    }
    return d;
  }

  // Converts a symbol on first sight only. For example, a connection type seen on a thousand edges
  // becomes a Python str once.
  const nb::str& symbol(interner::Symbol s) {
    auto it = symbols_.find(s.id());
    if (it == symbols_.end()) it = symbols_.emplace(s.id(), py_out::text_to_py(s.view())).first;
    return it->second;
  }

  const schema::DirGraph& graph_;
  const pattern_matching::BindingNames& names_;
  std::vector<nb::str> name_keys_;
  absl::flat_hash_map<uint32_t, nb::str> symbols_;
  std::vector<PathStep> steps_;
  nb::str k_type_{"type"}, k_title_{"title"}, k_id_{"id"}, k_properties_{"properties"};
  nb::str k_connection_type_{"connection_type"}, k_source_idx_{"source_idx"};
  nb::str k_target_idx_{"target_idx"}, k_hops_{"hops"}, k_path_{"path"};
  nb::str k_node_idx_{"node_idx"};
};

// Pauses the cyclic garbage collector while the result is built: the match
// dicts hold no cycles, and collections triggered by their allocation would
// rescan the growing result again and again.
class GcPause {
 public:
  // PyGC_Disable returns the previous state, so the destructor re-enables the collector only if it
  // was on before.
  GcPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace

PyObject* py_match_pattern(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string text = to_str(args[0], "pattern");
  std::optional<uint64_t> max_matches = to_opt_u64(args[1], "max_matches");

  util::Result<pattern_matching::Pattern> pattern = pattern_matching::parse_pattern(text);
  if (!pattern.ok()) {
    py_error(PyExc_ValueError, "Pattern syntax error: " + pattern.error().message);
  }
  // Held for the call: a write through another object during a callback into
  // Python then copies the store instead of changing this one.
  schema::GraphHandle store = self->kg.inner;
  // The executor, names and maker all refer to *store, which is declared first and so outlives
  // them.
  auto executor = pattern_matching::PatternExecutor::make(*store, max_matches);
  pattern_matching::BindingNames names = pattern_matching::binding_names(*pattern);
  MatchDictMaker maker(*store, names);
  nb::list out;
  GcPause gc_pause;
  std::exception_ptr failure;
  // Each callback either appends one dict and returns true, or stores the exception and returns
  // false, so no exception passes through the executor.
  util::Status status = executor.for_each_match(*pattern, [&](const MatchView& view) {
    try {
      nb::object match = maker(view);
      if (PyList_Append(out.ptr(), match.ptr()) != 0) throw nb::python_error();
      return true;
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
  });
  // A stored error is rethrown before the status is checked, so it takes precedence over an
  // execution error.
  if (failure) std::rethrow_exception(failure);
  if (!status.ok()) {
    py_error(PyExc_RuntimeError, "Pattern execution error: " + status.error().message);
  }
  return release(out);
}

}  // namespace mavel::mod
