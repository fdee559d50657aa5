"""save / load: the graph file's bytes, round trips, damaged and hostile files, safe saving."""

import gzip
import os
import pickle
import random
import stat
import subprocess
import textwrap
from pathlib import Path

import pandas as pd
import pytest

import mavel_graph
import graph_records as gr
from graph_records import NULL, boolean, date, edge, f64, f64_bits, i64, node, text, uid
from child_python import run_python

EOF_TEXT = "io error: failed to fill whole buffer"
CHECKSUM_TEXT = "io error: corrupt gzip stream does not have a matching checksum"
# Every text a failed load may carry (exact texts, then prefixes of templated ones).
LOAD_TEXTS = (EOF_TEXT, CHECKSUM_TEXT, "io error: invalid gzip header",
              "io error: corrupt deflate stream",
              "graph edge property mismatch, expected Directed, found Undirected")
LOAD_PREFIXES = ("string is not valid utf8: ", "tag for enum is not valid, found ",
                 "invalid u8 while decoding bool, expected 0 or 1, found ", "invalid value: ",
                 "invalid size: graph ", "File was saved with format version ",
                 "input contains invalid characters", "input is out of range",
                 "premature end of input", "trailing input")


def is_load_text(message):
    return message in LOAD_TEXTS or message.startswith(LOAD_PREFIXES)


def load_error(path):
    with pytest.raises(OSError) as info:
        mavel_graph.load(str(path))
    assert len(info.value.args) == 1
    return info.value.args[0]


@pytest.fixture
def people():
    """Four persons and three connections, with an index and a composite index."""
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3, 4], "name": ["Ann", "Bob", "Cy", "Dee"],
                              "age": [30, 30, 41, 25], "city": ["Oslo", "Rome", "Oslo", "Rome"]}),
                "Person", "id", "name")
    g.add_connections(pd.DataFrame({"s": [1, 2, 4], "t": [2, 3, 1]}),
                      "KNOWS", "Person", "s", "Person", "t")
    g.create_index("Person", "age")
    g.create_composite_index("Person", ["city", "age"])
    return g


# ---- the bytes ---------------------------------------------------------------------------

def test_empty_graph_is_the_golden_stream(tmp_path, empty_graph):
    path = tmp_path / "empty.mg"
    empty_graph.save(str(path))
    raw = path.read_bytes()
    assert raw[:10] == bytes.fromhex("1f8b08000000000000ff")
    body = gzip.decompress(raw)
    golden = (bytes(8) + bytes(8) + (1).to_bytes(4, "little") + bytes(8)  # graph section
              + b"\x00" + bytes(32)  # no schema, two key lists, two metadata maps
              + (1).to_bytes(4, "little") + (6).to_bytes(8, "little") + b"0.4.21")
    assert len(golden) == 79
    assert body == golden
    assert body == gr.stream()
    loaded = mavel_graph.load(str(path))
    assert loaded.graph_info()["node_count"] == 0
    assert loaded.get_schema() == "Graph Schema:\n  No schema metadata found.\n"


def test_saved_stream_matches_the_documented_layout(tmp_path, people):
    fields = gr.read_stream(gr.saved_stream(people, tmp_path / "p.mg"))
    assert [n[0] for n in fields["nodes"]] == [uid(1), uid(2), uid(3), uid(4)]
    assert fields["nodes"][0][1] == text("Ann")
    assert ("age", i64(30)) in fields["nodes"][0][3]
    assert fields["holes"] == []
    assert fields["edges"] == [(0, 1, "KNOWS", []), (1, 2, "KNOWS", []), (3, 0, "KNOWS", [])]
    assert fields["property_keys"] == [("Person", "age")]
    assert fields["composite_keys"] == [("Person", ["city", "age"])]
    assert (fields["version"], fields["library"]) == (1, "0.4.21")


# ---- round trips -------------------------------------------------------------------------

def test_round_trip_keeps_the_whole_stream(tmp_path, people):
    first = gr.saved_stream(people, tmp_path / "a.mg")
    loaded = mavel_graph.load(str(tmp_path / "a.mg"))
    assert gr.saved_stream(loaded, tmp_path / "b.mg") == first
    assert loaded.get_nodes() == people.get_nodes()
    assert loaded.list_indexes() == [{"type": "Person", "property": "age"}]
    assert loaded.index_stats("Person", "age") == people.index_stats("Person", "age")
    assert (loaded.composite_index_stats("Person", ["city", "age"])
            == people.composite_index_stats("Person", ["city", "age"]))
    assert loaded.get_schema() == people.get_schema()


