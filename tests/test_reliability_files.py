"""Graph files that try to take all memory, and saves killed half-way. Loads of crafted
files run in a child interpreter, where a failure cannot take the test run down; the memory
tests give the child a limit and expect a MemoryError before the limit is reached."""

import gzip
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from child_python import run_python

ZERO_CHUNK = bytes(1 << 20)


def u64(v):
    return v.to_bytes(8, "little")


def u32(v):
    return v.to_bytes(4, "little")


TAIL = b"\0" + u64(0) * 4 + u32(1) + u64(6) + b"0.4.21"


def write_gzip(path, head, zero_bytes, tail=b""):
    """A gzip file of `head`, then `zero_bytes` zero bytes, then `tail`, written in
    chunks so the test itself never holds the whole stream."""
    with gzip.open(path, "wb", compresslevel=9) as f:
        f.write(head)
        while zero_bytes > 0:
            n = min(zero_bytes, len(ZERO_CHUNK))
            f.write(ZERO_CHUNK[:n])
            zero_bytes -= n
        f.write(tail)


def load_in_child(path, limit_mb=None):
    """Loads `path` in a child; returns (message, resident megabytes the load added)."""
    limit = ""
    if limit_mb is not None:
        limit = (f"resource.setrlimit(resource.RLIMIT_AS, (({limit_mb} << 20) + "
                 f"vm_bytes(), ({limit_mb} << 20) + vm_bytes()))")
    script = textwrap.dedent(f"""
        import os, resource, mavel_graph as m
        def vm_bytes():
            return int(open('/proc/self/statm').read().split()[0]) * os.sysconf('SC_PAGE_SIZE')
        {limit}
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            g = m.load({str(path)!r})
            message = 'loaded ' + str(g.graph_info()['edge_count'])
        except MemoryError as e:
            message = 'MemoryError: ' + str(e)
        added = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024
        print(message); print(added)
    """)
    message, added = run_python(script).strip().split("\n")
    return message, int(added)


def hundred_million_vacant_connection_slots(tmp_path):
    path = tmp_path / "vacant.mg"
    n = 100_000_000
    # No node, no vacant node slot, directed, n connection slots all vacant.
    write_gzip(path, u64(0) + u64(0) + u32(1) + u64(n), n, TAIL)
    assert path.stat().st_size < 150_000
    return path


def test_a_hundred_million_vacant_connection_slots_load_cheaply_and_are_reused(tmp_path):
    path = hundred_million_vacant_connection_slots(tmp_path)
    # After the load, a new connection goes into the highest vacant slot:
    # only the pages it touches are committed.
    out = run_python(textwrap.dedent(f"""
        import resource, pandas as pd, mavel_graph as m
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        g = m.load({str(path)!r})
        g.add_nodes(pd.DataFrame({{'id': [1, 2]}}), 'T', 'id')
        g.add_connections(pd.DataFrame({{'s': [1], 't': [2]}}), 'R', 'T', 's', 'T', 't')
        rows = g.cypher('MATCH (a)-[r:R]->(b) RETURN a.id AS s, b.id AS t')
        added = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024
        print(g.graph_info()['edge_count'], rows[0]['s'], rows[0]['t'], added)
    """))
    edges, s, t, added_mb = out.split()
    assert (edges, s, t) == ("1", "1", "2")
    assert int(added_mb) < 1024


def test_a_hundred_million_vacant_connection_slots_within_a_small_address_space(tmp_path):
    # The slot array still needs its address space: under a tight limit the
    # load ends in a MemoryError, without filling memory first.
    path = hundred_million_vacant_connection_slots(tmp_path)
    message, added_mb = load_in_child(path, limit_mb=400)
    assert message.startswith("MemoryError")
    assert added_mb < 400


def test_vacant_slots_after_a_load_are_reused_highest_first(tmp_path):
    path = tmp_path / "vacant.mg"
    # Two nodes (ids 1 and 2 of type T), then 5 connection slots: only slot 1 is live.
    node = lambda i: u32(0) + u32(i) + u32(6) + u64(1) + b"T" + u64(0)
    edge = b"\1" + u32(0) + u32(1) + u64(1) + b"R" + u64(0)
    head = u64(2) + node(1) + node(2) + u64(0) + u32(1) + u64(5) + b"\0" + edge + b"\0" * 3
    with gzip.open(path, "wb") as f:
        f.write(head + TAIL)
    out = run_python(textwrap.dedent(f"""
        import pandas as pd, mavel_graph as m
        g = m.load({str(path)!r})
        g.add_connections(pd.DataFrame({{'s': [2, 1], 't': [1, 2]}}), 'S', 'T', 's', 'T', 't')
        print(g.graph_info()['edge_count'])
    """))
    assert out.strip() == "3"


def test_declared_nodes_beyond_the_memory_at_hand_fail_at_once(tmp_path):
    path = tmp_path / "nodes.mg"
    n = 20_000_000
    # Zero-filled node records: UniqueId 0 as id and title, empty type, no properties.
    write_gzip(path, u64(n), n * 32)
    assert path.stat().st_size < 1_000_000
    message, added_mb = load_in_child(path, limit_mb=400)
    assert message.startswith("MemoryError: Not enough memory to load the graph file: its nodes")
    assert added_mb < 100


def test_connections_beyond_the_memory_at_hand_fail_before_filling_it(tmp_path):
    path = tmp_path / "edges.mg"
    n = 20_000_000
    live_zero_edge = b"\1" + bytes(4 + 4 + 8 + 8)
    node = u32(0) + u32(0) + u32(6) + u64(0) + u64(0)
    with gzip.open(path, "wb", compresslevel=9) as f:
        f.write(u64(1) + node + u64(0) + u32(1) + u64(n))
        chunk = live_zero_edge * 40_000
        for _ in range(n // 40_000):
            f.write(chunk)
        f.write(TAIL)
    message, _ = load_in_child(path, limit_mb=400)
    assert message.startswith(
        "MemoryError: Not enough memory to load the graph file: its connection slots")


def test_killed_save_leaves_no_temporary_file(tmp_path):
    target = tmp_path / "g.mg"
    script = textwrap.dedent(f"""
        import sys, pandas as pd, mavel_graph as m
        n = 300_000
        g = m.KnowledgeGraph()
        g.add_nodes(pd.DataFrame({{'id': range(n), 'v': [str(i) * 5 for i in range(n)]}}), 'P', 'id')
        g.save({str(target)!r})
        print('saving', flush=True)
        while True:
            g.save({str(target)!r})
    """)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    for delay in (0.05, 0.2, 0.35):
        child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, env=env)
        try:
            assert child.stdout.readline().strip() == b"saving"
            try:
                child.wait(timeout=delay)
            except subprocess.TimeoutExpired:
                pass
        finally:
            child.send_signal(signal.SIGKILL)
            child.wait()
            child.stdout.close()
        assert sorted(p.name for p in tmp_path.iterdir()) == ["g.mg"]
    out = run_python(f"import mavel_graph as m; print(m.load({str(target)!r}).graph_info()"
                     "['node_count'])")
    assert out.strip() == "300000"
