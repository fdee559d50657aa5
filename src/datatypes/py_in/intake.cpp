/*
 * Turns a pandas DataFrame into a values::DataFrame of typed columns. pandas_to_dataframe first
 * resets the index so that positions are labels, then handles each wanted name that the frame has.
 * For each one it picks a type (a column_types hint, else the dtype, with id fields promoted to
 * UniqueId unless they are text) and reads the cells. The bulk reader is tried first on exact
 * frame and series types, falling back to the per-cell reader (isna mask, then item access by
 * position). A text that cannot be encoded stops the intake before the column is added.
 * ensure_columns computes the wanted list; the lone-surrogate flag in type_conversions is cleared
 * per column and read after every cell.
 */
#include "datatypes/py_in/intake.h"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>
#include <nanobind/nanobind.h>

#include <algorithm>
#include <utility>

#include "datatypes/py_in/intake_bulk.h"
#include "datatypes/py_in/py_args.h"
#include "datatypes/py_in/py_in.h"
#include "datatypes/py_in/type_conversions.h"
#include "util/cancel.h"
#include "util/safe_growth.h"
#include "util/text_scan.h"

namespace mavel::py_in {

namespace nb = nanobind;
using values::ColumnData;
using values::ColumnType;

namespace {

// A null result means a Python error is already set and is rethrown; otherwise the new reference
// is owned by the returned object.
nb::object steal_or_throw(PyObject* obj) {
  if (obj == nullptr) throw_error_already_set();
  return nb::steal(obj);
}

nb::object call_method0(PyObject* obj, const char* name) {
  return steal_or_throw(PyObject_CallMethod(obj, name, nullptr));
}

// "{exception type}: {exception text}" of the error in flight, which is
// cleared; a fatal error (KeyboardInterrupt, MemoryError, ...) is thrown
// instead, unchanged.
std::string take_error_text() {
  // Fatal errors leave before the exception is fetched, so they reach the caller unchanged.
  if (error_is_fatal()) throw_error_already_set();
  // Taking the raised exception empties the error indicator; nullptr means nothing was set.
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return "<unknown error>";
  std::string type = "Exception";
  // If the qualified name or its UTF-8 form is unavailable, the type stays "Exception".
  if (PyObject* qual = PyType_GetQualName(Py_TYPE(exc))) {
    if (const char* utf8 = PyUnicode_AsUTF8(qual)) type = utf8;
    Py_DECREF(qual);
  }
  // Drops any error left by the name lookup, so that str() below starts with no error set.
  PyErr_Clear();
  std::string text = "<exception str() failed>";
  if (PyObject* s = PyObject_Str(exc)) {
    Py_ssize_t len = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(s, &len)) {
      text.assign(utf8, static_cast<size_t>(len));
    }
    Py_DECREF(s);
  }
  // Drops any error from str() or its encoding, so the caller gets a plain text with no Python
  // error pending.
  PyErr_Clear();
  Py_DECREF(exc);
  return type + ": " + text;
}

// A linear search, so the loops in ensure_columns are quadratic in the list lengths.
bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The isna().tolist() result read as booleans: bool itself, or numpy's bool
// scalar; anything else is the binding layer's TypeError.
std::vector<bool> read_mask(PyObject* list) {
  // A str is rejected explicitly because it would otherwise pass as a sequence.
  if (PyUnicode_Check(list) || !PySequence_Check(list)) cast_error(list, "isna", "list");
  // A tuple copy: the truth test of a cell may run Python code that empties
  // the list.
  nb::object seq = steal_or_throw(PySequence_Tuple(list));
  const Py_ssize_t n = PyTuple_GET_SIZE(seq.ptr());
  // The raw item array stays valid while seq holds the tuple.
  PyObject* const* items = reinterpret_cast<PyTupleObject*>(seq.ptr())->ob_item;
  std::vector<bool> mask(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = items[i];
    // Python's True and False are read by identity; numpy bool scalars are recognised by their
    // type name and read through their truth value. Any other item, such as the int 1, raises the
    // cast error.
    if (item == Py_True || item == Py_False) {
      mask[static_cast<size_t>(i)] = item == Py_True;
    } else if (std::string_view(Py_TYPE(item)->tp_name) == "numpy.bool" ||
               std::string_view(Py_TYPE(item)->tp_name) == "numpy.bool_") {
      int truth = PyObject_IsTrue(item);
      if (truth < 0) throw_error_already_set();
      mask[static_cast<size_t>(i)] = truth == 1;
    } else {
      cast_error(item, "isna", "bool");
    }
  }
  return mask;
}

// The branch is chosen at compile time, so each instantiation returns the converter's own type,
// which push_back needs to match the column's element type.
template <ColumnType kType>
auto convert_cell(PyObject* cell) {
  if constexpr (kType == ColumnType::UniqueId) return type_conversions::to_u32(cell);
  if constexpr (kType == ColumnType::Int64) return type_conversions::to_i64(cell);
  if constexpr (kType == ColumnType::Float64) return type_conversions::to_f64(cell);
  if constexpr (kType == ColumnType::String) return type_conversions::to_text(cell);
  if constexpr (kType == ColumnType::Boolean) return type_conversions::to_bool(cell);
  if constexpr (kType == ColumnType::DateTime) return type_conversions::to_datetime(cell);
}

// Cell by cell: item access by integer position for every non-null row.
// Rows whose text does not encode (lone surrogates) go to `surrogate_rows`.
template <ColumnType kType>
ColumnData read_cells_as(PyObject* column, const std::vector<bool>& mask, size_t reserve,
                         std::vector<size_t>* surrogate_rows) {
  ColumnData data = ColumnData::empty(kType);
  // The variant index equals the ColumnType position, so this selects the list that
  // ColumnData::empty created for kType.
  auto& cells = std::get<static_cast<size_t>(kType)>(data.cells);
  cells.reserve(reserve);
  // Item access runs Python code, which sees Ctrl-C by itself, but null
  // cells and C-level items do not.
  util::CancelPoll poll;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (poll.tick()) throw_error_already_set();
    // A null row becomes a missing cell without any item access.
    if (mask[i]) {
      cells.emplace_back();
      continue;
    }
    // After reset_index(drop=True), the integer i is row i's label, so the lookup is by position.
    nb::object key = steal_or_throw(PyLong_FromSize_t(i));
    nb::object cell = steal_or_throw(PyObject_GetItem(column, key.ptr()));
    cells.push_back(convert_cell<kType>(cell.ptr()));
    // take_lone_surrogate reports and clears the flag set by the conversion just done. The row is
    // recorded and reading continues, so the caller sees every such row.
    if (type_conversions::take_lone_surrogate()) surrogate_rows->push_back(i);
  }
  return data;
}

