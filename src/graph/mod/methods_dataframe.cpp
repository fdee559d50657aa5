/*
 * Builds a pandas DataFrame from the nodes of the selection's last level. collect_rows walks the
 * level's groups in retrieval order and records each node in a FrameLayout, which numbers property
 * names in first-seen order. property_columns then fills one preallocated list per name. py_to_df
 * puts the title column, the optional type and id columns, and the property columns sorted by name
 * into a dict. It passes that dict to pandas.DataFrame with an explicit column order.
 */
#include "graph/mod/methods_dataframe.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "datatypes/py_out.h"
#include "graph/data_retrieval.h"
#include "graph/mod/binder.h"

namespace mod {
namespace {

using schema::NodeData;

// The rows of the frame and the property names they carry. Consecutive nodes
// usually share their property names in the same order; `shape_` remembers
// the last node's names with their column numbers so such nodes skip the
// name lookups.
class FrameLayout {
 public:
  // New names take the next column number. Example: a node with (name, age) gives name=0 and
  // age=1; a next node with the same names in the same order returns early; a node with (age,
  // city) keeps age=1 and adds city=2.
  void add_row(const NodeData* node) {
    rows_.push_back(node);
    const property_map::PropertyMap& props = node->properties;
    if (same_shape(props)) return;
    shape_.clear();
    for (size_t i = 0; i < props.size(); ++i) {
      const interner::Symbol key = props.symbol_at(i);
      auto [it, inserted] = column_of_.try_emplace(key.id(), names_.size());
      if (inserted) names_.push_back(key);
      shape_.push_back(ShapeEntry{key, it->second});
    }
  }

  const std::vector<const NodeData*>& rows() const { return rows_; }
  const std::vector<interner::Symbol>& names() const { return names_; }
  // The column (in first-seen numbering) of the node's i-th property.
  size_t column_of(const NodeData& node, size_t i) const {
    const interner::Symbol key = node.properties.symbol_at(i);
    // This is the fast path when the cached shape has the same name at position i; otherwise it
    // falls back to the hash lookup, which throws for a name that add_row never saw.
    if (i < shape_.size() && shape_[i].key == key) return shape_[i].column;
    return column_of_.at(key.id());
  }
  // Caches the shape of `props` for column_of (after collection).
  void remember(const property_map::PropertyMap& props) {
    if (same_shape(props)) return;
    shape_.clear();
    for (size_t i = 0; i < props.size(); ++i) {
      const interner::Symbol key = props.symbol_at(i);
      shape_.push_back(ShapeEntry{key, column_of_.at(key.id())});
    }
  }

 private:
  struct ShapeEntry {
    interner::Symbol key;
    size_t column;
  };
  // Order matters: the same names in another order count as a different shape.
  bool same_shape(const property_map::PropertyMap& props) const {
    if (props.size() != shape_.size()) return false;
    for (size_t i = 0; i < shape_.size(); ++i) {
      if (props.symbol_at(i) != shape_[i].key) return false;
    }
    return true;
  }

  std::vector<const NodeData*> rows_;
  std::vector<interner::Symbol> names_;
  absl::flat_hash_map<uint32_t, size_t> column_of_;
  std::vector<ShapeEntry> shape_;
};

FrameLayout collect_rows(const schema::DirGraph& graph, const schema::CurrentSelection& selection) {
  FrameLayout layout;
  const schema::SelectionLevel* level = selection.last_level();
  // No selection level gives an empty layout; node indices for which graph.node returns null are
  // skipped.
  if (level == nullptr) return layout;
  for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(*level)) {
    for (uint32_t i : *g.nodes) {
      if (const NodeData* node = graph.node(i)) layout.add_row(node);
    }
  }
  return layout;
}

// The new list's slots start out null; set_cell, or the None fill in property_columns, must fill
// each one before Python sees the list.
nb::list new_list(size_t n) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
  if (list == nullptr) throw_error_already_set();
  return nb::steal<nb::list>(list);
}

