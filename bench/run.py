"""Benchmark suite: mavel_graph beside NetworkX, igraph, rustworkx, Kuzu and pandas floors.

    python bench/run.py --size small            # about a minute
    python bench/run.py --size full             # 9 to 13 minutes per repetition (8 cores)
    python bench/run.py --size small --smoke --systems mavel   # the test suite's smoke run

Each repetition runs every system variant once, in a shuffled order, each in a fresh worker
process that builds its graph and runs the workloads on it. Tables go to stdout; the full
results go to bench/results/ as JSON (and the tables as Markdown beside them).
"""

from __future__ import annotations

import argparse
import datetime as dt
import json
import os
import platform
import random
import subprocess
import sys
import time
from importlib import metadata
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import datagen  # noqa: E402
import tables  # noqa: E402
from results import Cell, fold, system_of  # noqa: E402
from runner import Runner, Variant, workload_names  # noqa: E402
from systems import MODULES, system_class  # noqa: E402
from workloads import BY_NAME, prerequisites  # noqa: E402

RESULTS_DIR = Path(__file__).resolve().parent / "results"
PACKAGES = ("mavel_graph", "pandas", "numpy", "pyarrow", "networkx", "igraph", "rustworkx", "kuzu")


def parse_args(argv=None) -> argparse.Namespace:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--size", choices=sorted(datagen.SIZES), default="small")
    ap.add_argument("--smoke", action="store_true",
                    help="one repetition at one thread; exit 1 when our module cannot be "
                         "imported or one of its built workloads fails or gives a wrong answer")
    ap.add_argument("--systems", default=",".join(MODULES),
                    help=f"comma-separated, from: {', '.join(MODULES)}")
    ap.add_argument("--workloads", default="", help="comma-separated workload names (default all)")
    ap.add_argument("--reps", type=int, default=None, help="repetitions (default 3, smoke 1)")
    ap.add_argument("--threads", choices=("both", "one", "default"), default=None,
                    help="thread settings for multi-threaded peers (default both, smoke one)")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds per timed call")
    ap.add_argument("--seed", type=int, default=42)
    ap.add_argument("--no-save", action="store_true", help="do not write bench/results/")
    args = ap.parse_args(argv)
    args.systems = [s.strip() for s in args.systems.split(",") if s.strip()]
    unknown = [s for s in args.systems if s not in MODULES]
    if unknown:
        ap.error(f"unknown systems: {', '.join(unknown)}")
    args.workloads = workload_names([w for w in args.workloads.split(",") if w])
    if args.reps is None:
        args.reps = 1 if args.smoke else 3
    if args.threads is None:
        args.threads = "one" if args.smoke else "both"
    return args


