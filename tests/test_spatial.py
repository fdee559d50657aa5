"""Spatial calls: coordinate filters and measures, WKT centroids, containment, intersection
and centroid distance, and the one-level selection with one plan step that every spatial
filter leaves behind."""

import math

import pandas as pd
import pytest

import mavel_graph
from child_python import run_in_small_stack

SQUARE = "POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))"
HOLED = "POLYGON((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))"


def graph_of(rows, node_type="Place"):
    """A graph with one node per row (titles n1, n2, ...). Each row is loaded on its own, so
    every property keeps the kind of its Python value (float, int, str, bool)."""
    g = mavel_graph.KnowledgeGraph()
    for i, row in enumerate(rows, start=1):
        frame = pd.DataFrame({"pid": [i], "name": [f"n{i}"], **{k: [v] for k, v in row.items()}})
        g.add_nodes(frame, node_type, "pid", "name")
    return g


def names(kg):
    """The titles of the selection's nodes in selection order."""
    return [n["title"] for n in kg.get_nodes()]


def steps(kg):
    return kg.explain().splitlines()


@pytest.fixture
def cities():
    return graph_of(
        [
            {"latitude": 60.0, "longitude": 5.0},  # n1
            {"latitude": 61.0, "longitude": 5.0},  # n2
            {"latitude": "60.5", "longitude": 5},  # n3: text and integer
            {"latitude": "60,5", "longitude": 5.0},  # n4: decimal comma
            {"latitude": " 60.5", "longitude": 5.0},  # n5: leading blank
            {"latitude": 60.0},  # n6: no longitude
            {"latitude": True, "longitude": 5.0},  # n7: boolean latitude
        ]
    )


# ---------------------------------------------------------------------------
# Coordinate filters


def test_coordinates_read_from_floats_integers_and_decimal_texts(cities):
    everything = cities.type_filter("Place").within_bounds(-90, 90, -180, 180)
    assert names(everything) == ["n1", "n2", "n3"]
    centre = cities.type_filter("Place").filter({"title": "n3"}).get_centroid()
    assert centre == {"latitude": 60.5, "longitude": 5.0}
    assert list(centre) == ["latitude", "longitude"]


@pytest.mark.parametrize(
    "call, kept",
    [
        (lambda s: s.within_bounds(60.0, 60.5, 5.0, 5.0), ["n1", "n3"]),  # edges included
        (lambda s: s.within_bounds(60.5, 60.0, 0.0, 10.0), []),  # inverted box: no wrap
        (lambda s: s.within_bounds(float("nan"), 90.0, 0.0, 10.0), []),
        (lambda s: s.near_point(60.0, 5.0, 0.0), ["n1"]),  # exactly at the centre
        (lambda s: s.near_point(60.0, 5.0, 0.5), ["n1", "n3"]),
        (lambda s: s.near_point_km(60.0, 5.0, 111.0), ["n1", "n3"]),  # n2 is 111.19 km away
        (lambda s: s.near_point_km(60.0, 5.0, 112.0), ["n1", "n2", "n3"]),
        (lambda s: s.near_point_km(60.0, 5.0, float("nan")), []),
    ],
)
def test_coordinate_filters(cities, call, kept):
    assert names(call(cities.type_filter("Place"))) == kept


def test_haversine_value_of_one_degree_of_latitude():
    g = graph_of([{"latitude": 61.0, "longitude": 5.0}])
    one_degree = 6371.0 * math.pi / 180.0  # 111.19492664455873
    src = g.type_filter("Place")
    assert names(src.near_point_km(60.0, 5.0, one_degree + 1e-9)) == ["n1"]
    assert names(src.near_point_km(60.0, 5.0, one_degree - 1e-9)) == []


def test_nearly_antipodal_node_is_not_lost_to_rounding():
    # The haversine term of this pair rounds to just above 1.
    g = graph_of([{"latitude": -85.74577602624232, "longitude": -40.83944228587086}])
    far = g.type_filter("Place").near_point_km(85.74577602624232, 139.16055771412914, 20016.0)
    assert names(far) == ["n1"]


