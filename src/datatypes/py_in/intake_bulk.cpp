#include "datatypes/py_in/intake_bulk.h"

#include <fmt/format.h>
#include <nanobind/nanobind.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "datatypes/py_in/py_args.h"
#include "datatypes/py_in/py_in.h"
#include "datatypes/py_in/type_conversions.h"
#include "util/cancel.h"

namespace mavel::py_in::intake_bulk {

namespace nb = nanobind;
namespace tc = type_conversions;
using values::ColumnData;
using values::ColumnType;

namespace {

// ---------------------------------------------------------------------------
// Python access without exceptions: every helper returns an empty object or
// false when the interpreter fails, with the error cleared. The bulk road
// then gives up on the column and the per-cell road reads it instead, so a
// failure surfaces (or not) exactly as the documented reading would have it.
// Only a fatal error (KeyboardInterrupt, SystemExit, MemoryError) is not
// cleared: it ends the call at once (py_in::discard_error).

nb::object checked(PyObject* obj) {
  if (obj == nullptr) py_in::discard_error();
  return nb::steal(obj);
}

nb::object pandas_attr(const char* name) {
  nb::object pd_name = checked(PyUnicode_FromString("pandas"));
  if (!pd_name.is_valid()) return {};
  nb::object pandas = checked(PyImport_GetModule(pd_name.ptr()));
  if (!pandas.is_valid()) return {};
  return checked(PyObject_GetAttrString(pandas.ptr(), name));
}

nb::object call0(PyObject* obj, const char* method) {
  return checked(PyObject_CallMethod(obj, method, nullptr));
}

// obj.method(**kwargs) with keyword arguments only.
nb::object call_kw(PyObject* obj, const char* method,
                   std::initializer_list<std::pair<const char*, PyObject*>> kwargs) {
  nb::object fn = checked(PyObject_GetAttrString(obj, method));
  if (!fn.is_valid()) return {};
  nb::object kw = checked(PyDict_New());
  nb::object args = checked(PyTuple_New(0));
  if (!kw.is_valid() || !args.is_valid()) return {};
  for (const auto& [key, value] : kwargs) {
    if (value == nullptr || PyDict_SetItemString(kw.ptr(), key, value) < 0) {
      py_in::discard_error();
      return {};
    }
  }
  return checked(PyObject_Call(fn.ptr(), args.ptr(), kw.ptr()));
}

nb::object text_object(const char* s) { return checked(PyUnicode_FromString(s)); }

// A one-dimensional buffer of fixed-size elements (a numpy array, an Arrow
// buffer). Elements are read through the strides, so views work too.
class BufferView {
 public:
  BufferView() = default;
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  ~BufferView() {
    if (held_) PyBuffer_Release(&view_);
  }

  // Takes the buffer of `obj`; `format` is the element kind wanted ("q" for
  // 64-bit integers, "d" for doubles, "?" for bools, nullptr for raw bytes).
  bool take(PyObject* obj, const char* format) {
    const int flags = format != nullptr ? (PyBUF_FORMAT | PyBUF_STRIDES) : PyBUF_SIMPLE;
    if (PyObject_GetBuffer(obj, &view_, flags) < 0) {
      py_in::discard_error();
      return false;
    }
    held_ = true;
    if (format == nullptr) {
      stride_ = 1;
      size_ = static_cast<size_t>(view_.len);
      return true;
    }
    if (view_.ndim != 1 || view_.shape == nullptr || !format_is(format)) return false;
    size_ = static_cast<size_t>(view_.shape[0]);
    stride_ = view_.strides != nullptr ? view_.strides[0] : view_.itemsize;
    return true;
  }

  size_t size() const { return size_; }
  const char* bytes() const { return static_cast<const char*>(view_.buf); }

  template <typename T>
  T at(size_t i) const {
    T v;
    std::memcpy(&v, bytes() + static_cast<Py_ssize_t>(i) * stride_, sizeof v);
    return v;
  }

 private:
  bool format_is(const char* wanted) const {
    if (view_.format == nullptr) return false;
    std::string_view f(view_.format);
    if (!f.empty() && (f.front() == '<' || f.front() == '=' || f.front() == '@')) {
      f.remove_prefix(1);
    }
    std::string_view w(wanted);
    if (w == "q") return view_.itemsize == 8 && (f == "q" || f == "l");
    if (w == "d") return view_.itemsize == 8 && f == "d";
    if (w == "?") return view_.itemsize == 1 && f == "?";
    return false;
  }