def test_load_gives_a_fresh_independent_object(tmp_path, people):
    people.type_filter("Person").save(str(tmp_path / "p.mg"))
    loaded = mavel_graph.load(str(tmp_path / "p.mg"))
    assert loaded.get_selection() == "Selection State:\n\nLevel 0:\n    Selections:\n"
    assert loaded.get_report_history() == []
    assert loaded.get_operation_index() == 0
    assert loaded.last_mutation_stats is None
    loaded.drop_index("Person", "age")
    assert people.has_index("Person", "age")


def test_save_leaves_selection_and_reports_alone(tmp_path, people):
    chosen = people.type_filter("Person").max_nodes(2)
    before = (chosen.get_selection(), chosen.get_report_history(), chosen.get_operation_index())
    chosen.save(str(tmp_path / "c.mg"))
    assert (chosen.get_selection(), chosen.get_report_history(),
            chosen.get_operation_index()) == before


def test_holes_and_slot_reuse_order_survive(tmp_path):
    # Live nodes in slots 0, 2 and 4; slots 1 and 3 vacant.
    data = gr.stream(nodes=[node(i64(0)), node(i64(2)), node(i64(4))], holes=[1, 3],
                     edges=[edge(0, 4), None, edge(4, 2, "L", {"w": f64(0.5)})],
                     node_meta={"P": {}})
    g = gr.load_stream(mavel_graph, tmp_path / "h.mg", data)
    assert g.graph_info()["node_tombstones"] == 2
    assert gr.saved_stream(g, tmp_path / "again.mg") == data
    # The highest vacant slot is refilled first, then the next lower one.
    g.add_nodes(pd.DataFrame({"id": [10]}), "P", "id")
    assert gr.read_stream(gr.saved_stream(g, tmp_path / "one.mg"))["holes"] == [1]
    g.add_nodes(pd.DataFrame({"id": [11]}), "P", "id")
    fields = gr.read_stream(gr.saved_stream(g, tmp_path / "two.mg"))
    assert fields["holes"] == []
    assert [n[0] for n in fields["nodes"]] == [i64(0), uid(11), i64(2), uid(10), i64(4)]


def test_every_value_variant_survives_bit_for_bit(tmp_path):
    samples = [uid(0), uid(2**32 - 1), i64(-2**63), i64(2**63 - 1), f64(-0.0), f64(5e-324),
               f64(float("-inf")), f64_bits(0x7FF0000000000001), f64_bits(0xFFF8DEADBEEF0001),
               text(""), text("nul\x00inside"), text("é€😀 and a text past the inline size"),
               boolean(False), boolean(True), date("2020-01-02"), date("-0001-03-04"),
               date("+10000-12-31"), date("0000-01-01"), NULL]
    nodes = [node(v, samples[-1 - k], "V", [("p", v), ("q", samples[k - 1])])
             for k, v in enumerate(samples)]
    data = gr.stream(nodes=nodes, edges=[edge(0, 1, "E", [("nan", samples[8])])],
                     node_meta={"V": {"p": "Mixed"}})
    g = gr.load_stream(mavel_graph, tmp_path / "v.mg", data)
    assert gr.saved_stream(g, tmp_path / "v2.mg") == data


def test_version_stamp_is_kept_until_the_next_save(tmp_path):
    g = gr.load_stream(mavel_graph, tmp_path / "old.mg", gr.stream(version=0, library="0.3.0"))
    info = g.graph_info()
    assert (info["format_version"], info["library_version"]) == (0, "0.3.0")
    g.save(str(tmp_path / "new.mg"))
    info = g.graph_info()
    assert (info["format_version"], info["library_version"]) == (1, "0.4.21")


def test_save_on_a_shared_store_restamps_only_the_saving_object(tmp_path):
    g = gr.load_stream(mavel_graph, tmp_path / "old.mg", gr.stream(version=0, library="0.3.0"))
    copy = g.type_filter("P")  # shares the store
    g.save(str(tmp_path / "new.mg"))
    assert (g.graph_info()["format_version"], g.graph_info()["library_version"]) == (1, "0.4.21")
    assert (copy.graph_info()["format_version"],
            copy.graph_info()["library_version"]) == (0, "0.3.0")