def test_custom_field_names():
    g = graph_of([{"lat": 1.0, "lng": 2.0, "latitude": 50.0, "longitude": 50.0}])
    src = g.type_filter("Place")
    assert names(src.within_bounds(0, 2, 1, 3, lat_field="lat", lon_field="lng")) == ["n1"]
    assert names(src.within_bounds(0, 2, 1, 3)) == []
    assert src.get_bounds(lat_field="lat", lon_field="lng") == {
        "min_lat": 1.0,
        "max_lat": 1.0,
        "min_lon": 2.0,
        "max_lon": 2.0,
    }
    assert src.get_centroid("title", "lng") is None  # title is not a property


# ---------------------------------------------------------------------------
# The selection a spatial filter leaves


SPATIAL_FILTERS = [
    ("WITHIN_BOUNDS", lambda s: s.within_bounds(0, 90, 0, 90)),
    ("NEAR_POINT", lambda s: s.near_point(60.0, 5.0, 1.0)),
    ("NEAR_POINT_KM", lambda s: s.near_point_km(60.0, 5.0, 200.0)),
    ("CONTAINS_POINT", lambda s: s.contains_point(0.5, 0.5)),
    ("INTERSECTS_GEOMETRY", lambda s: s.intersects_geometry(SQUARE)),
    ("NEAR_POINT_KM_WKT", lambda s: s.near_point_km_from_wkt(0.5, 0.5, 10.0)),
]


@pytest.mark.parametrize("step, call", SPATIAL_FILTERS, ids=[s for s, _ in SPATIAL_FILTERS])
def test_filter_on_a_fresh_graph_gives_one_empty_group_and_its_own_step(step, call):
    g = graph_of([{"latitude": 60.0, "longitude": 5.0, "geometry": SQUARE}])
    out = call(g)
    assert out.get_nodes(flatten_single_parent=False) == {"Root": []}
    assert steps(out) == [f"{step} (0 nodes)"]
    assert steps(g) == ["No query operations recorded"]


@pytest.mark.parametrize("step, call", SPATIAL_FILTERS, ids=[s for s, _ in SPATIAL_FILTERS])
def test_filter_replaces_the_plan_and_leaves_the_source_alone(step, call):
    g = graph_of([{"latitude": 60.0, "longitude": 5.0, "geometry": SQUARE}] * 2)
    src = g.type_filter("Place").sort("title")
    before = (src.get_selection(), src.explain())
    out = call(src)
    assert steps(out) == [f"{step} (2 nodes)"]
    assert names(out) == ["n1", "n2"]
    assert out.get_nodes(flatten_single_parent=False) == {"Root": out.get_nodes()}
    assert (src.get_selection(), src.explain()) == before
    # The result chains like any selection; an empty result stays empty.
    assert names(out.filter({"title": "n2"})) == ["n2"]
    assert names(out.filter({"title": "zz"}).within_bounds(-90, 90, -180, 180)) == []


def test_node_under_two_parents_counts_twice():
    g = graph_of([{"latitude": 1.0, "longitude": 1.0}, {"latitude": 3.0, "longitude": 3.0}])
    g.add_nodes(pd.DataFrame({"rid": [1, 2], "name": ["r1", "r2"]}), "Region", "rid", "name")
    links = pd.DataFrame({"src": [1, 2, 2], "dst": [2, 2, 1]})
    g.add_connections(links, "HAS", "Region", "src", "Place", "dst")
    reached = g.type_filter("Region").traverse("HAS", direction="outgoing")
    out = reached.within_bounds(0, 5, 0, 5)
    assert steps(out) == ["WITHIN_BOUNDS (3 nodes)"]
    assert sorted(names(out)) == ["n1", "n2", "n2"]
    assert reached.get_centroid() == {"latitude": 7.0 / 3.0, "longitude": 7.0 / 3.0}


# ---------------------------------------------------------------------------
# Coordinate measures


def test_measures_without_usable_nodes_give_none(cities):
    assert cities.get_bounds() is None  # no selection call made: an empty level
    assert cities.get_centroid() is None
    none_usable = cities.type_filter("Place").filter({"title": {"in": ["n4", "n5", "n6"]}})
    assert none_usable.get_bounds() is None
    assert none_usable.get_centroid() is None


