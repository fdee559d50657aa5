#include "graph/mod/query/methods_pattern.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "datatypes/py_out/gc_pause.h"
#include "datatypes/py_out/node_property_reader.h"
#include "datatypes/py_out/py_objects.h"
#include "datatypes/py_out/py_out.h"
#include "graph/mod/binder.h"
#include "graph/pattern_matching/matcher.h"
#include "graph/pattern_matching/parser.h"
#include "util/prefetch.h"
#include "util/safe_growth.h"

namespace mavel::mod {
namespace {

using pattern_matching::MatchView;
using pattern_matching::PathStep;

// New reference or a thrown Python error.
PyObject* owned(PyObject* obj) {
  if (obj == nullptr) throw nb::python_error();
  return obj;
}

// Stores a new reference under `key`.
void set_item(PyObject* dict, PyObject* key, PyObject* value_owned) {
  nb::object v = nb::steal(owned(value_owned));
  if (PyDict_SetItem(dict, key, v.ptr()) != 0) throw nb::python_error();
}

// The dict keys of the result, made once per process and never freed (the
// module refuses sub-interpreters, so one set serves every call).
struct Keys {
  PyObject* type = intern("type");
  PyObject* title = intern("title");
  PyObject* id = intern("id");
  PyObject* properties = intern("properties");
  PyObject* connection_type = intern("connection_type");
  PyObject* source_idx = intern("source_idx");
  PyObject* target_idx = intern("target_idx");
  PyObject* hops = intern("hops");
  PyObject* path = intern("path");
  PyObject* node_idx = intern("node_idx");

  static PyObject* intern(const char* text) { return py_out::interned_key(text); }
};

const Keys& keys() {
  static const Keys k;
  return k;
}

// A new reference to the str of a store name (node type, connection type,
// property name).
PyObject* new_symbol_ref(interner::Symbol s) {
  PyObject* text = py_out::name_to_py(s);
  Py_INCREF(text);
  return text;
}

// Builds the dict of each match straight from the store, appending it to
// `out`.
//
// The nodes of consecutive matches lie anywhere in the store, and a node's
// dict waits on its row in each of its type's property columns. So a match
// without variable-length edges is held back for a few matches: its nodes'
// columns are requested when it arrives and read when it is built, and the
// misses of several matches overlap. Matches come out in the order they
// arrived. The first matches of a call, and every match with a path, are
// built at once (a path's steps are read from the search, which moves on).
class MatchDictMaker {
 public:
  MatchDictMaker(const schema::DirGraph& graph, const nb::list& out)
      : graph_(graph), k_(keys()), out_(out) {}

  void take(const MatchView& view) {
    if (!started_) start(view);
    if (!hold_ || taken_ < kBuiltAtOnce) {
      slots_.resize(view.size());
      for (size_t pos = 0; pos < view.size(); ++pos) slots_[pos] = view.node(pos);
      append(match_dict(&view, slots_.data()));
      ++taken_;
      ++built_;
      return;
    }
    if (held_.empty()) held_.resize(kHeld * width_);
    uint32_t* slots = held(taken_);
    for (size_t pos = 0; pos < width_; ++pos) slots[pos] = view.node(pos);
    request(slots);
    ++taken_;
    if (taken_ - built_ == kHeld) build_held();
  }

  // Builds the matches still held back; call once the run has ended well.
  void finish() {
    while (built_ < taken_) build_held();
  }

 private:
  // Matches held back.
  static constexpr size_t kHeld = util::kPrefetchDistance;
  // Matches built as they arrive before holding starts: holding pays off over many
  // matches, and costs more than it saves over a few.
  static constexpr uint64_t kBuiltAtOnce = 64;

  void start(const MatchView& view) {
    started_ = true;
    width_ = view.size();
    hold_ = true;
    // Room for the nodes of the first matches at once, where growing from empty would
    // move the table several times.
    made_.reserve(kBuiltAtOnce);
    for (const auto& [name, pos] : view.names().entries) {
      name_keys_.push_back(py_out::text_to_py(name));
      name_positions_.push_back(pos);
      if (view.is_node(pos)) {
        node_positions_.push_back(pos);
      } else if (view.is_path(pos)) {
        hold_ = false;
      }
    }
  }