def test_plain_stream_and_trailing_bytes(tmp_path, people):
    body = gr.saved_stream(people, tmp_path / "p.mg")
    (tmp_path / "plain.mg").write_bytes(body + b"ignored")
    plain = mavel_graph.load(str(tmp_path / "plain.mg"))
    assert gr.saved_stream(plain, tmp_path / "x.mg") == body
    (tmp_path / "tail.mg").write_bytes((tmp_path / "p.mg").read_bytes() + b"\x1f\x8bjunk")
    assert mavel_graph.load(str(tmp_path / "tail.mg")).get_nodes() == people.get_nodes()


# ---- refused files ---------------------------------------------------------------------

REFUSED = [
    ("newer format", gr.stream(version=2, library="9.9.9"),
     "File was saved with format version 2 (library 9.9.9), but this library only supports up "
     "to version 1. Upgrade mavel-graph to load this file."),
    ("edge to a vacant slot", gr.stream(nodes=[node(i64(1))], holes=[0], edges=[edge(1, 0)]),
     "invalid value: node index `0` does not exist in graph with node bound 2"),
    ("edge past the slots", gr.stream(nodes=[node(i64(1))], edges=[edge(0, 7)]),
     "invalid value: node index `7` does not exist in graph with node bound 1"),
    ("hole out of order", gr.stream(nodes=[node(i64(1)), node(i64(2))], holes=[2, 1]),
     "invalid value: node hole `1` is not allowed."),
    ("undirected", gr.stream(edge_kind=0),
     "graph edge property mismatch, expected Directed, found Undirected"),
    ("bad utf8", gr.stream(nodes=[node(text(b"\xc3"))]),
     "string is not valid utf8: incomplete utf-8 byte sequence from index 0"),
    ("bad date", gr.stream(nodes=[node(date("2020-13-01"))]), "input is out of range"),
]


