"""Comparison of Cypher result rows where float sums may round differently: the chain
aggregation adds a group's numbers in another order than the rows do."""

import math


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
