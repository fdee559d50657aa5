"""Comparison of Cypher result rows where float sums may round differently: the chain
aggregation adds a group's numbers in another order than the rows do; and the answer of the
reference mode, every executor rule off, to compare a query's answer with."""

import math

import mavel_graph


def reference(g, query):
    """The answer of `query` on `g` with every executor rule off."""
    mavel_graph._cypher_strategies(1)
    try:
        return g.cypher(query)
    finally:
        mavel_graph._cypher_strategies(0)


def same_value(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b or math.isclose(a, b, rel_tol=1e-12)
    return repr(a) == repr(b)


def rows_match(got, want):
    """Same rows in the same order, same columns and value kinds; floats equal within
    rounding (NaN matches NaN), every other value exactly."""
    if len(got) != len(want):
        return False
    for g, w in zip(got, want):
        if list(g) != list(w) or not all(same_value(g[k], w[k]) for k in g):
            return False
    return True
