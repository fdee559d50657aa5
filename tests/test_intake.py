"""DataFrame intake: which columns are read, the type each column gets, how
each cell converts, and that the bulk reader (exact pandas objects) and the
per-cell reader (anything else) build the same graph."""

import datetime as dt
import decimal
import math

import numpy as np
import pandas as pd
import pytest

from mavel_graph import KnowledgeGraph


class PerCellFrame(pd.DataFrame):
    """A trivial subclass: the intake reads it cell by cell. Frames derived
    from one (reset_index, slices) keep its class."""

    @property
    def _constructor(self):
        return type(self)


READERS = {"bulk": lambda df: df, "per_cell": PerCellFrame}


@pytest.fixture(params=sorted(READERS))
def reader(request):
    return READERS[request.param]


def node_types(graph, node_type="N"):
    """{column: type name} of a node type, read from the schema text."""
    out, inside = {}, False
    for line in graph.get_schema().splitlines():
        stripped = line.strip()
        if stripped.startswith("Node Type:") or stripped.startswith("Connection Type:"):
            inside = stripped == f"Node Type: {node_type}"
        elif inside and stripped.startswith("- "):
            name, _, type_name = stripped[2:].rpartition(": ")
            out[name] = type_name
    return out


def load_column(cells, reader, hint=None, dtype=None, **series_kwargs):
    """Loads one property column `c` beside a plain id column; returns the
    graph and the loaded values of `c` in row order (None for empty)."""
    series = pd.Series(cells, dtype=dtype, **series_kwargs)
    df = pd.DataFrame({"id": np.arange(len(series)), "c": series})
    graph = KnowledgeGraph()
    graph.add_nodes(reader(df), "N", "id", column_types={"c": hint} if hint else None)
    return graph, [node.get("c") for node in graph.get_nodes()]


def same(a, b):
    """Equality that also tells 1 from 1.0 and True, and NaN from None."""
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return type(a) is type(b) and a == b


# ---------------------------------------------------------------------------
# The bulk and the per-cell reader give the same graph


def _dtype_cases():
    ts = ["2020-01-02 10:00", None, "1969-12-31 23:59", "1900-03-01 00:00", "2262-04-11 00:00"]
    mixed = [5, "5", None, 1.5, np.nan, True, "2021-03-04", dt.datetime(2020, 1, 2, 3, 4),
             dt.date(2020, 1, 2), decimal.Decimal("2.5"), pd.NA, 2**70, "1e3", "\ud800",
             np.int64(3), np.float32(0.1), pd.Timestamp("2021-05-06", tz="Europe/Paris")]
    texts = ["a", None, "2021-03-04", "1e3", "yes", "-0", "4294967296", " 7", "é✓", ""]
    return {
        "int64": pd.Series([3, -1, 2**32, 0, 7, 1, 2**63 - 1], dtype="int64"),
        "int8": pd.Series([3, -1, 0, 1, 127], dtype="int8"),
        "Int64": pd.Series([3, None, -5, 2**40, 1, 0], dtype="Int64"),
        "float64": pd.Series([1.5, np.nan, 3.0, 1e16, -0.0, 1e-5, np.inf, 2.0**63, 0.1]),
        "float32": pd.Series([1.5, np.nan, 3.0, 0.1, 16777216.0], dtype="float32"),
        "Float64": pd.Series([1.5, None, 3.0, 4294967296.0, 0.1, 1.0], dtype="Float64"),
        "bool": pd.Series([True, False, True, False]),
        "boolean": pd.Series([True, None, False, True, None], dtype="boolean"),
        "object_mixed": pd.Series(mixed, dtype=object),
        "object_str": pd.Series(texts, dtype=object),
        "str": pd.Series(texts, dtype="str"),
        "string_python": pd.Series(texts, dtype="string[python]"),
        "string_pyarrow": pd.Series(texts, dtype="string[pyarrow]"),
        "datetime64_ns": pd.Series(pd.to_datetime(ts, format="%Y-%m-%d %H:%M")),
        "datetime64_s": pd.Series(
            np.array(["20000-01-01", "NaT", "-0100-03-01", "1969-12-31T23:59:59"], "M8[s]")),
        "datetime64_tz": pd.Series(pd.to_datetime(ts, format="%Y-%m-%d %H:%M")).dt.tz_localize(
            "America/New_York"),
    }


DTYPE_CASES = _dtype_cases()
MODES = [None, "id", "int", "float", "string", "bool", "date", "as_id_column"]


