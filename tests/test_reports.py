"""Operation reports: the ring of 10, the operation index, the report dicts and the
mutation counters, read through the graph class's report members.

Reports are added through hooks of mavel_binder_testext (its class carries the same report
members as mavel_graph.KnowledgeGraph); the loads that add them for real have their own tests.
"""

import datetime
import re

import pytest

import mavel_binder_testext as ext

NODE_KEYS = ["operation", "timestamp", "nodes_created", "nodes_updated", "nodes_skipped",
             "processing_time_ms"]
CONNECTION_KEYS = ["operation", "timestamp", "connections_created", "connections_skipped",
                   "property_fields_tracked", "processing_time_ms"]
CALCULATION_KEYS = ["operation", "timestamp", "expression", "nodes_processed", "nodes_updated",
                    "nodes_with_errors", "processing_time_ms", "is_aggregation"]
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


@pytest.fixture
def g():
    return ext.KnowledgeGraph()


def test_fresh_ring(g):
    assert g.get_last_report() == {}
    assert g.get_report_history() == []
    assert g.get_operation_index() == 0
    assert g.last_mutation_stats is None


def test_node_report_dict(g):
    assert ext.add_node_report(g, "add_nodes", 3, 2, 1, 1.5, [], 0) == 1
    d = g.get_last_report()
    assert list(d) == NODE_KEYS + ["has_errors"]
    assert d["operation"] == "add_nodes"
    assert (d["nodes_created"], d["nodes_updated"], d["nodes_skipped"]) == (3, 2, 1)
    assert d["processing_time_ms"] == 1.5 and type(d["processing_time_ms"]) is float
    assert d["has_errors"] is False
    assert STAMP.match(d["timestamp"])
    stamp = datetime.datetime.fromisoformat(d["timestamp"])
    now = datetime.datetime.now(datetime.timezone.utc)
    assert abs((now - stamp).total_seconds()) < 60


def test_connection_and_calculation_report_dicts(g):
    ext.add_connection_report(g, "add_connections", 4, 1, 2, 0.25, [])
    ext.add_calculation_report(g, "process_equation", "sum(x)", 5, 4, 1, 2.0, True, ["bad"])
    first, second = g.get_report_history()
    assert list(first) == CONNECTION_KEYS + ["has_errors"]
    assert (first["connections_created"], first["connections_skipped"],
            first["property_fields_tracked"]) == (4, 1, 2)
    assert list(second) == CALCULATION_KEYS + ["errors", "has_errors"]
    assert second["expression"] == "sum(x)"
    assert second["is_aggregation"] is True
    assert (second["nodes_processed"], second["nodes_updated"],
            second["nodes_with_errors"]) == (5, 4, 1)
    assert second["errors"] == ["bad"] and second["has_errors"] is True


@pytest.mark.parametrize("created,skipped,errors,has_errors", [
    (0, 0, [], False),
    (0, 5, [], False),   # skipped rows alone do not count as errors in a stored report
    (7, 0, ["warning one"], True),
    (0, 0, ["a", "b {x}\n"], True),
])
def test_has_errors_follows_the_errors_list_only(g, created, skipped, errors, has_errors):
    ext.add_node_report(g, "add_nodes", created, 0, skipped, 0.0, errors, 0)
    d = g.get_last_report()
    assert d["has_errors"] is has_errors
    assert ("errors" in d) is bool(errors)
    if errors:
        assert d["errors"] == errors
        assert list(d)[-2:] == ["errors", "has_errors"]


def test_ring_keeps_the_last_ten(g):
    for i in range(1, 13):
        assert ext.add_node_report(g, "add_nodes", i, 0, 0, 0.0, [], 0) == i
    history = g.get_report_history()
    assert [d["nodes_created"] for d in history] == list(range(3, 13))
    assert g.get_operation_index() == 12
    assert g.get_last_report()["nodes_created"] == 12


_BASE = int(datetime.datetime(2026, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc).timestamp())


@pytest.mark.parametrize("extra_ns,text", [
    (0, "2026-01-02T03:04:05+00:00"),
    (123_000_000, "2026-01-02T03:04:05.123+00:00"),
    (100_000_000, "2026-01-02T03:04:05.100+00:00"),
    (123_456_000, "2026-01-02T03:04:05.123456+00:00"),
    (1_000, "2026-01-02T03:04:05.000001+00:00"),
    (123_456_789, "2026-01-02T03:04:05.123456789+00:00"),
    (1, "2026-01-02T03:04:05.000000001+00:00"),
])
def test_timestamp_text(g, extra_ns, text):
    ext.add_node_report(g, "add_nodes", 0, 0, 0, 0.0, [], _BASE * 10**9 + extra_ns)
    assert g.get_last_report()["timestamp"] == text


def test_mutation_stats(g):
    ext.set_mutation_stats(g, [2, 1, 3, 0, 0, 5])
    stats = g.last_mutation_stats
    assert list(stats) == ["nodes_created", "relationships_created", "properties_set",
                           "nodes_deleted", "relationships_deleted", "properties_removed"]
    assert list(stats.values()) == [2, 1, 3, 0, 0, 5]
    stats["nodes_created"] = 99  # a new dict each read
    assert g.last_mutation_stats["nodes_created"] == 2
