"""A small, independent codec for graph-file record streams, for tests.

It writes crafted streams (holes, odd values, damaged fields) that no Python call can
produce, and reads saved files back so tests can look at slots and fields directly.
Layout: docs/graph_file_format.md. Values are (kind, payload) pairs; a Float64 payload is
its 64-bit pattern, so NaN payloads and the sign of zero are exact.
"""

import gzip
import struct
import zlib

GZIP_HEADER = bytes.fromhex("1f8b08000000000000ff")


# ---- values -----------------------------------------------------------------------------

def uid(v):
    return (0, v)


def i64(v):
    return (1, v)


def f64(x):
    return (2, struct.unpack("<Q", struct.pack("<d", x))[0])


def f64_bits(bits):
    return (2, bits)


def text(s):
    return (3, s)


def boolean(b):
    return (4, b)


def date(s):
    """A date by its saved text, e.g. "2020-01-02" or "-0001-03-04"."""
    return (5, s)


NULL = (6, None)


# ---- writer -----------------------------------------------------------------------------

class Writer:
    def __init__(self):
        self.b = bytearray()

    def u8(self, v):
        self.b += struct.pack("<B", v)
        return self

    def u32(self, v):
        self.b += struct.pack("<I", v)
        return self

    def u64(self, v):
        self.b += struct.pack("<Q", v)
        return self

    def text(self, s):
        raw = s.encode() if isinstance(s, str) else bytes(s)
        self.u64(len(raw))
        self.b += raw
        return self

    def value(self, v):
        kind, payload = v
        self.u32(kind)
        if kind == 0:
            self.u32(payload)
        elif kind == 1:
            self.b += struct.pack("<q", payload)
        elif kind == 2:
            self.u64(payload)
        elif kind in (3, 5):
            self.text(payload)
        elif kind == 4:
            self.u8(int(payload))
        return self

    def props(self, items):
        items = list(items.items()) if isinstance(items, dict) else list(items)
        self.u64(len(items))
        for k, v in items:
            self.text(k)
            self.value(v)
        return self

    def texts(self, items):
        self.u64(len(items))
        for s in items:
            self.text(s)
        return self

    def type_names(self, mapping):
        self.u64(len(mapping))
        for k in sorted(mapping):
            self.text(k)
            self.text(mapping[k])
        return self


def node(id_value, title=NULL, node_type="P", props=()):
    return (id_value, title, node_type, props)


def edge(source, target, connection_type="K", props=()):
    return (source, target, connection_type, props)


def stream(nodes=(), holes=(), edges=(), edge_kind=1, schema=None, property_keys=(),
           composite_keys=(), node_meta=None, conn_meta=None, version=1, library="0.4.21"):
    """A record stream. `nodes` are the live node records in slot order, `holes` the vacant
    slot numbers, `edges` one entry per connection slot (None for a vacant one).
    `schema` is None or (nodes, connections) with nodes {type: (required, optional,
    types)} and connections {type: (source, target, cardinality, required, types)}."""
    w = Writer()
    w.u64(len(nodes))
    for id_value, title, node_type, props in nodes:
        w.value(id_value).value(title).text(node_type).props(props)
    w.u64(len(holes))
    for h in holes:
        w.u32(h)
    w.u32(edge_kind)
    w.u64(len(edges))
    for e in edges:
        if e is None:
            w.u8(0)
        else:
            source, target, connection_type, props = e
            w.u8(1).u32(source).u32(target).text(connection_type).props(props)
    if schema is None:
        w.u8(0)
    else:
        node_defs, conn_defs = schema
        w.u8(1).u64(len(node_defs))
        for t in sorted(node_defs):
            required, optional, types = node_defs[t]
            w.text(t).texts(required).texts(optional).type_names(types)
        w.u64(len(conn_defs))
        for t in sorted(conn_defs):
            source, target, cardinality, required, types = conn_defs[t]
            w.text(t).text(source).text(target)
            if cardinality is None:
                w.u8(0)
            else:
                w.u8(1).text(cardinality)
            w.texts(required).type_names(types)
    w.u64(len(property_keys))
    for t, p in property_keys:
        w.text(t).text(p)
    w.u64(len(composite_keys))
    for t, ps in composite_keys:
        w.text(t).texts(ps)
    node_meta = node_meta or {}
    w.u64(len(node_meta))
    for t in sorted(node_meta):
        w.text(t).type_names(node_meta[t])
    conn_meta = conn_meta or {}
    w.u64(len(conn_meta))
    for t in sorted(conn_meta):
        source, target, types = conn_meta[t]
        w.text(t).text(source).text(target).type_names(types)
    w.u32(version).text(library)
    return bytes(w.b)