// The documented per-cell reading of one column: len(), isna().tolist(),
// then item access by position for every non-null cell.
ColumnData read_column_cells(PyObject* column, ColumnType type,
                             std::vector<size_t>* surrogate_rows) {
  const Py_ssize_t length = PyObject_Size(column);
  // A negative size means len() raised.
  if (length < 0) throw_error_already_set();
  nb::object isna = call_method0(column, "isna");
  nb::object list = call_method0(isna.ptr(), "tolist");
  const std::vector<bool> mask = read_mask(list.ptr());
  // len() only sizes the reservation; the mask decides the row count.
  const size_t reserve = std::min(static_cast<size_t>(length), mask.size());
  switch (type) {
    case ColumnType::UniqueId:
      return read_cells_as<ColumnType::UniqueId>(column, mask, reserve, surrogate_rows);
    case ColumnType::Int64:
      return read_cells_as<ColumnType::Int64>(column, mask, reserve, surrogate_rows);
    case ColumnType::Float64:
      return read_cells_as<ColumnType::Float64>(column, mask, reserve, surrogate_rows);
    case ColumnType::String:
      return read_cells_as<ColumnType::String>(column, mask, reserve, surrogate_rows);
    case ColumnType::Boolean:
      return read_cells_as<ColumnType::Boolean>(column, mask, reserve, surrogate_rows);
    case ColumnType::DateTime:
      return read_cells_as<ColumnType::DateTime>(column, mask, reserve, surrogate_rows);
  }
  // Reached only for a value outside the enum.
  return ColumnData::empty(type);
}

