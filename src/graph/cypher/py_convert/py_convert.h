#pragma once
// Cypher results as Python objects: a list of row dicts, a dict with the counters of a
// mutating query, or a pandas DataFrame. List texts become Python lists as the interpreter's
// json.loads (strict=False, so texts with control characters read too) reads them: a C++
// reader (list_reader.h) reads the texts it is sure of while json.loads is the module's own,
// and json.loads itself reads the rest; a text that json rejects stays a str. Functions throw
// nb::python_error when the interpreter raises (a missing pandas module, for example).

#include <nanobind/nanobind.h>

#include "graph/cypher/result/result.h"

namespace mavel::cypher::py_convert {

namespace nb = nanobind;

// {"nodes_created": ..., "relationships_created": ..., "properties_set": ...,
//  "nodes_deleted": ..., "relationships_deleted": ..., "properties_removed": ...}
nb::dict stats_to_py(const result::MutationStats& stats);

// One value: a list text through json.loads, anything else through py_out::value_to_py.
nb::object cypher_value_to_py(const values::Value& value);

// One dict per row, keys in column order (None where a row is short).
nb::list cypher_result_to_py(const result::CypherResult& result);

// The row list for a read query; {"rows": [...], "stats": {...}} for a mutating one ("rows"
// only when there are rows).
nb::object cypher_result_to_py_auto(const result::CypherResult& result);

// A DataFrame with the result's columns (counters are not included).
nb::object cypher_result_to_dataframe(const result::CypherResult& result);

}  // namespace mavel::cypher::py_convert
