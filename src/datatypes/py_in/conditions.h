#pragma once
// Readers of the selection calls' Python inputs: condition dicts become a
// ConditionMap, sort specifications a list of (field, ascending) pairs.
//
// Every reader raises at once (through the binder's error path) and touches
// no selection, so a bad specification leaves the object it was given to
// unchanged. `name` is the Python parameter the input came from; the binder's
// TypeError texts name it ("argument 'sort': ...").

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatypes/filter_condition.h"

namespace mavel::py_in {

using SortFields = std::vector<std::pair<std::string, bool>>;

// One operand of a condition on `field`: None is Null; a bool, int, float or
// str converts as py_value_to_value does (a str holding lone surrogates raises
// the interpreter's UnicodeEncodeError); anything else raises TypeError
// "Unsupported value in condition for '{field}': '{type}' object".
values::Value condition_operand(PyObject* obj, std::string_view field);

// One operator condition ("==", "!=", ">", ">=", "<", "<=", "in", "between",
// "is_null", "is_not_null", "contains", "starts_with", "ends_with"); any
// other text raises ValueError "Unsupported operator: {}".
values::FilterCondition parse_operator_condition(std::string_view op, PyObject* operand,
                                                 std::string_view field);

// In of the converted elements of a list (list subclasses included, tuples
// not), kept in order with duplicates; anything else raises ValueError
// "'in' operator requires a list value".
values::FilterCondition parse_in_condition(PyObject* operand, std::string_view field);

// A condition dict (a dict or dict subclass; `name` for the TypeErrors): each
// key a str, each value either an operator dict of exactly one item or a value
// meaning equality. The first error raises; no partial map is returned.
values::ConditionMap parse_conditions(PyObject* dict, std::string_view name);

// A sort specification. With `ascending`, `spec` must be a str. Without it: a
// str, a (str, bool) tuple, or a non-empty list whose elements are str,
// (str, bool) tuples or [str, bool] lists. Raises ValueError with the texts
// "Sort specification cannot be empty", "List specification must have exactly
// 2 elements", "Invalid sort specification", or the binder's TypeError.
SortFields parse_sort_fields(PyObject* spec, std::optional<bool> ascending, std::string_view name);

}  // namespace mavel::py_in
