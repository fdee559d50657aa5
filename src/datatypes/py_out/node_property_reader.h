#pragma once
// Reading the properties of many nodes as Python objects.
//
// A node's properties sit in its type's columns, each behind a handle, and a walk over one
// node's row asks every column for its layout and arrays before it reads a cell. A reader
// of many nodes resolves that once per type instead: its plan keeps, per column, its
// array of numbers where it has one (Column::numbers) and the property name's str, so a
// node costs one read per cell.
//
// A plan holds addresses inside the store's columns: the store must not change while a
// reader is in use (hold the store's handle for the call, and run no Python code that
// could write to it).

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "datatypes/py_out/py_out.h"
#include "graph/schema/node_properties.h"
#include "util/few_keyed.h"

namespace mavel::py_out {

class NodePropertyReader {
 public:
  // Calls f(name, value) for each of the node's properties, in the node's key order:
  // `name` is the interned str of the property name (borrowed, see name_to_py) and `value`
  // a new reference to the value's Python form, as value_to_pyobject makes it (nullptr
  // when the interpreter cannot allocate). Throws nb::python_error when a name's str
  // cannot be made.
  template <typename F>
  void for_each(schema::NodeProps props, F&& f) {
    const schema::NodeColumns* table = props.table();
    if (table == nullptr) return;
    const uint32_t row = props.row();
    const std::vector<Planned>& plan = plan_for(*table);
    if (!table->in_column_order(row)) {
      table->for_each_key(row, [&](uint32_t c) { read(plan[c], row, f); });
      return;
    }
    for (const Planned& c : plan) read(c, row, f);
  }

  // Reads the node's values into `cells` in its type's column order, one per column (an
  // empty object where the row holds none), and gives the table. Gives nullptr with `cells`
  // empty when the node has no table, or keeps its keys in another order than its columns'
  // (for_each then gives that order). Throws nb::python_error when a value cannot be made.
  const schema::NodeColumns* read_row(schema::NodeProps props, std::vector<nb::object>& cells) {
    cells.clear();
    const schema::NodeColumns* table = props.table();
    if (table == nullptr) return nullptr;
    const uint32_t row = props.row();
    if (!table->in_column_order(row)) return nullptr;
    const std::vector<Planned>& plan = plan_for(*table);
    cells.resize(plan.size());
    for (size_t i = 0; i < plan.size(); ++i) {
      auto keep = [&](PyObject*, PyObject* value) { cells[i] = steal_checked(value); };
      read(plan[i], row, keep);
    }
    return table;
  }

  // The interned str of column `c`'s name in `table` (borrowed).
  PyObject* column_name(const schema::NodeColumns& table, size_t c) {
    return plan_for(table)[c].name;
  }

 private:
  enum class Kind : uint8_t { Float, Int, Other };
  struct Planned {
    Kind kind;
    schema::Column::NumberView numbers;  // Float and Int
    const schema::Column* column;
    PyObject* name;
  };

  // Calls f(name, value) when the row holds a value in the planned column.
  template <typename F>
  [[gnu::always_inline]] void read(const Planned& c, uint32_t row, F& f) {
    if (c.kind == Kind::Other) {
      const values::Value* cell = c.column->read(row, scratch_);
      if (cell != nullptr) f(c.name, value_to_pyobject(*cell));
      return;
    }
    if (!c.numbers.has(row)) return;
    f(c.name, c.kind == Kind::Float ? PyFloat_FromDouble(c.numbers.floats[row])
                                    : PyLong_FromLongLong(c.numbers.ints[row]));
  }

  // The plan of a type's table, made on its first use.
  const std::vector<Planned>& plan_for(const schema::NodeColumns& table) {
    return plans_.get(&table, [&] { return plan(table); });
  }

  static std::vector<Planned> plan(const schema::NodeColumns& table) {
    std::vector<Planned> columns;
    columns.reserve(table.column_count());
    for (uint32_t c = 0; c < table.column_count(); ++c) {
      const schema::Column& column = table.column(c);
      const schema::Column::NumberView numbers = column.numbers();
      const Kind kind = numbers.floats != nullptr ? Kind::Float
                        : numbers.ints != nullptr ? Kind::Int
                                                  : Kind::Other;
      columns.push_back(Planned{kind, numbers, &column, name_to_py(table.name_of(c))});
    }
    return columns;
  }

  util::FewKeyed<const schema::NodeColumns*, std::vector<Planned>> plans_;
  values::Value scratch_;
};

}  // namespace mavel::py_out
