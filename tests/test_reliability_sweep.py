"""Every public member under the allocation-failure switch: each method of KnowledgeGraph
(and a set of Cypher writes around the batch size of indexed writes) is run with its Nth
allocation failing, for every N until a run completes, in a child interpreter per case
(tests/alloc_sweep.py). Each run must end in MemoryError or finish, and leave a store whose
indexes answer like scans and that survives a save and a load.

By default every MAVEL_ALLOC_STRIDE-th N is run (11 unless set), so `make test` samples each
case; MAVEL_ALLOC_SWEEP=full runs every N (CI runs that as its own step). The children run
MAVEL_SWEEP_JOBS at a time (one per processor this process may run on, unless set)."""

import concurrent.futures
import os

import mavel_graph
import pytest

import alloc_sweep
from child_python import python_child

FULL = os.environ.get("MAVEL_ALLOC_SWEEP") == "full"
STRIDE = 1 if FULL else int(os.environ.get("MAVEL_ALLOC_STRIDE", "11"))
JOBS = int(os.environ.get("MAVEL_SWEEP_JOBS", "0")) or len(os.sched_getaffinity(0))
CHILD = "import alloc_sweep; alloc_sweep.main()"
CASES = alloc_sweep.all_cases()


def _sweep(case):
    return python_child(CHILD, case, str(STRIDE))


@pytest.fixture(scope="module")
def sweep_results(request):
    """Runs the sweeps of every collected case at once, JOBS children at a time."""
    wanted = [item.callspec.params["case"] for item in request.session.items
              if item.module is request.module and hasattr(item, "callspec")
              and "case" in item.callspec.params]
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        return dict(zip(wanted, pool.map(_sweep, wanted)))


@pytest.mark.parametrize("case", CASES)
def test_a_failed_allocation_ends_the_call_with_memory_error_and_a_consistent_store(
        case, sweep_results):
    result = sweep_results[case]
    tail = "\n".join(result.stderr.splitlines()[-12:])
    assert result.returncode == 0, f"the child ended with {result.returncode}:\n{tail}"
    runs, errors = map(int, result.stdout.split())
    assert runs > 0


def test_every_public_member_has_a_sweep_case():
    members = {name for name in dir(mavel_graph.KnowledgeGraph) if not name.startswith("_")}
    swept = {name.split(":")[0] for name in alloc_sweep.METHOD_CASES}
    assert members - swept == set(), "members the allocation sweep does not call"
    assert swept - members == set(), "sweep cases of members the class does not have"