// The hint for `name` in `column_types` (a dict), or nullptr; new reference.
PyObject* find_hint(PyObject* column_types, PyObject* key) {
  PyObject* hint = nullptr;
  // A negative result is an error. An absent key leaves hint null with no error set; a found one
  // is returned as a new reference.
  if (PyDict_GetItemRef(column_types, key, &hint) < 0) throw_error_already_set();
  return hint;
}

ColumnType decide_type(PyObject* column, const std::string& name, PyObject* name_obj,
                       const std::vector<std::string>& id_fields, PyObject* column_types) {
  // A hint, when present, decides the type outright, even for an id field. An id field hinted
  // "int" stays Int64.
  if (column_types != nullptr) {
    if (PyObject* hint_obj = find_hint(column_types, name_obj)) {
      // hold owns the reference, so it is released even when to_str or py_error throws.
      nb::object hold = nb::steal(hint_obj);
      std::string hint = to_str(hint_obj, "column_types");
      std::optional<ColumnType> t = column_type_from_hint(hint);
      if (!t) {
        py_error(PyExc_ValueError,
                 fmt::format("Unsupported column type '{}' specified for column '{}'", hint, name));
      }
      return *t;
    }
  }
  ColumnType t = determine_column_type(column, name);
  // Without a hint, an id field becomes UniqueId unless its dtype maps to String. A dtype with no
  // mapping has already raised in determine_column_type.
  if (contains(id_fields, name) && t != ColumnType::String) return ColumnType::UniqueId;
  return t;
}

// A text cell that cannot be stored as UTF-8 (lone surrogates) ends the intake with the
// interpreter's own UnicodeEncodeError, as the same text does in `update`, a condition or a
// Cypher parameter: the cell at `row` is read again and encoded, which raises it.
[[noreturn]] void raise_unencodable(PyObject* column, size_t row) {
  // The cell is read again by position. A non-str cell is converted with str() before encoding.
  nb::object key = steal_or_throw(PyLong_FromSize_t(row));
  nb::object cell = steal_or_throw(PyObject_GetItem(column, key.ptr()));
  nb::object text = PyUnicode_Check(cell.ptr()) ? cell : steal_or_throw(PyObject_Str(cell.ptr()));
  Py_ssize_t len = 0;
  // Encoding a text with lone surrogates fails here and raises the interpreter's
  // UnicodeEncodeError.
  if (PyUnicode_AsUTF8AndSize(text.ptr(), &len) == nullptr) throw_error_already_set();
  // The cell changed since it was read: say what was found then.
  py_error(PyExc_ValueError, fmt::format("row {} holds a text with lone surrogates", row));
}

}  // namespace

// ---------------------------------------------------------------------------
// Type tables

std::optional<ColumnType> column_type_from_hint(std::string_view hint) {
  // Matching ignores ASCII case but is otherwise exact. "Int64" becomes "int64" and gives Int64,
  // "ID" gives UniqueId, and "int 64" gives nullopt.
  const std::string lower = text_scan::ascii_lower(hint);
  struct Entry {
    std::string_view text;
    ColumnType type;
  };
  static constexpr Entry kHints[] = {
      {"id", ColumnType::UniqueId},        {"uniqueid", ColumnType::UniqueId},
      {"unique_id", ColumnType::UniqueId}, {"int", ColumnType::Int64},
      {"int64", ColumnType::Int64},        {"integer", ColumnType::Int64},
      {"float", ColumnType::Float64},      {"float64", ColumnType::Float64},
      {"double", ColumnType::Float64},     {"str", ColumnType::String},
      {"text", ColumnType::String},        {"string", ColumnType::String},
      {"bool", ColumnType::Boolean},       {"boolean", ColumnType::Boolean},
      {"date", ColumnType::DateTime},      {"datetime", ColumnType::DateTime},
      {"timestamp", ColumnType::DateTime},
  };
  for (const Entry& e : kHints) {
    if (e.text == lower) return e.type;
  }
  return std::nullopt;
}

