/*
 * Both checks answer false, and read_series returns nothing for any series, type or name.
 */
#include "datatypes/py_in_intake_bulk.h"

namespace py_in::intake_bulk {

bool is_exact_frame(PyObject*) { return false; }
bool is_exact_series(PyObject*) { return false; }
std::optional<values::ColumnData> read_series(PyObject*, values::ColumnType, std::string_view) {
  return std::nullopt;
}

}  // namespace py_in::intake_bulk
