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
// (dates, lists, bytes, huge ints, lone surrogates) -> Null. Ordinary
// interpreter errors during the tests (an Exception raised by __index__ or
// __float__) are discarded, and an object that fits none of the kinds is
// recognised without calling into it. A fatal error (see discard_error) is
// not discarded: it is thrown as py_in::ErrorAlreadySet and ends the call.
values::Value py_value_to_value(PyObject* obj);
inline values::Value py_value_to_value(nanobind::handle obj) {
  return py_value_to_value(obj.ptr());
}

// The same conversion for inputs whose texts the caller asked to store or
// compare (Cypher parameters, property values, condition operands): a str
// that cannot be encoded as UTF-8 (it holds lone surrogates) is refused the
// way a surrogate in a str argument is, with the interpreter's
// UnicodeEncodeError (thrown as py_in::ErrorAlreadySet), instead of becoming
// Null unnoticed.
values::Value py_value_to_value_or_raise(PyObject* obj);

// True when the Python error in flight must end the call instead of being
// discarded by a conversion that turns failures into empty cells or Null: an
// exception outside the Exception hierarchy (KeyboardInterrupt, SystemExit)
// or a MemoryError. Those are never a property of the value being read.
bool error_is_fatal();

// Clears the Python error in flight, unless it is fatal: then it stays set
// and py_in::ErrorAlreadySet is thrown, so that the call ends with it.
void discard_error();

}  // namespace mavel::py_in
