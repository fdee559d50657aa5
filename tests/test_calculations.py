"""calculate and count over selection levels."""

import pandas as pd
import pytest

import mavel_graph
from child_python import run_in_small_stack


@pytest.fixture
def shop():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2], "name": ["North", "South"]}), "Store", "id", "name")
    products = pd.DataFrame({
        "id": [10, 11, 12, 13],
        "name": ["Widget", "Gadget", "Gizmo", "Doohickey"],
        "price": [10.0, 2.5, 4.0, 1.0],
        "quantity": [3, 5, 1, 0],
        "code": ["7", "x", "1.5", "2"],
    })
    g.add_nodes(products, "Product", "id", "name")
    sells = pd.DataFrame({"s": [1, 1, 2, 2], "p": [10, 11, 12, 13], "w": [1.0, 2.0, 3.0, 4.0]})
    g.add_connections(sells, "SELLS", "Store", "s", "Product", "p", columns=["w"])
    return g


def test_per_node_values_and_types(shop):
    out = shop.type_filter("Product").calculate("price * quantity")
    assert out == {"Widget": 30.0, "Gadget": 12.5, "Gizmo": 4.0, "Doohickey": 0.0}
    assert shop.type_filter("Product").calculate("quantity * 2")["Widget"] == 6.0
    # Texts that read as numbers are numbers; a text that does not fails that node only.
    assert shop.type_filter("Product").calculate("code + 1") == {
        "Widget": 8.0, "Gizmo": 2.5, "Doohickey": 3.0}
    # Division by zero is None, not a failure.
    assert shop.type_filter("Product").calculate("price / quantity")["Doohickey"] is None


def test_aggregates_per_parent_and_over_connections(shop):
    sel = shop.type_filter("Store").traverse("SELLS")
    assert sel.calculate("sum(price)") == {"North": 12.5, "South": 5.0}
    assert sel.calculate("count(price)") == {"North": 2.0, "South": 2.0}
    assert sel.calculate("max(w)", aggregate_connections=True) == {"North": 2.0, "South": 4.0}
    assert shop.type_filter("Product").calculate("avg(price)") == {"result_0": 4.375}


@pytest.fixture
def two_way_pair():
    """a -Q(w 1)-> b, b -R(w 100)-> a, then a -S(w 10)-> b: three types between one pair."""
    g = mavel_graph.KnowledgeGraph()
    g.cypher("CREATE (a:A {name: 'a'}), (b:B {name: 'b'})")
    for link in ["(a)-[:Q {w: 1}]->(b)", "(b)-[:R {w: 100}]->(a)", "(a)-[:S {w: 10}]->(b)"]:
        g.cypher(f"MATCH (a:A), (b:B) CREATE {link}")
    return g


# A connection of the traversed type wins in either direction over a newer one, or one that
# points from the parent, of another type; without one the newest from the parent is read.
@pytest.mark.parametrize("start, connection_type, direction, then, expected", [
    ("B", "Q", "incoming", None, {"b": 1.0}),
    ("A", "Q", "outgoing", None, {"a": 1.0}),
    ("A", "R", "incoming", None, {"a": 100.0}),
    ("B", "S", None, None, {"b": 10.0}),
    ("B", "Q", "incoming", "MATCH ()-[r:Q]->() DELETE r", {"b": 100.0}),
    ("A", "R", "incoming", "MATCH ()-[r:R]->() DELETE r", {"a": 10.0}),
])
def test_connection_aggregation_reads_the_traversed_type_first(
        two_way_pair, start, connection_type, direction, then, expected):
    sel = two_way_pair.type_filter(start).traverse(connection_type, direction=direction)
    if then:
        sel.cypher(then)
    assert sel.calculate("sum(w)", aggregate_connections=True) == expected


@pytest.mark.parametrize("expression, message", [
    ("", "Expression cannot be empty."),
    ("median(price)", "Unknown aggregate function 'median'. Supported functions are: "
                      "sum, mean, avg, std, min, max, count"),
    ("sum", "Function 'sum' requires parentheses. Try 'sum(property)' instead."),
    (" Mean ", "Function ' Mean ' requires parentheses. Try ' Mean (property)' instead."),
    ("a * (b + c", "Missing closing parenthesis in expression."),
    ("a + )", "Unexpected closing parenthesis in expression."),
    ("((a + b)", "Failed to parse expression: Expected closing parenthesis. Check for syntax "
                 "errors or case sensitivity in function names (use 'sum', not 'SUM')."),
    ("sum(price) + 1", "Failed to parse expression: Unexpected token after expression: +. Check "
                       "for syntax errors or case sensitivity in function names (use 'sum', "
                       "not 'SUM')."),
])
def test_expression_errors(shop, expression, message):
    with pytest.raises(ValueError) as err:
        shop.type_filter("Product").calculate(expression)
    assert str(err.value) == f"Error evaluating expression '{expression}': {message}"