def _load_snapshot(df, use_as_id, hint, tmp_path, tag):
    graph = KnowledgeGraph()
    if use_as_id:
        report = graph.add_nodes(df, "N", "c")
    else:
        report = graph.add_nodes(df, "N", "row", column_types={"c": hint} if hint else None)
    path = tmp_path / f"{tag}.mgf"
    graph.save(str(path))
    report = {k: v for k, v in report.items() if k not in ("timestamp", "processing_time_ms")}
    return report, graph.get_nodes(), graph.get_schema(), path.read_bytes()


@pytest.mark.parametrize("layout", ["plain", "sliced_concat"])
@pytest.mark.parametrize("mode", MODES, ids=lambda m: str(m))
@pytest.mark.parametrize("case", sorted(DTYPE_CASES))
def test_bulk_and_per_cell_readers_build_the_same_graph(case, mode, layout, tmp_path):
    series = DTYPE_CASES[case]
    df = pd.DataFrame({"row": np.arange(len(series)), "c": series})
    if layout == "sliced_concat":
        # several Arrow chunks, a sliced first chunk, a repeating index
        df = pd.concat([df, df.iloc[::-1]]).iloc[1:]
        df["row"] = np.arange(len(df))
    outcomes = []
    for name, wrap in READERS.items():
        try:
            outcomes.append(_load_snapshot(wrap(df), mode == "as_id_column",
                                           None if mode == "as_id_column" else mode,
                                           tmp_path, name))
        except Exception as exc:  # noqa: BLE001 - the two readers must fail alike
            outcomes.append((type(exc), str(exc)))
    assert outcomes[0] == outcomes[1]


def test_large_frame_loads_alike_through_both_readers(tmp_path):
    n = 5000
    rng = np.random.default_rng(7)
    df = pd.DataFrame({
        "id": rng.permutation(n),
        "title": [f"node {i}" if i % 97 else None for i in range(n)],
        "w": np.where(rng.random(n) < 0.1, np.nan, rng.normal(size=n)),
        "k": pd.array(np.where(rng.random(n) < 0.1, None, rng.integers(-9, 9, n)), "Int64"),
        "s": pd.Series([None if i % 13 == 0 else f"s{i % 50}" for i in range(n)], dtype="str"),
        "o": pd.Series([i if i % 3 else str(i) for i in range(n)], dtype=object),
    })
    snapshots = []
    for name, wrap in READERS.items():
        graph = KnowledgeGraph()
        graph.add_nodes(wrap(df), "N", "id", "title")
        path = tmp_path / f"{name}.mgf"
        graph.save(str(path))
        snapshots.append((graph.get_nodes(), path.read_bytes()))
    assert snapshots[0] == snapshots[1]
    assert len(snapshots[0][0]) == n


# ---------------------------------------------------------------------------
# Cell conversions (object columns with a type hint)

class OddYear(dt.datetime):
    """A datetime subclass whose year is not an int: no date can be read."""

    @property
    def year(self):
        return "2020"


CONVERSIONS = [
    ("bool", ["Yes", "TRUE", "t", 1, "No", 0, "2", "maybe", 1.0, True, np.True_, "Y", "f"],
     [True, True, True, True, False, False, None, None, None, True, True, True, False]),
    ("date", ["2021-03-04", "2021/03/04", "04-03-2021", "03/04/2021", "4.3.2021",
              "2020-01-02 10:30:00", "2020-02-30", "2021-3-4", "02021-01-01"],
     ["2021-03-04"] * 4 + [None, None, None, "2021-03-04", None]),
    ("date", [dt.datetime(2020, 5, 6, 23, 59), dt.date(2020, 5, 6), pd.Timestamp("1999-12-31"),
              pd.Timestamp("2021-01-01 02:00", tz="Asia/Tokyo"), 20200101, OddYear(2020, 5, 6)],
     ["2020-05-06", None, "1999-12-31", "2021-01-01", None, None]),
    ("float", ["1e3", "nan", " 1.5", "-inf", "Infinity", ".5", "1.", "0x10", 7, True,
               decimal.Decimal("2.5"), 2**2000],
     [1000.0, None, None, -math.inf, math.inf, 0.5, 1.0, None, 7.0, 1.0, 2.5, None]),
    ("int", [2.0**63, 2.0**63 + 2048, -(2.0**63), 2**63, -(2**63) - 1, "-12", "+7", "1.0",
             "1.5", "1e3", 3.5, True, "9223372036854775808", "", "1_000"],
     [2**63 - 1, None, -(2**63), 2**63 - 1, -(2**63), -12, 7, 1, None, 1000, None, 1,
      2**63 - 1, None, None]),
    ("id", ["+5", "4294967295", "4294967296", "-0", "1e3", -1, True, 3.0, 3.5, "-1", 2**32 - 1],
     [5, 4294967295, None, 0, 1000, None, 1, 3, None, None, 4294967295]),
    # (A text with lone surrogates raises: tests/test_reliability_python.py.)
    ("string", [5, "5", None, 1.5, 1e16, True, dt.date(2020, 1, 2)],
     ["5", "5", None, "1.5", "1e+16", "True", "2020-01-02"]),
]