def gzip_member(data, level=3):
    """One gzip member with the fixed header the library writes."""
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    trailer = struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)
    return GZIP_HEADER + body + trailer


# ---- reader -----------------------------------------------------------------------------

class Reader:
    def __init__(self, data):
        self.d = data
        self.p = 0

    def take(self, n):
        if self.p + n > len(self.d):
            raise ValueError("short stream")
        out = self.d[self.p:self.p + n]
        self.p += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def text(self):
        return self.take(self.u64()).decode()

    def value(self):
        kind = self.u32()
        if kind == 0:
            return (0, self.u32())
        if kind == 1:
            return (1, struct.unpack("<q", self.take(8))[0])
        if kind == 2:
            return (2, self.u64())
        if kind in (3, 5):
            return (kind, self.text())
        if kind == 4:
            return (4, bool(self.u8()))
        return (6, None)

    def props(self):
        return [(self.text(), self.value()) for _ in range(self.u64())]

    def texts(self):
        return [self.text() for _ in range(self.u64())]

    def type_names(self):
        return {self.text(): self.text() for _ in range(self.u64())}


def read_stream(data):
    """The fields of a record stream as a dict (the inverse of `stream`)."""
    r = Reader(data)
    out = {"nodes": [], "holes": [], "edges": []}
    for _ in range(r.u64()):
        out["nodes"].append((r.value(), r.value(), r.text(), r.props()))
    out["holes"] = [r.u32() for _ in range(r.u64())]
    out["edge_kind"] = r.u32()
    for _ in range(r.u64()):
        if r.u8() == 0:
            out["edges"].append(None)
        else:
            out["edges"].append((r.u32(), r.u32(), r.text(), r.props()))
    if r.u8():
        nodes = {}
        for _ in range(r.u64()):
            t = r.text()
            nodes[t] = (r.texts(), r.texts(), r.type_names())
        conns = {}
        for _ in range(r.u64()):
            t = r.text()
            source, target = r.text(), r.text()
            cardinality = r.text() if r.u8() else None
            conns[t] = (source, target, cardinality, r.texts(), r.type_names())
        out["schema"] = (nodes, conns)
    else:
        out["schema"] = None
    out["property_keys"] = [(r.text(), r.text()) for _ in range(r.u64())]
    out["composite_keys"] = [(r.text(), r.texts()) for _ in range(r.u64())]
    out["node_meta"] = {}
    for _ in range(r.u64()):
        t = r.text()
        out["node_meta"][t] = r.type_names()
    out["conn_meta"] = {}
    for _ in range(r.u64()):
        t = r.text()
        out["conn_meta"][t] = (r.text(), r.text(), r.type_names())
    out["version"] = r.u32()
    out["library"] = r.text()
    return out


def saved_stream(graph, path):
    """Saves `graph` to `path` and returns the decompressed record stream."""
    graph.save(str(path))
    return gzip.decompress(path.read_bytes())


def load_stream(mavel_graph, path, data):
    """Writes a record stream as a gzip file at `path` and loads it."""
    path.write_bytes(gzip_member(data))
    return mavel_graph.load(str(path))