// dtype texts are compared case-sensitively: "Int64" is pandas' nullable integer, "int64" numpy's,
// and both give Int64. Unlisted texts such as "uint8" or "category" give nullopt.
std::optional<ColumnType> column_type_from_dtype(std::string_view dtype) {
  static constexpr std::string_view kInts[] = {"int8", "int16", "int32", "int64",
                                               "Int8", "Int16", "Int32", "Int64"};
  static constexpr std::string_view kFloats[] = {"float32", "float64", "Float32", "Float64"};
  static constexpr std::string_view kTexts[] = {"str", "object", "string", "string[python]",
                                                "string[pyarrow]"};
  for (std::string_view t : kInts) {
    if (dtype == t) return ColumnType::Int64;
  }
  for (std::string_view t : kFloats) {
    if (dtype == t) return ColumnType::Float64;
  }
  if (dtype == "bool" || dtype == "boolean") return ColumnType::Boolean;
  // A prefix match, so "datetime64[ns]" and "datetime64[ns, UTC]" both give DateTime.
  if (dtype.size() >= 10 && dtype.substr(0, 10) == "datetime64") return ColumnType::DateTime;
  for (std::string_view t : kTexts) {
    if (dtype == t) return ColumnType::String;
  }
  return std::nullopt;
}

static std::string dtype_text(PyObject* column, std::string_view name) {
  PyObject* dtype = PyObject_GetAttrString(column, "dtype");
  if (dtype == nullptr) {
    // The attribute error is discarded so that the ValueError below replaces it.
    discard_error();
    py_error(PyExc_ValueError,
             fmt::format("Could not determine type for column '{}'. The data may not be a valid "
                         "pandas Series. If your column is named 'shape', 'index', 'columns', "
                         "'values', or 'dtype', please rename it as these conflict with pandas "
                         "DataFrame attributes.",
                         name));
  }
  nb::object hold = nb::steal(dtype);
  nb::object text = steal_or_throw(PyObject_Str(dtype));
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &len);
  if (utf8 == nullptr) throw_error_already_set();
  return std::string(utf8, static_cast<size_t>(len));
}

ColumnType determine_column_type(PyObject* column, std::string_view name) {
  std::string text = dtype_text(column, name);
  std::optional<ColumnType> t = column_type_from_dtype(text);
  // An unmapped dtype raises here, which also stops id-field promotion in decide_type.
  if (!t) {
    py_error(PyExc_ValueError,
             fmt::format("Unsupported column type '{}' for column '{}'. Supported types: "
                         "int, float, bool, datetime, string/object.",
                         text, name));
  }
  return *t;
}

// ---------------------------------------------------------------------------
// Column names and wanted columns

std::vector<std::string> column_names(PyObject* data) {
  // The frame's columns attribute is converted to a list of str; a non-str name raises through
  // to_str_list.
  nb::object columns = steal_or_throw(PyObject_GetAttrString(data, "columns"));
  return to_str_list(columns.ptr(), "columns");
}

