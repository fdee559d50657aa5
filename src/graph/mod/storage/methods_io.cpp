/*
 * Implements the storage members as CPython entry points, each taking the argument array its table
 * row declares. Each one converts its Python arguments, calls the store, io_operations or
 * debugging helpers, and builds the answer as a dict, an int, text or None. Members that only read
 * go through kg.store(); reindex, vacuum and a save that changes the store go through
 * kg.store_mut(). A failed file call becomes a Python error through check_path or
 * raise_path_error, and a failed CPython call through checked or throw_error_already_set.
 */
#include "graph/mod/storage/methods_io.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "datatypes/py_out/py_out.h"
#include "graph/debugging.h"
#include "graph/io_operations/io_operations.h"
#include "graph/io_operations/safe_write.h"
#include "graph/mod/binder.h"

namespace mavel::mod {
namespace {

// The new int is stolen so nanobind does not take a second reference, and checked turns a null
// result from CPython into a raised error.
nb::int_ py_int(uint64_t v) { return nb::steal<nb::int_>(checked(PyLong_FromUnsignedLongLong(v))); }

}  // namespace

void flush_python_streams_for(const std::string& path) {
  // Paths that name no open descriptor return here, so ordinary file saves never flush the Python
  // streams.
  if (!io_operations::descriptor_of_name(path)) return;
  // What the program printed before must come first in the stream.
  for (const char* name : {"stdout", "stderr"}) {
    PyObject* stream = PySys_GetObject(name);
    // A missing stream, or one set to None, is skipped and does not count as an error.
    if (stream == nullptr || stream == Py_None) continue;
    // PySys_GetObject gives a borrowed reference, so the stream is held while its flush runs in
    // case that Python code rebinds sys.stdout.
    Py_INCREF(stream);
    PyObject* r = PyObject_CallMethod(stream, "flush", nullptr);
    Py_DECREF(stream);
    // A flush that raises ends the save before anything is written.
    if (r == nullptr) throw_error_already_set();
    Py_DECREF(r);
  }
}

PyObject* py_save(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string path = to_str(args[0], "path");
  flush_python_streams_for(path);
  // The store is made private only when the save really refreshes its stamp
  // or key lists; otherwise a shared store is written as it stands.
  util::Status status = io_operations::save_changes_store(self->kg.store())
                            ? io_operations::save_to_file(self->kg.store_mut(), path)
                            : io_operations::write_file(self->kg.store(), path);
  // A status that is not ok is raised as an error naming the path object the caller passed.
  check_path(status, args[0]);
  return none();
}

PyObject* py_load(KnowledgeGraphObject*, PyObject* const* args) {
  std::string path = to_str(args[0], "path");
  auto store = io_operations::load_file(path);
  if (!store.ok()) raise_path_error(store.error(), args[0]);
  // `self` is never used here, because load builds a new object around the store it has read.
  return wrap(KnowledgeGraph(std::move(store).value()));
}

PyObject* py_reindex(KnowledgeGraphObject* self, PyObject* const*) {
  self->kg.store_mut().reindex();
  return none();
}

PyObject* py_vacuum(KnowledgeGraphObject* self, PyObject* const*) {
  schema::DirGraph& store = self->kg.store_mut();
  // The count is taken from the store before compaction; for example, a node bound of 10 with 7
  // live nodes gives 3.
  const uint64_t tombstones = store.node_bound() - store.node_count();
  // The compacted store, the answer and the fresh selection are all made before the new
  // numbering takes effect: a failure on the way leaves the object as it was.
  schema::NodeRemap remap;
  // When vacuumed returns nothing, the store and the selection stay as they are, yet the dict
  // still reports the remap size and the tombstone count.
  std::optional<schema::DirGraph> compacted = store.vacuumed(remap);
  nb::dict out = py_out::new_dict();
  out["nodes_remapped"] = py_int(remap.size());
  out["tombstones_removed"] = py_int(tombstones);
  if (compacted) {
    // Node indices held by this object's selection name the old slots.
    schema::CowSelection fresh = schema::new_cow_selection();
    // The fresh selection already exists at this point, so a failed allocation cannot leave the
    // new numbering paired with the old selection.
    store = std::move(*compacted);
    self->kg.selection = std::move(fresh);
  }
  return release(std::move(out));
}

PyObject* py_graph_info(KnowledgeGraphObject* self, PyObject* const*) {
  const schema::DirGraph& store = self->kg.store();
  const debugging::GraphInfo info = debugging::graph_info(store);
  nb::dict out = py_out::new_dict();
  out["node_count"] = py_int(info.node_count);
  out["node_capacity"] = py_int(info.node_capacity);
  out["node_tombstones"] = py_int(info.node_tombstones);
  out["edge_count"] = py_int(info.edge_count);
  out["fragmentation_ratio"] = nb::float_(info.fragmentation_ratio);
  out["type_count"] = py_int(info.type_count);
  out["property_index_count"] = py_int(info.property_index_count);
  out["composite_index_count"] = py_int(info.composite_index_count);
  // The version figures come from the store's save metadata and not from graph_info.
  out["format_version"] = py_int(store.save_metadata().format_version);
  out["library_version"] = py_out::text_to_py(store.save_metadata().library_version);
  return release(std::move(out));
}

PyObject* py_node_type_counts(KnowledgeGraphObject* self, PyObject* const*) {
  const schema::DirGraph& store = self->kg.store();
  std::vector<std::pair<std::string_view, size_t>> counts;
  counts.reserve(store.type_indices().size());
  for (const auto& [type, nodes] : store.type_indices())
    counts.emplace_back(type.view(), store.type_node_count(type));
  // Sorting the pairs by type name fixes the order of the dict's keys, because a Python dict keeps
  // insertion order.
  std::sort(counts.begin(), counts.end());
  nb::dict out = py_out::new_dict();
  for (const auto& [type, n] : counts) out[py_out::text_to_py(type)] = py_int(n);
  return release(std::move(out));
}

PyObject* py_get_schema(KnowledgeGraphObject* self, PyObject* const*) {
  return release(py_out::text_to_py(debugging::get_schema_string(self->kg.store())));
}

PyObject* py_get_selection(KnowledgeGraphObject* self, PyObject* const*) {
  return release(py_out::text_to_py(
      debugging::get_selection_string(self->kg.store(), self->kg.current_selection())));
}

}  // namespace mavel::mod