  Py_buffer view_{};
  bool held_ = false;
  size_t size_ = 0;
  Py_ssize_t stride_ = 0;
};

// The null cells of a column: the isna() mask as a numpy bool array, or a
// mask worked out here when every cell is of a kind whose isna() answer is
// certain (see take_from_items).
struct NullMask {
  nb::object array;
  BufferView view;
  std::vector<uint8_t> own;
  bool owned = false;

  bool take(PyObject* series, size_t rows) {
    nb::object isna = call0(series, "isna");
    if (!isna.is_valid()) return false;
    array = call0(isna.ptr(), "to_numpy");
    return array.is_valid() && view.take(array.ptr(), "?") && view.size() == rows;
  }

  // isna() of an object column costs more than reading it; for the common
  // cells its answer is known: a str, an int, a bool or a finite float is
  // not null, None, a float NaN and pandas.NA are. Any other cell (NaT,
  // Decimal, infinities, arbitrary objects) leaves the answer to isna().
  bool take_from_items(PyObject* const* items, size_t rows, PyObject* pandas_na) {
    own.assign(rows, 0);
    for (size_t i = 0; i < rows; ++i) {
      PyObject* x = items[i];
      if (PyUnicode_CheckExact(x) || PyLong_CheckExact(x) || PyBool_Check(x)) continue;
      if (x == Py_None || (pandas_na != nullptr && x == pandas_na)) {
        own[i] = 1;
        continue;
      }
      if (PyFloat_CheckExact(x)) {
        const double v = PyFloat_AS_DOUBLE(x);
        if (std::isnan(v)) {
          own[i] = 1;
          continue;
        }
        if (std::isfinite(v)) continue;
      }
      own.clear();
      return false;
    }
    owned = true;
    return true;
  }

