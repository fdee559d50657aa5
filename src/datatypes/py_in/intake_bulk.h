#pragma once
// Bulk column readers of the DataFrame intake, for exact pandas objects only.
//
// A pandas DataFrame or Series subclass may override any accessor, so only
// objects whose type is exactly pandas.DataFrame / pandas.Series are read in
// bulk; everything else takes the per-cell road of py_in_intake.cpp. A bulk
// reader gives exactly the cells the per-cell road would give: it applies the
// same conversion rules (type_conversions.h) to values read from numpy
// buffers, Arrow string buffers or one tolist() per column.

#include <Python.h>

#include <optional>
#include <string_view>
#include <vector>

#include "datatypes/data_frame.h"

namespace mavel::py_in::intake_bulk {

// True when type(frame) is pandas.DataFrame itself (pandas already imported).
bool is_exact_frame(PyObject* frame);

// True when type(column) is pandas.Series itself.
bool is_exact_series(PyObject* column);

// The cells of an exact pandas Series converted to `type`, given the str()
// of its dtype; nullopt when no bulk reader covers this dtype and type (the
// caller then reads cell by cell). Rows whose text could not be encoded as
// UTF-8 (lone surrogates; their cells are empty) are appended to
// `surrogate_rows` in ascending order. Raises (throws) only on interpreter
// failures that the per-cell road would meet as well, and on fatal errors
// (py_in::discard_error).
std::optional<values::ColumnData> read_series(PyObject* series, values::ColumnType type,
                                              std::string_view dtype,
                                              std::vector<size_t>* surrogate_rows);

}  // namespace mavel::py_in::intake_bulk
