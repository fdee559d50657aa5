#pragma once
// Body of the cypher member: parse, convert the parameters, plan, answer EXPLAIN with the
// plan text, run a read query and convert its rows. Mutating queries are not built yet; they
// raise NotImplementedError after parsing and planning.

#include <nanobind/nanobind.h>

#include "graph/cypher/planner/planner.h"
#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// The docstring of the cypher member (after its text signature).
inline constexpr char kCypherDoc[] =
    "Execute a Cypher query against the graph.\n\n"
    "Supported clauses: MATCH, WHERE, RETURN, ORDER BY, LIMIT, SKIP, WITH, OPTIONAL "
    "MATCH, UNWIND, UNION, and the mutations CREATE, SET, REMOVE, DELETE, DETACH DELETE "
    "and MERGE. Aggregation functions: count, sum, avg, min, max, collect, std. MATCH "
    "uses the pattern syntax of match_pattern(). WHERE supports AND/OR/NOT, =, <>, <, "
    "<=, >, >=, IS NULL, IS NOT NULL, IN, STARTS WITH, ENDS WITH and CONTAINS. RETURN "
    "supports property access, AS aliases, aggregation and DISTINCT. A query that "
    "starts with EXPLAIN is parsed and planned but not run.\n\n"
    "Parameters\n----------\n"
    "query : str\n    The Cypher text; $name refers to an entry of params.\n"
    "to_df : bool, default False\n    Return the rows as a pandas DataFrame.\n"
    "params : dict or None, default None\n    Query parameters by name (str keys); "
    "values may be None, bool, int, float, str, or a list or tuple of these (nested up "
    "to 16 levels).\n\n"
    "Returns\n-------\nstr or list of dict or dict or pandas.DataFrame\n"
    "    For EXPLAIN the plan text; otherwise the rows as a list of dicts, a dict with "
    "\"stats\" (and \"rows\") for a query that changes the graph, or a DataFrame "
    "with to_df=True. A query that changes the graph changes this object's graph (a "
    "store shared with other objects is copied first) and also leaves its counters in "
    "last_mutation_stats.\n\n"
    "Raises\n------\nValueError\n    \"Cypher syntax error: ...\" for a query "
    "that does not parse.\nRuntimeError\n    \"Cypher execution error: ...\" when "
    "the query fails while running; a query that changes the graph keeps the changes "
    "made before the error (there is no rollback).\nTypeError\n    For arguments of the wrong "
    "type, a params key that is not a "
    "str, or a parameter value of another type.\nUnicodeEncodeError\n    For a query or "
    "a parameter text (list items included) holding lone surrogates.\n\n"
    "Examples\n--------\n"
    ">>> rows = graph.cypher(\"MATCH (p:Person)-[:KNOWS]->(f) WHERE p.age > 30 \"\n"
    "...     \"RETURN p.name, count(f) AS friends ORDER BY friends DESC LIMIT 10\")\n"
    ">>> for row in rows: print(row)";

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