@pytest.mark.parametrize("hint,cells,expected", CONVERSIONS,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CONVERSIONS)])
def test_cell_conversions_by_column_type(hint, cells, expected, reader):
    _, values = load_column(cells, reader, hint=hint, dtype=object)
    assert len(values) == len(expected)
    for got, want in zip(values, expected):
        assert same(got, want), (got, want, values)


class Unfriendly:
    """A cell whose every conversion hook fails."""

    def __str__(self):
        raise RuntimeError("no text")

    def __float__(self):
        raise RuntimeError("no float")

    def __index__(self):
        raise RuntimeError("no int")


@pytest.mark.parametrize("hint", ["id", "int", "float", "string", "bool", "date"])
def test_cells_whose_hooks_raise_become_empty(hint, reader):
    graph, values = load_column([Unfriendly(), None, [1, 2], object()], reader,
                                hint=hint, dtype=object)
    assert values[0] is None and values[1] is None
    assert len(graph.get_nodes()) == 4


def test_id_columns_take_the_unique_id_rule(reader):
    df = pd.DataFrame({"id": [3.0, np.nan, 3.5, 4.0], "x": [1, 2, 3, 4]})
    graph = KnowledgeGraph()
    report = graph.add_nodes(reader(df), "N", "id")
    assert [n["id"] for n in graph.get_nodes()] == [3, 4]
    assert report["nodes_skipped"] == 2
    assert node_types(graph)["id"] == "UniqueId"

    ids = pd.DataFrame({"id": [-5, 7, 2**32]})
    graph = KnowledgeGraph()
    assert graph.add_nodes(reader(ids), "N", "id")["nodes_skipped"] == 2
    graph = KnowledgeGraph()
    graph.add_nodes(reader(ids), "N", "id", column_types={"id": "string"})
    assert [n["id"] for n in graph.get_nodes()] == ["-5", "7", "4294967296"]

    mixed = pd.DataFrame({"id": pd.Series([1, None, 3, "x"], dtype=object)})
    graph = KnowledgeGraph()
    assert graph.add_nodes(reader(mixed), "N", "id")["nodes_skipped"] == 1
    assert [n["id"] for n in graph.get_nodes()] == ["1", "3", "x"]
    assert node_types(graph)["id"] == "String"


# ---------------------------------------------------------------------------
# Column types: hints and dtypes

HINTS = {
    "UniqueId": ["id", "uniqueid", "unique_id", "ID", "UniqueId"],
    "Int64": ["int", "int64", "integer", "INT"],
    "Float64": ["float", "float64", "double", "Double"],
    "String": ["str", "text", "string", "STRING"],
    "Boolean": ["bool", "boolean", "Bool"],
    "DateTime": ["date", "datetime", "timestamp", "DateTime"],
}


@pytest.mark.parametrize("hint,type_name",
                         [(h, t) for t, hs in HINTS.items() for h in hs])
def test_type_hints_set_the_column_type(hint, type_name, reader):
    graph, _ = load_column([1, 2], reader, hint=hint, dtype="int64")
    assert node_types(graph)["c"] == type_name


DTYPES = [
    ("int8", "Int64"), ("int16", "Int64"), ("int32", "Int64"), ("int64", "Int64"),
    ("Int8", "Int64"), ("Int16", "Int64"), ("Int32", "Int64"), ("Int64", "Int64"),
    ("float32", "Float64"), ("float64", "Float64"), ("Float32", "Float64"),
    ("Float64", "Float64"), ("bool", "Boolean"), ("boolean", "Boolean"),
    ("datetime64[ns]", "DateTime"), ("datetime64[ms]", "DateTime"),
    ("object", "String"), ("str", "String"), ("string[python]", "String"),
    ("string[pyarrow]", "String"),
]


