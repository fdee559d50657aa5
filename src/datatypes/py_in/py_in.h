#pragma once
// The general conversion from one Python object to a Value, for parameters,
// condition operands and property values. (DataFrame cells are converted per
// column type by the intake, not here.)

#include <nanobind/nanobind.h>

#include "datatypes/values/values.h"

namespace mavel::py_in {

// The first test that succeeds decides: None -> Null; exactly bool ->
// Boolean; conversion to a signed 64-bit int (int in range, or __index__) ->
// Int64; conversion to a float (float, __float__, an int beyond 64 bits that
// fits a float) -> Float64; a str encodable as UTF-8 -> String; anything else
// (dates, lists, bytes, huge ints, lone surrogates) -> Null. Never raises:
// interpreter errors during the tests are discarded, and an object that fits
// none of the kinds is recognised without calling into it.
values::Value py_value_to_value(PyObject* obj);
inline values::Value py_value_to_value(nanobind::handle obj) {
  return py_value_to_value(obj.ptr());
}

}  // namespace mavel::py_in