def test_bounds(cities):
    bounds = cities.type_filter("Place").get_bounds()
    assert bounds == {"min_lat": 60.0, "max_lat": 61.0, "min_lon": 5.0, "max_lon": 5.0}
    assert list(bounds) == ["min_lat", "max_lat", "min_lon", "max_lon"]


def test_bounds_ignore_nan_and_keep_start_values_over_nan_alone():
    # A NaN cell would load as missing: the text "nan" reads as a NaN coordinate.
    g = graph_of([{"latitude": "nan", "longitude": 1.0}, {"latitude": 2.0, "longitude": 3.0}])
    src = g.type_filter("Place")
    assert src.get_bounds() == {"min_lat": 2.0, "max_lat": 2.0, "min_lon": 1.0, "max_lon": 3.0}
    only_nan = src.filter({"title": "n1"}).get_bounds()
    assert only_nan["min_lat"] == 1.7976931348623157e308
    assert only_nan["max_lat"] == -1.7976931348623157e308
    assert only_nan["min_lon"] == only_nan["max_lon"] == 1.0


# ---------------------------------------------------------------------------
# WKT centroid


@pytest.mark.parametrize(
    "wkt, expected",
    [
        (SQUARE, (0.5, 0.5)),
        ("POINT(4 60)", (60.0, 4.0)),
        ("MULTIPOINT((0 0), (2 2))", (1.0, 1.0)),
        ("LINESTRING(0 0, 2 0, 2 2)", (0.5, 1.5)),
        (HOLED, ((100 * 5 - 4 * 3) / 96, (100 * 5 - 4 * 3) / 96)),  # area-weighted, hole removed
        ("POINT Z (4 60 7)", (60.0, 4.0)),
    ],
)
def test_wkt_centroid(wkt, expected):
    got = mavel_graph.KnowledgeGraph().wkt_centroid(wkt)
    assert list(got) == ["latitude", "longitude"]
    assert got["latitude"] == pytest.approx(expected[0], abs=1e-12)
    assert got["longitude"] == pytest.approx(expected[1], abs=1e-12)


NO_CENTROID = "Failed to calculate centroid: Could not calculate centroid for geometry"
INVALID = "Failed to calculate centroid: Invalid WKT: "


@pytest.mark.parametrize(
    "wkt, message",
    [
        ("GEOMETRYCOLLECTION(POINT(1 1))", NO_CENTROID),
        ("POINT EMPTY", NO_CENTROID),
        ("POLYGON EMPTY", NO_CENTROID),
        ("not wkt", INVALID),
        ("POINT(1 2) trailing", INVALID),
        ("POINT(0x1 2)", INVALID),
        ("LINEARRING(0 0, 1 0, 1 1, 0 0)", INVALID),
        ("GEOMETRYCOLLECTION(" * 5000 + "POINT(1 1)" + ")" * 5000, INVALID),
    ],
)
def test_wkt_centroid_errors(wkt, message, capfd):
    with pytest.raises(ValueError) as err:
        mavel_graph.KnowledgeGraph().wkt_centroid(wkt)
    text = str(err.value)
    assert text.startswith(message)
    if message.endswith("Invalid WKT: "):
        assert len(text) > len(message)  # the reader's description follows
    assert capfd.readouterr() == ("", "")  # GEOS prints nothing


# ---------------------------------------------------------------------------
# WKT filters


@pytest.fixture
def shapes():
    return graph_of(
        [
            {"geometry": SQUARE},  # n1
            {"geometry": HOLED},  # n2
            {"geometry": "MULTIPOLYGON(((0 0, 1 0, 1 1, 0 1, 0 0)), ((5 5, 6 5, 6 6, 5 6, 5 5)))"},
            {"geometry": "POINT(0.5 0.5)"},  # n4
            {"geometry": "LINESTRING(1 -1, 1 0)"},  # n5: touches the square's corner
            {"geometry": "not wkt"},  # n6
            {"geometry": 5},  # n7: not a text
            {"other": SQUARE},  # n8: no geometry property
            {"geometry": "GEOMETRYCOLLECTION(POINT(0.5 0.5))"},  # n9
        ]
    )