@pytest.mark.parametrize("dtype,type_name", DTYPES)
def test_dtypes_set_the_column_type(dtype, type_name, reader):
    graph, _ = load_column([1, 0], reader, dtype=dtype)
    assert node_types(graph)["c"] == type_name


def test_tz_aware_datetimes_give_their_local_dates(reader):
    stamps = pd.to_datetime(["2021-01-01 03:00", None]).tz_localize("UTC")
    graph, values = load_column(stamps.tz_convert("America/New_York"), reader)
    assert node_types(graph)["c"] == "DateTime"
    assert values == ["2020-12-31", None]


@pytest.mark.parametrize("dtype,text", [
    ("uint8", "uint8"), ("uint64", "uint64"), ("UInt32", "UInt32"), ("float16", "float16"),
    ("category", "category"), ("timedelta64[ns]", "timedelta64[ns]"),
])
def test_unsupported_dtypes_raise(dtype, text, reader):
    df = pd.DataFrame({"id": [1, 2], "c": pd.Series([1, 2]).astype(dtype)})
    message = (f"Unsupported column type '{text}' for column 'c'. Supported types: int, float, "
               "bool, datetime, string/object.")
    with pytest.raises(ValueError) as err:
        KnowledgeGraph().add_nodes(reader(df), "N", "id")
    assert str(err.value) == message
    # an id column of such a dtype raises too, unless a hint is given
    with pytest.raises(ValueError) as err:
        KnowledgeGraph().add_nodes(reader(df), "N", "c")
    assert str(err.value) == message
    if not dtype.startswith("timedelta"):
        graph = KnowledgeGraph()
        graph.add_nodes(reader(df), "N", "c", columns=[], column_types={"c": "int"})
        assert [n["id"] for n in graph.get_nodes()] == [1, 2]


def test_hints_for_columns_that_are_not_loaded_are_never_checked(reader):
    df = pd.DataFrame({"id": [1], "a": [2]})
    graph = KnowledgeGraph()
    graph.add_nodes(reader(df), "N", "id", columns=[], column_types={"a": "varchar", "zz": 5})
    assert "a" not in node_types(graph)


# ---------------------------------------------------------------------------
# Choosing the columns


@pytest.mark.parametrize("kwargs,loaded", [
    ({}, ["a", "b", "id"]),
    ({"columns": ["b"]}, ["b", "id"]),
    ({"columns": ["b", "missing"]}, ["b", "id"]),
    ({"skip_columns": ["a"]}, ["b", "id"]),
    ({"columns": ["a", "b"], "skip_columns": ["b"]}, ["a", "id"]),
    ({"node_title_field": "b", "columns": []}, ["b", "id"]),
])
def test_node_loads_read_the_wanted_columns(kwargs, loaded, reader):
    df = pd.DataFrame({"id": [1, 2], "a": [1.5, 2.5], "b": ["x", "y"]})
    graph = KnowledgeGraph()
    graph.add_nodes(reader(df), "N", "id", **kwargs)
    assert sorted(node_types(graph)) == loaded


def test_connection_loads_read_only_key_and_whitelisted_columns(reader):
    nodes = pd.DataFrame({"id": [1, 2]})
    edges = pd.DataFrame({"s": [1, 2], "t": [2, 1], "w": [0.5, 1.5], "since": [2020, 2021]})
    graph = KnowledgeGraph()
    graph.add_nodes(nodes, "N", "id")
    graph.add_connections(reader(edges), "A", "N", "s", "N", "t")
    graph.add_connections(reader(edges), "B", "N", "s", "N", "t", columns=["since"])
    schema = graph.get_schema()
    a_part, b_part = schema.split("Connection Type: A")[1].split("Connection Type: B")
    assert "since" not in a_part and "w:" not in a_part
    assert "since: Unknown" in b_part and "w:" not in b_part


@pytest.mark.parametrize("kwargs,error,message", [
    ({"skip_columns": ["id"]}, ValueError,
     "Column 'id' not found in DataFrame. Available columns: [a, b]"),
    ({"columns": ["a", "a"]}, ValueError, "Column a already exists"),
    ({"column_types": {"a": "varchar"}}, ValueError,
     "Unsupported column type 'varchar' specified for column 'a'"),
    ({"column_types": {"a": 5}}, TypeError, None),
    ({"columns": ["a", 5]}, TypeError, None),
    ({"skip_columns": [None]}, TypeError, None),
])
def test_bad_column_arguments_raise_and_leave_the_graph_alone(kwargs, error, message, reader):
    df = pd.DataFrame({"id": [1, 2], "a": [1, 2], "b": [3, 4]})
    graph = KnowledgeGraph()
    with pytest.raises(error) as err:
        graph.add_nodes(reader(df), "N", "id", **kwargs)
    if message is not None:
        assert str(err.value) == message
    assert not graph.get_nodes() and not graph.get_last_report()


