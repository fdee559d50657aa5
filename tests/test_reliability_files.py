"""Graph files that try to take all memory, and saves killed half-way. Loads of crafted
files run in a child interpreter, where a failure cannot take the test run down; the memory
tests give the child a limit and expect a MemoryError before the limit is reached."""

import gzip
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pandas as pd
import pytest

import mavel_graph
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
    kills_leaving_a_name = 0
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
        # A kill in the instant between naming the finished file and renaming it leaves
        # that name, marked with the killed process's id; the next save removes it. A
        # kill while the file is written leaves nothing, so this is rare.
        left = sorted(p.name for p in tmp_path.iterdir() if p.name != "g.mg")
        assert all(name.startswith(f".g.mg.tmp-{child.pid}-") for name in left), left
        kills_leaving_a_name += bool(left)
        assert target.exists()
    assert kills_leaving_a_name <= 1
    out = run_python(f"import mavel_graph as m; g = m.load({str(target)!r}); "
                     f"g.save({str(target)!r}); print(g.graph_info()['node_count'])")
    assert out.strip() == "300000"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["g.mg"]


# ---- streams that never end, waits that Ctrl-C must end, descriptor names, leftovers -------

@pytest.mark.parametrize("source", ["/dev/zero", "fifo"])
def test_an_endless_stream_ends_in_memory_error_before_the_limit(tmp_path, source):
    path = "/dev/zero"
    writer = None
    if source == "fifo":
        path = tmp_path / "endless"
        os.mkfifo(path)
        writer = subprocess.Popen(["sh", "-c", f"exec cat /dev/zero > {path}"],
                                  stderr=subprocess.DEVNULL)
    try:
        message, added = load_in_child(path, limit_mb=600)
    finally:
        if writer is not None:
            writer.kill()
            writer.wait()
    assert message.startswith(f"MemoryError: Graph file stream '{path}' grew past ")
    assert added < 600


def ctrl_c_child(script):
    """Runs `script` in a child that prints 'ready' before it blocks, sends SIGINT until the
    child ends, and returns its last output line."""
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, env=env,
                             text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        # The signal must find the child waiting for the FIFO's other end.
        for _ in range(3000):
            with open(f"/proc/{child.pid}/wchan") as fh:
                if fh.read() == "wait_for_partner":
                    break
            time.sleep(0.01)
        for _ in range(300):
            child.send_signal(signal.SIGINT)
            try:
                child.wait(timeout=0.1)
                break
            except subprocess.TimeoutExpired:
                pass
    finally:
        child.kill()
        out = child.stdout.read()
        child.stdout.close()
        child.wait()
    return out.strip().splitlines()[-1]


@pytest.mark.parametrize("call", ["m.load(path)", "g.save(path)", "g.export(path, format='d3')"])
def test_ctrl_c_while_waiting_on_a_fifo_raises_keyboard_interrupt(tmp_path, call):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    script = textwrap.dedent(f"""
        import mavel_graph as m
        g = m.KnowledgeGraph()
        path = {str(fifo)!r}
        print('ready', flush=True)
        try:
            {call}
            print('returned')
        except KeyboardInterrupt:
            print('KeyboardInterrupt')
        except Exception as e:
            print(type(e).__name__, e)
    """)
    assert ctrl_c_child(script) == "KeyboardInterrupt"


@pytest.mark.parametrize("name", ["/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"])
@pytest.mark.parametrize("call", ["save", "export"])
def test_writes_to_a_redirected_stdout_land_between_the_prints(tmp_path, name, call):
    script = textwrap.dedent(f"""
        import sys, pandas as pd, mavel_graph as m
        g = m.KnowledgeGraph()
        g.add_nodes(pd.DataFrame({{"id": [1], "name": ["Ann"]}}), "P", "id", "name")
        print("BEFORE")
        sys.stderr.write("unflushed stderr\\n")
        g.{'save' if call == 'save' else 'export'}({name!r}{'' if call == 'save' else ", format='d3'"})
        print("AFTER")
    """)
    out_path = tmp_path / "out.txt"
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    with open(out_path, "w") as fh:
        subprocess.run([sys.executable, "-c", script], stdout=fh, stderr=subprocess.DEVNULL,
                       env=env, check=True)
    data = out_path.read_bytes()
    assert data.startswith(b"BEFORE\n") and data.endswith(b"AFTER\n")
    middle = data[len(b"BEFORE\n"):-len(b"AFTER\n")]
    if call == "export":
        assert json.loads(middle)["nodes"][0]["title"] == "Ann"
    else:
        (tmp_path / "g.mg").write_bytes(middle)
        out = run_python(f"import mavel_graph as m; print(m.load({str(tmp_path / 'g.mg')!r})"
                         ".get_nodes()[0]['title'])")
        assert out.strip() == "Ann"


def dead_pid():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


@pytest.mark.parametrize("target, call", [
    ("g.mg", "g.save(path)"),
    ("g_nodes.csv", "g.export(path.replace('_nodes.csv', '.csv'))"),
    ("g_edges.csv", "g.export(path.replace('_edges.csv', '.csv'))"),
    ("g.json", "g.export(path)"),
])
def test_a_write_removes_the_temporary_files_of_killed_writers(tmp_path, target, call):
    dead = tmp_path / f".{target}.tmp-{dead_pid()}-00000000deadbeef"
    alive = tmp_path / f".{target}.tmp-{os.getpid()}-00000000cafef00d"
    other = tmp_path / f".other.mg.tmp-{dead_pid()}-0000000000000001"
    for p in (dead, alive, other):
        p.write_bytes(b"partial")
    path = tmp_path / target
    run_python(textwrap.dedent(f"""
        import mavel_graph as m
        g = m.KnowledgeGraph()
        path = {str(path)!r}
        {call}
    """))
    assert not dead.exists()
    assert alive.exists() and other.exists()


def test_a_small_file_loads_under_an_address_space_limit_below_the_current_size(tmp_path):
    # The memory figure then says about 0 bytes are available, yet a few nodes fit in what
    # the allocator already holds, as add_nodes of the same rows shows: the figure must not
    # refuse a small file.
    path = tmp_path / "small.mg"
    g = mavel_graph.KnowledgeGraph()
    g.add_nodes(pd.DataFrame({"id": [1, 2, 3], "x": [0.5, 1.5, 2.5]}), "T", "id")
    g.add_connections(pd.DataFrame({"s": [1, 2], "t": [2, 3]}), "R", "T", "s", "T", "t")
    g.save(str(path))
    out = run_python(textwrap.dedent(f"""
        import os, resource, pandas as pd, mavel_graph as m
        rows = pd.DataFrame({{"id": [1, 2, 3], "x": [0.5, 1.5, 2.5]}})
        used = int(open('/proc/self/statm').read().split()[0]) * os.sysconf('SC_PAGE_SIZE')
        resource.setrlimit(resource.RLIMIT_AS, (used - (1 << 20), used - (1 << 20)))
        m.KnowledgeGraph().add_nodes(rows, "T", "id")
        info = m.load({str(path)!r}).graph_info()
        print(info["node_count"], info["edge_count"])
    """))
    assert out.split() == ["3", "2"]
