// Condition dicts and sort specifications from Python objects.
//
// Python code may run while these readers convert operands (__index__,
// __float__), so lists and dict items are first copied into tuples the
// reader owns; a callback that changes the caller's dict or list cannot make
// the reader walk freed or shifted storage.

#include "datatypes/py_in/conditions.h"

#include <fmt/format.h>

#include "datatypes/py_in/py_args.h"
#include "datatypes/py_in/py_in.h"

namespace mavel::py_in {
namespace {

namespace nb = nanobind;
using values::FilterCondition;
using values::Value;

// A tuple holding the list's current elements (new reference owned by nb).
nb::tuple snapshot_list(PyObject* list) {
  // PyList_AsTuple copies the element references into a new tuple. A null result means a Python
  // error is set, which is rethrown.
  PyObject* t = PyList_AsTuple(list);
  if (t == nullptr) throw_error_already_set();
  return nb::steal<nb::tuple>(t);
}

// Converts each element of the snapshot in order, keeping duplicates. The first element that fails
// to convert raises, and no partial list escapes.
std::vector<Value> convert_elements(PyObject* list, std::string_view field) {
  nb::tuple items = snapshot_list(list);
  std::vector<Value> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    out.push_back(condition_operand(items[i].ptr(), field));
  }
  return out;
}

FilterCondition parse_between(PyObject* operand, std::string_view field) {
  // The list check comes before the size check, so a tuple (1, 2) fails with the first message.
  // For [1] or [1, 2, 3] the snapshot size is not 2 and the second message is raised.
  if (!PyList_Check(operand)) {
    py_error(PyExc_ValueError, "'between' operator requires a list of [min, max] values");
  }
  nb::tuple items = snapshot_list(operand);
  if (items.size() != 2) {
    py_error(PyExc_ValueError, "'between' operator requires a list of exactly 2 values [min, max]");
  }
  // The lower bound is converted before the upper, so an error in both reports the lower one.
  Value low = condition_operand(items[0].ptr(), field);
  Value high = condition_operand(items[1].ptr(), field);
  return FilterCondition::between(std::move(low), std::move(high));
}

// Matches a tuple (or tuple subclass) of exactly two items: a str, then a bool. An int 0 or 1 in
// the second slot does not qualify.
bool is_str_bool_pair(PyObject* obj) {
  return PyTuple_Check(obj) && PyTuple_GET_SIZE(obj) == 2 &&
         PyUnicode_Check(PyTuple_GET_ITEM(obj, 0)) && PyBool_Check(PyTuple_GET_ITEM(obj, 1));
}

std::pair<std::string, bool> read_pair(PyObject* tuple, std::string_view name) {
  // The second item is known to be a bool, so comparing it with Py_True by identity gives its
  // value.
  return {to_str(PyTuple_GET_ITEM(tuple, 0), name), PyTuple_GET_ITEM(tuple, 1) == Py_True};
}

// A bare str sorts ascending. A (str, bool) tuple is read as is. A two-element list has its second
// item converted by to_bool. Anything else, including a tuple that is not (str, bool), is an
// "Invalid sort specification".
std::pair<std::string, bool> read_list_element(PyObject* item, std::string_view name) {
  if (PyUnicode_Check(item)) return {to_str(item, name), true};
  if (is_str_bool_pair(item)) return read_pair(item, name);
  if (PyList_Check(item)) {
    nb::tuple parts = snapshot_list(item);
    if (parts.size() != 2) {
      py_error(PyExc_ValueError, "List specification must have exactly 2 elements");
    }
    std::string field = to_str(parts[0].ptr(), name);
    return {std::move(field), to_bool(parts[1].ptr(), name)};
  }
  py_error(PyExc_ValueError, "Invalid sort specification");
}

}  // namespace

Value condition_operand(PyObject* obj, std::string_view field) {
  // None is checked first because a Null result from the general conversion below means an
  // unsupported type.
  if (obj == Py_None) return Value::null();
  Value v = py_value_to_value_or_raise(obj);
  // A Null here comes from a value that is not None, so its type is one the conversion does not
  // support.
  if (v.is_null()) {
    py_error(PyExc_TypeError, fmt::format("Unsupported value in condition for '{}': '{}' object",
                                          field, type_name(obj)));
  }
  return v;
}

FilterCondition parse_in_condition(PyObject* operand, std::string_view field) {
  // Only lists (and list subclasses) are accepted; a tuple or set raises here.
  if (!PyList_Check(operand)) {
    py_error(PyExc_ValueError, "'in' operator requires a list value");
  }
  return FilterCondition::in(convert_elements(operand, field));
}