def test_level_errors_and_all_failed(shop):
    sel = shop.type_filter("Product")
    with pytest.raises(ValueError, match=r"Invalid level index: 1\. Selection only has 1 levels\."):
        sel.calculate("price", level_index=1)
    with pytest.raises(ValueError, match=r"No nodes found at level 0\."):
        shop.calculate("price")
    # A missing property is no failure: the null rules give None.
    assert sel.calculate("missing * 2") == dict.fromkeys(["Widget", "Gadget", "Gizmo", "Doohickey"])
    with pytest.raises(ValueError) as err:
        sel.calculate("sum(w)", aggregate_connections=True)
    assert str(err.value) == ("Error in calculation 'sum(w)': Connection aggregation requires a "
                              "traversal (at least 2 selection levels)")


def test_count_forms(shop):
    assert shop.type_filter("Product").count(None, None, None, None) == 4
    sel = shop.type_filter("Store").traverse("SELLS")
    assert sel.count(None, None, None, None) == {"North": 2, "South": 2}
    assert sel.count(0, False, None, None) == 2
    assert shop.type_filter("Product").count(None, True, None, None) == {"result_0": 4}
    assert sel.count(5, True, None, None) == {}
    with pytest.raises(ValueError, match="No valid level found at index 5"):
        sel.count(5, False, None, None)


def values_of(selection, name):
    """The values of one property over every group of the selection, sorted."""
    return sorted((row[0] for rows in selection.get_properties([name]).values() for row in rows),
                  key=repr)


def test_store_as_writes_through_indexes_and_shares_the_store(shop):
    shop.create_index("Product", "revenue")
    before = shop.type_filter("Product")
    stored = before.calculate("price * quantity", store_as="revenue")
    assert isinstance(stored, mavel_graph.KnowledgeGraph)
    # The caller and the returned object share the changed store (the caller's store was
    # made private first: `shop` shared it); the index answers at once.
    assert values_of(shop.type_filter("Product"), "revenue") == [None] * 4
    for g in (before, stored):
        found = g.filter({"revenue": 30.0}).get_titles() if g is before else \
            g.type_filter("Product").filter({"revenue": 30.0}).get_titles()
        assert found == {"Root": ["Widget"]}
    assert stored.node_count() == 0  # a fresh selection without keep_selection
    kept = before.calculate("price", store_as="p2", keep_selection=True)
    assert kept.node_count() == 4
    report = stored.get_last_report()
    assert report["operation"] == "process_equation" and report["nodes_updated"] == 4
    assert before.get_last_report() != report


def test_store_as_copy_on_write(shop):
    snapshot = shop.type_filter("Product")  # shares the store
    writer = shop.type_filter("Product")
    writer.calculate("price * 2", store_as="double")
    # writer's own store was made private; the earlier objects keep the old state.
    assert values_of(snapshot, "double") == [None] * 4
    assert values_of(writer, "double") == [2.0, 20.0, 5.0, 8.0]


def test_stored_aggregates_and_counts(shop):
    sel = shop.type_filter("Store").traverse("SELLS")
    out = sel.calculate("sum(price)", store_as="total")
    assert values_of(out.type_filter("Store"), "total") == [12.5, 5.0]
    counted = sel.count(None, True, "n", None)
    assert counted.get_last_report()["expression"] == "count(current level)"
    assert values_of(counted.type_filter("Store"), "n") == [2, 2]
    flat = shop.type_filter("Product").count(0, False, "size", None)
    assert values_of(flat.type_filter("Product"), "size") == [4] * 4
    with pytest.raises(ValueError, match="No valid nodes found to store 'n' count values."):
        shop.type_filter("Product").count(None, True, "n", None)
    with pytest.raises(ValueError) as err:
        shop.type_filter("Product").calculate("sum(w)", store_as="x", aggregate_connections=True)
    assert str(err.value) == ("Error evaluating expression 'sum(w)': No valid nodes found to "
                              "store 'x'. Selection level: 0, Aggregation: true")


def test_per_node_keys_without_text_titles():
    # Keys of nodes without a text title count the results kept, failed ones left out.
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3], "t": [10, 20, 30],
                              "v": pd.Series(["1.5", "x", "3"], dtype=object)}), "N", "id", "t")
    assert g.type_filter("N").calculate("v + 1") == {"result_0": 2.5, "result_1": 4.0}