@pytest.mark.parametrize("compressed", [True, False], ids=["gzip", "plain"])
@pytest.mark.parametrize("data, message", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_refused_files(tmp_path, data, message, compressed):
    path = tmp_path / "bad.mg"
    path.write_bytes(gr.gzip_member(data) if compressed else data)
    assert load_error(path) == message


def test_plain_stream_that_looks_like_gzip(tmp_path):
    data = gr.stream(nodes=[node(i64(k)) for k in range(0x8B1F)])
    assert data[:2] == b"\x1f\x8b"
    (tmp_path / "f.mg").write_bytes(data)
    assert load_error(tmp_path / "f.mg") == "io error: invalid gzip header"


def test_missing_file_and_wrong_argument_types(tmp_path, empty_graph):
    assert load_error(tmp_path / "missing.mg") == "No such file or directory (os error 2)"
    with pytest.raises(TypeError):
        mavel_graph.load(tmp_path / "missing.mg")
    with pytest.raises(TypeError):
        empty_graph.save(tmp_path / "x.mg")
    with pytest.raises(TypeError, match="'path'"):
        empty_graph.save()


# ---- damaged files -----------------------------------------------------------------------

def test_truncation_at_every_offset(tmp_path, people):
    raw_path = tmp_path / "p.mg"
    people.save(str(raw_path))
    raw = raw_path.read_bytes()
    body = gzip.decompress(raw)
    cut = tmp_path / "cut.mg"
    for size in range(len(raw)):
        cut.write_bytes(raw[:size])
        message = load_error(cut)
        assert message in (EOF_TEXT, "io error: invalid gzip header"), (size, message)
    # A bare record stream cut anywhere ends with the end-of-input text.
    for size in range(len(body)):
        cut.write_bytes(body[:size])
        assert load_error(cut) == EOF_TEXT, size


def test_random_byte_flips(tmp_path, people):
    raw_path = tmp_path / "p.mg"
    people.save(str(raw_path))
    raw = raw_path.read_bytes()
    body = gzip.decompress(raw)
    rng = random.Random(20240611)
    bad = tmp_path / "bad.mg"
    out = tmp_path / "out.mg"
    offsets = [4, 5, 6, 7, 8, 9] + [rng.randrange(len(raw)) for _ in range(400)]
    for offset in offsets:
        damaged = bytearray(raw)
        damaged[offset] ^= 1 << rng.randrange(8)
        bad.write_bytes(bytes(damaged))
        try:
            loaded = mavel_graph.load(str(bad))
        except OSError as e:
            assert offset not in range(4, 10), (offset, e.args[0])
            assert is_load_text(e.args[0]), (offset, e.args[0])
            continue
        # Only bytes that carry no data (time, extra flags, OS, final padding bits) may
        # change without an error, and then the graph is the same.
        assert gr.saved_stream(loaded, out) == body, offset
    # Flips inside a bare record stream are not caught by a checksum: they load some
    # graph or fail with a decoder text, never crash.
    for _ in range(400):
        damaged = bytearray(body)
        damaged[rng.randrange(len(body))] ^= 1 << rng.randrange(8)
        bad.write_bytes(bytes(damaged))
        try:
            mavel_graph.load(str(bad))
        except OSError as e:
            assert is_load_text(e.args[0]), e.args[0]


HOSTILE = {
    # A text length far past the data, with nearly a megabyte of filler behind it.
    "huge text": gr.Writer().u64(1).u32(3).u64(1 << 62).b + bytes(900_000),
    # Many node records promised, some thousands of empty records delivered.
    "node count": gr.Writer().u64(2**32 - 2).b + (b"\x06\x00\x00\x00" * 2 + bytes(16)) * 15000,
    # The largest connection count, then nearly a megabyte of vacant connection slots.
    "edge count": gr.Writer().u64(0).u64(0).u32(1).u64(2**32 - 2).b + bytes(900_000),
    # A property map promising 2^62 entries.
    "map count": (gr.Writer().u64(1).value(NULL).value(NULL).text("P").u64(1 << 62).b
                  + (gr.Writer().text("k").value(NULL).b * 15000)),
    # Holes promised without end.
    "hole count": gr.Writer().u64(0).u64(2**32 - 2).b + bytes(900_000),
}


@pytest.mark.parametrize("name", sorted(HOSTILE))
def test_hostile_small_file_stays_within_memory(tmp_path, name):
    data = gr.gzip_member(HOSTILE[name], level=9)
    assert len(data) < 1024
    path = tmp_path / "hostile.mg"
    path.write_bytes(data)
    script = textwrap.dedent(f"""
        import os, resource, sys
        import mavel_graph
        # 512 MB beyond what the process maps already (a sanitizer runtime maps a lot).
        vm = int(open('/proc/self/statm').read().split()[0]) * os.sysconf('SC_PAGE_SIZE')
        resource.setrlimit(resource.RLIMIT_AS, (vm + (512 << 20), vm + (512 << 20)))
        try:
            mavel_graph.load({str(path)!r})
            print("loaded")
        except OSError as e:
            print(e.args[0])
    """)
    message = run_python(script).strip()
    assert is_load_text(message), message


# ---- saving safely -----------------------------------------------------------------------

def leftovers(directory, keep):
    return sorted(p.name for p in directory.iterdir() if p.name not in keep)


def test_save_replaces_a_file_and_keeps_its_permission_bits(tmp_path, people):
    path = tmp_path / "g.mg"
    path.write_bytes(b"old content")
    os.chmod(path, 0o640)
    people.save(str(path))
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    assert mavel_graph.load(str(path)).get_nodes() == people.get_nodes()
    assert leftovers(tmp_path, {"g.mg"}) == []


def test_new_file_gets_0666_less_the_umask(tmp_path, empty_graph):
    old = os.umask(0o027)
    try:
        empty_graph.save(str(tmp_path / "new.mg"))
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / "new.mg").stat().st_mode) == 0o640


def test_save_through_a_symlink_keeps_the_link(tmp_path, people):
    (tmp_path / "real").mkdir()
    target = tmp_path / "real" / "g.mg"
    target.write_bytes(b"old")
    link = tmp_path / "link.mg"
    link.symlink_to(Path("real") / "g.mg")
    people.save(str(link))
    assert link.is_symlink()
    assert mavel_graph.load(str(target)).get_nodes() == people.get_nodes()
    assert leftovers(tmp_path / "real", {"g.mg"}) == []
    dangling = tmp_path / "dangling.mg"
    dangling.symlink_to(tmp_path / "real" / "fresh.mg")
    people.save(str(dangling))
    assert dangling.is_symlink() and (tmp_path / "real" / "fresh.mg").is_file()


@pytest.mark.parametrize("make_path, message", [
    (lambda d: d / "no_such_dir" / "g.mg", "No such file or directory (os error 2)"),
    (lambda d: d, "Is a directory (os error 21)"),
    (lambda d: "", "No such file or directory (os error 2)"),
])
def test_save_failures_raise_ioerror(tmp_path, empty_graph, make_path, message):
    with pytest.raises(OSError) as info:
        empty_graph.save(str(make_path(tmp_path)))
    assert info.value.args == (message,)
    assert leftovers(tmp_path, set()) == []