FilterCondition parse_operator_condition(std::string_view op, PyObject* operand,
                                         std::string_view field) {
  using K = FilterCondition::Kind;
  if (op == "==") {
    // "==" with a list operand means membership, so {"==": [1, 2]} gives the same In condition as
    // {"in": [1, 2]}.
    if (PyList_Check(operand)) return parse_in_condition(operand, field);
    return FilterCondition::equals(condition_operand(operand, field));
  }
  if (op == "in") return parse_in_condition(operand, field);
  if (op == "between") return parse_between(operand, field);
  // The null tests ignore their operand entirely.
  if (op == "is_null") return FilterCondition::is_null();
  if (op == "is_not_null") return FilterCondition::is_not_null();
  // The remaining single-operand operators are matched by exact text, with a linear scan. For
  // example ">=" gives GreaterThanEquals, while "=>" falls through to the error.
  static constexpr std::pair<std::string_view, K> kUnary[] = {
      {"!=", K::NotEquals},           {">", K::GreaterThan},
      {">=", K::GreaterThanEquals},   {"<", K::LessThan},
      {"<=", K::LessThanEquals},      {"contains", K::Contains},
      {"starts_with", K::StartsWith}, {"ends_with", K::EndsWith},
  };
  for (const auto& [text, kind] : kUnary) {
    if (op == text) return FilterCondition::unary(kind, condition_operand(operand, field));
  }
  py_error(PyExc_ValueError, fmt::format("Unsupported operator: {}", op));
}

// Each value is either an operator dict, which must hold exactly one operator, or a plain value
// meaning equality. The first bad key, operator or operand raises, and no map is returned.
values::ConditionMap parse_conditions(PyObject* dict, std::string_view name) {
  PyObject* raw_items = PyDict_Items(dict);
  if (raw_items == nullptr) throw_error_already_set();
  // Operand conversions run Python code, which can find the items list among
  // the referrers of an operand and empty it: walk an unchangeable copy.
  nb::tuple items = snapshot_list(nb::steal(raw_items).ptr());
  values::ConditionMap out;
  for (size_t i = 0; i < items.size(); ++i) {
    nb::object item = items[i];
    // Each item of the dict items is a (key, value) pair, so both slots exist.
    PyObject* key = PyTuple_GET_ITEM(item.ptr(), 0);
    PyObject* value = PyTuple_GET_ITEM(item.ptr(), 1);
    std::string field = to_str(key, name);
    // FilterCondition has no public default constructor, so a condition is created here as a
    // placeholder and replaced on both branches.
    FilterCondition condition = FilterCondition::is_null();
    if (PyDict_Check(value)) {
      PyObject* raw_ops = PyDict_Items(value);
      if (raw_ops == nullptr) throw_error_already_set();
      nb::tuple ops = snapshot_list(nb::steal(raw_ops).ptr());
      // An empty operator dict is reported separately from one with several operators, e.g. {">":
      // 1, "<": 5} gives "... got 2".
      if (ops.size() == 0) py_error(PyExc_ValueError, "Empty operator dictionary");
      if (ops.size() > 1) {
        py_error(PyExc_ValueError,
                 fmt::format("Operator dictionary for '{}' must hold exactly one operator, "
                             "got {}",
                             field, ops.size()));
      }
      nb::object op_item = ops[0];
      std::string op = to_str(PyTuple_GET_ITEM(op_item.ptr(), 0), name);
      condition = parse_operator_condition(op, PyTuple_GET_ITEM(op_item.ptr(), 1), field);
    } else {
      // A non-dict value, a list included, is taken as equality of the converted operand.
      condition = FilterCondition::equals(condition_operand(value, field));
    }
    // insert_or_assign means that if two keys give the same field text, the later item wins.
    out.insert_or_assign(std::move(field), std::move(condition));
  }
  return out;
}

SortFields parse_sort_fields(PyObject* sort_arg, std::optional<bool> ascending,
                             std::string_view name) {
  // With ascending given, sort_arg must convert as a str, and the flag applies to that single
  // field.
  if (ascending) return {{to_str(sort_arg, name), *ascending}};
  if (PyUnicode_Check(sort_arg)) return {{to_str(sort_arg, name), true}};
  if (is_str_bool_pair(sort_arg)) return {read_pair(sort_arg, name)};
  // After the str and pair forms, only a list is accepted; anything else is the binder's
  // TypeError.
  if (!PyList_Check(sort_arg)) cast_error(sort_arg, name, "list");
  nb::tuple items = snapshot_list(sort_arg);
  // An empty list is rejected before any element is read.
  if (items.size() == 0) py_error(PyExc_ValueError, "Sort specification cannot be empty");
  SortFields out;
  out.reserve(items.size());
  // Elements are read in order from the snapshot. For example ["a", ("b", False), ["c", True]]
  // gives (a, true), (b, false), (c, true).
  for (size_t i = 0; i < items.size(); ++i) out.push_back(read_list_element(items[i].ptr(), name));
  return out;
}

}  // namespace mavel::py_in