  uint32_t* held(uint64_t n) { return held_.data() + (n % kHeld) * width_; }

  void build_held() {
    append(match_dict(nullptr, held(built_)));
    ++built_;
  }

  void append(const nb::object& match) {
    if (PyList_Append(out_.ptr(), match.ptr()) != 0) throw nb::python_error();
  }

  // Asks for what building the reported nodes of a match will read: the
  // entry of the table of nodes met before, and the node's column cells
  // (its record was just read by the search). Always inlined: GCC drops a
  // call to a function that only prefetches, as one without effect.
  [[gnu::always_inline]] void request(const uint32_t* slots) const {
    for (uint32_t pos : node_positions_) {
      made_.prefetch(slots[pos]);
      if (const schema::NodeData* n = graph_.node(slots[pos])) graph_.props(*n).prefetch();
    }
  }

  // `view` is needed only for a match with a path.
  nb::object match_dict(const MatchView* view, const uint32_t* slots) {
    nb::object match = nb::steal(owned(PyDict_New()));
    for (size_t i = 0; i < name_positions_.size(); ++i) {
      uint32_t pos = name_positions_[i];
      nb::object binding = pos % 2 == 0 ? node_dict(slots[pos])
                           : view != nullptr && view->is_path(pos)
                               ? path_dict(*view, pos)
                               : edge_dict(slots[pos], slots[pos - 1], slots[pos + 1]);
      if (PyDict_SetItem(match.ptr(), name_keys_[i].ptr(), binding.ptr()) != 0) {
        throw nb::python_error();
      }
    }
    return match;
  }

  // A node met before is copied from the dict made for it then: a dict copy
  // clones the key table in one go and shares the immutable values, which
  // is far cheaper than building the texts and numbers again. The copies
  // are fresh dicts (their "properties" too), so no two matches share a
  // mutable object; the dict copied from cannot have changed, since no
  // Python code runs while the result is built.
  nb::object node_dict(uint32_t index) {
    auto it = made_.find(index);
    if (it != made_.end()) {
      nb::object d = nb::steal(owned(PyDict_Copy(it->second.ptr())));
      PyObject* props = PyDict_GetItemWithError(it->second.ptr(), k_.properties);
      if (props == nullptr) throw nb::python_error();
      set_item(d.ptr(), k_.properties, PyDict_Copy(props));
      return d;
    }
    nb::object d = build_node_dict(index);
    made_.try_emplace(index, d);
    return d;
  }

  nb::object build_node_dict(uint32_t index) {
    nb::object d = nb::steal(owned(PyDict_New()));
    const schema::NodeData* n = graph_.node(index);
    if (n == nullptr) {  // matches hold live nodes only; kept for safety
      set_item(d.ptr(), k_.type, py_out::text_to_py("Unknown").release().ptr());
      set_item(d.ptr(), k_.title, py_out::text_to_py("Unknown").release().ptr());
      set_item(d.ptr(), k_.id, none());
      set_item(d.ptr(), k_.properties, PyDict_New());
      return d;
    }
    set_item(d.ptr(), k_.type, new_symbol_ref(n->node_type));
    nb::object title = n->title.is_string()
                           ? py_out::text_to_py(n->title.as_string())
                           : py_out::text_to_py(pattern_matching::title_text(n->title));
    set_item(d.ptr(), k_.title, title.release().ptr());
    set_item(d.ptr(), k_.id, py_out::value_to_pyobject(n->id));
    set_item(d.ptr(), k_.properties, properties(graph_.props(*n)));
    return d;
  }

  nb::object edge_dict(uint32_t edge, uint32_t source, uint32_t target) {
    nb::object d = nb::steal(owned(PyDict_New()));
    const schema::EdgeData* e = graph_.edge(edge);
    set_item(d.ptr(), k_.connection_type, new_symbol_ref(e->connection_type));
    set_item(d.ptr(), k_.source_idx, PyLong_FromUnsignedLong(source));
    set_item(d.ptr(), k_.target_idx, PyLong_FromUnsignedLong(target));
    set_item(d.ptr(), k_.properties, properties(e->properties));
    return d;
  }

