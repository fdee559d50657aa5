#pragma once
// Body of the cypher member: parse, convert the parameters, plan, answer EXPLAIN with the
// plan text, run a read or mutating query and convert its result.

#include <nanobind/nanobind.h>

#include "graph/cypher/planner/planner.h"
#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

PyObject* py_cypher(KnowledgeGraphObject* self, PyObject* const* args);

// The query parameters of a params dict (or an empty map for nullptr/None): None, bool, int,
// float and str values through py_in::py_value_to_value_or_raise (a text with lone surrogates
// raises UnicodeEncodeError), lists and tuples as list texts (nested up to the list nesting
// cap, else ValueError "List nested too deeply"); a key that is not a str raises TypeError
// naming `params`, a value of any other type TypeError naming the parameter. Walks tuple
// copies of the dict's items and of every list, so conversions that run Python code cannot
// disturb the walk.
cypher::planner::Params cypher_params_from_py(PyObject* params);

}  // namespace mavel::mod
