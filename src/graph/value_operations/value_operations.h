#pragma once
// The small value operations Cypher evaluation shares: conversions to integer and float,
// addition, subtraction and multiplication, reading a value from a bare text, and the
// compact text form of a value (used for toString, grouping keys and list items).
//
// None of them fails: an operation without a sensible result yields Null. Integer
// arithmetic wraps in two's complement, computed in unsigned types.

#include <string>
#include <string_view>

#include "datatypes/values/values.h"

namespace mavel::value_operations {

using values::Value;

// UniqueId -> Int64; Int64 -> itself; Float64 -> Int64 truncated toward zero, saturating,
// NaN -> 0; String -> Int64 when the whole text is a decimal integer in range, else Null;
// Boolean -> 1 or 0; DateTime and Null -> Null.
Value to_integer(const Value& value);

// UniqueId and Int64 -> Float64; Float64 -> itself; String -> Float64 when the whole text
// is a float text (inf, infinity and nan in any case included), else Null; Boolean,
// DateTime and Null -> Null.
Value to_float(const Value& value);

// Int64 + Int64 wraps; String + String concatenates; other pairs of numbers give the
// Float64 sum; every other pair gives Null.
Value arithmetic_add(const Value& left, const Value& right);
// As arithmetic_add without the text rule.
Value arithmetic_sub(const Value& left, const Value& right);
Value arithmetic_mul(const Value& left, const Value& right);

// The compact text: decimal integers, compact floats ("2.0", "0.1", "NaN", "inf", "-inf"),
// texts unquoted, "true"/"false", dates as YYYY-MM-DD, "null".
std::string format_value_compact(const Value& value);
// Appends the compact text to `out` (grouping keys are built in one buffer).
void format_value_compact_into(std::string& out, const Value& value);

// A bare text read as a value: a decimal integer -> Int64; a float text -> Float64;
// exactly "true"/"false" -> Boolean, "null" -> Null; a text of at least two characters
// enclosed in double or in single quotes -> String of the inside; anything else -> String
// of the text unchanged.
Value parse_value_string(std::string_view text);

}  // namespace mavel::value_operations