  bool at(size_t i) const { return owned ? own[i] != 0 : view.at<uint8_t>(i) != 0; }
};

template <ColumnType kType>
using CellList = std::variant_alternative_t<static_cast<size_t>(kType), ColumnData::Cells>;

// Fills a column of `rows` cells; `cell(i)` gives the optional value of
// row i (empty for a null row).
template <ColumnType kType, typename CellFn>
ColumnData fill(size_t rows, CellFn&& cell) {
  ColumnData data = ColumnData::empty(kType);
  auto& cells = std::get<static_cast<size_t>(kType)>(data.cells);
  cells.reserve(rows);
  // Ctrl-C ends the intake with the pending KeyboardInterrupt; the graph is
  // not touched before the table is whole.
  util::CancelPoll poll;
  for (size_t i = 0; i < rows; ++i) {
    if (poll.tick()) throw_error_already_set();
    cells.push_back(cell(i));
  }
  return data;
}

std::string int_text(int64_t v) { return fmt::format("{}", v); }

// ---------------------------------------------------------------------------
// Numeric sources: values read from a numpy buffer convert as the numpy
// scalar the per-cell road would read (an integer, or a float).

// Integers (numpy int8..int64, or a nullable Int column with `mask`).
std::optional<ColumnData> from_ints(const BufferView& v, const NullMask* mask, ColumnType type) {
  const size_t n = v.size();
  auto null = [&](size_t i) { return mask != nullptr && mask->at(i); };
  switch (type) {
    case ColumnType::UniqueId:
      return fill<ColumnType::UniqueId>(n, [&](size_t i) -> std::optional<uint32_t> {
        return null(i) ? std::nullopt : tc::u32_from_int(v.at<int64_t>(i));
      });
    case ColumnType::Int64:
      return fill<ColumnType::Int64>(n, [&](size_t i) -> std::optional<int64_t> {
        if (null(i)) return std::nullopt;
        return v.at<int64_t>(i);
      });
    case ColumnType::Float64:
      return fill<ColumnType::Float64>(n, [&](size_t i) -> std::optional<double> {
        if (null(i)) return std::nullopt;
        return static_cast<double>(v.at<int64_t>(i));
      });
    case ColumnType::String:
      return fill<ColumnType::String>(n, [&](size_t i) -> std::optional<std::string> {
        if (null(i)) return std::nullopt;
        return int_text(v.at<int64_t>(i));
      });
    case ColumnType::Boolean:
      return fill<ColumnType::Boolean>(n, [&](size_t i) -> std::optional<bool> {
        if (null(i)) return std::nullopt;
        const int64_t x = v.at<int64_t>(i);
        if (x == 0 || x == 1) return x == 1;
        return std::nullopt;
      });
    case ColumnType::DateTime:
      return fill<ColumnType::DateTime>(n, [](size_t) { return std::optional<values::Date>(); });
  }
  return std::nullopt;
}

// Floats (numpy float32/float64, or a nullable Float column with `mask`).
// `text_exact` is false for 32-bit sources, whose str() has its own digits.
std::optional<ColumnData> from_floats(const BufferView& v, const NullMask* mask, ColumnType type,
                                      bool text_exact) {
  const size_t n = v.size();
  // isna() of a numpy float column is exactly its NaNs.
  auto value = [&](size_t i) -> std::optional<double> {
    const double x = v.at<double>(i);
    if (mask != nullptr ? mask->at(i) : std::isnan(x)) return std::nullopt;
    return x;
  };
  switch (type) {
    case ColumnType::UniqueId:
      return fill<ColumnType::UniqueId>(n, [&](size_t i) -> std::optional<uint32_t> {
        auto x = value(i);
        return x ? tc::u32_from_float(*x) : std::nullopt;
      });
    case ColumnType::Int64:
      return fill<ColumnType::Int64>(n, [&](size_t i) -> std::optional<int64_t> {
        auto x = value(i);
        return x ? tc::i64_from_float(*x) : std::nullopt;
      });
    case ColumnType::Float64:
      return fill<ColumnType::Float64>(n, [&](size_t i) -> std::optional<double> {
        auto x = value(i);
        return x ? tc::f64_from_float(*x) : std::nullopt;
      });
    case ColumnType::String:
      if (!text_exact) return std::nullopt;
      return fill<ColumnType::String>(n, [&](size_t i) -> std::optional<std::string> {
        auto x = value(i);
        if (!x) return std::nullopt;
        return values::float_repr_text(*x);
      });
    case ColumnType::Boolean:
      if (!text_exact) return std::nullopt;
      return fill<ColumnType::Boolean>(n, [&](size_t i) -> std::optional<bool> {
        auto x = value(i);
        return x ? tc::bool_from_text(values::float_repr_text(*x)) : std::nullopt;
      });
    case ColumnType::DateTime:
      return fill<ColumnType::DateTime>(n, [](size_t) { return std::optional<values::Date>(); });
  }
  return std::nullopt;
}

std::optional<ColumnData> from_bools(const BufferView& v, const NullMask* mask) {
  return fill<ColumnType::Boolean>(v.size(), [&](size_t i) -> std::optional<bool> {
    if (mask != nullptr && mask->at(i)) return std::nullopt;
    return v.at<uint8_t>(i) != 0;
  });
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Naive datetime64 values (epoch counts in `per_day` units per day); NaT is
// null. A date outside the calendar range of the store gives up (the
// per-cell road decides what such a stamp does).
std::optional<ColumnData> from_datetimes(const BufferView& v, int64_t per_day) {
  static const int32_t kMinDays = [] {
    values::Date d;
    values::Date::from_ymd(-32767, 1, 1, &d);
    return d.days;
  }();
  static const int32_t kMaxDays = [] {
    values::Date d;
    values::Date::from_ymd(32767, 12, 31, &d);
    return d.days;
  }();
  constexpr int64_t kNaT = std::numeric_limits<int64_t>::min();
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    const int64_t x = v.at<int64_t>(i);
    if (x == kNaT) continue;
    const int64_t days = floor_div(x, per_day);
    if (days < kMinDays || days > kMaxDays) return std::nullopt;
  }
  return fill<ColumnType::DateTime>(n, [&](size_t i) -> std::optional<values::Date> {
    const int64_t x = v.at<int64_t>(i);
    if (x == kNaT) return std::nullopt;
    return values::Date{static_cast<int32_t>(floor_div(x, per_day))};
  });
}

// ---------------------------------------------------------------------------
// Text sources: the same text rules as for a str cell.

template <typename TextAt>
std::optional<ColumnData> from_texts(size_t n, ColumnType type, TextAt&& text_at) {
  switch (type) {
    case ColumnType::UniqueId:
      return fill<ColumnType::UniqueId>(n, [&](size_t i) -> std::optional<uint32_t> {
        auto t = text_at(i);
        return t ? tc::u32_from_text(*t) : std::nullopt;
      });
    case ColumnType::Int64:
      return fill<ColumnType::Int64>(n, [&](size_t i) -> std::optional<int64_t> {
        auto t = text_at(i);
        return t ? tc::i64_from_text(*t) : std::nullopt;
      });
    case ColumnType::Float64:
      return fill<ColumnType::Float64>(n, [&](size_t i) -> std::optional<double> {
        auto t = text_at(i);
        return t ? tc::f64_from_text(*t) : std::nullopt;
      });
    case ColumnType::String:
      return fill<ColumnType::String>(n, [&](size_t i) -> std::optional<std::string> {
        auto t = text_at(i);
        if (!t) return std::nullopt;
        return std::string(*t);
      });
    case ColumnType::Boolean:
      return fill<ColumnType::Boolean>(n, [&](size_t i) -> std::optional<bool> {
        auto t = text_at(i);
        return t ? tc::bool_from_text(*t) : std::nullopt;
      });
    case ColumnType::DateTime:
      return fill<ColumnType::DateTime>(n, [&](size_t i) -> std::optional<values::Date> {
        auto t = text_at(i);
        return t ? tc::date_from_text(*t) : std::nullopt;
      });
  }
  return std::nullopt;
}

// One Arrow string chunk: validity bitmap, offsets and character data.
struct ArrowChunk {
  nb::object chunk;
  BufferView validity, offsets, data;
  bool has_validity = false;
  bool large = false;
  size_t offset = 0;
  size_t length = 0;

