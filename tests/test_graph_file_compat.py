"""Graph files written by an earlier build: they load into the same graph, and saving that graph
gives the same bytes again. tests/data/sample_graph.mg was written by the build that came before
the store's internals were reworked; sample_graph.json holds what that build read back from it."""

import gzip
import json
from pathlib import Path

import pandas as pd

import mavel_graph

DATA = Path(__file__).parent / "data"
FILE = DATA / "sample_graph.mg"
EXPECTED = DATA / "sample_graph.json"


def build_sample():
    """Several node types, every common value kind, nulls and absent properties, removed nodes
    (vacant slots, one refilled), connections with and without properties, indexes."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({
        "id": [1, 2, 3, 4, 5, 6],
        "name": ["Ann", "Bob", "Cy", "Dee", "Eve", "Fay"],
        "age": [30, None, 41, 25, 52, 19],
        "score": [0.5, 1.25, None, -3.0, 2.0, 1e300],
        "city": ["Oslo", "Rome", None, "Rome", "Oslo", "Köln 😀"],
        "vip": [True, False, True, None, False, True],
    }), "Person", "id", "name")
    g.add_nodes(pd.DataFrame({"code": ["A", "B", "C"], "label": ["x", "y", "z"],
                              "pop": [10, 20, 30]}), "Place", "code", "label")
    g.add_nodes(pd.DataFrame({"id": [7], "name": ["Gus"], "extra": ["only here"]}),
                "Person", "id", "name")
    g.add_connections(pd.DataFrame({"s": [1, 2, 4, 1, 5], "t": [2, 3, 1, 1, 6],
                                    "since": [2001, 2005, None, 2010, 2020],
                                    "w": [0.5, None, 1.5, 2.5, 3.5]}),
                      "KNOWS", "Person", "s", "Person", "t", columns=["since", "w"])
    g.add_connections(pd.DataFrame({"p": [1, 3, 5, 6], "c": ["A", "B", "A", "C"]}),
                      "LIVES_IN", "Person", "p", "Place", "c")
    g.cypher("MATCH (n:Person) WHERE n.title = 'Cy' DETACH DELETE n")
    g.cypher("MATCH (n:Place {title: 'z'}) DETACH DELETE n")
    g.cypher("CREATE (:Place {id: 'D', title: 'w', pop: 40, note: null})")
    g.cypher("MATCH (n:Person) WHERE n.age > 40 SET n.senior = true, n.score = n.score * 2")
    g.cypher("MATCH (n:Person {title: 'Dee'}) REMOVE n.city")
    g.create_index("Person", "age")
    g.create_composite_index("Person", ["city", "age"])
    return g


def dump(g):
    """What the graph holds, as texts that keep value kinds apart (1 and 1.0 differ)."""
    out = {"info": repr(sorted(g.graph_info().items()))}
    for node_type in ("Person", "Place"):
        out[node_type] = [repr(list(n.items()))
                          for n in g.type_filter(node_type).get_nodes()]
    rows = g.cypher("MATCH (a)-[r]->(b) RETURN id(a) AS a, type(r) AS t, r.since AS since, r.w AS w, "
                    "id(b) AS b ORDER BY a, t, b")
    out["connections"] = [repr(sorted(r.items())) for r in rows]
    return out


def body(path):
    return gzip.decompress(Path(path).read_bytes())


def test_an_earlier_file_loads_into_the_same_graph():
    assert dump(mavel_graph.load(str(FILE))) == json.loads(EXPECTED.read_text())


def test_saving_an_earlier_file_again_gives_the_same_bytes(tmp_path):
    g = mavel_graph.load(str(FILE))
    g.save(str(tmp_path / "again.mg"))
    assert body(tmp_path / "again.mg") == body(FILE)


def test_the_same_graph_built_today_is_saved_as_the_same_bytes(tmp_path):
    build_sample().save(str(tmp_path / "fresh.mg"))
    assert body(tmp_path / "fresh.mg") == body(FILE)
