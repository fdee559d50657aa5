#pragma once
// Column-wise construction of pandas DataFrames: one Python list per column, filled in one
// pass over the rows, handed to pandas.DataFrame as a dict. Used by to_df and by every other
// call that returns a frame.

#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "datatypes/py_out/py_objects.h"
#include "datatypes/py_out/py_out.h"
#include "graph/schema/schema.h"

namespace mavel::py_out {

// The columns of the frame, filled row by row in one pass over the nodes.
// Property columns are numbered in first-seen order; consecutive nodes
// usually carry the same names in the same order, so the last node's
// names with their column numbers (`shape_`) spare most name lookups.
class NodeFrameColumns {
 public:
  NodeFrameColumns(size_t rows, bool include_type, bool include_id)
      : rows_(rows),
        title_(new_list(rows)),
        type_(include_type ? new_list(rows) : new_list()),
        id_(include_id ? new_list(rows) : new_list()),
        include_type_(include_type),
        include_id_(include_id) {}

  void add_row(size_t r, const schema::DirGraph& graph, const schema::NodeData& node) {
    set_cell(title_, r, py_out::value_to_pyobject(node.title));
    if (include_type_) set_cell(type_, r, type_text(node.node_type));
    if (include_id_) set_cell(id_, r, py_out::value_to_pyobject(node.id));
    // Nodes mostly list the same names in the same order: the column of the name at each
    // position is remembered and checked before it is looked up.
    size_t i = 0;
    graph.props(node).for_each([&](interner::Symbol key, const values::Value& value) {
      if (i == shape_.size()) shape_.push_back(ShapeEntry{interner::Symbol(), 0});
      if (shape_[i].key != key || shape_[i].key.empty()) shape_[i] = ShapeEntry{key, column(key)};
      set_cell(columns_[shape_[i].column], r, py_out::value_to_pyobject(value));
      ++i;
    });
  }

  // The data dict and the column list: "title", "type" and "id" when
  // included, then the property names sorted by bytes. A property named like
  // a fixed column replaces that column's list in the dict and stands twice
  // in the column list.
  void finish(nb::dict& data, nb::list& names) {
    add_column(data, names, new_str("title"), title_);
    if (include_type_) add_column(data, names, new_str("type"), type_);
    if (include_id_) add_column(data, names, new_str("id"), id_);
    std::vector<size_t> order(columns_.size());
    for (size_t c = 0; c < order.size(); ++c) order[c] = c;
    std::sort(order.begin(), order.end(), [this](size_t a, size_t b) {
      return interner::Symbol::text_less(names_[a], names_[b]);
    });
    for (size_t c : order) {
      fill_missing(columns_[c]);
      add_column(data, names, py_out::text_to_py(names_[c].view()), columns_[c]);
    }
  }

 private:
  struct ShapeEntry {
    interner::Symbol key;
    size_t column;
  };

  // The column of a property name, made on first sight.
  size_t column(interner::Symbol key) {
    auto [it, inserted] = column_of_.try_emplace(key.id(), columns_.size());
    if (inserted) {
      names_.push_back(key);
      columns_.push_back(new_list(rows_));
    }
    return it->second;
  }
  // One str per distinct node type, shared by its rows.
  PyObject* type_text(interner::Symbol type) {
    auto [it, inserted] = type_texts_.try_emplace(type.id());
    if (inserted) it->second = py_out::text_to_py(type.view());
    return nb::object(it->second).release().ptr();
  }
  // Rows whose node lacks the property get None.
  void fill_missing(const nb::list& column) const {
    PyObject** items = reinterpret_cast<PyListObject*>(column.ptr())->ob_item;
    for (size_t r = 0; r < rows_; ++r) {
      if (items[r] == nullptr) items[r] = Py_NewRef(Py_None);
    }
  }
  static void add_column(nb::dict& data, nb::list& names, const nb::str& name,
                         const nb::list& values) {
    if (PyDict_SetItem(data.ptr(), name.ptr(), values.ptr()) != 0) throw nb::python_error();
    if (PyList_Append(names.ptr(), name.ptr()) != 0) throw nb::python_error();
  }

  size_t rows_;
  nb::list title_, type_, id_;
  bool include_type_, include_id_;
  std::vector<interner::Symbol> names_;
  std::vector<nb::list> columns_;
  absl::flat_hash_map<uint32_t, size_t> column_of_;
  std::vector<ShapeEntry> shape_;
  absl::flat_hash_map<uint32_t, nb::str> type_texts_;
};

}  // namespace mavel::py_out