# A failure with an error number raises the OSError subclass Python picks for it, with errno,
# strerror and filename set, while str() and args stay the engine's text.
@pytest.mark.parametrize("call, make_path, cls, errno_name", [
    ("load", lambda d: d / "missing.mg", FileNotFoundError, "ENOENT"),
    ("load", lambda d: d, IsADirectoryError, "EISDIR"),
    ("save", lambda d: d / "no_such_dir" / "g.mg", FileNotFoundError, "ENOENT"),
    ("save", lambda d: d, IsADirectoryError, "EISDIR"),
    ("save", lambda d: d / "file" / "g.mg", NotADirectoryError, "ENOTDIR"),
    ("export", lambda d: d / "nope" / "g.graphml", FileNotFoundError, "ENOENT"),
    ("export", lambda d: d / "nope" / "g.csv", FileNotFoundError, "ENOENT"),
])
def test_os_errors_raise_the_matching_subclass(tmp_path, empty_graph, call, make_path, cls,
                                               errno_name):
    import errno
    (tmp_path / "file").write_text("x")
    path = str(make_path(tmp_path))
    run = {"load": lambda: mavel_graph.load(path), "save": lambda: empty_graph.save(path),
           "export": lambda: empty_graph.export(path)}[call]
    with pytest.raises(cls) as info:
        run()
    err = info.value
    number = getattr(errno, errno_name)
    text = f"{os.strerror(number)} (os error {number})"
    assert isinstance(err, OSError)
    assert (err.errno, err.strerror, err.filename) == (number, os.strerror(number), path)
    assert str(err) == text and err.args == (text,)
    # It pickles (across processes) as the builtin class with the same text.
    again = pickle.loads(pickle.dumps(err))
    assert type(again) is cls and str(again) == text


def test_failed_save_keeps_the_old_file(tmp_path, people):
    path = tmp_path / "g.mg"
    people.save(str(path))
    old = path.read_bytes()
    big = mavel_graph.KnowledgeGraph()
    rng = random.Random(7)
    big.add_nodes(pd.DataFrame({"id": range(3000),
                                "blob": ["".join(rng.choice("abcdefgh") for _ in range(40))
                                         for _ in range(3000)]}), "Blob", "id")
    big.save(str(tmp_path / "big.mg"))
    # Writing stops at 4 KiB: the save fails part way and must leave no trace.
    script = textwrap.dedent(f"""
        import resource, signal
        import mavel_graph
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        g = mavel_graph.load({str(tmp_path / "big.mg")!r})
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        try:
            g.save({str(path)!r})
            print("saved")
        except OSError as e:
            print(e.args[0])
    """)
    assert run_python(script).strip() in ("io error: File too large (os error 27)",
                                     "File too large (os error 27)")
    assert path.read_bytes() == old
    assert leftovers(tmp_path, {"g.mg", "big.mg"}) == []


def test_device_targets_are_written_directly(tmp_path, people):
    with pytest.raises(OSError) as info:
        people.save("/dev/full")
    assert info.value.args == ("No space left on device (os error 28)",)
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    # A separate process reads the FIFO: the save holds the interpreter while it waits.
    reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.PIPE)
    people.save(str(fifo))
    received, _ = reader.communicate()
    assert gzip.decompress(received) == gr.saved_stream(people, tmp_path / "p.mg")
    assert leftovers(tmp_path, {"pipe", "p.mg"}) == []


def test_long_file_name(tmp_path, people):
    path = tmp_path / ("g" * 250 + ".mg")
    people.save(str(path))
    people.save(str(path))
    assert mavel_graph.load(str(path)).get_nodes() == people.get_nodes()
    assert leftovers(tmp_path, {path.name}) == []


def test_full_device_prefix_only_for_failures_while_encoding():
    # A graph larger than the record buffer meets the full device while its records are
    # still being encoded; a small one only when the buffer is flushed at the end.
    big = mavel_graph.KnowledgeGraph()
    big.add_nodes(pd.DataFrame({"id": range(5000), "name": [f"n{i}" for i in range(5000)]}),
                  "N", "id", "name")
    with pytest.raises(OSError) as info:
        big.save("/dev/full")
    assert info.value.args == ("io error: No space left on device (os error 28)",)
