#pragma once
// The four operators of the equation language on two Values.
//
// UniqueId with UniqueId wraps modulo 2^32, Int64 with Int64 modulo 2^64
// (computed unsigned); an Int64 meets a Float64 as a float. Null passes the
// other operand through where the language says so (x + missing is x) and
// otherwise makes Null; a division by a zero (integer or float, either sign)
// is Null whatever the left operand. Every other pair is an error such as
// "Cannot add values: String("a") and Float64(1.0)".

#include "datatypes/values/values.h"
#include "graph/equation_parser/expr.h"
#include "util/result.h"

namespace mavel::equation_parser {

// `kind` is one of Add, Subtract, Multiply, Divide.
util::Result<values::Value> apply_binary(ExprKind kind, const values::Value& left,
                                         const values::Value& right);

}  // namespace mavel::equation_parser