# ---------------------------------------------------------------------------
# Frames that are not what they seem


class RaisingItemFrame(PerCellFrame):
    def __getitem__(self, key):
        if key == "c":
            raise KeyError("boom")
        return super().__getitem__(key)


class DtypelessFrame(PerCellFrame):
    def __getitem__(self, key):
        if key == "c":
            return [1, 2]
        return super().__getitem__(key)


class FailingIsnaSeries(pd.Series):
    @property
    def _constructor(self):
        return FailingIsnaSeries

    def isna(self):
        raise ZeroDivisionError("isna failed")


class FailingIsnaFrame(PerCellFrame):
    @property
    def _constructor_sliced(self):
        return FailingIsnaSeries


class NoReset:
    columns = ["id"]


class TextColumns:
    columns = "id"


@pytest.mark.parametrize("data,error,message", [
    (RaisingItemFrame({"id": [1, 2], "c": [1, 2]}), ValueError,
     "Failed to access column 'c': KeyError: 'boom'. If using a reserved name like 'shape', "
     "'index', or 'columns', please rename your column."),
    (DtypelessFrame({"id": [1, 2], "c": [1, 2]}), ValueError,
     "Could not determine type for column 'c'. The data may not be a valid pandas Series. "
     "If your column is named 'shape', 'index', 'columns', 'values', or 'dtype', please "
     "rename it as these conflict with pandas DataFrame attributes."),
    (pd.DataFrame([[1, 2, 3]], columns=["id", "c", "c"]), ValueError,
     "Could not determine type for column 'c'. The data may not be a valid pandas Series. "
     "If your column is named 'shape', 'index', 'columns', 'values', or 'dtype', please "
     "rename it as these conflict with pandas DataFrame attributes."),
    (FailingIsnaFrame({"id": [1, 2]}), ZeroDivisionError, "isna failed"),
    (NoReset(), AttributeError, None),
    (TextColumns(), TypeError, None),
    (pd.DataFrame({"id": [1], 7: [2]}), TypeError, None),
    (pd.DataFrame({"id": [1], ("a", "b"): [2]}), TypeError, None),
])
def test_unreadable_frames_raise_without_changing_the_graph(data, error, message):
    graph = KnowledgeGraph()
    with pytest.raises(error) as err:
        graph.add_nodes(data, "N", "id")
    if message is not None:
        assert str(err.value) == message
    assert not graph.get_nodes()


def test_accessors_calling_back_into_the_graph_meet_the_access_rule():
    graph = KnowledgeGraph()

    class CallbackFrame(PerCellFrame):
        def reset_index(self, *args, **kwargs):
            graph.node_count()
            return super().reset_index(*args, **kwargs)

    class CallbackSeries(pd.Series):
        @property
        def _constructor(self):
            return CallbackSeries

        def isna(self):
            graph.add_nodes(pd.DataFrame({"id": [9]}), "N", "id")
            return super().isna()

    class CallbackSeriesFrame(PerCellFrame):
        @property
        def _constructor_sliced(self):
            return CallbackSeries

    class CallbackCell:
        def __str__(self):
            graph.get_nodes()
            return "text"

    for data in (CallbackFrame({"id": [1]}), CallbackSeriesFrame({"id": [1]})):
        with pytest.raises(RuntimeError):
            graph.add_nodes(data, "N", "id")
    # a failing str() of a cell only empties that cell
    cells = pd.DataFrame({"id": [1, 2], "c": pd.Series([CallbackCell(), "x"], dtype=object)})
    graph.add_nodes(cells, "N", "id")
    assert [n.get("c") for n in graph.get_nodes()] == [None, "x"]


def test_rows_are_read_by_position_whatever_the_index(reader):
    df = pd.DataFrame({"id": [1, 2, 3], "c": ["a", "b", "c"]}, index=["z", "z", 5])
    graph = KnowledgeGraph()
    graph.add_nodes(reader(df), "N", "id")
    assert [(n["id"], n["c"]) for n in graph.get_nodes()] == [(1, "a"), (2, "b"), (3, "c")]