# Per-node dict keys: one node, non-ASCII titles, repeated titles (a repeated key keeps its
# first place and takes the later value) and enough keys for the dict to grow several times;
# a failed first node is left out. The items are compared as lists: order counts.
@pytest.mark.parametrize("titles, expected", [
    (["solo"], [("solo", 0.5)]),
    (["é", "日本語", "a😀", "plain", "ÿ"],
     [("é", 0.5), ("日本語", 1.5), ("a😀", 2.5), ("plain", 3.5), ("ÿ", 4.5)]),
    (["a", "b", "a", "c", "b"], [("a", 2.5), ("b", 4.5), ("c", 3.5)]),
    ([f"t{i}" for i in range(300)], [(f"t{i}", i + 0.5) for i in range(300)]),
])
def test_per_node_dict_keys_and_order(titles, expected):
    g = mavel_graph.KnowledgeGraph()
    n = len(titles)
    g.add_nodes(pd.DataFrame({"id": range(n + 1), "t": ["bad"] + titles,
                              "v": pd.Series(["x"] + list(range(n)), dtype=object)}),
                "N", "id", "t")
    got = g.type_filter("N").calculate("v + 0.5")
    assert list(got.items()) == expected


# Whole columns of numbers (ints stay ints, anything with a float is a float) and the
# per-node forms beside them (a missing value, a zero divisor); repeated and non-ASCII
# titles, int titles. repr tells 0 from 0.0 and keeps the order.
@pytest.mark.parametrize("titles, a, b, expression, expected", [
    (["é", "x", "é", "日本"], [1, 2, 3, 4], [10, 20, 30, 40], "a * 2 + b",
     [("é", 36.0), ("x", 24.0), ("日本", 48.0)]),
    ([5, 6, 7], [1, 2, 3], [1, 1, 1], "a - b", [("result_0", 0), ("result_1", 1), ("result_2", 2)]),
    (["p", "q", "r"], [1.0, None, 3.0], [1, 1, 1], "a + b", [("p", 2.0), ("q", 1), ("r", 4.0)]),
    (["p", "q", "r"], [1, 2, 3], [1, 0, 1], "a / b", [("p", 1.0), ("q", None), ("r", 3.0)]),
    # A step may write its result over a column read once (a name that occurs once, on
    # either side); a name read again later keeps its own values.
    (["p", "q", "r"], [1.5, 2.5, -3.0], [0.25, 4.0, 2.0], "a * a - a",
     [("p", 0.75), ("q", 3.75), ("r", 12.0)]),
    (["p", "q", "r"], [1.5, 2.5, -3.0], [0.25, 4.0, 2.0], "2 - a",
     [("p", 0.5), ("q", -0.5), ("r", 5.0)]),
    (["p", "q", "r"], [1.5, 2.5, -3.0], [0.25, 4.0, 2.0], "b - a * 2",
     [("p", -2.75), ("q", -1.0), ("r", 8.0)]),
    (["p", "q", "r"], [1.5, 2.5, -3.0], [0.25, 4.0, 2.0], "(a + b) * (b - a)",
     [("p", -2.1875), ("q", 9.75), ("r", -5.0)]),
])
def test_per_node_numbers_over_columns_and_node_by_node(titles, a, b, expression, expected):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(len(titles)), "t": titles, "a": a, "b": b}),
                "N", "id", "t")
    assert repr(list(g.type_filter("N").calculate(expression).items())) == repr(expected)