  nb::object path_dict(const MatchView& view, size_t pos) {
    nb::object d = nb::steal(owned(PyDict_New()));
    set_item(d.ptr(), k_.source_idx, PyLong_FromUnsignedLong(view.node(pos - 1)));
    set_item(d.ptr(), k_.target_idx, PyLong_FromUnsignedLong(view.node(pos + 1)));
    set_item(d.ptr(), k_.hops, PyLong_FromUnsignedLongLong(view.hops(pos)));
    steps_.clear();
    view.path_steps(pos, steps_);
    nb::object path = nb::steal(owned(PyList_New(static_cast<Py_ssize_t>(steps_.size()))));
    for (size_t i = 0; i < steps_.size(); ++i) {
      nb::object step = nb::steal(owned(PyDict_New()));
      set_item(step.ptr(), k_.node_idx, PyLong_FromUnsignedLong(steps_[i].node_index));
      set_item(step.ptr(), k_.connection_type, new_symbol_ref(steps_[i].connection_type));
      PyList_SET_ITEM(path.ptr(), static_cast<Py_ssize_t>(i), step.release().ptr());
    }
    set_item(d.ptr(), k_.path, path.release().ptr());
    return d;
  }

  // New reference to a dict of a node's (NodeProps) or a connection's
  // (PropertyMap) properties, in their order.
  PyObject* properties(schema::NodeProps props) {
    nb::object d = nb::steal(owned(PyDict_New()));
    node_properties_.for_each(
        props, [&](PyObject* key, PyObject* value) { set_item(d.ptr(), key, value); });
    return d.release().ptr();
  }
  PyObject* properties(const schema::PropertyMap& props) {
    nb::object d = nb::steal(owned(PyDict_New()));
    schema::for_each_property(props, [&](interner::Symbol key, const values::Value& value) {
      set_item(d.ptr(), py_out::name_to_py(key), py_out::value_to_pyobject(value));
    });
    return d.release().ptr();
  }

  const schema::DirGraph& graph_;
  const Keys& k_;
  const nb::list& out_;
  // Per reported name, in report order: its key and its element position.
  std::vector<nb::str> name_keys_;
  std::vector<uint32_t> name_positions_;
  // Element positions of the reported nodes.
  std::vector<uint32_t> node_positions_;
  bool started_ = false;
  size_t width_ = 0;
  bool hold_ = false;
  // kHeld matches' element slots, in turn; match n sits at n % kHeld.
  std::vector<uint32_t> held_;
  uint64_t taken_ = 0;
  uint64_t built_ = 0;
  std::vector<uint32_t> slots_;
  // Node index -> the first dict made for that node in this call. A SafeHashMap
  // survives an insertion that runs out of memory (it grows before it inserts), where
  // a plain abseil flat hash map is left half-grown.
  util::SafeHashMap<uint32_t, nb::object> made_;
  py_out::NodePropertyReader node_properties_;
  std::vector<PathStep> steps_;
};

}  // namespace

PyObject* py_match_pattern(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string text = to_str(args[0], "pattern");
  std::optional<uint64_t> max_matches = to_opt_u64(args[1], "max_matches");

  util::Result<pattern_matching::Pattern> pattern = pattern_matching::parse_pattern(text);
  if (!pattern.ok()) raise_engine_error(pattern.error(), "Pattern syntax error: ");
  // Held for the call: a write through another object during a callback into
  // Python then copies the store instead of changing this one.
  schema::GraphHandle store = self->kg.inner;
  auto executor = pattern_matching::PatternExecutor::make(*store, max_matches);
  nb::list out = py_out::new_list();
  MatchDictMaker maker(*store, out);
  py_out::GcPause gc_pause;
  std::exception_ptr failure;
  util::Status status = executor.for_each_match(*pattern, [&](const MatchView& view) {
    try {
      maker.take(view);
      return true;
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
  });
  if (failure) std::rethrow_exception(failure);
  if (!status.ok()) raise_engine_error(status.error(), "Pattern execution error: ");
  maker.finish();
  return release(out);
}

}  // namespace mavel::mod
