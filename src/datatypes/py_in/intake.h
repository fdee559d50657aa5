#pragma once
// DataFrame intake: turns a pandas DataFrame handed to an add call into the
// engine's column table (values::DataFrame), so the loaders never call into
// Python again.
//
// Two roads give the same table:
//   - a fast road for an exact pandas.DataFrame whose columns are exact
//     pandas.Series: numeric, boolean and naive datetime64 columns are read
//     through numpy buffers (one to_numpy() and one isna() mask per column),
//     text columns through one tolist() per column (or the column's Arrow
//     buffers for Arrow-backed strings), with the cell rules applied in C++;
//   - the per-cell road for everything else (subclasses, duck-typed objects),
//     which reads the object in the documented order: reset_index(drop=True),
//     columns, item access by name, dtype text, len(), isna().tolist(), item
//     access by integer position.
//
// Every function raises a Python exception by throwing (py_in::PyError or
// py_in::ErrorAlreadySet, see py_args.h); a failure leaves no partial
// table behind and changes nothing outside the intake.

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/data_frame.h"

namespace mavel::py_in {

// The column names of a DataFrame-like object: its `columns` attribute read
// as a sequence of str. A missing attribute raises the interpreter's own
// error; a str, a non-sequence or a non-str element raises TypeError.
std::vector<std::string> column_names(PyObject* data);

// The wanted columns of a load: the whitelist `columns` (or every column of
// `all_columns`, or only `required` when `required_only`), plus the required
// names, minus `skip_columns`. `columns` / `skip_columns` are optional Python
// lists (nullptr or None for absent); a non-str element raises TypeError.
// May name columns the DataFrame lacks.
std::vector<std::string> ensure_columns(const std::vector<std::string>& all_columns,
                                        const std::vector<std::string>& required, PyObject* columns,
                                        PyObject* skip_columns, bool required_only);

// Reads the wanted columns of `data` (in `wanted` order, names the DataFrame
// lacks dropped) into a column table. Column types come from `column_types`
// (an optional dict of hint texts; nullptr or None for absent), else the
// id-field rule (any non-String dtype becomes UniqueId), else the dtype.
// Null and unconvertible cells become empty cells; only structural problems
// raise (unreadable column, unsupported dtype or hint, repeated name), and
// fatal errors met in a cell's conversion (KeyboardInterrupt, SystemExit,
// MemoryError) end the call. A text that cannot be stored as UTF-8 (lone
// surrogates) raises the interpreter's UnicodeEncodeError, as it does in
// every other value the module takes.
values::DataFrame pandas_to_dataframe(PyObject* data, const std::vector<std::string>& id_fields,
                                      const std::vector<std::string>& wanted,
                                      PyObject* column_types);

// The ColumnType of a pandas Series from the str() of its dtype; raises
// ValueError when the column has no dtype or the dtype is not supported.
values::ColumnType determine_column_type(PyObject* column, std::string_view name);

// The ColumnType named by a type-hint text (compared after lower-casing), or
// nullopt for an unknown hint.
std::optional<values::ColumnType> column_type_from_hint(std::string_view hint);

// The ColumnType of a dtype text (exact, case included), or nullopt when the
// dtype is not supported.
std::optional<values::ColumnType> column_type_from_dtype(std::string_view dtype);

}  // namespace mavel::py_in
