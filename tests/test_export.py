"""export and export_string: formats, node and connection choice, file naming, safe writing,
and read-back of every format by independent readers on a graph with hostile texts."""

import csv
import json
import os
import random
import stat
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import networkx as nx
import pandas as pd
import pytest

import mavel_graph
from child_python import run_python

# ---- fixtures --------------------------------------------------------------------------------


def small():
    """Person 1 Ann, Person 2 Bob, Person 3 Cid (indices 0-2); KNOWS Ann->Bob, Bob->Cid,
    Cid->Ann, Ann->Cid."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"pid": [1, 2, 3], "name": ["Ann", "Bob", "Cid"]}), "Person", "pid",
                "name")
    knows = pd.DataFrame({"s": [1, 2, 3, 1], "t": [2, 3, 1, 3]})
    g.add_connections(knows, "KNOWS", "Person", "s", "Person", "t")
    return g


@pytest.fixture
def g():
    return small()


def d3(kg, **kw):
    return json.loads(kg.export_string("d3", **kw))


def d3_titles(doc):
    return [n["title"] for n in doc["nodes"]]


def d3_links(doc):
    """Links as (source title, target title), sorted."""
    titles = d3_titles(doc)
    return sorted((titles[link["source"]], titles[link["target"]]) for link in doc["links"])


# ---- formats and errors ------------------------------------------------------------------------


@pytest.mark.parametrize("name, start", [
    ("graphml", "<?xml"), ("gexf", "<?xml"), ("d3", "{\n  \"nodes\""), ("json", "{\n  \"nodes\"")])
def test_export_string_formats(g, name, start):
    text = g.export_string(name)
    assert isinstance(text, str) and text.startswith(start)
    assert ("<graphml" in text) == (name == "graphml")
    assert ("<gexf" in text) == (name == "gexf")


def test_d3_golden(g):
    # Each node's outgoing connections are walked newest first.
    assert g.export_string("d3") == (
        '{\n  "nodes": [\n'
        '    {"id":1,"type":"Person","title":"Ann"},\n'
        '    {"id":2,"type":"Person","title":"Bob"},\n'
        '    {"id":3,"type":"Person","title":"Cid"}\n'
        '  ],\n  "links": [\n'
        '    {"source":0,"target":2,"type":"KNOWS"},\n'
        '    {"source":0,"target":1,"type":"KNOWS"},\n'
        '    {"source":1,"target":2,"type":"KNOWS"},\n'
        '    {"source":2,"target":0,"type":"KNOWS"}\n'
        '  ]\n}')


@pytest.mark.parametrize("name", ["csv", "GraphML", "", "d3 "])
def test_export_string_unknown_format(g, name):
    with pytest.raises(ValueError) as info:
        g.export_string(name)
    assert info.value.args[0] == \
        f"Unknown export format: '{name}'. Supported: graphml, gexf, d3, json"


def test_export_unknown_format_writes_nothing(g, tmp_path):
    path = tmp_path / "out.graphml"
    with pytest.raises(ValueError) as info:
        g.export(str(path), format="GraphML")
    assert info.value.args[0] == \
        "Unknown export format: 'GraphML'. Supported: graphml, gexf, d3, json, csv"
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("call", [
    lambda g: g.export_string(3),
    lambda g: g.export_string("d3", selection_only=1),
    lambda g: g.export(b"x.graphml"),
    lambda g: g.export("x.graphml", format=1),
    lambda g: g.export("x.graphml", selection_only="yes"),
])
def test_argument_types(g, call):
    with pytest.raises(TypeError):
        call(g)


@pytest.mark.parametrize("file_name, fmt, kind", [
    ("g.graphml", None, "graphml"),
    ("g.gexf", None, "gexf"),
    ("g.json", None, "d3"),
    ("g.txt", None, "graphml"),
    ("g.JSON", None, "graphml"),  # the ending test is case-sensitive
    ("g.txt", "json", "d3"),
    ("g.graphml", "gexf", "gexf"),
])
def test_export_file_format(g, tmp_path, file_name, fmt, kind):
    path = tmp_path / file_name
    assert g.export(str(path), format=fmt) is None
    assert path.read_text(encoding="utf-8") == g.export_string(kind)


def test_csv_file_names(g, tmp_path):
    g.export(str(tmp_path / "out.csv"))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out_edges.csv", "out_nodes.csv"]
    nodes = (tmp_path / "out_nodes.csv").read_text()
    assert nodes == "id,type,title\n0,Person,Ann\n1,Person,Bob\n2,Person,Cid\n"
    edges = (tmp_path / "out_edges.csv").read_text().splitlines()
    assert edges[0] == "source,target,type" and sorted(edges[1:]) == [
        "0,1,KNOWS", "0,2,KNOWS", "1,2,KNOWS", "2,0,KNOWS"]
    # Without a ".csv" ending the two names are appended, so they never collide.
    sub = tmp_path / "dir.csv"
    sub.mkdir()
    g.export(str(sub / "plain"), format="csv")
    assert sorted(p.name for p in sub.iterdir()) == ["plain_edges.csv", "plain_nodes.csv"]


def test_missing_directory_raises_io_error(g, tmp_path):
    with pytest.raises(IOError) as info:
        g.export(str(tmp_path / "nope" / "g.graphml"))
    assert info.value.args[0] == "No such file or directory (os error 2)"
    with pytest.raises(OSError):
        g.export(str(tmp_path / "nope" / "g.csv"))
    assert list(tmp_path.iterdir()) == []


# ---- which nodes and connections ---------------------------------------------------------------


def test_selection_choice(g):
    whole = d3(g)
    assert d3_titles(whole) == ["Ann", "Bob", "Cid"] and len(whole["links"]) == 4
    # A fresh object: the whole graph by default, nothing with selection_only=True.
    assert d3(g, selection_only=True) == {"nodes": [], "links": []}
    empty = g.type_filter("Nobody")
    assert d3(empty) == whole
    assert d3(empty, selection_only=True) == {"nodes": [], "links": []}
    two = g.type_filter("Person").filter({"title": {"in": ["Ann", "Bob"]}})
    doc = d3(two)
    assert sorted(d3_titles(doc)) == ["Ann", "Bob"]
    assert d3_links(doc) == [("Ann", "Bob")]  # connections to Cid are left out
    assert d3(two, selection_only=False) == whole
    assert two.export_string("graphml") == two.export_string("graphml", selection_only=True)


def test_node_reached_twice_is_written_once():
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3], "name": ["A1", "A2", "C"]}), "T", "id", "name")
    links = pd.DataFrame({"s": [1, 2, 3], "t": [3, 3, 3]})
    g.add_connections(links, "L", "T", "s", "T", "t")
    t = g.type_filter("T").filter({"title": {"in": ["A1", "A2"]}}).traverse("L")
    assert sorted(len(v) for v in t.get_nodes(flatten_single_parent=False).values()) == [1, 1]
    doc = d3(t)
    assert d3_titles(doc) == ["C"] and d3_links(doc) == [("C", "C")]
    root = ET.fromstring(t.export_string("graphml"))
    ns = {"g": "http://graphml.graphdrawing.org/xmlns"}
    assert [n.get("id") for n in root.iterfind(".//g:node", ns)] == ["n2"]
    assert len(root.findall(".//g:edge", ns)) == 1


# ---- safe writing ------------------------------------------------------------------------------


def leftovers(directory, keep):
    return sorted(p.name for p in Path(directory).iterdir() if p.name not in keep)


def test_overwrite_keeps_mode_and_symlink(g, tmp_path):
    real = tmp_path / "real.graphml"
    real.write_text("old")
    os.chmod(real, 0o640)
    link = tmp_path / "link.graphml"
    link.symlink_to("real.graphml")
    g.export(str(link))
    assert link.is_symlink()
    assert real.read_text() == g.export_string("graphml")
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    assert leftovers(tmp_path, {"real.graphml", "link.graphml"}) == []


def test_failed_export_keeps_the_old_file(tmp_path):
    path = tmp_path / "g.json"
    path.write_text("previous")
    script = f"""