@pytest.mark.parametrize(
    "lat, lon, kept",
    [
        (0.5, 0.5, ["n1", "n2", "n3"]),
        (1.0, 0.5, ["n2"]),  # on the square's edge (inside the big polygon)
        (1.0, 1.0, ["n2"]),  # on the square's corner
        (3.0, 3.0, []),  # inside the hole
        (5.5, 5.5, ["n2", "n3"]),  # the multipolygon's second part
        (0.5, 3.0, ["n2"]),
    ],
)
def test_contains_point(shapes, lat, lon, kept):
    assert names(shapes.type_filter("Place").contains_point(lat, lon)) == kept


def test_contains_point_takes_lon_as_x_and_lat_as_y():
    g = graph_of([{"area": "POLYGON((3 61, 5 61, 5 62, 3 62, 3 61))"}])
    src = g.type_filter("Place")
    assert names(src.contains_point(lat=61.4, lon=4.0, geometry_field="area")) == ["n1"]
    assert names(src.contains_point(lat=4.0, lon=61.4, geometry_field="area")) == []


@pytest.mark.parametrize(
    "query, kept",
    [
        # Query polygon: points strictly inside, lines and polygons that share a point.
        ("POLYGON((0 0, 2 0, 2 2, 0 2, 0 0))", ["n1", "n2", "n4", "n5"]),
        # A node point on the query polygon's boundary is not kept.
        ("POLYGON((0.5 0.5, 3 0.5, 3 3, 0.5 3, 0.5 0.5))", ["n1", "n2"]),
        ("POINT(0.5 0.5)", ["n1", "n2", "n4"]),  # polygons containing it, equal points
        ("POINT(1 -0.5)", []),  # on the line: points never meet lines
        ("LINESTRING(1 -2, 1 -0.5)", ["n5"]),
        ("LINESTRING(-1 0.5, 0.5 0.5)", ["n1", "n2"]),
        ("POLYGON((2.5 2.5, 3.5 2.5, 3.5 3.5, 2.5 3.5, 2.5 2.5))", []),  # inside the hole
        ("MULTIPOLYGON(((0 0, 2 0, 2 2, 0 2, 0 0)))", []),
        ("GEOMETRYCOLLECTION(POINT(0.5 0.5))", []),
        ("POINT EMPTY", []),
    ],
)
def test_intersects_geometry(shapes, query, kept):
    assert names(shapes.type_filter("Place").intersects_geometry(query)) == kept


def test_intersects_geometry_bad_query_raises_before_anything(shapes):
    for src in (mavel_graph.KnowledgeGraph(), shapes.type_filter("Place")):
        with pytest.raises(ValueError, match=r"^Invalid WKT: .+"):
            src.intersects_geometry("POLYGON((0 0, 1 0")
    src = shapes.type_filter("Place")
    with pytest.raises(ValueError, match="^Invalid WKT: geometry nested deeper than 1000 levels$"):
        src.intersects_geometry("GEOMETRYCOLLECTION(" * 100000)
    assert steps(src) == ["TYPE_FILTER Place (9 nodes)"]


def test_near_point_km_from_wkt_measures_to_the_centroid():
    big = "POLYGON((0 0, 10 0, 10 10, 0 10, 0 0))"  # covers (1, 1); centroid (5, 5)
    g = graph_of(
        [
            {"geometry": big},
            {"geometry": "POINT(1 1)"},
            {"geometry": "GEOMETRYCOLLECTION(POINT(1 1))"},
            {"geometry": "POINT EMPTY"},
            {"geometry": "broken"},
        ]
    )
    src = g.type_filter("Place")
    assert names(src.near_point_km_from_wkt(1.0, 1.0, 100.0)) == ["n2"]
    assert names(src.near_point_km_from_wkt(1.0, 1.0, 700.0)) == ["n1", "n2"]
    assert names(src.near_point_km_from_wkt(1.0, 1.0, float("nan"))) == []