def log(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


def import_error(python: str) -> str | None:
    """Why our module cannot be imported by the worker's interpreter, or None."""
    proc = subprocess.run([python, "-c", "import mavel_graph"], capture_output=True, text=True)
    if proc.returncode == 0:
        return None
    lines = proc.stderr.strip().splitlines()
    return lines[-1] if lines else f"exit {proc.returncode}"


def variants_for(systems: list[str], threads: str, workloads: list[str]) -> list[Variant]:
    """One variant per system; a second, at default threads, for its multi-threaded workloads."""
    out = []
    for name in systems:
        if threads == "default":
            out.append(Variant(name, None))
            continue
        out.append(Variant(name, 1))
        parallel = system_class(name).threaded_workloads.intersection(workloads)
        if threads == "both" and parallel:
            out.append(Variant(name, None, frozenset(parallel)))
    return out


def machine_info() -> dict:
    info = {"python": platform.python_version(), "platform": platform.platform(),
            "cores": os.cpu_count()}
    try:
        cpuinfo = Path("/proc/cpuinfo").read_text()
        info["cpu"] = next(line.split(":", 1)[1].strip() for line in cpuinfo.splitlines()
                           if line.startswith("model name"))
        meminfo = Path("/proc/meminfo").read_text().splitlines()[0]
        info["memory_gib"] = round(int(meminfo.split()[1]) / 2**20, 1)
    except (OSError, StopIteration, ValueError, IndexError):
        pass
    versions = {}
    for pkg in PACKAGES:
        try:
            versions[pkg] = metadata.version(pkg.replace("_", "-"))
        except metadata.PackageNotFoundError:
            versions[pkg] = None
    if versions["mavel_graph"] is None:  # a build tree on PYTHONPATH, not an installed package
        versions["mavel_graph"] = _command([sys.executable, "-c",
                                            "import mavel_graph; print(mavel_graph.__version__)"])
    info["versions"] = versions
    info["commit"] = _command(["git", "-C", str(RESULTS_DIR.parent), "rev-parse", "--short",
                               "HEAD"])
    return info


def _command(cmd: list[str]) -> str | None:
    try:
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return proc.stdout.strip() or None if proc.returncode == 0 else None


def run_all(args, variants, data_dirs) -> dict[str, dict[str, list[dict]]]:
    """Outcomes[workload][variant key] -> one outcome per repetition."""
    started = time.time()
    runner = Runner(args.timeout, log=log)
    outcomes: dict[str, dict[str, list[dict]]] = {w: {} for w in args.workloads}
    timed_out: dict[str, set[str]] = {}
    for rep in range(args.reps):
        order = list(variants)
        random.Random(args.seed * 1000 + rep).shuffle(order)
        log(f"repetition {rep + 1}/{args.reps} at {time.time() - started:.0f} s: "
            f"{', '.join(v.key for v in order)}")
        for variant in order:
            skip = timed_out.setdefault(variant.key, set())
            mine = [w for w in args.workloads if variant.only is None or w in variant.only]
            got = {}
            for w in mine:  # later repetitions do not wait for a time-out again
                if w in skip:
                    got[w] = {"status": "timeout"}
                elif blocker := next((p for p in prerequisites(w) if p in skip), None):
                    got[w] = {"status": "na", "reason": f"needs {blocker}"}
            names = [w for w in mine if w not in got]
            if names:
                got.update(runner.run(variant, data_dirs[variant.system], names))
            for w in mine:
                outcome = got[w]
                if outcome["status"] == "timeout":
                    skip.add(w)
                outcomes[w].setdefault(variant.key, []).append(outcome)
    return outcomes


def build_cells(args, variants, outcomes, metas, fifth) -> dict[str, list[Cell]]:
    cells = {}
    for w in args.workloads:
        per = BY_NAME[w].per
        row = []
        for v in variants:
            if v.key not in outcomes[w]:
                continue  # a default-threads variant runs only the parallel workloads
            cls = system_class(v.system)
            meta = metas[v.system]
            items = meta["params"]["nodes" if per == "node" else "connections"] if per else 0
            scale = datagen.FIFTH if (fifth and cls.uses_fifth and not BY_NAME[w].fixed_work) else 1
            row.append(fold(v.key, outcomes[w].get(v.key, []), workload=w, items=items,
                            scale=scale, held_source=cls.memory))
        cells[w] = row
    return cells


def smoke_failures(cells: dict[str, list[Cell]]) -> list[str]:
    bad = []
    for w, row in cells.items():
        for c in row:
            if system_of(c.variant) != "mavel":
                continue
            if c.status in ("error", "timeout", "mismatch"):
                detail = c.reason or (f"got {c.check}, expected {c.expected}" if c.expected else "")
                bad.append(f"{w}: {c.status} {detail}".rstrip())
    return bad


def results_payload(args, cells, machine, metas, started) -> dict:
    """What a run saves as JSON; bench/tables.py writes the documents from it."""
    return {
        "started": started, "elapsed_s": round(time.time() - started, 1),
        "machine": machine,
        "config": {"size": args.size, "reps": args.reps, "seed": args.seed,
                   "timeout_s": args.timeout, "threads": args.threads, "smoke": args.smoke,
                   "systems": args.systems, "workloads": args.workloads},
        "data": {s: {k: m[k] for k in ("params", "text_bytes_per_node", "max_in_degree",
                                       "max_out_degree")} for s, m in metas.items()},
        "results": {w: [vars(c) for c in row] for w, row in cells.items()},
    }


def save(args, cells, machine, metas, started, text, markdown) -> Path:
    RESULTS_DIR.mkdir(parents=True, exist_ok=True)
    stamp = dt.datetime.now().strftime("%Y%m%d-%H%M%S")
    payload = results_payload(args, cells, machine, metas, started)
    path = RESULTS_DIR / f"{args.size}-{stamp}.json"
    path.write_text(json.dumps(payload, indent=1, default=str))
    (RESULTS_DIR / f"latest-{args.size}.json").write_text(path.read_text())
    header = tables.header(machine, args.reps, dt.date.today()) + "\n\n"
    (RESULTS_DIR / f"latest-{args.size}.md").write_text(header + markdown)
    (RESULTS_DIR / f"latest-{args.size}.txt").write_text(header + text)
    return path


def absolute_pythonpath() -> None:
    """Workers run in bench/, so relative PYTHONPATH entries must be made absolute first."""
    entries = os.environ.get("PYTHONPATH", "")
    if entries:
        os.environ["PYTHONPATH"] = os.pathsep.join(
            os.path.abspath(e) if e else e for e in entries.split(os.pathsep))


def main(argv=None) -> int:
    args = parse_args(argv)
    absolute_pythonpath()
    started = time.time()
    python = sys.executable
    fifth = args.size == "full"
    systems = list(args.systems)
    not_importable = None
    if "mavel" in systems:
        not_importable = import_error(python)
        if not_importable:
            log(f"mavel_graph cannot be imported: {not_importable}")
            if args.smoke:
                return 1
            systems.remove("mavel")

    main_dir = datagen.ensure(args.size, args.seed, log=log)
    main_meta = json.loads((main_dir / "meta.json").read_text())
    data_dirs, metas = {}, {}
    for name in systems:
        use_fifth = fifth and system_class(name).uses_fifth
        data_dirs[name] = datagen.ensure(args.size, args.seed, fifth=use_fifth, log=log)
        metas[name] = json.loads((data_dirs[name] / "meta.json").read_text())
    variants = variants_for(systems, args.threads, args.workloads)
    threaded = tables.threaded_systems(systems, args.workloads)
    outcomes = run_all(args, variants, data_dirs)
    if not_importable:
        variants.insert(0, Variant("mavel", 1))
        metas["mavel"] = main_meta
        for w in args.workloads:
            outcomes[w]["mavel@1"] = [{"status": "na", "reason": "module not importable"}]
    if not systems:
        return 1
    cells = build_cells(args, variants, outcomes, metas, fifth)
    text = tables.render(args.workloads, cells, main_meta, threaded, fifth, args.timeout, "text")
    print(text)
    if not args.no_save:
        markdown = tables.render(args.workloads, cells, main_meta, threaded, fifth, args.timeout,
                                 "markdown")
        path = save(args, cells, machine_info(), metas, started, text, markdown)
        log(f"results: {path}")
    log(f"elapsed {time.time() - started:.0f} s")
    if args.smoke:
        failures = smoke_failures(cells)
        for f in failures:
            log(f"smoke failure: mavel {f}")
        return 1 if failures else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