void set_cell(const nb::list& list, size_t row, PyObject* value) {
  // A null value means the conversion failed with a Python error set; PyList_SET_ITEM takes over
  // the reference it is given.
  if (value == nullptr) throw_error_already_set();
  PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(row), value);
}

template <typename Cell>
nb::list fixed_column(const FrameLayout& layout, Cell cell) {
  const auto& rows = layout.rows();
  nb::list list = new_list(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) set_cell(list, r, cell(*rows[r]));
  return list;
}

// The type column: one str per distinct node type, shared by its rows.
nb::list type_column(const FrameLayout& layout) {
  absl::flat_hash_map<uint32_t, nb::str> texts;
  return fixed_column(layout, [&texts](const NodeData& node) {
    auto [it, inserted] = texts.try_emplace(node.node_type.id());
    if (inserted) it->second = py_out::text_to_py(node.node_type.view());
    // Each row gets its own new reference to the cached str.
    return nb::object(it->second).release().ptr();
  });
}

// One list per property name (first-seen numbering); missing cells are None.
std::vector<nb::list> property_columns(FrameLayout& layout) {
  const auto& rows = layout.rows();
  std::vector<nb::list> columns;
  columns.reserve(layout.names().size());
  for (size_t c = 0; c < layout.names().size(); ++c) columns.push_back(new_list(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    const property_map::PropertyMap& props = rows[r]->properties;
    layout.remember(props);
    for (size_t i = 0; i < props.size(); ++i) {
      set_cell(columns[layout.column_of(*rows[r], i)], r,
               py_out::value_to_pyobject(props.value_at(i)));
    }
  }
  // A row without some property leaves that slot null; here it becomes a new reference to None.
  for (nb::list& column : columns) {
    PyObject** items = reinterpret_cast<PyListObject*>(column.ptr())->ob_item;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (items[r] == nullptr) items[r] = Py_NewRef(Py_None);
    }
  }
  return columns;
}

void add_column(nb::dict& data, nb::list& names, nb::str name, const nb::list& values) {
  if (PyDict_SetItem(data.ptr(), name.ptr(), values.ptr()) != 0) throw_error_already_set();
  if (PyList_Append(names.ptr(), name.ptr()) != 0) throw_error_already_set();
}

}  // namespace

PyObject* py_to_df(KnowledgeGraphObject* self, PyObject* const* args) {
  const bool include_type = to_bool_or(args[0], "include_type", true);
  const bool include_id = to_bool_or(args[1], "include_id", true);
  // pandas is imported before the rows are collected: an import can run any
  // Python code, and the collected rows point into the store.
  nb::module_ pandas = nb::module_::import_("pandas");
  nb::object frame_type = pandas.attr("DataFrame");
  FrameLayout layout = collect_rows(self->kg.store(), self->kg.current_selection());
  // No rows gives an empty DataFrame with no columns at all, not even title.
  if (layout.rows().empty()) return release(frame_type());

  nb::dict data;
  nb::list names;
  add_column(data, names, nb::str("title"), fixed_column(layout, [](const NodeData& node) {
               return py_out::value_to_pyobject(node.title);
             }));
  if (include_type) add_column(data, names, nb::str("type"), type_column(layout));
  if (include_id) {
    add_column(data, names, nb::str("id"), fixed_column(layout, [](const NodeData& node) {
                 return py_out::value_to_pyobject(node.id);
               }));
  }
  std::vector<nb::list> columns = property_columns(layout);
  std::vector<size_t> order(columns.size());
  for (size_t c = 0; c < order.size(); ++c) order[c] = c;
  const auto& keys = layout.names();
  // Property columns follow the fixed ones, sorted by name text, for example age, city, name,
  // whatever order they were first seen in.
  std::sort(order.begin(), order.end(),
            [&keys](size_t a, size_t b) { return interner::Symbol::text_less(keys[a], keys[b]); });
  for (size_t c : order) add_column(data, names, py_out::text_to_py(keys[c].view()), columns[c]);
  // names lists the columns in insertion order: title first, then type and id when included, then
  // the sorted properties.
  return release(frame_type(data, nb::arg("columns") = names));
}

}  // namespace mod