// Three modes build the list. With a columns whitelist: its names in the given order, then missing
// required names. With required_only: just the required names. Otherwise: every column, then
// missing required names. In every mode a skipped name never appears. For example, all [a, b, c],
// required [id] and skip [b] give [a, c, id]. Required names may be absent from the frame;
// pandas_to_dataframe skips those.
std::vector<std::string> ensure_columns(const std::vector<std::string>& all_columns,
                                        const std::vector<std::string>& required, PyObject* columns,
                                        PyObject* skip_columns, bool required_only) {
  std::vector<std::string> skip;
  if (!is_absent(skip_columns)) skip = to_str_list(skip_columns, "skip_columns");
  std::optional<std::vector<std::string>> whitelist;
  if (!is_absent(columns)) whitelist = to_str_list(columns, "columns");

  std::vector<std::string> out;
  if (whitelist) {
    out = std::move(*whitelist);
    for (const std::string& r : required) {
      if (!contains(out, r) && !contains(skip, r)) out.push_back(r);
    }
    // Required names were already filtered by skip, so this removes only skipped names from the
    // whitelist itself.
    std::erase_if(out, [&](const std::string& n) { return contains(skip, n); });
  } else if (required_only) {
    for (const std::string& r : required) {
      if (!contains(skip, r) && !contains(out, r)) out.push_back(r);
    }
  } else {
    for (const std::string& n : all_columns) {
      if (!contains(skip, n)) out.push_back(n);
    }
    for (const std::string& r : required) {
      if (!contains(out, r) && !contains(skip, r)) out.push_back(r);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The intake

values::DataFrame pandas_to_dataframe(PyObject* data, const std::vector<std::string>& id_fields,
                                      const std::vector<std::string>& wanted,
                                      PyObject* column_types) {
  // An absent column_types is passed on as nullptr, which decide_type reads as "no hints".
  if (is_absent(column_types)) {
    column_types = nullptr;
  } else if (!PyDict_Check(column_types)) {
    cast_error(column_types, "column_types", "dict");
  }

  // reset_index(drop=True): cells are then read by position.
  nb::object reset_index = steal_or_throw(PyObject_GetAttrString(data, "reset_index"));
  nb::object kwargs = steal_or_throw(PyDict_New());
  if (PyDict_SetItemString(kwargs.ptr(), "drop", Py_True) < 0) throw_error_already_set();
  nb::object empty_args = steal_or_throw(PyTuple_New(0));
  nb::object frame =
      steal_or_throw(PyObject_Call(reset_index.ptr(), empty_args.ptr(), kwargs.ptr()));

  const std::vector<std::string> names = column_names(frame.ptr());
  // name_set holds views into names, which stays alive for the whole loop.
  absl::flat_hash_set<std::string_view> name_set;
  util::reserve_safely(name_set, names.size());
  name_set.insert(names.begin(), names.end());
  // The bulk reader is considered only when the frame's type is exactly the one it accepts.
  const bool bulk_frame = intake_bulk::is_exact_frame(frame.ptr());

  values::DataFrame table;
  for (const std::string& name : wanted) {
    // A wanted name that the frame does not have is skipped without error.
    if (!name_set.contains(name)) continue;
    nb::object key = steal_or_throw(
        PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    PyObject* column_ptr = PyObject_GetItem(frame.ptr(), key.ptr());
    if (column_ptr == nullptr) {
      // The failure text carries the original exception's type and message.
      py_error(PyExc_ValueError,
               fmt::format("Failed to access column '{}': {}. If using a reserved name "
                           "like 'shape', 'index', or 'columns', please rename your column.",
                           name, take_error_text()));
    }
    nb::object column = nb::steal(column_ptr);
    const ColumnType type = decide_type(column.ptr(), name, key.ptr(), id_fields, column_types);

    std::optional<ColumnData> cells;
    std::vector<size_t> surrogate_rows;
    // Clears a flag left over from an earlier conversion so that it cannot be counted against this
    // column.
    type_conversions::take_lone_surrogate();
    // The bulk reader may decline by returning nothing. The per-cell path then starts over with an
    // emptied surrogate list, so rows from the two readers never mix.
    if (bulk_frame && intake_bulk::is_exact_series(column.ptr())) {
      cells = intake_bulk::read_series(column.ptr(), type, dtype_text(column.ptr(), name),
                                       &surrogate_rows);
    }
    if (!cells) {
      surrogate_rows.clear();
      cells = read_column_cells(column.ptr(), type, &surrogate_rows);
    }
    // Only the first affected row is reported.
    if (!surrogate_rows.empty()) raise_unencodable(column.ptr(), surrogate_rows.front());
    util::Status added = table.add_column(name, type, std::move(*cells));
    // add_column fails for a name already added. This happens when a whitelist lists the same name
    // twice, which gives an engine error.
    if (!added.ok()) raise_engine_error(added.error());
  }
  return table;
}

}  // namespace mavel::py_in