import resource, signal, sys
sys.path.insert(0, {str(Path(__file__).parent)!r})
import pandas as pd, mavel_graph
g = mavel_graph.KnowledgeGraph()
g.add_nodes(pd.DataFrame({{"id": range(5000), "name": ["x" * 50] * 5000}}), "T", "id", "name")
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
try:
    g.export({str(path)!r})
    print("written")
except OSError as e:
    print(type(e).__name__, e.args[0])
"""
    assert run_python(script).strip() == "OSError File too large (os error 27)"
    assert path.read_text() == "previous"
    assert leftovers(tmp_path, {"g.json"}) == []


def test_devices_fifos_and_stdout_are_written_in_place(g, tmp_path):
    with pytest.raises(OSError) as info:
        g.export("/dev/full", format="d3")
    assert info.value.args[0] == "No space left on device (os error 28)"
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.PIPE)
    g.export(str(fifo), format="gexf")
    received, _ = reader.communicate()
    assert received.decode() == g.export_string("gexf")
    assert leftovers(tmp_path, {"pipe"}) == []
    # /dev/stdout of a child whose output goes to a pipe and to a regular file.
    script = """
import pandas as pd, mavel_graph
g = mavel_graph.KnowledgeGraph()
g.add_nodes(pd.DataFrame({"id": [1], "name": ["Ann"]}), "P", "id", "name")
g.export("/dev/stdout", format="d3")
"""
    out = run_python(script)
    assert json.loads(out)["nodes"][0]["title"] == "Ann"
    target = tmp_path / "redirected.txt"
    with open(target, "w") as fh:
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
        subprocess.run([sys.executable, "-c", script], stdout=fh, env=env, check=True)
    assert json.loads(target.read_text())["nodes"][0]["title"] == "Ann"
    assert leftovers(tmp_path, {"pipe", "redirected.txt"}) == []


# ---- read-back of every format on a hostile graph ----------------------------------------------

HOSTILE = ["\x00", "\x01", "\x08", "\t", "\n", "\r", "\x0b", "\x1f", "\x7f", "\x85", '"', "'",
           ",", "&", "<", ">", "\\", "é", "€", "😀", "\ufffe", " ", "a", "b", "{", "}", ":"]
XML_FORBIDDEN = {c for c in map(chr, range(0x20)) if c not in "\t\n\r"} | {"\ufffe", "\uffff"}


def hostile_text(rng, n):
    return "".join(rng.choice(HOSTILE) for _ in range(rng.randint(1, n)))


def xml_text(s):
    """What an XML reader sees of a text the writers escaped."""
    return "".join("\ufffd" if c in XML_FORBIDDEN else c for c in s)


def json_in_xml(s):
    """A text inside the properties JSON of GraphML: JSON escapes every control character, so
    only the non-characters U+FFFE and U+FFFF are replaced."""
    return s.replace("\ufffe", "\ufffd").replace("\uffff", "\ufffd")


@pytest.fixture(scope="module")
def hostile():
    """A random graph whose types, titles and property texts mix control characters, quotes,
    commas, newlines, markup characters and non-BMP characters. Returns the graph and the
    expected nodes (in index order) and connections."""
    rng = random.Random(20)
    g = mavel_graph.KnowledgeGraph()
    nodes = []
    for t in range(3):
        node_type = f"T{t}" + hostile_text(rng, 3)
        count = rng.randint(5, 20)
        titles = [hostile_text(rng, 12) for _ in range(count)]
        notes = [hostile_text(rng, 8) for _ in range(count)]
        ids = list(range(len(nodes), len(nodes) + count))
        df = pd.DataFrame({"id": ids, "name": titles, "note": notes,
                           "n": [rng.randint(-10**12, 10**12) for _ in ids]})
        g.add_nodes(df, node_type, "id", "name")
        nodes += [{"type": node_type, "id": i, "title": title, "note": note, "n": n}
                  for i, title, note, n in zip(ids, titles, notes, df["n"])]
    edges = []
    seen = set()
    while len(edges) < 80:
        a, b = rng.randrange(len(nodes)), rng.randrange(len(nodes))
        ctype = "C" + hostile_text(rng, 2)
        if (a, b, ctype) in seen:  # a second load of the triple would update, not add
            continue
        seen.add((a, b, ctype))
        w = hostile_text(rng, 6)
        df = pd.DataFrame({"s": [nodes[a]["id"]], "t": [nodes[b]["id"]], "w": [w]})
        g.add_connections(df, ctype, nodes[a]["type"], "s", nodes[b]["type"], "t", columns=["w"])
        edges.append((a, b, ctype, w))
    return g, nodes, edges


def test_hostile_d3_reads_back(hostile):
    g, nodes, edges = hostile
    doc = json.loads(g.export_string("json"))
    assert [(n["id"], n["type"], n["title"], n["note"], n["n"]) for n in doc["nodes"]] == \
        [(n["id"], n["type"], n["title"], n["note"], n["n"]) for n in nodes]
    got = sorted((link["source"], link["target"], link["type"], link["w"])
                 for link in doc["links"])
    assert got == sorted(edges)


def test_hostile_graphml_reads_back(hostile, tmp_path):
    g, nodes, edges = hostile
    path = tmp_path / "h.graphml"
    g.export(str(path))
    ET.parse(path)  # well-formed for the standard library parser too
    read = nx.read_graphml(path)
    assert read.number_of_nodes() == len(nodes)
    assert read.number_of_edges() == len(edges)
    for i, n in enumerate(nodes):
        data = read.nodes[f"n{i}"]
        assert data["type"] == xml_text(n["type"])
        assert data["title"] == xml_text(n["title"])
        assert data["id"] == str(n["id"])
        assert json.loads(data["properties"]) == {"note": json_in_xml(n["note"]), "n": n["n"]}
    got = sorted((int(s[1:]), int(t[1:]), d["connection_type"], json.loads(d["properties"])["w"])
                 for s, t, d in read.edges(data=True))
    assert got == sorted((a, b, xml_text(c), json_in_xml(w)) for a, b, c, w in edges)


def test_hostile_gexf_reads_back(hostile, tmp_path):
    g, nodes, edges = hostile
    path = tmp_path / "h.gexf"
    g.export(str(path))
    ET.parse(path)
    read = nx.read_gexf(path)
    assert read.number_of_nodes() == len(nodes)
    assert read.number_of_edges() == len(edges)
    for i, n in enumerate(nodes):
        data = read.nodes[str(i)]
        assert data["label"] == xml_text(n["title"]) == data["title"]
        assert data["type"] == xml_text(n["type"])
    got = sorted((int(s), int(t), d["connection_type"]) for s, t, d in read.edges(data=True))
    assert got == sorted((a, b, xml_text(c)) for a, b, c, _ in edges)


def test_hostile_csv_reads_back(hostile, tmp_path):
    g, nodes, edges = hostile
    g.export(str(tmp_path / "h.csv"))
    with open(tmp_path / "h_nodes.csv", newline="", encoding="utf-8") as fh:
        rows = list(csv.reader(fh))
    assert rows[0] == ["id", "type", "title"]
    assert rows[1:] == [[str(i), n["type"], n["title"]] for i, n in enumerate(nodes)]
    with open(tmp_path / "h_edges.csv", newline="", encoding="utf-8") as fh:
        rows = list(csv.reader(fh))
    assert rows[0] == ["source", "target", "type"]
    assert sorted(rows[1:]) == sorted([str(a), str(b), c] for a, b, c, _ in edges)


def test_selection_export_reads_back(hostile):
    g, nodes, edges = hostile
    first = nodes[0]["type"]
    picked = [i for i, n in enumerate(nodes) if n["type"] == first]
    doc = json.loads(g.type_filter(first).export_string("d3"))
    assert [n["id"] for n in doc["nodes"]] == [nodes[i]["id"] for i in picked]
    position = {i: p for p, i in enumerate(picked)}
    expected = sorted((position[a], position[b], c) for a, b, c, _ in edges
                      if a in position and b in position)
    assert sorted((x["source"], x["target"], x["type"]) for x in doc["links"]) == expected


def test_values_in_documents(tmp_path):
    g = mavel_graph.KnowledgeGraph()
    df = pd.DataFrame({"id": ["a1"], "name": [2.0], "when": [pd.Timestamp("2020-01-02")],
                       "flag": [True], "id2": [7]})
    g.add_nodes(df, "Big, Inc.", "id", "name")
    assert json.loads(g.export_string("d3"))["nodes"] == [
        {"id": "a1", "type": "Big, Inc.", "title": 2, "when": "2020-01-02", "flag": True,
         "id2": 7}]
    assert '<data key="node_title">2</data>' in g.export_string("graphml")
    g.export(str(tmp_path / "v.csv"))
    assert (tmp_path / "v_nodes.csv").read_text() == 'id,type,title\n0,"Big, Inc.",2\n'