  size_t start(size_t i) const {
    return large ? static_cast<size_t>(offsets_at<int64_t>(i))
                 : static_cast<size_t>(offsets_at<int32_t>(i));
  }
  bool valid(size_t i) const {
    if (!has_validity) return true;
    const size_t bit = offset + i;
    return (static_cast<uint8_t>(validity.bytes()[bit / 8]) >> (bit % 8)) & 1;
  }
  std::string_view text(size_t i) const {
    const size_t a = start(offset + i), b = start(offset + i + 1);
    return std::string_view(data.bytes() + a, b - a);
  }

 private:
  template <typename T>
  T offsets_at(size_t i) const {
    T v;
    std::memcpy(&v, offsets.bytes() + i * sizeof(T), sizeof v);
    return v;
  }
};

// Opens one chunk and checks that its offsets stay inside its buffers and
// that its texts are UTF-8; false gives up on the column.
bool open_chunk(PyObject* chunk, ArrowChunk* out) {
  out->chunk = nb::borrow(chunk);
  nb::object type = checked(PyObject_GetAttrString(chunk, "type"));
  nb::object type_text = type.is_valid() ? checked(PyObject_Str(type.ptr())) : nb::object();
  if (!type_text.is_valid()) return false;
  const char* t = PyUnicode_AsUTF8(type_text.ptr());
  if (t == nullptr) {
    py_in::discard_error();
    return false;
  }
  const std::string_view kind(t);
  if (kind != "string" && kind != "large_string") return false;
  out->large = kind == "large_string";

  nb::object offset = checked(PyObject_GetAttrString(chunk, "offset"));
  const Py_ssize_t length = PyObject_Size(chunk);
  if (!offset.is_valid() || length < 0) {
    py_in::discard_error();
    return false;
  }
  const Py_ssize_t off = PyLong_AsSsize_t(offset.ptr());
  if (off < 0) {
    py_in::discard_error();
    return false;
  }
  out->offset = static_cast<size_t>(off);
  out->length = static_cast<size_t>(length);

  nb::object buffers = call0(chunk, "buffers");
  if (!buffers.is_valid() || !PyList_Check(buffers.ptr()) || PyList_GET_SIZE(buffers.ptr()) != 3) {
    return false;
  }
  PyObject* validity = PyList_GET_ITEM(buffers.ptr(), 0);
  const size_t end = out->offset + out->length;
  const size_t width = out->large ? 8 : 4;
  if (validity != Py_None) {
    if (!out->validity.take(validity, nullptr) || out->validity.size() * 8 < end) return false;
    out->has_validity = true;
  }
  if (!out->offsets.take(PyList_GET_ITEM(buffers.ptr(), 1), nullptr) ||
      out->offsets.size() < (end + 1) * width) {
    return false;
  }
  PyObject* data = PyList_GET_ITEM(buffers.ptr(), 2);
  if (data != Py_None && !out->data.take(data, nullptr)) return false;
  const size_t data_size = data != Py_None ? out->data.size() : 0;
  // Offsets of the visible rows must rise and stay inside the data.
  size_t prev = out->start(out->offset);
  for (size_t i = out->offset + 1; i <= end; ++i) {
    const size_t cur = out->start(i);
    if (cur < prev || cur > data_size) return false;
    prev = cur;
  }
  if (prev > data_size || out->start(out->offset) > data_size) return false;
  for (size_t i = 0; i < out->length; ++i) {
    if (out->valid(i) && !values::is_valid_utf8(out->text(i))) return false;
  }
  return true;
}

// Arrow-backed string columns: texts straight from the Arrow buffers, no
// Python object per cell.
std::optional<ColumnData> read_arrow_strings(PyObject* series, ColumnType type, size_t rows) {
  nb::object array = checked(PyObject_GetAttrString(series, "array"));
  if (!array.is_valid()) return std::nullopt;
  nb::object chunked = call0(array.ptr(), "__arrow_array__");
  if (!chunked.is_valid()) return std::nullopt;
  nb::object chunk_list = checked(PyObject_GetAttrString(chunked.ptr(), "chunks"));
  if (!chunk_list.is_valid() || !PyList_Check(chunk_list.ptr())) return std::nullopt;

  const Py_ssize_t n_chunks = PyList_GET_SIZE(chunk_list.ptr());
  std::vector<ArrowChunk> chunks(static_cast<size_t>(n_chunks));
  // Row i lives in chunk row_chunk[i] at position row_pos[i]; chunks are
  // walked in order, so keep a running cursor instead of per-row tables.
  size_t total = 0;
  for (Py_ssize_t c = 0; c < n_chunks; ++c) {
    if (!open_chunk(PyList_GET_ITEM(chunk_list.ptr(), c), &chunks[static_cast<size_t>(c)])) {
      return std::nullopt;
    }
    total += chunks[static_cast<size_t>(c)].length;
  }
  if (total != rows) return std::nullopt;

  size_t chunk = 0, base = 0;
  auto text_at = [&](size_t i) -> std::optional<std::string_view> {
    while (chunk < chunks.size() && i >= base + chunks[chunk].length) {
      base += chunks[chunk].length;
      ++chunk;
    }
    const ArrowChunk& c = chunks[chunk];
    // isna() of an Arrow-backed string column is its validity bitmap.
    if (!c.valid(i - base)) return std::nullopt;
    return c.text(i - base);
  };
  return from_texts(rows, type, text_at);
}

// Object and Python-string columns: one tolist(), then each element through
// the same conversion the per-cell road applies to an item it reads. Texts
// that do not encode (lone surrogates) leave their row in `surrogate_rows`.
std::optional<ColumnData> read_object_list(PyObject* series, ColumnType type, size_t rows,
                                           std::vector<size_t>* surrogate_rows) {
  nb::object list = call0(series, "tolist");
  if (!list.is_valid() || !PyList_CheckExact(list.ptr()) ||
      static_cast<size_t>(PyList_GET_SIZE(list.ptr())) != rows) {
    return std::nullopt;
  }
  // Conversions run Python code (__str__, __float__, __index__) that can
  // reach any list through the garbage collector's referrers and empty it; a
  // tuple cannot be changed, so its items stay alive and in place.
  nb::object items = checked(PyList_AsTuple(list.ptr()));
  list.reset();
  if (!items.is_valid()) return std::nullopt;
  PyObject* const* cells = reinterpret_cast<PyTupleObject*>(items.ptr())->ob_item;
  NullMask mask;
  nb::object pandas_na = pandas_attr("NA");
  if (!mask.take_from_items(cells, rows, pandas_na.ptr()) && !mask.take(series, rows)) {
    return std::nullopt;
  }
  auto item = [&](size_t i) -> PyObject* { return mask.at(i) ? nullptr : cells[i]; };
  // Converts every present cell with `convert` and notes unencodable texts.
  auto column = [&]<ColumnType kType>(auto convert) {
    return fill<kType>(rows, [&](size_t i) {
      PyObject* x = item(i);
      if (x == nullptr) return decltype(convert(x))();
      auto cell = convert(x);
      if (tc::take_lone_surrogate() && surrogate_rows != nullptr) surrogate_rows->push_back(i);
      return cell;
    });
  };
  switch (type) {
    case ColumnType::UniqueId:
      return column.template operator()<ColumnType::UniqueId>(tc::to_u32);
    case ColumnType::Int64:
      return column.template operator()<ColumnType::Int64>(tc::to_i64);
    case ColumnType::Float64:
      return column.template operator()<ColumnType::Float64>(tc::to_f64);
    case ColumnType::String:
      return column.template operator()<ColumnType::String>(tc::to_text);
    case ColumnType::Boolean:
      return column.template operator()<ColumnType::Boolean>(tc::to_bool);
    case ColumnType::DateTime:
      return column.template operator()<ColumnType::DateTime>(tc::to_datetime);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Dispatch by dtype

enum class Source : uint8_t {
  NumpyInt,
  NullableInt,
  NumpyFloat64,
  NumpyFloat32,
  NullableFloat64,
  NullableFloat32,
  NumpyBool,
  NullableBool,
  Datetime,
  ZonedDatetime,
  Text,
  Object,
  None,
};

Source source_of(std::string_view dtype) {
  if (dtype == "int8" || dtype == "int16" || dtype == "int32" || dtype == "int64") {
    return Source::NumpyInt;
  }
  if (dtype == "Int8" || dtype == "Int16" || dtype == "Int32" || dtype == "Int64") {
    return Source::NullableInt;
  }
  if (dtype == "float64") return Source::NumpyFloat64;
  if (dtype == "float32") return Source::NumpyFloat32;
  if (dtype == "Float64") return Source::NullableFloat64;
  if (dtype == "Float32") return Source::NullableFloat32;
  if (dtype == "bool") return Source::NumpyBool;
  if (dtype == "boolean") return Source::NullableBool;
  if (dtype.starts_with("datetime64[")) {
    return dtype.find(',') == std::string_view::npos ? Source::Datetime : Source::ZonedDatetime;
  }
  if (dtype == "str" || dtype == "string" || dtype == "string[python]" ||
      dtype == "string[pyarrow]") {
    return Source::Text;
  }
  if (dtype == "object") return Source::Object;
  return Source::None;
}

// Units per day of a naive datetime64 dtype text, or 0.
int64_t units_per_day(std::string_view dtype) {
  if (dtype == "datetime64[ns]") return 86'400'000'000'000;
  if (dtype == "datetime64[us]") return 86'400'000'000;
  if (dtype == "datetime64[ms]") return 86'400'000;
  if (dtype == "datetime64[s]") return 86'400;
  return 0;
}

// The numbers of a numeric column as a numpy array of `np_dtype`, nulls
// replaced by `na_value` (a nullable column's mask says which they were).
nb::object numbers(PyObject* series, const char* np_dtype, PyObject* na_value) {
  nb::object dtype = text_object(np_dtype);
  if (!dtype.is_valid()) return {};
  if (na_value == nullptr) return call_kw(series, "to_numpy", {{"dtype", dtype.ptr()}});
  return call_kw(series, "to_numpy", {{"dtype", dtype.ptr()}, {"na_value", na_value}});
}

bool is_arrow_backed(PyObject* series) {
  nb::object dtype = checked(PyObject_GetAttrString(series, "dtype"));
  if (!dtype.is_valid()) return false;
  nb::object storage = checked(PyObject_GetAttrString(dtype.ptr(), "storage"));
  if (!storage.is_valid() || !PyUnicode_Check(storage.ptr())) return false;
  return PyUnicode_CompareWithASCIIString(storage.ptr(), "pyarrow") == 0;
}

std::optional<ColumnData> read_numeric(PyObject* series, ColumnType type, Source source,
                                       size_t rows) {
  const bool nullable = source == Source::NullableInt || source == Source::NullableFloat64 ||
                        source == Source::NullableFloat32 || source == Source::NullableBool;
  NullMask mask;
  if (nullable && !mask.take(series, rows)) return std::nullopt;
  const NullMask* m = nullable ? &mask : nullptr;
  BufferView view;
  nb::object arr;
  switch (source) {
    case Source::NumpyInt:
    case Source::NullableInt: {
      nb::object zero = checked(PyLong_FromLong(0));
      arr = numbers(series, "int64", nullable ? zero.ptr() : nullptr);
      if (!arr.is_valid() || !view.take(arr.ptr(), "q") || view.size() != rows) break;
      return from_ints(view, m, type);
    }
    case Source::NumpyFloat64:
    case Source::NumpyFloat32:
    case Source::NullableFloat64:
    case Source::NullableFloat32: {
      nb::object nan = checked(PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN()));
      arr = numbers(series, "float64", nullable ? nan.ptr() : nullptr);
      if (!arr.is_valid() || !view.take(arr.ptr(), "d") || view.size() != rows) break;
      const bool text_exact = source == Source::NumpyFloat64 || source == Source::NullableFloat64;
      return from_floats(view, m, type, text_exact);
    }
    case Source::NumpyBool:
    case Source::NullableBool: {
      if (type != ColumnType::Boolean) break;
      arr = numbers(series, "bool", nullable ? Py_False : nullptr);
      if (!arr.is_valid() || !view.take(arr.ptr(), "?") || view.size() != rows) break;
      return from_bools(view, m);
    }
    default:
      break;
  }
  return std::nullopt;
}

std::optional<ColumnData> read_datetimes(PyObject* series, ColumnType type, std::string_view dtype,
                                         size_t rows) {
  const int64_t per_day = units_per_day(dtype);
  if (type != ColumnType::DateTime || per_day == 0) return std::nullopt;
  nb::object arr = call0(series, "to_numpy");
  if (!arr.is_valid()) return std::nullopt;
  nb::object as_int = call_kw(arr.ptr(), "view", {{"dtype", text_object("int64").ptr()}});
  BufferView view;
  if (!as_int.is_valid() || !view.take(as_int.ptr(), "q") || view.size() != rows) {
    return std::nullopt;
  }
  return from_datetimes(view, per_day);
}

// Zone-aware stamps give the date of their local wall time, which is what
// dropping the zone (dt.tz_localize(None)) keeps.
std::optional<ColumnData> read_zoned_datetimes(PyObject* series, ColumnType type, size_t rows) {
  if (type != ColumnType::DateTime) return std::nullopt;
  nb::object accessor = checked(PyObject_GetAttrString(series, "dt"));
  if (!accessor.is_valid()) return std::nullopt;
  nb::object naive = checked(PyObject_CallMethod(accessor.ptr(), "tz_localize", "O", Py_None));
  if (!naive.is_valid()) return std::nullopt;
  nb::object dtype = checked(PyObject_GetAttrString(naive.ptr(), "dtype"));
  nb::object text = dtype.is_valid() ? checked(PyObject_Str(dtype.ptr())) : nb::object();
  const char* utf8 = text.is_valid() ? PyUnicode_AsUTF8(text.ptr()) : nullptr;
  if (utf8 == nullptr) {
    py_in::discard_error();
    return std::nullopt;
  }
  return read_datetimes(naive.ptr(), type, utf8, rows);
}

}  // namespace

bool is_exact_frame(PyObject* frame) {
  nb::object cls = pandas_attr("DataFrame");
  return cls.is_valid() && reinterpret_cast<PyObject*>(Py_TYPE(frame)) == cls.ptr();
}

bool is_exact_series(PyObject* column) {
  nb::object cls = pandas_attr("Series");
  return cls.is_valid() && reinterpret_cast<PyObject*>(Py_TYPE(column)) == cls.ptr();
}

std::optional<ColumnData> read_series(PyObject* series, ColumnType type, std::string_view dtype,
                                      std::vector<size_t>* surrogate_rows) {
  const Source source = source_of(dtype);
  if (source == Source::None) return std::nullopt;
  const Py_ssize_t length = PyObject_Size(series);
  if (length < 0) {
    py_in::discard_error();
    return std::nullopt;
  }
  const size_t rows = static_cast<size_t>(length);
  switch (source) {
    case Source::Datetime:
      return read_datetimes(series, type, dtype, rows);
    case Source::ZonedDatetime:
      return read_zoned_datetimes(series, type, rows);
    case Source::Text:
    case Source::Object:
      if (source == Source::Text && is_arrow_backed(series)) {
        if (auto cells = read_arrow_strings(series, type, rows)) return cells;
      }
      return read_object_list(series, type, rows, surrogate_rows);
    default:
      return read_numeric(series, type, source, rows);
  }
}

}  // namespace mavel::py_in::intake_bulk
