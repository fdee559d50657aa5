"""Runs worker processes and enforces the time limits.

One worker process runs one system variant for one repetition. The runner reads its events with
deadlines: a timed call that exceeds the limit gets its process killed, its cell marked as a
time-out, and a fresh process started for the workloads still to run (rebuilding the graph
first). A process that dies is handled the same way, its cell marked as an error.
"""

from __future__ import annotations

import json
import os
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from workloads import BY_NAME, WORKLOADS, prerequisites

BENCH_DIR = Path(__file__).resolve().parent
WORKER = BENCH_DIR / "worker.py"
PREFIX = "@@bench "

THREAD_VARIABLES = ("OMP_NUM_THREADS", "RAYON_NUM_THREADS", "OPENBLAS_NUM_THREADS",
                    "MKL_NUM_THREADS", "NUMEXPR_NUM_THREADS")

# Deadlines for the parts of a worker's life that are not the timed call itself.
SETUP_DEADLINE_S = 300.0
STEP_DEADLINE_S = 300.0
# The timed call may be repeated a few times when short; this covers the repeats.
REPEAT_SLACK_S = 2.0


@dataclass(frozen=True)
class Variant:
    """A system at one thread setting: threads 1, or None for the library's default."""

    system: str
    threads: int | None = 1
    # The workloads this variant runs; None for all of them.
    only: frozenset[str] | None = None

    @property
    def key(self) -> str:
        return f"{self.system}@{'1' if self.threads == 1 else 'default'}"

    def env(self) -> dict:
        env = dict(os.environ)
        for var in THREAD_VARIABLES:
            if self.threads == 1:
                env[var] = "1"
            else:
                env.pop(var, None)
        return env


class _Lines:
    """Protocol lines from a worker's stdout, each read with a deadline."""

    def __init__(self, proc: subprocess.Popen) -> None:
        self.proc = proc
        self.buffer = b""
        self.selector = selectors.DefaultSelector()
        self.selector.register(proc.stdout, selectors.EVENT_READ)
        self.eof = False

    def next_event(self, deadline: float) -> dict | None:
        """The next event, or None at the deadline or at the end of the stream (see .eof)."""
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.decode("utf-8", "replace")
                if text.startswith(PREFIX):
                    return json.loads(text[len(PREFIX):])
                if text.strip():
                    print(text, file=sys.stderr)
            if self.eof:
                return None
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not self.selector.select(remaining):
                return None
            chunk = os.read(self.proc.stdout.fileno(), 1 << 16)
            if not chunk:
                self.eof = True
            self.buffer += chunk

    def close(self) -> None:
        self.selector.close()


def _kill(proc: subprocess.Popen) -> None:
    if proc.poll() is None:
        proc.send_signal(signal.SIGKILL)
    proc.wait()


def _stderr_tail(path: Path, lines: int = 15) -> str:
    try:
        return "\n".join(path.read_text(errors="replace").splitlines()[-lines:])
    except OSError:
        return ""


def _dependents(name: str, names: list[str]) -> list[str]:
    return [n for n in names if name in prerequisites(n)]


class Runner:
    """Runs the workloads of a variant for one repetition; `log` receives progress lines."""

    def __init__(self, timeout_s: float, log=None, python: str = sys.executable) -> None:
        self.timeout_s = timeout_s
        self.log = log or (lambda text: print(text, file=sys.stderr))
        self.python = python

    def run(self, variant: Variant, data_dir: Path, names: list[str]) -> dict[str, dict]:
        """Outcome per workload name; every name gets one, whatever happens to the process."""
        order = [w.name for w in WORKLOADS if w.name in names]
        outcomes: dict[str, dict] = {}
        while True:
            pending = [n for n in order if n not in outcomes]
            if not pending:
                return outcomes
            stuck = self._run_process(variant, data_dir, pending, outcomes)
            if stuck is None:
                for n in pending:  # a clean end reports every workload; guard anyway
                    outcomes.setdefault(n, {"status": "error", "reason": "no result"})
                return outcomes
            for dep in _dependents(stuck, [n for n in order if n not in outcomes]):
                outcomes[dep] = {"status": "na", "reason": f"needs {stuck}"}

    def _run_process(self, variant, data_dir, pending, outcomes) -> str | None:
        """One worker process; returns the workload it got stuck on, or None when it finished."""
        workdir = Path(tempfile.mkdtemp(prefix=f"bench-{variant.system}-"))
        job = {"system": variant.system, "threads": variant.threads,
               "data_dir": str(Path(data_dir).resolve()),
               "workloads": pending, "workdir": str(workdir)}
        err_path = workdir / "stderr.txt"
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([self.python, str(WORKER), json.dumps(job)],
                                    stdout=subprocess.PIPE, stderr=err, env=variant.env(),
                                    cwd=str(BENCH_DIR))
        lines = _Lines(proc)
        try:
            return self._follow(lines, variant, pending, outcomes, err_path)
        finally:
            _kill(proc)
            lines.close()
            if proc.stdout:
                proc.stdout.close()
            shutil.rmtree(workdir, ignore_errors=True)

    def _follow(self, lines, variant, pending, outcomes, err_path) -> str | None:
        now = time.monotonic
        event = lines.next_event(now() + SETUP_DEADLINE_S)
        if event is None or event["event"] != "ready":
            reason = event.get("reason") if event else "worker did not start"
            self.log(f"  {variant.key}: setup failed: {reason}\n{_stderr_tail(err_path)}")
            for n in pending:
                outcomes[n] = {"status": "error", "reason": f"setup failed: {reason}"}
            return None
        current = None
        deadline = now() + STEP_DEADLINE_S
        while True:
            event = lines.next_event(deadline)
            if event is None:
                break
            kind = event["event"]
            if kind == "done":
                return None
            if kind == "start":
                current = event["workload"]
                deadline = now() + STEP_DEADLINE_S
            elif kind == "go":
                deadline = now() + self.timeout_s + REPEAT_SLACK_S
            elif kind == "timed":
                deadline = now() + STEP_DEADLINE_S
            elif kind == "result":
                name = event.pop("workload")
                event.pop("event")
                if event["status"] == "ok" and event["times"][0] * event["calls"] > self.timeout_s:
                    event = {"status": "timeout"}
                outcomes[name] = event
                self.log(f"  {variant.key:20s} {name:18s} {_brief(event)}")
                current = None
                deadline = now() + STEP_DEADLINE_S
        if current is None:  # died or stalled between workloads: blame the next one
            current = next((n for n in pending if n not in outcomes), None)
            if current is None:
                return None
        if lines.eof:
            code = lines.proc.wait()
            reason = f"process died (exit {code})"
            self.log(f"  {variant.key}: {current}: {reason}\n{_stderr_tail(err_path)}")
            outcomes[current] = {"status": "error", "reason": reason}
        else:
            self.log(f"  {variant.key:20s} {current:18s} timed out")
            outcomes[current] = {"status": "timeout"}
        return current


def _brief(outcome: dict) -> str:
    status = outcome["status"]
    if status == "ok":
        flag = "" if outcome.get("agree", True) else "  RESULT DIFFERS"
        return f"{min(outcome['times']):.4g} s{flag}"
    return f"{status} {outcome.get('reason', '')}".strip()


def workload_names(selected: list[str] | None) -> list[str]:
    names = [w.name for w in WORKLOADS]
    if not selected:
        return names
    unknown = [n for n in selected if n not in BY_NAME]
    if unknown:
        raise SystemExit(f"unknown workloads: {', '.join(unknown)}; known: {', '.join(names)}")
    return [n for n in names if n in selected]