# Per-node keys and values over a level whose nodes were removed and whose slots new nodes
# took (titles without text give "result_{i}" by the results kept): numbers all Float64,
# a text and a null among them (node by node: the text fails and is left out), Int64 then
# Float64. Each row: the items of "x + 1" and of "x * x - x".
@pytest.mark.parametrize("x, plus_one, square_less", [
    ([i + 0.5 for i in range(6)],
     [("t0", 1.5), ("t2", 3.5), ("t4", 5.5), ("t5", 6.5), ("result_4", 7.5), ("result_5", 8.5)],
     [("t0", -0.25), ("t2", 3.75), ("t4", 15.75), ("t5", 24.75), ("result_4", 35.75),
      ("result_5", 48.75)]),
    ([0.5, 1.5, "bad", 3.5, None, 5.5],
     [("t0", 1.5), ("t4", 1.0), ("t5", 6.5), ("result_3", 7.5), ("result_4", 8.5)],
     [("t0", -0.25), ("t4", None), ("t5", 24.75), ("result_3", 35.75), ("result_4", 48.75)]),
    ([1, 2, 3, 4, 5, 6],
     [("t0", 2.0), ("t2", 4.0), ("t4", 6.0), ("t5", 7.0), ("result_4", 7.5), ("result_5", 8.5)],
     [("t0", 0), ("t2", 6), ("t4", 20), ("t5", 30), ("result_4", 35.75), ("result_5", 48.75)]),
])
def test_per_node_items_over_removed_and_reused_slots(x, plus_one, square_less):
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(6), "t": [f"t{i}" for i in range(6)],
                              "x": x}), "N", "id", "t")
    g.cypher("MATCH (n:N) WHERE n.id IN [1, 3] DETACH DELETE n")
    g.add_nodes(pd.DataFrame({"id": [6, 7], "t": [60, 70], "x": [6.5, 7.5]}), "N", "id", "t")
    sel = g.type_filter("N")
    assert repr(list(sel.calculate("x + 1").items())) == repr(plus_one)
    assert repr(list(sel.calculate("x * x - x").items())) == repr(square_less)


def test_stored_results_across_stretches_match_the_whole_level():
    # A stored result is evaluated and written a stretch of entries at a time: a stretch of
    # Float64 values, failures and a missing value on both sides of a stretch edge (2048),
    # and Int64 values after Float64 ones must give what the whole level gives.
    n = 5000
    x = [float(i) for i in range(4096)] + list(range(4096, n))
    for i in (2046, 2047, 2048, 2049):
        x[i] = "bad" if i % 2 else None
    g = mavel_graph.KnowledgeGraph()
    for part in (slice(0, 4096), slice(4096, n)):
        g.add_nodes(pd.DataFrame({"id": range(n)[part], "name": [f"n{i}" for i in range(n)][part],
                                  "x": x[part], "y": [0.5] * 4096 if part.start == 0
                                  else [1] * (n - 4096)}), "T", "id", "name")
    sel = g.type_filter("T")
    whole = sel.calculate("x * 2 + y")
    stored = sel.calculate("x * 2 + y", store_as="z")
    assert stored.type_filter("T").calculate("z") == {
        f"n{i}": whole.get(f"n{i}") for i in range(n)}
    assert whole["n4999"] == 9999 and "n2048" in whole and "n2047" not in whole
    report = stored.get_last_report()
    assert (report["nodes_processed"], report["nodes_updated"], report["nodes_with_errors"]) == (
        n, n, 2)
    assert [e.split(":")[0] for e in report["errors"]] == ["Node 'n2047'", "Node 'n2049'"]


def test_stored_result_read_by_its_own_expression_is_evaluated_first():
    # A node in many groups is evaluated once per entry; when the expression reads the
    # stored name, every evaluation sees the value from before the call, also one in a
    # later stretch of entries (over 2048) than the first write.
    parents = 2049
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": range(parents), "name": [f"p{i}" for i in range(parents)]}),
                "P", "id", "name")
    g.add_nodes(pd.DataFrame({"id": [10**6], "name": ["c"], "z": [1.0]}), "C", "id", "name")
    g.add_connections(pd.DataFrame({"s": range(parents), "t": [10**6] * parents}), "R", "P", "s",
                      "C", "t")
    out = g.type_filter("P").traverse("R").calculate("z + 1", store_as="z")
    assert out.get_last_report()["nodes_updated"] == parents
    assert out.type_filter("C").calculate("z") == {"c": 2.0}


CALCULATE_NESTING_SCRIPT = """
import threading, mavel_graph, pandas as pd
g = mavel_graph.KnowledgeGraph()
g.add_nodes(pd.DataFrame({"id": [1], "x": [2.0]}), "T", "id")
out = []
def run():
    for n in (1000, 1001):
        for text in ("(" * n + "x" + ")" * n, "x + (" * n + "x" + ")" * n,
                     "sum(" + "x * (" * n + "1" + ")" * n + ")"):
            try:
                out.append(g.type_filter("T").calculate(text))
            except ValueError as e:
                out.append("nested too deeply" in str(e))
"""


def test_nesting_at_the_cap_runs_in_a_1mb_thread_stack():
    # Parentheses, operators and an aggregate nested as deep as the parser admits, in a thread
    # with a 1 MB stack (a child interpreter, as a failure is a crash); one level more is
    # refused.
    out = run_in_small_stack(CALCULATE_NESTING_SCRIPT).strip()
    assert out == repr([{"result_0": 2.0}, {"result_0": 2002.0}, {"result_0": 2.0 ** 1000},
                        True, True, True])
