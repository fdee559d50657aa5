"""One benchmark process: one system, one repetition, the workloads in order on one graph.

Started by the runner as `python worker.py '<json spec>'`. It talks to the runner through JSON
lines on its original stdout, each prefixed with PREFIX; anything else a library prints goes to
stderr. Events, in order: "ready", then per workload "start", "timed" (the timed part is over)
and "result", and finally "done". The runner enforces the time limits and kills this process
when one is exceeded, so nothing here needs a timer of its own.
"""

from __future__ import annotations

import json
import os
import sys
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import datagen  # noqa: E402
import measure  # noqa: E402
from systems import system_class  # noqa: E402
from workloads import WORKLOADS, NotApplicable, prerequisites  # noqa: E402

PREFIX = "@@bench "

# Read-only workloads are timed again while a run is this short, up to MAX_RUNS runs in all.
REPEAT_BELOW_S = 0.25
MAX_RUNS = 5


class Channel:
    """The runner's line protocol on a private copy of stdout."""

    def __init__(self) -> None:
        self._out = os.fdopen(os.dup(1), "w", buffering=1)
        os.dup2(2, 1)  # library output, C level included, goes to stderr
        sys.stdout = sys.stderr

    def send(self, event: str, **fields) -> None:
        self._out.write(PREFIX + json.dumps({"event": event, **fields}) + "\n")
        self._out.flush()


def _jsonable(value):
    return json.loads(json.dumps(value, default=str))


def _measure(op, workload, send) -> dict:
    """Time op.run (repeating short read-only calls), then measure memory and check the result.

    Held memory is measured only where the tables show it (loads): settling the heap means full
    garbage collections, which cost seconds per workload on the object-heavy peers.
    """
    settle = bool(workload.per or workload.show_held)
    before = measure.Snapshot(settle)
    peak_ok = measure.reset_peak()
    send("go", workload=workload.name)
    t0 = time.perf_counter()
    result = op.run()
    times = [time.perf_counter() - t0]
    peak = measure.peak_rss_bytes() - before.rss if peak_ok else None
    if workload.repeatable:
        while times[0] < REPEAT_BELOW_S and len(times) < MAX_RUNS and sum(times) < 1.0:
            result = None
            t0 = time.perf_counter()
            result = op.run()
            times.append(time.perf_counter() - t0)
    send("timed", workload=workload.name)
    after = measure.Snapshot(settle)
    check = _jsonable(op.check(result))
    if op.calls > 1:
        times = [t / op.calls for t in times]
    return {
        "times": times,
        "calls": op.calls,
        "peak_bytes": peak,
        "held_bytes": after.held_since(before),
        "rss_delta_bytes": after.rss_since(before),
        "check": check,
        "extra": _jsonable(op.extra),
    }


def _classify(exc: BaseException) -> tuple[str, str]:
    if isinstance(exc, NotApplicable):
        return "na", str(exc)
    text = "".join(traceback.format_exception_only(type(exc), exc)).strip()
    return "error", text.splitlines()[-1][:300]


def run_workload(system, workload, send) -> dict:
    method = getattr(system, workload.name)
    try:
        op = method()  # preparation, not timed
        outcome = _measure(op, workload, send)
    except Exception as exc:  # noqa: BLE001  (every failure becomes a marked cell)
        status, reason = _classify(exc)
        if status == "error":
            traceback.print_exc()
        return {"status": status, "reason": reason}
    expected = system.data.expected.get(workload.name)
    outcome["status"] = "ok"
    outcome["agree"] = expected is None or outcome["check"] == expected
    if not outcome["agree"]:
        outcome["expected"] = expected
    return outcome


def main(spec: dict) -> int:
    channel = Channel()
    send = channel.send
    t0 = time.perf_counter()
    try:
        data = datagen.load(spec["data_dir"])
        system = system_class(spec["system"])(data, spec["threads"], Path(spec["workdir"]))
        system.setup()
    except Exception as exc:  # noqa: BLE001
        traceback.print_exc()
        send("setup_failed", reason=f"{type(exc).__name__}: {exc}"[:300])
        return 1
    send("ready", setup_s=time.perf_counter() - t0, pid=os.getpid())

    report = set(spec["workloads"])
    wanted = set(report)
    for name in report:
        wanted.update(prerequisites(name))
    status: dict[str, str] = {}
    try:
        for workload in WORKLOADS:
            name = workload.name
            if name not in wanted:
                continue
            blocked = [d for d in workload.needs if status.get(d) != "ok"]
            if not system.builds_graph:
                blocked = [d for d in blocked if status.get(d) != "na"]
            if getattr(system, name, None) is None:
                outcome = {"status": "na", "reason": "no equivalent"}
            elif blocked:
                dep = blocked[0]
                outcome = {"status": "na", "reason": f"needs {dep}"}
            else:
                send("start", workload=name)
                started = time.perf_counter()
                outcome = run_workload(system, workload, send)
                outcome["wall_s"] = round(time.perf_counter() - started, 3)
            status[name] = outcome["status"]
            if name in report:
                send("result", workload=name, **outcome)
    finally:
        system.close()
    send("done")
    return 0


if __name__ == "__main__":
    sys.exit(main(json.loads(sys.argv[1])))