def test_wkt_filters_read_the_current_geometry_each_call():
    g = graph_of([{"geometry": SQUARE}])
    src = g.type_filter("Place")
    assert names(src.contains_point(0.5, 0.5)) == ["n1"]
    moved = pd.DataFrame(
        {"pid": [1], "name": ["n1"], "geometry": ["POLYGON((5 5, 6 5, 6 6, 5 6, 5 5))"]}
    )
    g.add_nodes(moved, "Place", "pid", "name")
    src = g.type_filter("Place")
    assert names(src.contains_point(0.5, 0.5)) == []
    assert names(src.contains_point(5.5, 5.5)) == ["n1"]


# ---------------------------------------------------------------------------
# Arguments


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda g: g.within_bounds("0", 1, 0, 1), "min_lat"),
        (lambda g: g.near_point(0, 0, 1, lat_field=3), "lat_field"),
        (lambda g: g.near_point_km(0, 0, None), "max_distance_km"),
        (lambda g: g.get_bounds(lon_field=b"x"), "lon_field"),
        (lambda g: g.wkt_centroid(None), "wkt_string"),
        (lambda g: g.contains_point(0, "x"), "lon"),
        (lambda g: g.intersects_geometry(5), "query_wkt"),
        (lambda g: g.near_point_km_from_wkt(0, 0, 1, geometry_field=1.5), "geometry_field"),
    ],
)
def test_wrong_argument_types(call, argument):
    with pytest.raises(TypeError, match=argument):
        call(mavel_graph.KnowledgeGraph())


def test_integers_are_accepted_for_floats_and_keywords_work():
    g = graph_of([{"latitude": 1, "longitude": 2}])
    out = g.type_filter("Place").within_bounds(min_lat=0, max_lat=1, min_lon=2, max_lon=2)
    assert names(out) == ["n1"]


def test_docstrings_open_with_signature_and_summary():
    kg = mavel_graph.KnowledgeGraph
    assert kg.within_bounds.__text_signature__ == (
        "($self, min_lat, max_lat, min_lon, max_lon, lat_field=None, lon_field=None)"
    )
    summaries = {
        "within_bounds": "Filter nodes within a geographic bounding box.",
        "near_point": "Filter nodes within a certain distance of a point.",
        "near_point_km": "Filter nodes within a certain distance of a point (in kilometers).",
        "get_bounds": "Get the geographic bounds of nodes in the current selection.",
        "get_centroid": "Get the centroid (center point) of nodes in the current selection.",
        "wkt_centroid": "Calculate the centroid (center point) of a WKT geometry string.",
        "contains_point": "Filter nodes whose WKT polygon contains a query point.",
        "intersects_geometry": "Filter nodes whose geometry intersects with a WKT geometry.",
        "near_point_km_from_wkt": "Filter nodes within distance of a point using WKT geometry "
        "centroids.",
    }
    for name, summary in summaries.items():
        assert getattr(kg, name).__doc__.splitlines()[0] == summary


WKT_NESTING_SCRIPT = """
import threading, mavel_graph, pandas as pd
def deep(n):
    return "GEOMETRYCOLLECTION(" * (n - 1) + "POINT(1 1)" + ")" * (n - 1)
g = mavel_graph.KnowledgeGraph()
g.add_nodes(pd.DataFrame({"id": [1, 2], "geometry": [deep(1000), "POINT(1 1)"]}), "T", "id")
out = []
def run():
    for n in (1000, 1001):
        try:
            out.append(g.type_filter("T").intersects_geometry(deep(n)).node_count())
        except ValueError as e:
            out.append(str(e))
    out.append(g.type_filter("T").contains_point(1.0, 1.0).node_count())
    out.append(g.type_filter("T").near_point_km_from_wkt(1.0, 1.0, 1.0).node_count())
"""


def test_wkt_nesting_at_the_cap_runs_in_a_1mb_thread_stack():
    # Geometry texts nested as deep as the reader admits, as a query and as node geometries,
    # in a thread with a 1 MB stack (a child interpreter, as a failure is a crash).
    out = eval(run_in_small_stack(WKT_NESTING_SCRIPT))
    assert out[:2] == [0, "Invalid WKT: geometry nested deeper than 1000 levels"]
    assert len(out) == 4  # the filters that read the deep node geometry returned
