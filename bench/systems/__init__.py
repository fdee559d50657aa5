"""One module per system; each defines a `System` subclass with one method per workload."""

from __future__ import annotations

import importlib

# name -> module holding its System subclass, in the order tables list them.
MODULES = {
    "mavel": "systems.mavel",
    "pandas": "systems.pandas_floor",
    "networkx": "systems.networkx_peer",
    "igraph": "systems.igraph_peer",
    "rustworkx": "systems.rustworkx_peer",
    "kuzu": "systems.kuzu_peer",
}

PEERS = ("networkx", "igraph", "rustworkx", "kuzu")
FLOOR = "pandas"


def system_class(name: str):
    module = importlib.import_module(MODULES[name])
    return module.SYSTEM
